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
    // Whatever comes of it, a load replaces the picture: the steps of the old one go
    // first, and their memory with them.
    history_.clear();
    try {
        readFile(fileName, messages);
    } catch (...) {
        // What was done stays; the view still shows the picture from before. The user was
        // asked about unsaved work before the load: what it left counts as the file's.
        if (viewMode_ == ViewMode::Shown) viewCurrent_ = false;
        startAfresh();
        notify(Change::LoadFailed);
        throw;
    }
    baseName_ = cutAtLastDot(baseName_);
    pixelsPerCm_ = resolution_ / 2.54;
    loadedBitmap_ = workBitmap_;
    zoom_ = fitZoom();
    startAfresh();
    viewChanged(Change::Load);
}

void ImageDocument::readFile(const std::string& fileName, const MessageSink& messages) {
    resolution_ = 72.0;
    baseName_ = fileName;
    sourceExt_ = extensionOf(fileName);
    if (const int format = formatForExtension(sourceExt_); format >= 0) formatIndex_ = format;

    // The decoder draws into the picture (some formats keep parts of the old one) as its
    // own while it runs, perhaps on another thread: the document holds nothing of it
    // meanwhile (the window paints only the view), and takes back what it drew, also when
    // it fails.
    Bitmap target = std::move(workBitmap_);
    workBitmap_ = Bitmap();
    // A transparent mark belongs to the picture that carried it: the decoders that draw
    // over the previous picture must not hand it on to the new one.
    if (formatIndex_ != kFormatTiff) {
        target.setTransparent(false);
        target.resetTransparentColor();
    }

    // What the reader finds (the JPEG's resolution) stays even when it then fails.
    ReadContext context;
    // An index no load sets falls to the metafile reader, as the last kind in the table.
    const FormatInfo* found = formatAt(formatIndex_);
    const FormatInfo* format = found ? found : formatAt(kFormatEmf);
    const std::string path = baseName_;
    try {
        run(WorkKind::Load, [&](const WorkContext& work) {
            if (messages) {
                context.messages = [&](const std::string& message) {
                    work.onCaller([&] { messages(message); });
                };
            }
            RowProgressScope progress(work.progress);
            format->read(path, target, context);
        });
    } catch (...) {
        workBitmap_ = std::move(target);
        resolution_ = context.resolution;
        throw;
    }
    workBitmap_ = std::move(target);
    resolution_ = context.resolution;
    if (formatIndex_ == kFormatJpeg) jpegImage_.progressive = context.progressive;
}

}  // namespace vornelle
