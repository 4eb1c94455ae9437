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

    // What the reader finds (the JPEG's resolution) stays even when it then fails.
    ReadContext context;
    context.messages = messages;
    try {
        // An index no load sets falls to the metafile reader, as the last kind in the table.
        const FormatInfo* format = formatAt(FormatIndex);
        (format ? format : formatAt(kFormatEmf))->read(BaseName, WorkBitmap, context);
    } catch (...) {
        Resolution = context.resolution;
        throw;
    }
    Resolution = context.resolution;
    if (FormatIndex == kFormatJpeg) JpegImage.progressive = context.progressive;

    BaseName = cutAtLastDot(BaseName);
    PixelsPerCm = Resolution / 2.54;
    ViewBitmap = WorkBitmap;
    LoadedBitmap = WorkBitmap;
}

}  // namespace vornelle
