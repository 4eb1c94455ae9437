// The history of the picture (undo, redo), rotation, and whether the picture is unsaved
// work; the runner of long work.
#include <utility>

#include "document/ImageDocument.h"

namespace vornelle {

void runHere(WorkKind, const Work& work) {
    WorkContext context;
    context.onCaller = [](const std::function<void()>& call) { call(); };
    work(context);
}

// Work goes to the runner the document was given, or runs on the calling thread when none was set;
// either way run returns only after the work has run, since the callers use its results next.
void ImageDocument::run(WorkKind kind, const Work& work) {
    if (runner_.call)
        runner_.call(kind, work);
    else
        runHere(kind, work);
}

PictureState ImageDocument::currentState() const {
    return PictureState{workBitmap_, resizeSource_, stateId_};
}

// A reset passes loadedStateId_ so that returning to the loaded picture makes modified() false
// again. Every other change takes a fresh id. Trimming comes after recording so the new step's
// pixels are counted.
void ImageDocument::pictureChanged(PictureState before, Change kind, std::optional<uint64_t> id) {
    history_.record(std::move(before));
    stateId_ = id ? *id : ++lastStateId_;
    trimHistory();
    viewChanged(kind);
}

void ImageDocument::restore(PictureState state, Change kind) {
    workBitmap_ = std::move(state.work);
    resizeSource_ = std::move(state.resizeSource);
    stateId_ = state.id;
    // Undo and redo move states between the two stacks and change which buffers the document
    // holds, so the cost is measured again.
    trimHistory();
    viewChanged(kind);
}

void ImageDocument::trimHistory() {
    history_.trim({&workBitmap_, &loadedBitmap_, &resizeSource_});
}

void ImageDocument::startAfresh() {
    history_.clear();
    // All three ids get one fresh value, so the new picture counts as unsaved work only after its
    // first change.
    stateId_ = loadedStateId_ = savedStateId_ = ++lastStateId_;
}

void ImageDocument::rotate(Turn turn) {
    if (workBitmap_.isEmpty()) return;
    PictureState before = currentState();
    workBitmap_ = turned(workBitmap_, turn);
    pictureChanged(std::move(before), Change::Rotate);
}

void ImageDocument::undo() {
    if (history_.canUndo()) restore(history_.undo(currentState()), Change::Undo);
}

void ImageDocument::redo() {
    if (history_.canRedo()) restore(history_.redo(currentState()), Change::Redo);
}

void ImageDocument::setHistoryBudget(size_t bytes) {
    history_.setBudget(bytes);
    trimHistory();
}

// The picture counts as unchanged when it matches either the loaded state or the last saved state.
// For example, after save then reset, stateId_ equals loadedStateId_, so modified() is false.
bool ImageDocument::modified() const {
    return stateId_ != loadedStateId_ && stateId_ != savedStateId_;
}

}  // namespace vornelle
