// Loading a picture file into the document: the decoder is chosen by the file's extension.
#include "document/ImageDocument.h"
#include "formats/FormatTable.h"

namespace vornelle {

int ImageDocument::formatForExtension(const std::string& ext) {
    const FormatInfo* format = ::vornelle::formatForExtension(ext);
    return format ? format->loadsAs : -1;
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

    // What the reader finds (the JPEG's resolution) stays even when it then fails.
    ReadContext context;
    context.messages = messages;
    try {
        // An index no load sets falls to the metafile reader, as the last kind in the table.
        const FormatInfo* format = formatAt(formatIndex_);
        (format ? format : formatAt(kFormatEmf))->read(baseName_, workBitmap_, context);
    } catch (...) {
        resolution_ = context.resolution;
        throw;
    }
    resolution_ = context.resolution;
    if (formatIndex_ == kFormatJpeg) jpegImage_.progressive = context.progressive;
}

}  // namespace vornelle
