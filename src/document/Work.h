#pragma once
// Long work of a document (a load, a save, a resize), and who runs it.
//
// The document cuts each of these operations in three: what it records before (on the
// calling thread), the work proper, which reads only what it was given and writes only
// its own result, and the commit of that result into the document (on the calling thread
// again, after the work). A WorkRunner runs the work: by default right there, or, in the
// window, on a thread of its own while the window stays painted and shows how far the
// rows have got. The document's state never changes while its work runs.
#include <functional>

#include "graphics/Progress.h"

namespace vornelle {

enum class WorkKind { Load, Save, Resize };

// What the work is handed by its runner.
struct WorkContext {
    // Rows done so far (may be called from the work's thread; see graphics/Progress.h).
    RowProgress progress;
    // Runs a function on the thread that started the work and waits for it: the load's
    // messages (TIFF) are shown there, in order, before the load ends.
    std::function<void(const std::function<void()>&)> onCaller;
};

using Work = std::function<void(const WorkContext&)>;

// Runs `work` once and returns when it is over; an exception of the work comes out of
// the runner, on the calling thread.
using WorkRunner = std::function<void(WorkKind kind, const Work& work)>;

// The runner of documents that were given none: the work runs on the calling thread.
void runHere(WorkKind kind, const Work& work);

}  // namespace vornelle
