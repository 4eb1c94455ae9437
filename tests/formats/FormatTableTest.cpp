/*
 * Checks the table of formats: which entry an extension finds, through parameterised cases, and
 * the filter patterns and dialog items the table yields, in order. It also checks that formatAt,
 * given each entry's own index, returns that very entry and rejects indices outside the table.
 */
#include "formats/FormatTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vornelle;

namespace {

struct ExtensionCase {
    const char* name;
    const char* extension;
    int format;   // -1: none
    int loadsAs;  // the index a load records
};

// gtest calls this to print a parameter, so a failure shows the case's name instead of the raw
// bytes of the struct.
void PrintTo(const ExtensionCase& c, std::ostream* os) {
    *os << c.name;
}

class FormatForExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(FormatForExtension, FindsTheFormatWhateverTheCase) {
    const auto c = GetParam();
    const FormatInfo* f = formatForExtension(c.extension);
    // A negative expected format means the lookup must find nothing at all.
    if (c.format < 0) {
        EXPECT_EQ(f, nullptr);
        return;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->index, c.format);
    // loadsAs can differ from the entry's own index: the .wmf case expects the WMF entry but an
    // EMF load.
    EXPECT_EQ(f->loadsAs, c.loadsAs);
}

// The cases cover mixed letter case, alternative spellings, a missing dot, extra trailing
// characters and the empty string; the lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Extensions, FormatForExtension,
    ::testing::Values(ExtensionCase{"JpgUpper", ".JPG", kFormatJpeg, kFormatJpeg},
                      ExtensionCase{"Jpe", ".jpe", kFormatJpeg, kFormatJpeg},
                      ExtensionCase{"JpegMixed", ".JpEg", kFormatJpeg, kFormatJpeg},
                      ExtensionCase{"TiffLong", ".TIFF", kFormatTiff, kFormatTiff},
                      ExtensionCase{"WmfLoadsAsEmf", ".wmf", kFormatWmf, kFormatEmf},
                      ExtensionCase{"Emf", ".emf", kFormatEmf, kFormatEmf},
                      ExtensionCase{"Ico", ".ICO", kFormatIco, kFormatIco},
                      ExtensionCase{"NoDot", "jpg", -1, -1},
                      ExtensionCase{"Longer", ".jpgx", -1, -1},
                      ExtensionCase{"Unknown", ".txt", -1, -1}, ExtensionCase{"Empty", "", -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

std::string joined(const std::vector<std::string>& patterns) {
    std::string s;
    // The separator goes only between patterns, so an empty list gives an empty string and one
    // pattern gives just that pattern.
    for (const auto& p : patterns) s += (s.empty() ? "" : ";") + p;
    return s;
}

// What the dialogs show comes from the table: the filters in their order, the save
// dialog's items by format index.
TEST(FormatTable, DialogFiltersAndItems) {
    EXPECT_EQ(joined(openPatterns()),
              "*.ico;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp;*.jpe;*.gif;*.png;*.wmf;*.emf");
    // The save patterns are the open patterns without *.wmf and *.emf.
    EXPECT_EQ(joined(savePatterns()), "*.ico;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp;*.jpe;*.gif;*.png");
    std::string items;
    for (const FormatInfo& f : formats()) {
        EXPECT_EQ(formatAt(f.index), &f);
        // Each item is followed by a space, so the expected string ends with one.
        items += std::string(f.dialogItem) + " ";
    }
    EXPECT_EQ(items, "JPEG BMP GIF PNG TIF ICO EMF WMF ");
    EXPECT_EQ(formatAt(-1), nullptr);
    // With the eight entries listed above, 8 is one past the last index.
    EXPECT_EQ(formatAt(8), nullptr);
}

}  // namespace
