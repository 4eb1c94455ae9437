#pragma once
// The one table of the eight formats: index, names, extensions, dialog text, naming rule,
// reader and writer. Every list of formats in the program reads it: the loader's choice by
// extension, the save naming and dispatch, the converter's format names, the save
// dialog's items and the open and save filters.
//
// Every codec has the same form. A reader draws the file into `target` (a picture it
// replaces, or one it keeps parts of, as its format says) and reports what it found in
// the context; a writer writes the picture into an output file that its caller opened
// and commits once it returns (the safe write of FileIO.h).
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/Bitmap.h"

namespace vornelle {

class OutputFile;

// Format index: loading sets 0..6 (both metafile kinds give 6); saving uses all eight.
enum Format : int {
    kFormatJpeg = 0,
    kFormatBmp = 1,
    kFormatGif = 2,
    kFormatPng = 3,
    kFormatTiff = 4,
    kFormatIco = 5,
    kFormatEmf = 6,
    kFormatWmf = 7,
};

// Receives the TIFF reader's messages, one at a time, in order.
using MessageSink = std::function<void(const std::string&)>;

// What a reader is given and what it found.
struct ReadContext {
    MessageSink messages;      // the TIFF reader's messages (may be empty)
    double resolution = 72.0;  // dots per inch the file states (JPEG: JFIF/Exif)
    bool progressive = false;  // JPEG with more than one scan
};

struct SaveOptions {
    int quality = 90;                // JPEG 1..100
    bool progressive = false;        // JPEG
    std::optional<int> jfifDensity;  // JPEG: dots per inch written in the JFIF header
};

using Reader = void (*)(const std::string& path, Bitmap& target, ReadContext& context);
using Writer = void (*)(OutputFile& out, const Bitmap& picture, const SaveOptions& options);

// How a save names its file: BaseName followed by
//   SourceIfMine  the opened file's extension when it is one of the format's, else the
//                 format's own (JPEG);
//   Fixed         always the own extension, the opened one left as it was (TIFF);
//   Own           the own extension, which the opened one then becomes; an opened file
//                 whose extension already reads so keeps its own letter case.
enum class Naming { SourceIfMine, Fixed, Own };

struct FormatInfo {
    Format index;
    const char* name;          // "JPEG"
    const char* dialogItem;    // the save dialog's item: "TIF" for TIFF
    const char* ownExtension;  // ".jpg", ".tif", ...
    Naming naming;
    Format loadsAs;     // the index a load records (WMF loads as EMF)
    bool inSaveFilter;  // listed by the save dialog's filter (not the metafiles)
    Reader read;
    Writer write;
};

// The eight formats, by index.
std::span<const FormatInfo> formats();
// The format of an index; nullptr out of range.
const FormatInfo* formatAt(int index);

// Extensions in the order the open and save dialogs list them:
// .ico .tif .tiff .jpg .jpeg .bmp .jpe .gif .png .wmf .emf
struct ExtensionEntry {
    const char* extension;
    Format format;
};
std::span<const ExtensionEntry> extensions();
// The format of an extension (".JPG", ".tiff", ...), compared without regard to the case
// of A to Z; nullptr when it is none of them.
const FormatInfo* formatForExtension(std::string_view ext);
// Whether an extension (ASCII case-insensitive) is one of a format's own.
bool isExtensionOf(std::string_view ext, Format format);

// Patterns for the dialogs: "*.ico", "*.tif", ... "*.emf" (open) and the same without
// the metafiles (save).
std::vector<std::string> openPatterns();
std::vector<std::string> savePatterns();

}  // namespace vornelle
