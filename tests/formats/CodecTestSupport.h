#pragma once
// Reading and writing files through the table of formats, the way the document does: the
// format by the file's extension, one output file committed once.
#include <filesystem>
#include <stdexcept>

#include "formats/FileIO.h"
#include "formats/FormatTable.h"
#include "graphics/Bitmap.h"

namespace vtest {

inline const vornelle::FormatInfo& formatOfPath(const std::filesystem::path& p) {
    const vornelle::FormatInfo* f = vornelle::formatForExtension(p.extension().string());
    if (!f) throw std::invalid_argument("no format for " + p.string());
    return *f;
}

inline void savePicture(const std::filesystem::path& p, const vornelle::Bitmap& picture,
                        const vornelle::SaveOptions& options = {}) {
    vornelle::OutputFile out(p.string());
    formatOfPath(p).write(out, picture, options);
    out.commit();
}

inline void readPicture(const std::filesystem::path& p, vornelle::Bitmap& target,
                        vornelle::ReadContext& context) {
    formatOfPath(p).read(p.string(), target, context);
}

inline void readPicture(const std::filesystem::path& p, vornelle::Bitmap& target) {
    vornelle::ReadContext context;
    readPicture(p, target, context);
}

// Through the reader of a given format, whatever the extension (cursors, say).
inline void readPictureAs(vornelle::Format format, const std::filesystem::path& p,
                          vornelle::Bitmap& target) {
    vornelle::ReadContext context;
    vornelle::formatAt(format)->read(p.string(), target, context);
}

inline vornelle::Bitmap readPicture(const std::filesystem::path& p) {
    vornelle::Bitmap picture;
    readPicture(p, picture);
    return picture;
}

}  // namespace vtest
