/*
 * Keeps one process-wide metafile player in an atomic pointer; readMetafile hands each file to the
 * last player installed, or throws without one.
 */
#include "formats/MetafileReader.h"

#include <atomic>

#include "graphics/Errors.h"

namespace vornelle {

namespace {
std::atomic<MetafilePlayer> player{nullptr};
}

void setMetafilePlayer(MetafilePlayer p) {
    player.store(p);
}

void readMetafile(const std::string& path, Bitmap& target, ReadContext&) {
    // Loaded once, so the checked pointer is the one called even if another thread installs a
    // player meanwhile.
    MetafilePlayer p = player.load();
    if (!p) throw Error("Lecture des métafichiers indisponible");
    p(path, target);
}

}  // namespace vornelle
