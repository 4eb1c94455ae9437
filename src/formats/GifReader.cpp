// GIF decoding through giflib, record by record, so that only the first frame is decoded
// and nothing past it is read.
//
// The first frame is decoded into a picture of its part that lies on the logical screen,
// then, when it does not cover the whole screen, put on a white picture of the screen's
// size. Decoding into the frame first means a frame whose data turns out bad never costs
// an allocation of the screen, and a screen far bigger than its frame (beyond
// limits::gifScreenFits) is refused as a bad file. The frame's transparent pixels (the
// index its graphic control extension names) show the white screen as well.
#include "formats/GifReader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "formats/FileIO.h"
#include "graphics/Errors.h"
#include "graphics/Limits.h"
#include "graphics/Progress.h"

namespace vornelle {

namespace {

constexpr const char* kBadGif = "Image GIF incorrecte";

// Feeds giflib from the file through a small buffer (giflib asks for a few bytes at a time).
struct GifSource {
    const InputFile* file = nullptr;
    int64_t pos = 0;  // file offset of buf[0]
    size_t begin = 0, end = 0;
    uint8_t buf[64 * 1024];

    int64_t consumed() const { return pos + int64_t(begin); }
    int read(uint8_t* out, int n) {
        int done = 0;
        while (done < n) {
            if (begin == end) {
                pos += int64_t(end);
                begin = 0;
                end = file->readAt(pos, buf, sizeof buf);
                if (end == 0) break;
            }
            size_t k = std::min(size_t(n - done), end - begin);
            std::memcpy(out + done, buf + begin, k);
            begin += k;
            done += int(k);
        }
        return done;
    }
};

int readFromSource(GifFileType* gif, GifByteType* out, int n) {
    return static_cast<GifSource*>(gif->UserData)->read(out, n);
}

[[noreturn]] void fail(int code) {
    switch (code) {
        case D_GIF_ERR_NOT_GIF_FILE:
            throw Error("Ce fichier n'est pas une image GIF");
        case D_GIF_ERR_READ_FAILED:
        case D_GIF_ERR_EOF_TOO_SOON:
            throw Error(std::string(kBadGif) + " (fichier tronqué)");
        case D_GIF_ERR_NOT_ENOUGH_MEM:
            throw OutOfMemoryError();
        default:
            throw Error(kBadGif);
    }
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int err = 0;
        DGifCloseFile(gif, &err);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// The frame's colour table (local, else global, else a grey ramp), padded to 256 entries
// with black so every index a frame can hold has a colour.
std::vector<Rgb> frameTable(const GifFileType* gif) {
    const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    std::vector<Rgb> table;
    if (map && map->Colors && map->ColorCount > 0) {
        int n = std::min(map->ColorCount, 256);
        table.reserve(256);
        for (int i = 0; i < n; ++i) {
            const GifColorType& c = map->Colors[i];
            table.push_back(makeRgb(c.Red, c.Green, c.Blue));
        }
    } else {
        for (int i = 0; i < 256; ++i) table.push_back(makeRgb(i, i, i));
    }
    return table;
}

// Decodes the current image's pixels into the part [x0, x1) x [y0, y1) of the screen.
void decodeFrame(GifFileType* gif, Bitmap& frame, int x0, int y0) {
    const GifImageDesc& d = gif->Image;
    std::vector<GifPixelType> line(size_t(d.Width));
    // Interlaced frames store rows in four passes: every 8th from 0, every 8th from 4,
    // every 4th from 2, every 2nd from 1.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    const int fromX = x0 - d.Left;  // first frame column on the screen
    const int count = frame.width();
    for (int pass = 0; pass < passes; ++pass) {
        const int start = d.Interlace ? kStart[pass] : 0;
        const int step = d.Interlace ? kStep[pass] : 1;
        for (int row = start; row < d.Height; row += step) {
            if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) fail(gif->Error);
            reportRows(d.Interlace ? (pass * d.Height + row) / passes : row + 1, d.Height);
            const int y = d.Top + row - y0;
            if (y < 0 || y >= frame.height() || count <= 0) continue;
            std::memcpy(frame.mutableScanLine(y), line.data() + fromX, size_t(count));
        }
    }
}

}  // namespace

namespace {

Bitmap decodeGif(const std::string& path) {
    InputFile file(path);
    auto source = std::make_unique<GifSource>();
    source->file = &file;
    int err = 0;
    GifHandle gif(DGifOpen(source.get(), readFromSource, &err));
    if (!gif) fail(err);
    const int screenW = gif->SWidth, screenH = gif->SHeight;

    // The transparent index of the first frame: the last graphic control extension before
    // it decides (-1: none).
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) fail(gif->Error);
        if (type == TERMINATE_RECORD_TYPE) return Bitmap();  // no image at all
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) fail(gif->Error);
            // Graphic control: length 4, packed fields (bit 0: transparency), delay (2
            // bytes), transparent index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                transparent = (block[1] & 0x01) ? block[4] : -1;
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) fail(gif->Error);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) fail(D_GIF_ERR_WRONG_RECORD);
        break;
    }

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) fail(gif->Error);
    const GifImageDesc& d = gif->Image;
    if (screenW <= 0 || screenH <= 0 || d.Width < 0 || d.Height < 0) throw Error(kBadGif);
    // The frame's pixels against what its data can stand for, the screen against the frame:
    // neither is allocated before both are plausible.
    const uint64_t framePixels = uint64_t(d.Width) * uint64_t(d.Height);
    if (framePixels > limits::maxLzwPixels(file.size() - source->consumed())) {
        throw Error(std::string(kBadGif) + " (fichier tronqué)");
    }
    if (!limits::gifScreenFits(uint64_t(screenW) * uint64_t(screenH), framePixels))
        throw Error(kBadGif);

    // The part of the frame that lies on the screen; the rest is decoded and dropped.
    const int x0 = std::clamp(d.Left, 0, screenW), x1 = std::clamp(d.Left + d.Width, 0, screenW);
    const int y0 = std::clamp(d.Top, 0, screenH), y1 = std::clamp(d.Top + d.Height, 0, screenH);
    const bool coversScreen = x0 == 0 && y0 == 0 && x1 == screenW && y1 == screenH;

    std::vector<Rgb> table = frameTable(gif.get());
    const size_t realEntries = table.size();
    table.resize(256, kBlack);

    Bitmap frame;
    if (x1 > x0 && y1 > y0) {
        frame.create(x1 - x0, y1 - y0, PixelFormat::Bit8, table);
        decodeFrame(gif.get(), frame, x0, y0);
    } else {
        // Nothing of it shows, but its data must still be sound.
        Bitmap none;
        decodeFrame(gif.get(), none, x0, y0);
    }

    // Transparent pixels show the screen.
    bool clearPixels = false;
    for (int y = 0; transparent >= 0 && y < frame.height() && !clearPixels; ++y)
        clearPixels = std::memchr(frame.scanLine(y), transparent, size_t(frame.width())) != nullptr;
    if (coversScreen && !clearPixels) return frame;

    // White for the screen: the table's own, else an entry added after the table's, else
    // in place of an entry the frame does not show; only when it shows all 256 does the
    // screen get the nearest colour to white.
    int whiteIndex = -1;
    if (auto it = std::find(table.begin(), table.begin() + long(realEntries), kWhite);
        it != table.begin() + long(realEntries)) {
        whiteIndex = int(it - table.begin());
    } else if (realEntries < 256) {
        whiteIndex = int(realEntries);
    } else {
        bool shown[256] = {};
        for (int y = 0; y < frame.height(); ++y) {
            const uint8_t* row = frame.scanLine(y);
            for (int x = 0; x < frame.width(); ++x) shown[row[x]] = true;
        }
        if (clearPixels) shown[transparent] = false;
        for (int i = 255; i >= 0 && whiteIndex < 0; --i) {
            if (!shown[i]) whiteIndex = i;
        }
    }
    if (whiteIndex >= 0) {
        table[size_t(whiteIndex)] = kWhite;
        if (!frame.isEmpty()) frame.setPalette(table);
    } else {
        whiteIndex = frame.nearestIndex(kWhite);
    }
    if (clearPixels) {
        for (int y = 0; y < frame.height(); ++y) {
            uint8_t* row = frame.mutableScanLine(y);
            for (int x = 0; x < frame.width(); ++x)
                if (row[x] == transparent) row[x] = uint8_t(whiteIndex);
        }
    }
    if (coversScreen) return frame;

    Bitmap screen;
    screen.create(screenW, screenH, PixelFormat::Bit8, table);
    for (int y = 0; y < screenH; ++y) {
        std::memset(screen.mutableScanLine(y), whiteIndex, size_t(screenW));
    }
    for (int y = 0; y < frame.height(); ++y) {
        std::memcpy(screen.mutableScanLine(y0 + y) + x0, frame.scanLine(y), size_t(frame.width()));
    }
    return screen;
}

}  // namespace

void readGif(const std::string& path, Bitmap& target, ReadContext&) {
    target = decodeGif(path);
}

}  // namespace vornelle
