/*
 * Keeps the format and extension tables as constant arrays and answers every lookup by a linear
 * scan of them. Each extension entry points into the format table by its Format value, so each
 * format must sit at the position equal to its index. The dialog patterns are built from the
 * extension table, in its order, with the save list leaving out the formats whose inSaveFilter is
 * false.
 */
#include "formats/FormatTable.h"

#include "formats/Bmp.h"
#include "formats/GifReader.h"
#include "formats/GifWriter.h"
#include "formats/IcoReader.h"
#include "formats/IconFile.h"
#include "formats/JpegReader.h"
#include "formats/JpegWriter.h"
#include "formats/MetafileReader.h"
#include "formats/MetafileWriter.h"
#include "formats/PngReader.h"
#include "formats/PngWriter.h"
#include "formats/tiff/TiffReader.h"
#include "formats/tiff/TiffWriter.h"

namespace vornelle {

namespace {

// Position i must hold Format i: formatAt, formatForExtension and patterns all index this array by
// enum value. WMF records EMF as its loadsAs, and both metafiles stay out of the save filter.
constexpr FormatInfo kFormats[] = {
    {kFormatJpeg, "JPEG", "JPEG", ".jpg", Naming::SourceIfMine, kFormatJpeg, true, readJpeg,
     writeJpeg},
    {kFormatBmp, "BMP", "BMP", ".bmp", Naming::Own, kFormatBmp, true, readBmp, writeBmp},
    {kFormatGif, "GIF", "GIF", ".gif", Naming::Own, kFormatGif, true, readGif, writeGif},
    {kFormatPng, "PNG", "PNG", ".png", Naming::Own, kFormatPng, true, readPng, writePng},
    {kFormatTiff, "TIFF", "TIF", ".tif", Naming::Fixed, kFormatTiff, true, readTiff, writeTiff},
    {kFormatIco, "ICO", "ICO", ".ico", Naming::Own, kFormatIco, true, readIco, writeIco},
    {kFormatEmf, "EMF", "EMF", ".emf", Naming::Own, kFormatEmf, false, readMetafile, writeEmf},
    {kFormatWmf, "WMF", "WMF", ".wmf", Naming::Own, kFormatEmf, false, readMetafile, writeWmf},
};

// Several extensions can map to one format, for example .tif and .tiff to TIFF. The array's order
// is the order the dialogs list the patterns in.
constexpr ExtensionEntry kExtensions[] = {
    {".ico", kFormatIco},   {".tif", kFormatTiff}, {".tiff", kFormatTiff}, {".jpg", kFormatJpeg},
    {".jpeg", kFormatJpeg}, {".bmp", kFormatBmp},  {".jpe", kFormatJpeg},  {".gif", kFormatGif},
    {".png", kFormatPng},   {".wmf", kFormatWmf},  {".emf", kFormatEmf},
};

// Only A to Z are folded to lower case; every other byte must match exactly. For example ".JPG"
// equals ".jpg", but ".jpg " does not, because the sizes differ.
bool sameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::vector<std::string> patterns(bool saving) {
    std::vector<std::string> out;
    for (const ExtensionEntry& e : kExtensions) {
        // When saving, EMF and WMF are skipped, so 9 of the 11 patterns remain.
        if (saving && !kFormats[e.format].inSaveFilter) continue;
        out.push_back(std::string("*") + e.extension);
    }
    return out;
}

}  // namespace

std::span<const FormatInfo> formats() {
    return kFormats;
}

const FormatInfo* formatAt(int index) {
    // A negative index, or one of 8 or more, gives nullptr.
    return index >= 0 && index < int(std::size(kFormats)) ? &kFormats[index] : nullptr;
}

std::span<const ExtensionEntry> extensions() {
    return kExtensions;
}

const FormatInfo* formatForExtension(std::string_view ext) {
    for (const ExtensionEntry& e : kExtensions)
        if (sameAscii(ext, e.extension)) return &kFormats[e.format];
    return nullptr;
}

// Only that format's entries are tried. For example ".tiff" is one of TIFF's extensions, while
// ".jpg" is not.
bool isExtensionOf(std::string_view ext, Format format) {
    for (const ExtensionEntry& e : kExtensions)
        if (e.format == format && sameAscii(ext, e.extension)) return true;
    return false;
}

std::vector<std::string> openPatterns() {
    return patterns(false);
}

std::vector<std::string> savePatterns() {
    return patterns(true);
}

}  // namespace vornelle
