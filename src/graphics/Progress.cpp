/*
 * Keeps a thread-local pointer to the active callback. Each scope saves the previous one and
 * restores it when it ends, so scopes must nest. An empty function installs none.
 */
#include "graphics/Progress.h"

namespace vornelle {

namespace {
thread_local const RowProgress* t_progress = nullptr;
}  // namespace

RowProgressScope::RowProgressScope(const RowProgress& progress) : previous_(t_progress) {
    t_progress = progress ? &progress : nullptr;
}

RowProgressScope::~RowProgressScope() {
    t_progress = previous_;
}

void reportRows(int done, int total) {
    if (t_progress) (*t_progress)(done, total);
}

}  // namespace vornelle
