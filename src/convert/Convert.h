#pragma once
// One input's work: its own document, loaded, cropped, resized and saved exactly as the
// window does it, or described (--info).
#include <string>

#include "convert/Options.h"

namespace vornelle::convert {

struct Outcome {
    bool ok = false;
    std::string out;  // for standard output (--info lines)
    std::string err;  // for standard error, one "PATH: message" per line
};

// The file a conversion of `input` writes: its name without extension plus the format's
// extension, beside it or in outputDir.
std::string outputPathFor(const std::string& input, const Options& options);

Outcome convertFile(const std::string& input, const Options& options);
Outcome describeFile(const std::string& input);

}  // namespace vornelle::convert
