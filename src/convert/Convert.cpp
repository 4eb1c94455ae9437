#include "convert/Convert.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <vector>

#include "convert/Report.h"
#include "document/ImageDocument.h"
#include "formats/FileIO.h"
#include "formats/JfifDensity.h"
#include "graphics/Errors.h"

namespace vornelle::convert {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoPicture = "Il n'ya pas d'image !";

// A failure of this file, already worded for the user.
struct Failure {
    std::string message;
};

std::string line(const std::string& path, const std::string& message) {
    return messageLines(path, message);
}

// Loads the input into a fresh document. TIFF messages go to err as they come; a load
// that leaves no picture fails (its messages, if any, already say why).
void load(ImageDocument& doc, const std::string& input, Outcome& result) {
    // A missing file would otherwise reach the TIFF reader, which creates one. The runner
    // refused what was no regular file when the input came; the readers refuse it again
    // as they open it (InputFile), should it have been replaced since.
    struct stat st;
    if (::stat(input.c_str(), &st) != 0)
        throw Failure{"Impossible d'ouvrir le fichier \"" + input + "\". " + systemReason(errno)};
    if (S_ISDIR(st.st_mode))
        throw Failure{"Impossible d'ouvrir le fichier \"" + input + "\". " + systemReason(EISDIR)};
    if (!S_ISREG(st.st_mode))
        throw Failure{"Impossible d'ouvrir le fichier \"" + input + "\". " + kNotRegularText};
    bool messages = false;
    doc.LoadPicture(input, [&](const std::string& message) {
        result.err += line(input, message);
        messages = true;
    });
    if (doc.WorkBitmap().isEmpty()) throw Failure{messages ? std::string() : kNoPicture};
}

template <class Work>
Outcome guarded(const std::string& input, Work work) {
    Outcome result;
    try {
        work(result);
        result.ok = true;
    } catch (const Failure& f) {
        if (!f.message.empty()) result.err += line(input, f.message);
    } catch (const std::bad_alloc&) {
        result.err += line(input, kOutOfMemoryText);
    } catch (const std::exception& e) {
        result.err += line(input, e.what());
    }
    return result;
}

// The turns that bring a picture stored with an Exif Orientation upright.
std::vector<Turn> uprightTurns(int orientation) {
    switch (orientation) {
        case 2:
            return {Turn::MirrorHorizontal};
        case 3:
            return {Turn::Half};
        case 4:
            return {Turn::MirrorVertical};
        case 5:  // rows stored as columns: the picture mirrored across its main diagonal
            return {Turn::Right, Turn::MirrorHorizontal};
        case 6:
            return {Turn::Right};
        case 7:  // mirrored across the other diagonal
            return {Turn::Right, Turn::MirrorVertical};
        case 8:
            return {Turn::Left};
        default:
            return {};
    }
}

// --auto-orient, --rotate and --flip, in this order.
void orient(ImageDocument& doc, const std::string& input, const Options& options) {
    if (options.autoOrient && doc.FormatIndex() == kFormatJpeg) {
        for (const Turn turn : uprightTurns(ReadExifOrientation(input))) doc.rotate(turn);
    }
    if (options.rotate == 90) doc.rotate(Turn::Right);
    if (options.rotate == 180) doc.rotate(Turn::Half);
    if (options.rotate == 270) doc.rotate(Turn::Left);
    if (options.flip == Flip::Horizontal) doc.rotate(Turn::MirrorHorizontal);
    if (options.flip == Flip::Vertical) doc.rotate(Turn::MirrorVertical);
}

std::string formatDpi(double dpi) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", dpi);
    std::string s = text;
    if (const size_t point = s.find('.'); point != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
        else
            s[point] = ',';  // the French decimal mark
    }
    return s;
}

}  // namespace

std::string outputPathFor(const std::string& input, const Options& options) {
    const fs::path in(input);
    const fs::path dir = options.outputDir.empty() ? in.parent_path() : fs::path(options.outputDir);
    return (dir / in.stem()).string() + extensionForFormat(options.format);
}

Outcome convertFile(const std::string& input, const Options& options) {
    return guarded(input, [&](Outcome& result) {
        ImageDocument doc(ViewMode::Hidden);
        doc.setHistoryBudget(0);  // nothing is undone here: no step keeps a picture alive
        load(doc, input, result);
        orient(doc, input, options);
        if (options.crop) {
            const CropBox& c = *options.crop;
            const int w = doc.WorkBitmap().width(), h = doc.WorkBitmap().height();
            doc.cropPicture(Rect{int(c.x), int(c.y), int(c.x + c.width), int(c.y + c.height)});
            if (doc.WorkBitmap().isEmpty()) {
                throw Failure{"le rectangle de recadrage est hors de l'image (" +
                              std::to_string(w) + " x " + std::to_string(h) + " pixels)"};
            }
        }
        if (options.resize) {
            const ResizeBox size =
                resizedSize(*options.resize, doc.WorkBitmap().width(), doc.WorkBitmap().height());
            doc.stretchTo(size.width, size.height);
        }
        // The document's writer for the format, straight to the converter's own name.
        doc.writeTo(options.format, outputPathFor(input, options), options.quality);
    });
}

Outcome describeFile(const std::string& input) {
    return guarded(input, [&](Outcome& result) {
        ImageDocument doc(ViewMode::Hidden);
        load(doc, input, result);
        const Bitmap& b = doc.WorkBitmap();
        result.out += line(input, std::to_string(b.width()) + " x " + std::to_string(b.height()) +
                                      " pixels, " + std::to_string(b.bitsPerPixel()) +
                                      " bits par pixel, " + formatDpi(doc.Resolution()) + " ppp");
    });
}

}  // namespace vornelle::convert
