#pragma once
// ImageDocument: the one picture being edited, and its operations.
//
// Owned by whoever shows it (the main window, the batch converter, a test). No widgets,
// no message boxes: failures are exceptions (vornelle::Error) whose message the caller
// shows; the TIFF reader's own messages go through the callback given to LoadPicture.
//
// The implementation is split by job: loading (DocumentLoad.cpp), view, crop, clipboard
// and readouts (DocumentView.cpp), resize (DocumentResize.cpp), saving (DocumentSave.cpp).
#include <functional>
#include <string>

#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

namespace vornelle {

// The format index (Format) and MessageSink come with the table of formats.

// What the document keeps of the JPEG codec between loads and saves.
struct JpegState {
    bool progressive = false;  // the last JPEG opened had more than one scan
};

class ImageDocument {
  public:
    // --- state (names as the rest of the program knows them) ------------------------------
    Bitmap WorkBitmap;    // the picture being edited, full size
    Bitmap ViewBitmap;    // WorkBitmap scaled by the zoom
    Bitmap LoadedBitmap;  // WorkBitmap as the last successful load left it (reset)
    Bitmap ResizeSource;  // WorkBitmap just before the last resize
    JpegState JpegImage;
    std::string BaseName;   // path while loading; afterwards the path without extension
    std::string SourceExt;  // extension of the last file opened, dot included, as written
    int FormatIndex = kFormatJpeg;
    double Resolution = 0.0;   // dots per inch
    double PixelsPerCm = 0.0;  // Resolution / 2.54

    // --- loading (DocumentLoad.cpp) -------------------------------------------------------
    // Steps 1 to 8 of a load: decoder chosen by extension, BaseName/SourceExt/FormatIndex/
    // Resolution recorded, BaseName cut at its last ".", PixelsPerCm, then ViewBitmap and
    // LoadedBitmap copied. A failure throws after leaving what was already done (BaseName
    // still the full path, PixelsPerCm/LoadedBitmap/ViewBitmap untouched). The caller then
    // applies the fit zoom and repaints. TIFF messages go to `messages` (may be empty).
    void LoadPicture(const std::string& fileName, const MessageSink& messages = {});
    // FormatIndex for an extension (".JPG" and so on); -1 when not in the table.
    static int formatForExtension(const std::string& ext);
    // The extension of a path: from the last "." of its file name, dot included; "" if none.
    static std::string extensionOf(const std::string& path);
    // Everything before the last "." of the whole path (folders included); whole if none.
    static std::string cutAtLastDot(const std::string& path);

    // --- view, crop, clipboard, readouts (DocumentView.cpp) -------------------------------
    // The zoom that shows a landscape picture ~500 px wide, a portrait one ~400 px high,
    // never above 100.
    int fitZoom() const;
    // ViewBitmap := WorkBitmap scaled by percent/100 (nearest neighbour).
    void rebuildView(int percent);
    // Crops WorkBitmap to a rectangle given in view coordinates (normalised); the
    // rectangle is clamped to the picture. ViewBitmap becomes a copy of the result.
    void crop(const Rect& viewRect);
    // WorkBitmap := LoadedBitmap.
    void reset();
    // WorkBitmap := pasted picture; ViewBitmap := copy.
    void paste(const Bitmap& picture);
    // "Largeur : 800 pixels soit 28,22 cm" / "Hauteur : ..."; 72 dpi when PixelsPerCm is 0.
    std::string widthLabel() const;
    std::string heightLabel() const;
    // "Coordonnées réelles : x = %d y = %d\r soit x=%.1f cm y=%.1f cm" or "Pas d'image".
    std::string pointerText(int viewX, int viewY) const;

    // --- resize (DocumentResize.cpp) ------------------------------------------------------
    // ResizeSource := WorkBitmap; WorkBitmap resized (format and colour table kept) and
    // ResizeSource stretched onto it; ViewBitmap := copy. Values clamped to 1..10000.
    // Throws OutOfMemoryError leaving WorkBitmap as it was.
    void stretchTo(int width, int height);

    // --- saving (DocumentSave.cpp) --------------------------------------------------------
    // The file a save in `format` (0..7) writes and the SourceExt it leaves. A format out
    // of range throws Error("Pas de format sélectionné !").
    struct SaveTarget {
        std::string fileName;
        std::string sourceExt;
    };
    SaveTarget saveTarget(int format) const;
    // The first step of a save: records the SourceExt the format leaves (for GIF before
    // the caller asks its question, so also when the user then declines) and returns the
    // file name to write.
    std::string prepareSave(int format);
    // Writes WorkBitmap in `format` to fileName; JPEG at `quality` (1..100), progressive
    // when the last JPEG opened was, then the JFIF density from Resolution. Throws on
    // failure; the file that was there stays as it was.
    void writeTo(int format, const std::string& fileName, int quality = 90) const;
    // prepareSave then writeTo, for callers that ask no question.
    void save(int format, int quality = 90);
};

}  // namespace vornelle
