#pragma once
// Helpers shared by the tests: where the public test pictures are, scratch folders,
// and an independent decoder (Pillow) to compare our pixels with.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vtest {

// The shared test pictures folder, or an empty path when the checkout has none.
std::filesystem::path testDataDir();

// Skips the current test (GTEST_SKIP) when the shared pictures are absent.
#define VTEST_REQUIRE_TESTDATA()                                                     \
    do {                                                                             \
        if (::vtest::testDataDir().empty())                                          \
            GTEST_SKIP() << "shared test pictures (../shared/testdata) not present"; \
    } while (0)

// A fresh, empty folder for one test, removed when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

std::vector<uint8_t> readFileBytes(const std::filesystem::path& p);
void writeFileBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);

// A picture as Pillow decodes it, converted to RGB (mode "RGB") or RGBA.
struct PillowImage {
    int width = 0;
    int height = 0;
    int channels = 3;             // 3: RGB, 4: RGBA
    std::vector<uint8_t> pixels;  // top-down, tightly packed
    std::string mode;             // Pillow's own mode before conversion
};

// True when /usr/bin/python3 with PIL is available.
bool havePillow();
// Decodes with Pillow (first frame); nullopt when Pillow refuses the file.
std::optional<PillowImage> pillowDecode(const std::filesystem::path& p, bool withAlpha = false);

// Keeps the address space to what the process uses now plus some headroom, so that a
// large picture cannot be had; restored when the object goes.
class AddressSpaceLimit {
  public:
    explicit AddressSpaceLimit(size_t headroom);
    ~AddressSpaceLimit();
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

  private:
    unsigned long savedCur_ = 0;
    unsigned long savedMax_ = 0;
};

// A file named like a picture that is no regular file: a FIFO, or a link to /dev/zero.
struct SpecialFile {
    const char* name;      // the case's name
    const char* fileName;  // made in a scratch folder
    bool fifo;             // else a link to /dev/zero
};
inline void PrintTo(const SpecialFile& c, std::ostream* os) {
    *os << c.name;
}
// Makes it at `path`; false when it cannot be made.
bool makeSpecialFile(const SpecialFile& c, const std::filesystem::path& path);

// Runs a shell command, returns its exit status; its standard output goes to *out if given.
int runCommand(const std::string& cmd, std::string* out = nullptr);

}  // namespace vtest
