#pragma once
// The undo history of a document's picture.
//
// A step is the state a change started from: the picture and the picture the last resize
// started from (the only parts of the document that crop, paste, reset, resize and
// rotation change), with the number that names that state. Steps are plain copies of
// bitmaps, so they share their pixels with the document and with each other until one of
// them is written (copy on write); the history's cost is the pixels that only it holds.
// It keeps at most its budget of them: the oldest steps go first.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>

#include "graphics/Bitmap.h"

namespace vornelle {

// The part of a document that a step gives back.
struct PictureState {
    Bitmap work;          // WorkBitmap
    Bitmap resizeSource;  // ResizeSource
    uint64_t id = 0;      // names the picture: equal ids, equal pictures
};

class History {
  public:
    // 1 GiB, or a quarter of the physical memory when that is less.
    static size_t defaultBudget();
    explicit History(size_t budget = defaultBudget()) : budget_(budget) {}

    size_t budget() const { return budget_; }
    // Takes effect at the next trim.
    void setBudget(size_t bytes) { budget_ = bytes; }

    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    size_t undoSteps() const { return undo_.size(); }
    size_t redoSteps() const { return redo_.size(); }

    // A change was made from `before`: it becomes the newest step, and what could be
    // redone goes.
    void record(PictureState before);
    // The state to go back to (canUndo() must hold); `current` becomes the next to redo.
    PictureState undo(PictureState current);
    // The state to go forward to (canRedo() must hold); `current` becomes the newest step.
    PictureState redo(PictureState current);
    void clear();

    // Bytes of pixels that only the history holds: each picture's pixels once, and none
    // for pixels that one of `held` (the document's own bitmaps) shares.
    size_t cost(std::initializer_list<const Bitmap*> held) const;
    // Drops steps until the cost fits the budget: the oldest steps to undo first, then
    // the steps to redo farthest from the present.
    void trim(std::initializer_list<const Bitmap*> held);

  private:
    std::deque<PictureState> undo_;  // oldest first
    std::deque<PictureState> redo_;  // farthest first, next to redo last
    size_t budget_;
};

}  // namespace vornelle
