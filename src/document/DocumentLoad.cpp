// Loading a picture file into the document: the decoder is chosen by the file's extension.
#include <cctype>

#include "document/ImageDocument.h"
#include "formats/Bmp.h"
#include "formats/GifReader.h"
#include "formats/IcoReader.h"
#include "formats/JfifDensity.h"
#include "formats/JpegReader.h"
#include "formats/MetafileReader.h"
#include "formats/PngReader.h"
#include "formats/tiff/ReadTiff.h"
#include "graphics/Errors.h"

namespace vornelle {

int ImageDocument::formatForExtension(const std::string& ext) {
    std::string lower = ext;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == ".jpg" || lower == ".jpe" || lower == ".jpeg") return kFormatJpeg;
    if (lower == ".bmp") return kFormatBmp;
    if (lower == ".gif") return kFormatGif;
    if (lower == ".png") return kFormatPng;
    if (lower == ".tif" || lower == ".tiff") return kFormatTiff;
    if (lower == ".ico") return kFormatIco;
    if (lower == ".wmf" || lower == ".emf") return kFormatEmf;  // both metafile kinds
    return -1;
}

std::string ImageDocument::extensionOf(const std::string& path) {
    const size_t name = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (name != std::string::npos && dot < name)) return {};
    return path.substr(dot);
}

std::string ImageDocument::cutAtLastDot(const std::string& path) {
    // The whole path is searched, so a dot in a folder name cuts there when the file
    // name has none; a later save then writes beside that folder.
    const size_t dot = path.find_last_of('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

void ImageDocument::LoadPicture(const std::string& fileName, const MessageSink& messages) {
    Resolution = 72.0;
    BaseName = fileName;
    SourceExt = extensionOf(fileName);
    if (const int format = formatForExtension(SourceExt); format >= 0) FormatIndex = format;

    // A transparent mark belongs to the picture that carried it: the decoders that draw
    // over the previous picture must not hand it on to the new one.
    if (FormatIndex != kFormatTiff) {
        WorkBitmap.setTransparent(false);
        WorkBitmap.resetTransparentColor();
    }

    switch (FormatIndex) {
        case kFormatJpeg: {
            try {
                Resolution = ReadJfifDensity(BaseName);
            } catch (const std::exception&) {
                Resolution = 72.0;
            }
            JpegImage.progressive = ReadJpegInto(BaseName, WorkBitmap).progressive;
            break;
        }
        case kFormatBmp:
            WorkBitmap = ReadBmp(BaseName);
            break;
        case kFormatGif:
            WorkBitmap = ReadGif(BaseName);
            break;
        case kFormatPng:
            ReadPngInto(BaseName, WorkBitmap);
            break;
        case kFormatTiff: {
            const MessageSink ignore = [](const std::string&) {};
            LoadTiff(BaseName, WorkBitmap, messages ? messages : ignore);
            break;
        }
        case kFormatIco:
            ReadIcoInto(BaseName, WorkBitmap);
            break;
        default:
            ReadMetafileInto(BaseName, WorkBitmap);
            break;
    }

    BaseName = cutAtLastDot(BaseName);
    PixelsPerCm = Resolution / 2.54;
    ViewBitmap = WorkBitmap;
    LoadedBitmap = WorkBitmap;
}

}  // namespace vornelle
