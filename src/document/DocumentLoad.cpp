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
    try {
        readFile(fileName, messages);
    } catch (...) {
        // What was done stays; the view still shows the picture from before.
        if (viewMode_ == ViewMode::Shown) viewCurrent_ = false;
        notify(Change::LoadFailed);
        throw;
    }
    baseName_ = cutAtLastDot(baseName_);
    pixelsPerCm_ = resolution_ / 2.54;
    loadedBitmap_ = workBitmap_;
    zoom_ = fitZoom();
    viewChanged(Change::Load);
}

void ImageDocument::readFile(const std::string& fileName, const MessageSink& messages) {
    resolution_ = 72.0;
    baseName_ = fileName;
    sourceExt_ = extensionOf(fileName);
    if (const int format = formatForExtension(sourceExt_); format >= 0) formatIndex_ = format;

    // A transparent mark belongs to the picture that carried it: the decoders that draw
    // over the previous picture must not hand it on to the new one.
    if (formatIndex_ != kFormatTiff) {
        workBitmap_.setTransparent(false);
        workBitmap_.resetTransparentColor();
    }

    switch (formatIndex_) {
        case kFormatJpeg: {
            try {
                resolution_ = ReadJfifDensity(baseName_);
            } catch (const std::exception&) {
                resolution_ = 72.0;
            }
            jpegImage_.progressive = ReadJpegInto(baseName_, workBitmap_).progressive;
            break;
        }
        case kFormatBmp:
            workBitmap_ = ReadBmp(baseName_);
            break;
        case kFormatGif:
            workBitmap_ = ReadGif(baseName_);
            break;
        case kFormatPng:
            ReadPngInto(baseName_, workBitmap_);
            break;
        case kFormatTiff: {
            const MessageSink ignore = [](const std::string&) {};
            LoadTiff(baseName_, workBitmap_, messages ? messages : ignore);
            break;
        }
        case kFormatIco:
            ReadIcoInto(baseName_, workBitmap_);
            break;
        default:
            ReadMetafileInto(baseName_, workBitmap_);
            break;
    }
}

}  // namespace vornelle
