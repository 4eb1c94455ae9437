// Saving: the output file's name per format, and the writer for each format.
#include <cmath>
#include <cstdint>

#include "document/ImageDocument.h"
#include "formats/Bmp.h"
#include "formats/GifWriter.h"
#include "formats/IconFile.h"
#include "formats/JfifDensity.h"
#include "formats/JpegWriter.h"
#include "formats/MetafileWriter.h"
#include "formats/PngWriter.h"
#include "formats/tiff/Bmp2Tiff.h"
#include "graphics/Errors.h"

namespace vornelle {

namespace {

// Only A to Z are folded, as the extension table is.
std::string asciiLower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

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

const char* ownExtension(int format) {
    switch (format) {
        case kFormatBmp:
            return ".bmp";
        case kFormatGif:
            return ".gif";
        case kFormatPng:
            return ".png";
        case kFormatIco:
            return ".ico";
        case kFormatEmf:
            return ".emf";
        case kFormatWmf:
            return ".wmf";
        default:
            return nullptr;
    }
}

}  // namespace

ImageDocument::SaveTarget ImageDocument::saveTarget(int format) const {
    const std::string lower = asciiLower(sourceExt_);
    switch (format) {
        case kFormatJpeg:
            if (lower == ".jpg" || lower == ".jpe" || lower == ".jpeg") {
                return {baseName_ + sourceExt_, sourceExt_};
            }
            return {baseName_ + ".jpg", sourceExt_};
        case kFormatTiff:
            return {baseName_ + ".tif", sourceExt_};
        case kFormatBmp:
        case kFormatGif:
        case kFormatPng:
        case kFormatIco:
        case kFormatEmf:
        case kFormatWmf: {
            // The opened file's own spelling is kept when it is already this extension.
            const std::string ext = ownExtension(format);
            const std::string kept = lower == ext ? sourceExt_ : ext;
            return {baseName_ + kept, kept};
        }
        default:
            throw Error("Pas de format sélectionné !");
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
    switch (format) {
        case kFormatJpeg:
            SaveJpeg(fileName, workBitmap_, {quality, jpegImage_.progressive});
            WriteJfifDensity(fileName, densityOf(resolution_));
            break;
        case kFormatBmp:
            SaveBmp(fileName, workBitmap_);
            break;
        case kFormatGif:
            SaveGif(fileName, workBitmap_);
            break;
        case kFormatPng:
            SavePng(fileName, workBitmap_);
            break;
        case kFormatTiff:
            SaveTiff(fileName, workBitmap_);
            break;
        case kFormatIco: {
            auto icon = BitmapToIcon(workBitmap_);
            if (!icon) throw Error("Image icône incorrecte");
            icon->SaveToFile(fileName);
            break;
        }
        case kFormatEmf:
        case kFormatWmf:
            SaveMetafile(fileName, workBitmap_);
            break;
        default:
            throw Error("Pas de format sélectionné !");
    }
    notify(Change::Saved);
}

void ImageDocument::save(int format, int quality) {
    writeTo(format, prepareSave(format), quality);
}

}  // namespace vornelle
