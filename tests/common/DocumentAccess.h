#pragma once
// Puts a document into a given state without the file or clipboard that would bring it
// there in the program. The listener hears nothing, and the view is left behind a new
// picture: the next setZoom builds it, whatever the zoom (as after a failed load).
#include <string>

#include "document/ImageDocument.h"

namespace vornelle {

struct DocumentTestAccess {
    // The picture being edited (the loaded copy stays as it was).
    static void setWorkBitmap(ImageDocument& doc, const Bitmap& picture) {
        doc.workBitmap_ = picture;
        doc.viewCurrent_ = false;
    }
    // The picture as a load leaves it: being edited and kept for reset.
    static void setLoaded(ImageDocument& doc, const Bitmap& picture) {
        doc.loadedBitmap_ = picture;
        setWorkBitmap(doc, picture);
    }
    // Resolution and the PixelsPerCm that follows from it (0: none, as before any load).
    static void setResolution(ImageDocument& doc, double dpi) {
        doc.resolution_ = dpi;
        doc.pixelsPerCm_ = dpi / 2.54;
    }
    // The names and format a load of BaseName + SourceExt would have recorded.
    static void setFile(ImageDocument& doc, const std::string& baseName,
                        const std::string& sourceExt, int formatIndex = kFormatJpeg) {
        doc.baseName_ = baseName;
        doc.sourceExt_ = sourceExt;
        doc.formatIndex_ = formatIndex;
    }
    static void setProgressive(ImageDocument& doc, bool progressive) {
        doc.jpegImage_.progressive = progressive;
    }
};

}  // namespace vornelle
