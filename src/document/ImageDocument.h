#pragma once
// ImageDocument: the one picture being edited, and its operations.
//
// Owned by whoever shows it (the main window, the batch converter, a test). No widgets,
// no message boxes: failures are exceptions (vornelle::Error) whose message the caller
// shows; the TIFF reader's own messages go through the callback given to LoadPicture.
//
// The state is the document's own: the rest of the program reads it through accessors
// named as it knows it (WorkBitmap(), BaseName(), ...) and changes it only through the
// operations below. Each operation that changes the picture or the view rebuilds the
// view at most once and then tells the one listener what changed (see Change). Should
// the view alone not be made (no memory for it), the change stands, the listener is told
// (viewBuilt false, the view empty) and the exception goes on to the caller; the next
// setZoom tries again.
//
// Every change of the picture (crop, paste, reset, resize, rotation) is a step of the
// history (History.h): undo and redo walk it, a load clears it. The document knows
// whether its picture is one that a file holds (the one loaded or the one last saved) or
// unsaved work (modified()).
//
// Loads, saves and resizes hand their long part to the document's WorkRunner (Work.h),
// which may run it on another thread; the document changes only before and after it.
//
// The implementation is split by job: loading (DocumentLoad.cpp), view, crop, clipboard
// and readouts (DocumentView.cpp), resize (DocumentResize.cpp), saving (DocumentSave.cpp),
// history, rotation and the unsaved state (DocumentHistory.cpp).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "document/History.h"
#include "document/Work.h"
#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"
#include "graphics/Rotate.h"

namespace vornelle {

// The format index (Format) and MessageSink come with the table of formats.

// What the document keeps of the JPEG codec between loads and saves.
struct JpegState {
    bool progressive = false;  // the last JPEG opened had more than one scan
};

// What a change touched. The window refreshes by it; whatever keeps a history of the
// picture or watches for unsaved work hangs on it too.
enum class Change {
    Load,        // a file was read: picture, names, format, resolution, loaded copy, fit zoom
    LoadFailed,  // a load stopped: names, format and resolution are the new file's, the
                 // picture holds what the decoder had drawn; view and loaded copy are old
    Crop,        // the picture became part of itself
    Paste,       // the picture was replaced by one from outside
    Reset,       // the picture went back to the loaded copy
    Resize,      // the picture was stretched to a new size
    Rotate,      // the picture was turned or mirrored
    Undo,        // the picture went back one step of the history
    Redo,        // the picture went forward one step of the history
    Zoom,        // only the view: another zoom, or a view brought up to date
    SaveName,    // BaseName (Save As) or SourceExt (a save's extension) changed
    Saved,       // a file was written from the picture
};

struct DocumentChange {
    Change kind;
    bool viewBuilt;  // ViewBitmap was made anew for this change (never more than once)
};

using ChangeListener = std::function<void(const DocumentChange&)>;

// Whether a document keeps a zoomed view of its picture. The window's does; the batch
// converter's does not: it never shows one, and making it would cost time on every file.
enum class ViewMode { Shown, Hidden };

class ImageDocument {
  public:
    // The sides a picture may be given by a resize.
    static constexpr int kMinSide = 1;
    static constexpr int kMaxSide = 10000;
    // Dots per inch assumed for the centimetre figures while no file has given any.
    static constexpr double kDefaultResolution = 72.0;

    explicit ImageDocument(ViewMode viewMode = ViewMode::Shown);
    // A copy has the state and no listener. Assigning would replace the state behind the
    // listener's back: documents change only through their operations.
    ImageDocument(const ImageDocument&) = default;
    ImageDocument& operator=(const ImageDocument&) = delete;

    // The one listener, told once after every change (an empty function: nobody).
    void setChangeListener(ChangeListener listener);
    // Who runs the long work of loads, saves and resizes (an empty function: the calling
    // thread). Like the listener, it belongs to this object: a copy has none.
    void setWorkRunner(WorkRunner runner);

    // --- state, read only ----------------------------------------------------------------
    const Bitmap& WorkBitmap() const { return workBitmap_; }      // the picture, full size
    const Bitmap& ViewBitmap() const { return viewBitmap_; }      // WorkBitmap at the zoom
    const Bitmap& LoadedBitmap() const { return loadedBitmap_; }  // as the last load left it
    const Bitmap& ResizeSource() const { return resizeSource_; }  // before the last resize
    const JpegState& JpegImage() const { return jpegImage_; }
    // The path while loading; afterwards the path without extension; Save As replaces it.
    const std::string& BaseName() const { return baseName_; }
    // The extension of the last file opened, dot included, as written; saves may replace it.
    const std::string& SourceExt() const { return sourceExt_; }
    int FormatIndex() const { return formatIndex_; }
    double Resolution() const { return resolution_; }    // dots per inch
    double PixelsPerCm() const { return pixelsPerCm_; }  // Resolution / 2.54
    // The zoom of the view, in percent.
    int zoom() const { return zoom_; }
    // Pixels per centimetre for the size figures (readouts, resize dialog): PixelsPerCm,
    // or kDefaultResolution while no file has given one (a picture pasted first).
    double sizePixelsPerCm() const;

    // --- loading (DocumentLoad.cpp) -------------------------------------------------------
    // Decoder chosen by extension, BaseName/SourceExt/FormatIndex/Resolution recorded,
    // BaseName cut at its last ".", PixelsPerCm, the loaded copy, then the view at the fit
    // zoom: Change::Load. A failure throws after leaving what was already done (BaseName
    // still the full path; PixelsPerCm, LoadedBitmap and the view untouched) and tells
    // Change::LoadFailed first. TIFF messages go to `messages` (may be empty), on the
    // calling thread. Either way the history is cleared and the picture counts as the
    // file's (not modified).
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
    // ViewBitmap := WorkBitmap scaled by percent/100 (nearest neighbour): Change::Zoom.
    // Nothing happens when the view already shows the picture at that zoom.
    void setZoom(int percent);
    // Crops WorkBitmap to a rectangle given in view coordinates (normalised), clamped to
    // the picture: Change::Crop. An empty view throws (nothing to map from).
    void crop(const Rect& viewRect);
    // The same with a rectangle in picture pixels (the batch converter).
    void cropPicture(const Rect& pictureRect);
    // WorkBitmap := LoadedBitmap: Change::Reset.
    void reset();
    // WorkBitmap := the pasted picture: Change::Paste.
    void paste(const Bitmap& picture);
    // "Largeur : 800 pixels soit 28,22 cm" / "Hauteur : ..." (see sizePixelsPerCm).
    std::string widthLabel() const;
    std::string heightLabel() const;
    // "Coordonnées réelles : x = %d y = %d\r soit x=%.1f cm y=%.1f cm" or "Pas d'image".
    std::string pointerText(int viewX, int viewY) const;

    // --- resize (DocumentResize.cpp) ------------------------------------------------------
    // ResizeSource := WorkBitmap; WorkBitmap resized (format and colour table kept) and
    // ResizeSource stretched onto it: Change::Resize. Sides clamped to kMinSide..kMaxSide.
    // Throws OutOfMemoryError leaving the document as it was when the new picture cannot
    // be made. The stretch runs as work (WorkKind::Resize) in bands of rows.
    void stretchTo(int width, int height);
    // The size asked for with the proportions kept (aspectRatio: height / width) brought
    // within kMinSide..kMaxSide: a side out of range is clamped and the other follows
    // through the ratio (should that one go out of range, it is clamped and leads). A size
    // within range is returned as it is.
    static std::pair<int, int> keptProportions(int width, int height, double aspectRatio);

    // --- history, rotation, unsaved work (DocumentHistory.cpp) ------------------------------
    // WorkBitmap turned or mirrored (format, colour table and transparent mark kept):
    // Change::Rotate. An empty picture stays as it is, and nothing is told.
    void rotate(Turn turn);
    // The picture (and ResizeSource) as before the last change: Change::Undo; as before
    // the last undo: Change::Redo. Nothing happens when there is no such step.
    void undo();
    void redo();
    bool canUndo() const { return history_.canUndo(); }
    bool canRedo() const { return history_.canRedo(); }
    const History& history() const { return history_; }
    // The most pixel bytes the history may hold apart from the document's own bitmaps;
    // the oldest steps go when it is exceeded (0: only steps that cost nothing stay).
    void setHistoryBudget(size_t bytes);
    // The picture is not one that a file holds: it differs from the one loaded (or, before
    // any load, from the empty start) and from the one last saved. A load, a save, a reset
    // and an undo back to either of them make it unmodified again.
    bool modified() const;

    // --- saving (DocumentSave.cpp) --------------------------------------------------------
    // The file a save in `format` (0..7) writes and the SourceExt it leaves. A format out
    // of range throws Error("Pas de format sélectionné !").
    struct SaveTarget {
        std::string fileName;
        std::string sourceExt;
    };
    SaveTarget saveTarget(int format) const;
    // Save As: BaseName := the chosen path cut at its last "." (Change::SaveName).
    void chooseSaveName(const std::string& path);
    // The first step of a save: records the SourceExt the format leaves (for GIF before
    // the caller asks its question, so also when the user then declines) and returns the
    // file name to write.
    std::string prepareSave(int format);
    // Writes WorkBitmap in `format` to fileName (Change::Saved); JPEG at `quality`
    // (1..100), progressive when the last JPEG opened was, with the JFIF density from
    // Resolution. Throws on failure; the file that was there stays as it was. The batch
    // converter saves to its own path this way. The writing runs as work (WorkKind::Save);
    // once written, the picture is unmodified (see modified()).
    void writeTo(int format, const std::string& fileName, int quality = 90);
    // prepareSave then writeTo, for callers that ask no question.
    void save(int format, int quality = 90);

  private:
    friend struct DocumentTestAccess;  // tests set up states directly (tests/common)

    // The first part of a load: names, format and resolution recorded, the file decoded
    // into WorkBitmap (what the decoder drew stays there also when it fails).
    void readFile(const std::string& fileName, const MessageSink& messages);

    // ViewBitmap := WorkBitmap at zoom_ (a hidden view stays empty).
    void buildView();
    // The view brought up to date for a change of the picture or zoom, then the listener.
    void viewChanged(Change kind);
    void notify(Change kind, bool viewBuilt = false) const;
    // Runs long work through the runner.
    void run(WorkKind kind, const Work& work);

    PictureState currentState() const;
    // After a change of the picture made from `before`: the step recorded, the picture
    // named `id` (none: a new name), the history trimmed, the view and the listener.
    void pictureChanged(PictureState before, Change kind, std::optional<uint64_t> id = {});
    // Undo and redo: the state given back, the history trimmed, the view and the listener.
    void restore(PictureState state, Change kind);
    void trimHistory();
    // A load (kept or failed) starts from a picture that counts as a file's.
    void startAfresh();

    Bitmap workBitmap_;
    Bitmap viewBitmap_;
    Bitmap loadedBitmap_;
    Bitmap resizeSource_;
    JpegState jpegImage_;
    std::string baseName_;
    std::string sourceExt_;
    int formatIndex_ = kFormatJpeg;
    double resolution_ = 0.0;
    double pixelsPerCm_ = 0.0;

    ViewMode viewMode_;
    int zoom_ = 100;
    // False while the view does not show the picture at the zoom: after a failed load, or
    // when it could not be made.
    bool viewCurrent_ = true;
    History history_;
    // Names of pictures: the present one, the last given, the loaded one, the saved one.
    uint64_t stateId_ = 0;
    uint64_t lastStateId_ = 0;
    uint64_t loadedStateId_ = 0;
    uint64_t savedStateId_ = 0;

    // Belongs to this object, not to the state: a copy starts without one.
    template <class T>
    struct NotCopied {
        T call;
        NotCopied() = default;
        NotCopied(const NotCopied&) {}
        NotCopied& operator=(const NotCopied&) = delete;
    };
    NotCopied<ChangeListener> listener_;
    NotCopied<WorkRunner> runner_;
};

}  // namespace vornelle
