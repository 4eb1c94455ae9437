/*
 * Keeps the undo and redo steps in two deques: record adds a step and empties redo, while undo and
 * redo move a state from one deque to the other. trim measures what the steps cost against the
 * budget and drops steps from the front of each deque. The cost counts each pixel buffer once.
 */
#include "document/History.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "graphics/Limits.h"

namespace vornelle {

size_t History::defaultBudget() {
    constexpr uint64_t kGiB = uint64_t(1) << 30;
    // The limits' budget is half the physical memory.
    return size_t(std::min(kGiB, limits::memoryBudget() / 2));
}

void History::record(PictureState before) {
    redo_.clear();
    undo_.push_back(std::move(before));
}

PictureState History::undo(PictureState current) {
    PictureState back = std::move(undo_.back());
    undo_.pop_back();
    redo_.push_back(std::move(current));
    return back;
}

PictureState History::redo(PictureState current) {
    PictureState forward = std::move(redo_.back());
    redo_.pop_back();
    undo_.push_back(std::move(current));
    return forward;
}

void History::clear() {
    undo_.clear();
    redo_.clear();
}

size_t History::cost(std::initializer_list<const Bitmap*> held) const {
    // Pixels are told apart by their buffer: copies that share pixels share it.
    std::unordered_set<const uint8_t*> counted;
    // Seeding with the document's own buffers makes a step that shares them cost nothing.
    for (const Bitmap* b : held)
        if (!b->isEmpty()) counted.insert(b->bits());
    size_t bytes = 0;
    const auto add = [&](const Bitmap& b) {
        // insert().second is false for a buffer already seen, so two steps sharing pixels count
        // once.
        if (!b.isEmpty() && counted.insert(b.bits()).second) bytes += b.byteCount();
    };
    for (const auto* steps : {&undo_, &redo_}) {
        for (const PictureState& s : *steps) {
            add(s.work);
            add(s.resizeSource);
        }
    }
    return bytes;
}

// The cost is measured again after each drop, because a dropped step frees bytes only if nothing
// else shares its buffer.
void History::trim(std::initializer_list<const Bitmap*> held) {
    while (!undo_.empty() && cost(held) > budget_) undo_.pop_front();
    while (!redo_.empty() && cost(held) > budget_) redo_.pop_front();
}

}  // namespace vornelle
