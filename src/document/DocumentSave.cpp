// Saving: the output file's name and the writer, both from the table of formats.
#include <cmath>
#include <cstdint>

#include "document/ImageDocument.h"
#include "formats/FileIO.h"
#include "formats/FormatTable.h"
#include "graphics/Errors.h"

namespace vornelle {

namespace {

// The 16-bit density written into the JFIF header: nearest whole number, halves to
// even, then its low 16 bits.
int densityOf(double resolution) {
    if (!std::isfinite(resolution)) return 0;
    double fl = std::floor(resolution);
    double diff = resolution - fl;
    double r = fl;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(fl, 2.0) != 0.0)) r = fl + 1.0;
    r = std::fmod(r, 65536.0);
    if (r < 0) r += 65536.0;
    return int(r);
}

}  // namespace

ImageDocument::SaveTarget ImageDocument::saveTarget(int format) const {
    const FormatInfo* info = formatAt(format);
    if (!info) throw Error("Pas de format sélectionné !");
    const std::string ext = info->ownExtension;
    switch (info->naming) {
        case Naming::SourceIfMine:
            if (isExtensionOf(sourceExt_, info->index)) return {baseName_ + sourceExt_, sourceExt_};
            return {baseName_ + ext, sourceExt_};
        case Naming::Fixed:
            return {baseName_ + ext, sourceExt_};
        case Naming::Own:
        default: {
            // The opened file's own spelling is kept when it is already this extension.
            const std::string kept = isExtensionOf(sourceExt_, info->index) ? sourceExt_ : ext;
            return {baseName_ + kept, kept};
        }
    }
}

void ImageDocument::chooseSaveName(const std::string& path) {
    baseName_ = cutAtLastDot(path);
    notify(Change::SaveName);
}

std::string ImageDocument::prepareSave(int format) {
    SaveTarget t = saveTarget(format);
    if (t.sourceExt != sourceExt_) {
        sourceExt_ = std::move(t.sourceExt);
        notify(Change::SaveName);
    }
    return t.fileName;
}

void ImageDocument::writeTo(int format, const std::string& fileName, int quality) {
    const FormatInfo* info = formatAt(format);
    if (!info) throw Error("Pas de format sélectionné !");
    SaveOptions options;
    options.quality = quality;
    options.progressive = jpegImage_.progressive;
    options.jfifDensity = densityOf(resolution_);
    // One file, committed once: until then the file that was there stays as it was. The
    // work only reads the picture (a copy that shares its pixels).
    const Bitmap picture = workBitmap_;
    run(WorkKind::Save, [&](const WorkContext& work) {
        RowProgressScope progress(work.progress);
        OutputFile out(fileName);
        info->write(out, picture, options);
        out.commit();
    });
    savedStateId_ = stateId_;
    notify(Change::Saved);
}

void ImageDocument::save(int format, int quality) {
    writeTo(format, prepareSave(format), quality);
}

}  // namespace vornelle
