#pragma once
// Exceptions of the picture engine. The message is the text the user sees (French).
#include <stdexcept>
#include <string>

namespace vornelle {

inline constexpr const char* kOutOfMemoryText = "Mémoire insuffisante";

// A failing operation: its message is shown to the user as it stands.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A picture (or buffer) too big for this machine's memory.
class OutOfMemoryError : public Error {
  public:
    OutOfMemoryError() : Error(kOutOfMemoryText) {}
};

}  // namespace vornelle
