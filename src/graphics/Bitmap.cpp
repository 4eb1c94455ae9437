// Bitmap: storage, size rules, pixel formats, colour table, transparency and single
// pixels. Drawing (draw, stretch, rectangle copies) is in BitmapDraw.cpp; pixel packing in
// PixelPacking.h; nearest colours in NearestColour.cpp; big buffers in BufferPool.cpp.
#include "graphics/Bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "graphics/BufferPool.h"
#include "graphics/Errors.h"
#include "graphics/Limits.h"
#include "graphics/NearestColour.h"
#include "graphics/PixelPacking.h"

namespace vornelle {

using pixels::Encoder;
using pixels::is32;
using pixels::isPaletted;
using pixels::NearestMapper;
using pixels::rawToRgb;
using pixels::readRaw;
using pixels::to555;
using pixels::to565;
using pixels::writeRaw;

// The pixels, and their share of the process's memory budget (taken before the memory).
struct Bitmap::Store {
    // Members initialise in declaration order, so the memory-budget reservation for n bytes is
    // taken before the buffer is requested below.
    limits::Reservation reservation;
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;  // non-zero: the buffer belongs to the pool
    explicit Store(size_t n) : reservation(n), size(n) {
        if (n >= buffers::kHugePage) {
            data = buffers::take(n, capacity);
        } else {
            // Asking for at least one byte keeps a zero-byte request from coming back as null and
            // being reported as out of memory.
            data = static_cast<uint8_t*>(std::malloc(n ? n : 1));
        }
        // A null buffer from either the pool or malloc ends up here, so the constructor either
        // holds a buffer or throws.
        if (!data) throw OutOfMemoryError();
    }
    // Whether capacity is non-zero decides where the buffer goes back: to the pool with its
    // capacity, or to free.
    ~Store() {
        if (capacity)
            buffers::give(data, capacity);
        else
            std::free(data);
    }
    // Bitmaps share a Store through shared_ptr; copying one would free the same buffer twice.
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
};

// The two 16-bit layouts (555 and 565) share 16 bits, and the display format is stored as 32. The
// return after the switch only handles values outside the enumerators.
int bitsOf(PixelFormat f) {
    switch (f) {
        case PixelFormat::Bit1:
            return 1;
        case PixelFormat::Bit4:
            return 4;
        case PixelFormat::Bit8:
            return 8;
        case PixelFormat::Bit15:
        case PixelFormat::Bit16:
            return 16;
        case PixelFormat::Bit24:
            return 24;
        case PixelFormat::Bit32:
        case PixelFormat::Device:
            return 32;
    }
    return 32;
}

// Builds the new Store before touching any member, so if it throws, this bitmap is left exactly as
// it was. For example, width 3 at 24 bits uses 9 bytes of a 12-byte stride, and bytes 9..11 of
// each row are zeroed. Because used rounds down, a partly filled last byte at 1 or 4 bits is
// zeroed as well.
void Bitmap::allocate(int w, int h, PixelFormat f) {
    size_t bytes = limits::pictureBytes(w, h, bitsOf(f));
    auto store = std::make_shared<Store>(bytes);
    store_ = std::move(store);
    width_ = w;
    height_ = h;
    format_ = f;
    stride_ = rowStride(w, bitsOf(f));
    // The bytes that pad each row to 4 bytes hold no pixel: zero them, so that files
    // written from the rows never carry whatever the memory held before.
    const size_t used = size_t(w) * size_t(bitsOf(f)) / 8;
    if (used < stride_) {
        uint8_t* d = store_->data;
        for (int y = 0; y < h; ++y) std::memset(d + size_t(y) * stride_ + used, 0, stride_ - used);
    }
}

// A non-positive size empties the bitmap but records the dimensions, clamped at 0. A paletted
// format with no table given gets the default table for its depth.
void Bitmap::create(int w, int h, PixelFormat f, std::vector<Rgb> palette) {
    if (w <= 0 || h <= 0) {
        clear();
        width_ = std::max(w, 0);
        height_ = std::max(h, 0);
        return;
    }
    allocate(w, h, f);
    palette_.clear();
    if (isPaletted(f)) setPalette(palette.empty() ? defaultPalette(bitsOf(f)) : std::move(palette));
}

// Copies the table out, then drops this bitmap's hold on the pixels before create allocates. If no
// other copy shares them, the old buffer is freed first.
void Bitmap::renew(int w, int h, PixelFormat f) {
    std::vector<Rgb> pal = palette_;
    store_.reset();
    create(w, h, f, std::move(pal));
}

void Bitmap::clear() {
    *this = Bitmap();
}

const uint8_t* Bitmap::bits() const {
    return store_ ? store_->data : nullptr;
}

// Copy on write: if another Bitmap shares the Store, this one takes a private copy of every byte,
// padding included, and writes only to that.
uint8_t* Bitmap::mutableBits() {
    if (!store_) return nullptr;
    if (store_.use_count() > 1) {
        auto copy = std::make_shared<Store>(store_->size);
        std::memcpy(copy->data, store_->data, store_->size);
        store_ = std::move(copy);
    }
    return store_->data;
}

// The 15-bit white 0x7FFF leaves the top bit clear, so it is written word by word. Every other
// direct format is white when all its bytes are 0xFF. For tables, the nearest index to white is
// repeated through each byte: at 4 bits, index 15 gives 15 * 0x11 = 0xFF. At 1 bit, any non-zero
// index gives all ones.
void Bitmap::fillWhite() {
    uint8_t* d = mutableBits();
    int bits = bitsPerPixel();
    if (!isPaletted(format_)) {
        if (format_ == PixelFormat::Bit15) {
            for (int y = 0; y < height_; ++y) {
                uint8_t* row = d + size_t(y) * stride_;
                for (int x = 0; x < width_; ++x) le::put16(row + 2 * x, 0x7FFF);
            }
        } else {
            std::memset(d, 0xFF, store_->size);
        }
        return;
    }
    uint32_t idx = uint32_t(nearestIndex(kWhite));
    uint8_t pattern = bits == 8   ? uint8_t(idx)
                      : bits == 4 ? uint8_t(idx * 0x11)
                                  : (idx ? 0xFF : 0x00);
    std::memset(d, pattern, store_->size);
}

// Encodes the colour once and packs it across row 0. Each later row is then a copy of row 0's full
// stride.
void Bitmap::fill(Rgb c) {
    if (!store_) return;
    if (c == kWhite) {
        fillWhite();
        return;
    }
    Encoder enc(format_, palette_);
    uint32_t v = enc(c);
    int bits = bitsPerPixel();
    uint8_t* d = mutableBits();
    for (int x = 0; x < width_; ++x) writeRaw(d, x, bits, v);
    for (int y = 1; y < height_; ++y) std::memcpy(d + size_t(y) * stride_, d, stride_);
}

// --- size -------------------------------------------------------------------------------

void Bitmap::resizeKeeping(int w, int h) {
    if (w <= 0 || h <= 0) {
        // A 0 dimension empties the picture; the other dimension is remembered. A bitmap
        // that was already empty keeps the format recorded for its next picture.
        const bool hadPicture = store_ != nullptr;
        width_ = std::max(w, 0);
        height_ = std::max(h, 0);
        if (!hadPicture) return;
        store_.reset();
        stride_ = 0;
        format_ = PixelFormat::Device;
        palette_.clear();
        return;
    }
    if (!store_) {
        // A new picture takes the format recorded while empty (the display format unless
        // one was set), with that format's default colour table if it has none.
        const PixelFormat f = format_;
        std::vector<Rgb> pal = std::move(palette_);
        allocate(w, h, f);
        palette_.clear();
        if (isPaletted(f)) setPalette(pal.empty() ? defaultPalette(bitsOf(f)) : std::move(pal));
        fillWhite();
        return;
    }
    // The copy keeps the old Store alive after allocate replaces store_, so old and new pixels
    // exist together until this method returns.
    Bitmap old = *this;  // shares the old pixels
    allocate(w, h, format_);
    fillWhite();
    int bits = bitsPerPixel();
    int cw = std::min(w, old.width_), ch = std::min(h, old.height_);
    // Whole bytes of the overlap are copied at once, and the pixels left over are moved one at a
    // time. For example, at 4 bits with cw = 5, fullBytes is 2 and doneX is 4, so only pixel 4
    // goes through writeRaw and the white nibble beside it survives.
    size_t fullBytes = size_t(cw) * size_t(bits) / 8;
    int doneX = int(fullBytes * 8 / size_t(bits));
    uint8_t* d = store_->data;
    for (int y = 0; y < ch; ++y) {
        const uint8_t* s = old.scanLine(y);
        uint8_t* row = d + size_t(y) * stride_;
        std::memcpy(row, s, fullBytes);
        for (int x = doneX; x < cw; ++x) writeRaw(row, x, bits, readRaw(s, x, bits));
    }
}

void Bitmap::setWidth(int w) {
    if (w == width_) return;
    setSize(w, height_);
}

void Bitmap::setHeight(int h) {
    if (h == height_) return;
    setSize(width_, h);
}

void Bitmap::setSize(int w, int h) {
    // An empty bitmap whose recorded size is positive in both dimensions is not skipped, so
    // setting that same size creates the picture.
    if (w == width_ && h == height_ && (store_ || w <= 0 || h <= 0)) return;
    resizeKeeping(w, h);
}

// --- format -----------------------------------------------------------------------------

std::vector<Rgb> Bitmap::defaultPalette(int bits) {
    std::vector<Rgb> p;
    if (bits == 1) {
        p = {kBlack, kWhite};
    } else if (bits == 4) {
        p = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
             0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    } else if (bits == 8) {
        // Builds 216 entries, stepping each channel by 51 (0, 51 … 255), then 40 greys from 6 up
        // to 244. A grey landing on a multiple of 51 is nudged up by one so it never repeats a
        // cube grey. That makes 256 entries in total.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b) p.push_back(makeRgb(51 * r, 51 * g, 51 * b));
        // 40 greys between the cube's own greys.
        for (int i = 0; i < 40; ++i) {
            int v = 6 + i * 6 + i / 8;
            if (v % 51 == 0) ++v;
            p.push_back(makeRgb(v, v, v));
        }
    }
    return p;
}

void Bitmap::setPalette(std::vector<Rgb> entries) {
    // Direct formats may still keep up to 256 entries. Colours are masked to 24 bits.
    size_t cap = isPaletted(format_) ? (size_t(1) << bitsPerPixel()) : 256;
    if (entries.size() > cap) entries.resize(cap);
    for (auto& c : entries) c &= 0xFFFFFF;
    palette_ = std::move(entries);
}

// Builds a new mapper from the table on every call. An empty table answers index 0.
int Bitmap::nearestIndex(Rgb c) const {
    if (palette_.empty()) return 0;
    NearestMapper m(palette_);
    return m.search(c & 0xFFFFFF);
}

void Bitmap::setPixelFormat(PixelFormat f) {
    if (f == format_) return;
    if (!store_) {
        format_ = f;
        palette_.clear();
        if (isPaletted(f)) palette_ = defaultPalette(bitsOf(f));
        return;
    }
    // Converting to the display format forces the fourth byte to 0xFF. Converting to Bit32 leaves
    // those bytes as they were.
    if (is32(f) && is32(format_)) {
        // Same layout; only the meaning of the fourth byte differs.
        uint8_t* d = mutableBits();
        if (f == PixelFormat::Device) {
            for (int y = 0; y < height_; ++y) {
                uint8_t* row = d + size_t(y) * stride_;
                for (int x = 0; x < width_; ++x) row[4 * x + 3] = 0xFF;
            }
        }
        format_ = f;
        return;
    }
    Bitmap src = *this;
    std::vector<Rgb> pal;
    if (isPaletted(f)) {
        size_t cap = size_t(1) << bitsOf(f);
        // The old table is reused only if it fits the new depth. For example, a 256-entry table
        // going to 4 bits is replaced by the 16-colour default.
        pal = (!palette_.empty() && palette_.size() <= cap) ? palette_ : defaultPalette(bitsOf(f));
    }
    create(width_, height_, f, pal);
    transparent_ = src.transparent_;
    hasTransparentColor_ = src.hasTransparentColor_;
    transparentColor_ = src.transparentColor_;
    traits_ = src.traits_;
    // The formats now differ, so copyRect turns each source pixel into a colour and encodes it for
    // the new format.
    copyRect(Rect{0, 0, width_, height_}, src, Rect{0, 0, width_, height_});
}

// --- transparency -------------------------------------------------------------------------

Rgb Bitmap::transparentColor() const {
    // Without an explicit colour, an empty picture or a 1-bit one answers white; otherwise the
    // bottom-left pixel is used.
    if (hasTransparentColor_) return transparentColor_;
    if (isEmpty()) return kWhite;
    if (format_ == PixelFormat::Bit1) return kWhite;
    return pixel(0, height_ - 1);
}

void Bitmap::setTransparentColor(Rgb c) {
    transparentColor_ = c & 0xFFFFFF;
    hasTransparentColor_ = true;
}

// --- pixels -------------------------------------------------------------------------------

uint32_t Bitmap::rawPixel(int x, int y) const {
    // Coordinates outside the picture read as raw 0 here, while pixel answers black for them.
    if (!store_ || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return readRaw(scanLine(y), x, bitsPerPixel());
}

void Bitmap::setRawPixel(int x, int y, uint32_t v) {
    if (!store_ || x < 0 || y < 0 || x >= width_ || y >= height_) return;
    writeRaw(mutableScanLine(y), x, bitsPerPixel(), v);
}

Rgb Bitmap::pixel(int x, int y) const {
    if (!store_ || x < 0 || y < 0 || x >= width_ || y >= height_) return kBlack;
    return rawToRgb(readRaw(scanLine(y), x, bitsPerPixel()), format_, palette_);
}

void Bitmap::setPixel(int x, int y, Rgb c) {
    if (!store_ || x < 0 || y < 0 || x >= width_ || y >= height_) return;
    c &= 0xFFFFFF;
    uint32_t v;
    switch (format_) {
        case PixelFormat::Bit1:
        case PixelFormat::Bit4:
        case PixelFormat::Bit8:
            v = uint32_t(nearestIndex(c));
            break;
        case PixelFormat::Bit15:
            v = to555(c);
            break;
        case PixelFormat::Bit16:
            v = to565(c);
            break;
        case PixelFormat::Device:
            // The display format always stores 0xFF in the fourth byte. The default case, for 24
            // and 32 bits, stores the colour value unchanged.
            v = c | 0xFF000000u;
            break;
        default:
            v = c;
            break;
    }
    writeRaw(mutableScanLine(y), x, bitsPerPixel(), v);
}

}  // namespace vornelle
