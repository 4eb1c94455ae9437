/*
 * Encodes a Bitmap as a single-image GIF through giflib, whose output callback writes into the
 * caller's OutputFile. IndexSource turns each row into colour-table indices: pictures of 8 bits or
 * fewer keep their palette, deeper ones use a fixed 216-colour cube. An opaque picture is written
 * as GIF87a with that table. A transparent one has its table reordered by use, gets an extra clear
 * entry and a graphic control extension, and is written as GIF89a with remapped rows. A failed
 * file write is stored in the Sink and rethrown only after giflib is closed.
 */
#include "formats/GifWriter.h"

#include <algorithm>
#include <array>
#include <exception>
#include <numeric>
#include <vector>

#include <gif_lib.h>

#include "formats/FileIO.h"
#include "graphics/Errors.h"
#include "graphics/Progress.h"

namespace vornelle {

namespace {

// Turns the picture's rows into colour-table indices: pictures of 8 bits or fewer keep
// their own indices, deeper ones take the fixed 6x6x6 cube with q(c) = (c + 3) div 51.
class IndexSource {
  public:
    // maxIndex calls row(), which needs only bits_ and picture_, so it can run before table_ is
    // filled.
    explicit IndexSource(const Bitmap& picture) : picture_(picture) {
        bits_ = picture.bitsPerPixel();
        if (bits_ <= 8) {
            const auto& pal = picture.palette();
            int count = int(pal.size());
            // A palette shorter than its depth allows is extended to the highest index the pixels
            // use, and the extra entries are black. For example, a 4-bit picture with 10 entries
            // whose pixels reach index 12 gets 13 entries. The table is kept at one entry or more.
            if (count < (1 << bits_)) count = std::max(count, maxIndex() + 1);
            table_.assign(size_t(std::max(count, 1)), kBlack);
            std::copy(pal.begin(), pal.begin() + std::min(pal.size(), table_.size()),
                      table_.begin());
        } else {
            // Cube entry i has red 51*(i/36), green 51*(i/6%6) and blue 51*(i%6), which matches
            // index 36*qR + 6*qG + qB.
            table_.assign(256, kBlack);  // 216 cube entries, then 40 black
            for (int i = 0; i < 216; ++i)
                table_[i] = makeRgb(51 * (i / 36), 51 * (i / 6 % 6), 51 * (i % 6));
            for (int c = 0; c < 256; ++c) {
                // q steps up at 48, 99, 150, 201 and 252. For example c=200 gives 203/51 = 3,
                // which is 153 in the table, and c=255 gives 5.
                int q = (c + 3) / 51;
                qRed_[c] = uint8_t(36 * q);
                qGreen_[c] = uint8_t(6 * q);
                qBlue_[c] = uint8_t(q);
            }
        }
    }

    // Entries the indices refer to (before rounding up to a power of two).
    const std::vector<Rgb>& table() const { return table_; }
    bool indexed() const { return bits_ <= 8; }

    // Indices of row y; for deep pictures, also whether each pixel has colour `key`.
    void row(int y, uint8_t* out, uint8_t* isKey = nullptr, Rgb key = 0) const {
        const int w = picture_.width();
        const uint8_t* p = picture_.scanLine(y);
        switch (bits_) {
            case 1:
            case 4: {
                const int perByte = 8 / bits_, mask = (1 << bits_) - 1;
                for (int x = 0; x < w; ++x) {
                    // The leftmost pixel sits in the high bits. For a 4-bit row at x=3 the byte is
                    // 1 and the shift is 8-4*2 = 0, so the low nibble is used.
                    out[x] = uint8_t((p[x / perByte] >> (8 - bits_ * (x % perByte + 1))) & mask);
                }
                break;
            }
            case 8:
                std::copy(p, p + w, out);
                break;
            case 24:
            case 32: {
                const int step = bits_ / 8;
                for (int x = 0; x < w; ++x, p += step) {
                    // Bytes are stored blue, green, red; at 32 bits the step of 4 skips the fourth
                    // byte.
                    out[x] = uint8_t(qRed_[p[2]] + qGreen_[p[1]] + qBlue_[p[0]]);
                }
                if (isKey) {
                    p = picture_.scanLine(y);
                    for (int x = 0; x < w; ++x, p += step) {
                        // The key test uses the exact colour before it is rounded to the cube, so
                        // only pixels of exactly that colour count as transparent.
                        isKey[x] = makeRgb(p[2], p[1], p[0]) == key;
                    }
                }
                break;
            }
            default:
                // Any other depth goes through pixel(), with the colour masked to 24 bits for the
                // key test.
                for (int x = 0; x < w; ++x) {
                    Rgb c = picture_.pixel(x, y);
                    out[x] = uint8_t(qRed_[redOf(c)] + qGreen_[greenOf(c)] + qBlue_[blueOf(c)]);
                    if (isKey) isKey[x] = (c & 0xFFFFFF) == key;
                }
        }
    }

  private:
    // Highest index in use, for tables shorter than their depth allows.
    int maxIndex() const {
        int top = 0;
        std::vector<uint8_t> r(size_t(picture_.width()));
        for (int y = 0; y < picture_.height(); ++y) {
            row(y, r.data());
            top = std::max(top, int(*std::max_element(r.begin(), r.end())));
        }
        return top;
    }

    const Bitmap& picture_;
    int bits_ = 0;
    std::vector<Rgb> table_;
    std::array<uint8_t, 256> qRed_{}, qGreen_{}, qBlue_{};
};

// Gives the smallest bit count of at least 1 whose power of two holds the entries, since GIF
// tables come in power-of-two sizes. For example 1 or 2 entries give 1 bit, 3 give 2, and 216 or
// 256 give 8.
int tableBits(size_t entries) {
    int bits = 1;
    while ((size_t(1) << bits) < entries) ++bits;
    return bits;
}

struct Sink {
    OutputFile* out = nullptr;
    std::exception_ptr pending;
};

// giflib only sees a short count on failure; the exception itself waits in the sink.
int writeFn(GifFileType* gif, const GifByteType* data, int n) {
    auto* sink = static_cast<Sink*>(gif->UserData);
    // After a failure, every later chunk is refused, so nothing reaches the file after the failed
    // write.
    if (sink->pending) return 0;
    try {
        sink->out->write(data, size_t(n));
        return n;
    } catch (...) {
        sink->pending = std::current_exception();
        return 0;
    }
}

struct MapDeleter {
    void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};
using ColorMap = std::unique_ptr<ColorMapObject, MapDeleter>;

ColorMap makeMap(const std::vector<Rgb>& entries, bool sorted) {
    // The entries past the table, up to the power of two, are black.
    std::vector<GifColorType> colors(size_t(1) << tableBits(entries.size()), GifColorType{0, 0, 0});
    for (size_t i = 0; i < entries.size(); ++i) {
        colors[i] = {GifByteType(redOf(entries[i])), GifByteType(greenOf(entries[i])),
                     GifByteType(blueOf(entries[i]))};
    }
    ColorMap map(GifMakeMapObject(int(colors.size()), colors.data()));
    if (!map) throw OutOfMemoryError();
    map->SortFlag = sorted;
    return map;
}

// The transparent variant: the table ordered by use and cut to the colours used (the
// transparent colour's own entry among them, its pixels counting as uses), plus a black
// entry that the pixels of the transparent colour take instead. Without room for that
// entry (all 256 in use) nothing is added and nothing is transparent; without such pixels
// nothing is added either.
struct Reordering {
    std::vector<Rgb> table;
    std::array<uint8_t, 256> remap{};
    int clearIndex = -1;
};

// For indexed pictures, a pixel is a key pixel when its palette entry has the key colour. For deep
// pictures it is when the pixel's own colour is the key. The stable sort ranks indices by
// descending use and keeps index order on ties. For example, uses {3:9, 0:5} give the table [entry
// 3, entry 0] with remap[3]=0 and remap[0]=1, and the clear entry becomes index 2.
Reordering reorderByUse(const IndexSource& src, const Bitmap& picture, Rgb key) {
    const int w = picture.width();
    std::vector<uint8_t> idx(static_cast<size_t>(w)), isKey(static_cast<size_t>(w));
    std::array<uint8_t, 256> keyIndex{};  // indexed pictures: transparency follows the index
    if (src.indexed()) {
        for (size_t i = 0; i < src.table().size(); ++i)
            keyIndex[i] = (src.table()[i] & 0xFFFFFF) == key;
    }
    std::array<uint64_t, 256> uses{};
    uint64_t keyPixels = 0;
    for (int y = 0; y < picture.height(); ++y) {
        if (src.indexed()) {
            src.row(y, idx.data());
            for (int x = 0; x < w; ++x) isKey[x] = keyIndex[idx[x]];
        } else {
            src.row(y, idx.data(), isKey.data(), key);
        }
        for (int x = 0; x < w; ++x) {
            keyPixels += isKey[x];
            ++uses[idx[x]];
        }
    }
    std::vector<int> order(256);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return uses[a] > uses[b]; });

    Reordering r;
    for (int i : order) {
        if (uses[i] == 0) break;
        r.remap[i] = uint8_t(r.table.size());
        // The black branch covers a used index that lies past the source table.
        r.table.push_back(size_t(i) < src.table().size() ? src.table()[i] : kBlack);
    }
    if (keyPixels > 0 && r.table.size() < 256) {
        r.clearIndex = int(r.table.size());
        r.table.push_back(kBlack);
    }
    return r;
}

// Returns false when a giflib call fails and leaves the code in gif->Error for the caller.
// Exceptions from makeMap propagate out of it.
bool writeGif(GifFileType* gif, OutputFile& out, const Bitmap& picture, const IndexSource& src) {
    const int w = picture.width(), h = picture.height();
    std::vector<uint8_t> line(static_cast<size_t>(w)), isKey(static_cast<size_t>(w));
    if (!picture.transparent()) {
        EGifSetGifVersion(gif, false);
        ColorMap map = makeMap(src.table(), false);
        // Colour resolution 8 and background 0 are set, with no global table; the colours go in
        // the image's local table.
        if (EGifPutScreenDesc(gif, w, h, 8, 0, nullptr) == GIF_ERROR) return false;
        if (EGifPutImageDesc(gif, 0, 0, w, h, false, map.get()) == GIF_ERROR) return false;
        for (int y = 0; y < h; ++y) {
            src.row(y, line.data());
            if (EGifPutLine(gif, line.data(), w) == GIF_ERROR) return false;
            reportRows(y + 1, h);
        }
        return true;
    }

    const Rgb key = picture.transparentColor() & 0xFFFFFF;
    const Reordering r = reorderByUse(src, picture, key);
    std::array<uint8_t, 256> keyIndex{};
    if (src.indexed()) {
        for (size_t i = 0; i < src.table().size(); ++i)
            keyIndex[i] = (src.table()[i] & 0xFFFFFF) == key;
    }
    EGifSetGifVersion(gif, true);
    ColorMap map = makeMap(r.table, true);
    if (EGifPutScreenDesc(gif, w, h, 8, 0, nullptr) == GIF_ERROR) return false;
    // The packed byte's bit 0 marks transparency, the delay is 0 and the last byte is the clear
    // index. When there is no clear entry, the block is still written with the flag clear.
    const GifByteType control[4] = {GifByteType(r.clearIndex >= 0 ? 0x01 : 0x00), 0, 0,
                                    GifByteType(r.clearIndex >= 0 ? r.clearIndex : 0)};
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_ERROR) return false;
    // This is the file offset just before the image descriptor. The separator (1 byte) plus left,
    // top, width and height (2 bytes each) put the packed byte at +9.
    const int64_t descriptor = out.position();
    if (EGifPutImageDesc(gif, 0, 0, w, h, false, map.get()) == GIF_ERROR) return false;
    // giflib leaves the image descriptor's sort flag (0x20 of its packed byte) clear.
    const uint8_t packed = uint8_t(0x80 | 0x20 | (map->BitsPerPixel - 1));
    out.writeAt(descriptor + 9, &packed, 1);
    for (int y = 0; y < h; ++y) {
        if (src.indexed()) {
            src.row(y, line.data());
            for (int x = 0; x < w; ++x) isKey[x] = keyIndex[line[x]];
        } else {
            src.row(y, line.data(), isKey.data(), key);
        }
        for (int x = 0; x < w; ++x) {
            // When there is no clear entry, key pixels keep their own remapped colour.
            line[x] = isKey[x] && r.clearIndex >= 0 ? uint8_t(r.clearIndex) : r.remap[line[x]];
        }
        if (EGifPutLine(gif, line.data(), w) == GIF_ERROR) return false;
        reportRows(y + 1, h);
    }
    return true;
}

}  // namespace

void writeGif(OutputFile& out, const Bitmap& picture, const SaveOptions&) {
    if (picture.isEmpty()) throw Error("Il n'ya pas d'image !");
    // GIF stores width and height in 16-bit fields.
    if (picture.width() > 65535 || picture.height() > 65535) {
        throw Error("Image trop grande pour le format GIF");
    }
    IndexSource src(picture);
    Sink sink;
    sink.out = &out;
    int err = 0;
    GifFileType* gif = EGifOpen(&sink, writeFn, &err);
    if (!gif) throw OutOfMemoryError();
    bool ok;
    try {
        ok = writeGif(gif, out, picture, src);
    } catch (...) {
        EGifCloseFile(gif, &err);
        throw;
    }
    // The error is read before closing, because closing frees gif.
    if (!ok) err = gif->Error;
    // Closing writes the trailer and frees giflib's state in every case.
    int closeErr = 0;
    // A close error replaces the result only when everything before it succeeded, so the first
    // failure is the one reported.
    if (EGifCloseFile(gif, &closeErr) == GIF_ERROR && ok) {
        ok = false;
        err = closeErr;
    }
    // A stored write exception wins over giflib's code, since that code then only reflects the
    // short write.
    if (sink.pending) std::rethrow_exception(sink.pending);
    if (!ok) {
        if (err == E_GIF_ERR_NOT_ENOUGH_MEM) throw OutOfMemoryError();
        throw Error(std::string("Erreur GIF : ") + GifErrorString(err));
    }
}

}  // namespace vornelle
