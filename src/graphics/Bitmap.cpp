#include "graphics/Bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>

#include "graphics/Errors.h"

namespace vornelle {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

bool isPaletted(PixelFormat f) {
    return f == PixelFormat::Bit1 || f == PixelFormat::Bit4 || f == PixelFormat::Bit8;
}
bool is32(PixelFormat f) {
    return f == PixelFormat::Device || f == PixelFormat::Bit32;
}

inline uint16_t load16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline void store16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline Rgb from555(uint16_t v) {
    int r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
    return makeRgb((r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2));
}
inline Rgb from565(uint16_t v) {
    int r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    return makeRgb((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
}
inline uint16_t to555(Rgb c) {
    return uint16_t(((redOf(c) >> 3) << 10) | ((greenOf(c) >> 3) << 5) | (blueOf(c) >> 3));
}
inline uint16_t to565(Rgb c) {
    return uint16_t(((redOf(c) >> 3) << 11) | ((greenOf(c) >> 2) << 5) | (blueOf(c) >> 3));
}

inline uint32_t readRaw(const uint8_t* row, int x, int bits) {
    switch (bits) {
        case 1:
            return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4:
            return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        case 8:
            return row[x];
        case 16:
            return load16(row + 2 * x);
        case 24: {
            const uint8_t* p = row + 3 * x;
            return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
        }
        default: {
            uint32_t v;
            std::memcpy(&v, row + 4 * size_t(x), 4);
            return v;
        }
    }
}

inline void writeRaw(uint8_t* row, int x, int bits, uint32_t v) {
    switch (bits) {
        case 1: {
            uint8_t m = uint8_t(0x80 >> (x & 7));
            if (v & 1)
                row[x >> 3] |= m;
            else
                row[x >> 3] &= uint8_t(~m);
            break;
        }
        case 4: {
            uint8_t& b = row[x >> 1];
            if (x & 1)
                b = uint8_t((b & 0xF0) | (v & 0x0F));
            else
                b = uint8_t((b & 0x0F) | ((v & 0x0F) << 4));
            break;
        }
        case 8:
            row[x] = uint8_t(v);
            break;
        case 16:
            store16(row + 2 * x, uint16_t(v));
            break;
        case 24: {
            uint8_t* p = row + 3 * x;
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
            p[2] = uint8_t(v >> 16);
            break;
        }
        default:
            std::memcpy(row + 4 * size_t(x), &v, 4);
            break;
    }
}

// Colour of a raw value in a format.
inline Rgb rawToRgb(uint32_t v, PixelFormat f, const std::vector<Rgb>& pal) {
    switch (f) {
        case PixelFormat::Bit1:
        case PixelFormat::Bit4:
        case PixelFormat::Bit8:
            return v < pal.size() ? pal[v] : kBlack;
        case PixelFormat::Bit15:
            return from555(uint16_t(v));
        case PixelFormat::Bit16:
            return from565(uint16_t(v));
        default:
            return v & 0xFFFFFF;
    }
}

// Finds the nearest colour-table entry of a colour; remembers answers so that whole
// pictures map quickly. Colours are bucketed at 6 bits a channel after an exact lookup.
class NearestMapper {
  public:
    explicit NearestMapper(const std::vector<Rgb>& pal) : pal_(pal) {
        for (size_t i = 0; i < pal.size(); ++i) exact_.emplace(pal[i], int(i));
    }
    int map(Rgb c) {
        if (auto it = exact_.find(c); it != exact_.end()) return it->second;
        if (table_.empty()) table_.assign(size_t(1) << 18, int16_t(-1));
        size_t key =
            (size_t(redOf(c) >> 2) << 12) | (size_t(greenOf(c) >> 2) << 6) | size_t(blueOf(c) >> 2);
        int16_t& slot = table_[key];
        // The answer for the cell's centre, so that it does not depend on which colour of
        // the cell came first.
        if (slot < 0)
            slot = int16_t(search(
                makeRgb((redOf(c) & 0xFC) | 2, (greenOf(c) & 0xFC) | 2, (blueOf(c) & 0xFC) | 2)));
        return slot;
    }
    int search(Rgb c) const {
        int best = 0;
        long bestD = -1;
        for (size_t i = 0; i < pal_.size(); ++i) {
            long dr = redOf(c) - redOf(pal_[i]), dg = greenOf(c) - greenOf(pal_[i]),
                 db = blueOf(c) - blueOf(pal_[i]);
            long d = dr * dr + dg * dg + db * db;
            if (bestD < 0 || d < bestD) {
                bestD = d;
                best = int(i);
                if (d == 0) break;
            }
        }
        return best;
    }

  private:
    const std::vector<Rgb>& pal_;
    std::unordered_map<Rgb, int> exact_;
    std::vector<int16_t> table_;
};

// Turns colours into raw values of a format.
class Encoder {
  public:
    Encoder(PixelFormat f, const std::vector<Rgb>& pal) : f_(f), mapper_(pal) {}
    uint32_t operator()(Rgb c) {
        switch (f_) {
            case PixelFormat::Bit1:
            case PixelFormat::Bit4:
            case PixelFormat::Bit8:
                return uint32_t(mapper_.map(c));
            case PixelFormat::Bit15:
                return to555(c);
            case PixelFormat::Bit16:
                return to565(c);
            case PixelFormat::Device:
                return c | 0xFF000000u;
            case PixelFormat::Bit32:
                return c;
            default:
                return c;
        }
    }

  private:
    PixelFormat f_;
    NearestMapper mapper_;
};

// Runs fn(first, last) over row bands, on several threads for big pictures: the work
// is memory-bound and each core brings its own bandwidth.
template <class Fn>
void forRowBands(int y0, int y1, size_t pixels, Fn fn) {
    unsigned n = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
    if (pixels < (size_t(1) << 20) || n < 2 || y1 - y0 < 2 * int(n)) {
        fn(y0, y1);
        return;
    }
    std::vector<std::thread> pool;
    const int band = (y1 - y0 + int(n) - 1) / int(n);
    for (unsigned i = 1; i < n; ++i) {
        int a = y0 + int(i) * band, b = std::min(y1, a + band);
        if (a < b) pool.emplace_back([=] { fn(a, b); });
    }
    fn(y0, std::min(y1, y0 + band));
    for (auto& t : pool) t.join();
}

// Source coordinate of a destination coordinate: the centre of the destination pixel
// mapped back, rounded down.
inline int mapCoord(int d, int srcLen, int dstLen) {
    return int((int64_t(2 * d + 1) * srcLen) / (int64_t(2) * dstLen));
}

}  // namespace

// --- storage ----------------------------------------------------------------------------

namespace {

// Big pixel buffers are 2 MiB-aligned and advised for huge pages. The last few freed
// ones are kept for reuse: a zoom change frees one view and makes another of a similar
// size, and fresh memory costs more to touch than the pixel work itself.
class BufferPool {
  public:
    static BufferPool& instance() {
        static BufferPool pool;
        return pool;
    }
    uint8_t* take(size_t n, size_t& capacity) {
        capacity = (n + kHugePage - 1) / kHugePage * kHugePage;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = 0; i < free_.size(); ++i) {
                if (free_[i].capacity >= capacity && free_[i].capacity <= 2 * capacity) {
                    uint8_t* p = free_[i].data;
                    capacity = free_[i].capacity;
                    kept_ -= capacity;
                    free_.erase(free_.begin() + long(i));
                    return p;
                }
            }
        }
        auto* p = static_cast<uint8_t*>(std::aligned_alloc(kHugePage, capacity));
        if (p) ::madvise(p, capacity, MADV_HUGEPAGE);
        return p;
    }
    void give(uint8_t* p, size_t capacity) {
        std::vector<uint8_t*> drop;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back({p, capacity});
            kept_ += capacity;
            while (free_.size() > 3 || kept_ > kMaxKept) {
                drop.push_back(free_.front().data);
                kept_ -= free_.front().capacity;
                free_.erase(free_.begin());
            }
        }
        for (auto* d : drop) std::free(d);
    }

  private:
    static constexpr size_t kMaxKept = size_t(512) << 20;
    struct Block {
        uint8_t* data;
        size_t capacity;
    };
    std::mutex mutex_;
    std::vector<Block> free_;
    size_t kept_ = 0;
};

}  // namespace

struct Bitmap::Store {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;  // non-zero: the buffer belongs to the pool
    explicit Store(size_t n) : size(n) {
        if (n >= kHugePage) {
            data = BufferPool::instance().take(n, capacity);
        } else {
            data = static_cast<uint8_t*>(std::malloc(n ? n : 1));
        }
        if (!data) throw OutOfMemoryError();
    }
    ~Store() {
        if (capacity)
            BufferPool::instance().give(data, capacity);
        else
            std::free(data);
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
};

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

size_t Bitmap::checkedByteCount(int w, int h, int bits) {
    if (w <= 0 || h <= 0) return 0;
    size_t stride = rowStride(w, bits);
    if (size_t(h) > (SIZE_MAX / 4) / stride) throw OutOfMemoryError();
    size_t bytes = stride * size_t(h);
    // Refuse what this machine could not hold rather than let the allocator decide late.
    static const size_t limit = [] {
        long pages = ::sysconf(_SC_PHYS_PAGES);
        long page = ::sysconf(_SC_PAGESIZE);
        size_t phys = (pages > 0 && page > 0) ? size_t(pages) * size_t(page) : (size_t(8) << 30);
        return phys / 2;
    }();
    if (bytes > limit) throw OutOfMemoryError();
    return bytes;
}

void Bitmap::allocate(int w, int h, PixelFormat f) {
    size_t bytes = checkedByteCount(w, h, bitsOf(f));
    auto store = std::make_shared<Store>(bytes);
    store_ = std::move(store);
    width_ = w;
    height_ = h;
    format_ = f;
    stride_ = rowStride(w, bitsOf(f));
    pristine_.reset();
}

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

uint8_t* Bitmap::mutableBits() {
    if (!store_) return nullptr;
    pristine_.reset();
    if (store_.use_count() > 1) {
        auto copy = std::make_shared<Store>(store_->size);
        std::memcpy(copy->data, store_->data, store_->size);
        store_ = std::move(copy);
    }
    return store_->data;
}

void Bitmap::fillWhite() {
    uint8_t* d = mutableBits();
    int bits = bitsPerPixel();
    if (!isPaletted(format_)) {
        if (format_ == PixelFormat::Bit15) {
            for (int y = 0; y < height_; ++y) {
                uint8_t* row = d + size_t(y) * stride_;
                for (int x = 0; x < width_; ++x) store16(row + 2 * x, 0x7FFF);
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
        pristine_.reset();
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
    Bitmap old = *this;  // shares the old pixels
    allocate(w, h, format_);
    fillWhite();
    int bits = bitsPerPixel();
    int cw = std::min(w, old.width_), ch = std::min(h, old.height_);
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
    size_t cap = isPaletted(format_) ? (size_t(1) << bitsPerPixel()) : 256;
    if (entries.size() > cap) entries.resize(cap);
    for (auto& c : entries) c &= 0xFFFFFF;
    palette_ = std::move(entries);
    pristine_.reset();
}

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
        pal = (!palette_.empty() && palette_.size() <= cap) ? palette_ : defaultPalette(bitsOf(f));
    }
    create(width_, height_, f, pal);
    transparent_ = src.transparent_;
    hasTransparentColor_ = src.hasTransparentColor_;
    transparentColor_ = src.transparentColor_;
    bmpHeaderSize_ = src.bmpHeaderSize_;
    channelMasks_ = false;
    copyRect(Rect{0, 0, width_, height_}, src, Rect{0, 0, width_, height_});
}

// --- transparency -------------------------------------------------------------------------

Rgb Bitmap::transparentColor() const {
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
            v = c | 0xFF000000u;
            break;
        default:
            v = c;
            break;
    }
    writeRaw(mutableScanLine(y), x, bitsPerPixel(), v);
}

// --- drawing ------------------------------------------------------------------------------

void Bitmap::draw(int x, int y, const Bitmap& src) {
    stretchDraw(Rect{x, y, x + src.width(), y + src.height()}, src);
}

void Bitmap::stretchDraw(const Rect& dst, const Bitmap& src) {
    if (!store_ || src.isEmpty() || dst.width() <= 0 || dst.height() <= 0) return;
    const int dw = dst.width(), dh = dst.height(), sw = src.width_, sh = src.height_;
    const int x0 = std::max(dst.left, 0), x1 = std::min(dst.right, width_);
    const int y0 = std::max(dst.top, 0), y1 = std::min(dst.bottom, height_);
    if (x0 >= x1 || y0 >= y1) return;

    const Bitmap source = src;  // keeps the source alive and stable if src is *this
    uint8_t* out = mutableBits();
    const int sbits = source.bitsPerPixel(), dbits = bitsPerPixel();
    const bool keyed = source.transparent_;
    const Rgb key = keyed ? source.transparentColor() : 0;
    const bool blackWins = source.format_ == PixelFormat::Bit1 && (dw < sw || dh < sh);

    std::vector<int> xmap(size_t(x1 - x0));
    for (int x = x0; x < x1; ++x) xmap[size_t(x - x0)] = mapCoord(x - dst.left, sw, dw);

    // Fast paths: 32-bit to 32-bit and same-format copies without a colour key.
    if (!keyed && !blackWins && is32(source.format_) && is32(format_)) {
        const uint32_t orMask =
            format_ == PixelFormat::Device && source.format_ != format_ ? 0xFF000000u : 0;
        const size_t pixels = size_t(x1 - x0) * size_t(y1 - y0);
        forRowBands(y0, y1, pixels, [&](int ya, int yb) {
            const int* xm = xmap.data();
            const int n = x1 - x0;
            for (int y = ya; y < yb; ++y) {
                const auto* s = reinterpret_cast<const uint32_t*>(
                    source.scanLine(mapCoord(y - dst.top, sh, dh)));
                auto* d = reinterpret_cast<uint32_t*>(out + size_t(y) * stride_) + x0;
                if (dw == sw && orMask == 0) {
                    std::memcpy(d, s + xm[0], size_t(n) * 4);
                } else if (dw * 2 == sw) {
                    const uint32_t* s2 = s + xm[0];
                    for (int i = 0; i < n; ++i) d[i] = s2[2 * i] | orMask;
                } else {
                    for (int i = 0; i < n; ++i) d[i] = s[xm[i]] | orMask;
                }
            }
        });
        return;
    }
    if (!keyed && !blackWins && source.format_ == format_ && !isPaletted(format_)) {
        const int bpp = sbits / 8;
        forRowBands(y0, y1, size_t(x1 - x0) * size_t(y1 - y0), [&](int ya, int yb) {
            for (int y = ya; y < yb; ++y) {
                const uint8_t* s = source.scanLine(mapCoord(y - dst.top, sh, dh));
                uint8_t* d = out + size_t(y) * stride_ + size_t(x0) * bpp;
                if (dw == sw) {
                    std::memcpy(d, s + size_t(xmap[0]) * bpp, size_t(x1 - x0) * bpp);
                } else {
                    for (int i = 0; i < x1 - x0; ++i)
                        std::memcpy(d + size_t(i) * bpp, s + size_t(xmap[i]) * bpp, bpp);
                }
            }
        });
        return;
    }

    // General path: source raw value -> colour (through a table for palette sources)
    // -> destination raw value.
    const bool samePalette =
        isPaletted(source.format_) && isPaletted(format_) && source.palette_ == palette_;
    std::vector<uint32_t> lut;  // source index -> destination raw value
    Encoder enc(format_, palette_);
    if (isPaletted(source.format_)) {
        size_t n = size_t(1) << sbits;
        lut.resize(n);
        for (size_t i = 0; i < n; ++i) {
            Rgb c = i < source.palette_.size() ? source.palette_[i] : kBlack;
            lut[i] = samePalette ? uint32_t(i) : enc(c);
        }
    }
    std::vector<int> xend;
    if (blackWins) {
        xend.resize(size_t(x1 - x0));
        for (int x = x0; x < x1; ++x) {
            int e = int((int64_t(x - dst.left + 1) * sw) / dw);
            xend[size_t(x - x0)] = e;
        }
    }
    for (int y = y0; y < y1; ++y) {
        uint8_t* d = out + size_t(y) * stride_;
        if (blackWins) {
            int ys = int((int64_t(y - dst.top) * sh) / dh);
            int ye = std::max(ys + 1, int((int64_t(y - dst.top + 1) * sh) / dh));
            ye = std::min(ye, sh);
            for (int x = x0; x < x1; ++x) {
                int xs = int((int64_t(x - dst.left) * sw) / dw);
                int xe = std::min(std::max(xs + 1, xend[size_t(x - x0)]), sw);
                uint32_t v = 1;
                for (int yy = ys; yy < ye && v; ++yy) {
                    const uint8_t* s = source.scanLine(yy);
                    for (int xx = xs; xx < xe; ++xx) {
                        if (!readRaw(s, xx, 1)) {
                            v = 0;
                            break;
                        }
                    }
                }
                if (keyed && rawToRgb(v, source.format_, source.palette_) == key) continue;
                writeRaw(d, x, dbits, lut[v]);
            }
            continue;
        }
        const uint8_t* s = source.scanLine(mapCoord(y - dst.top, sh, dh));
        for (int x = x0; x < x1; ++x) {
            uint32_t raw = readRaw(s, xmap[size_t(x - x0)], sbits);
            Rgb c = 0;
            if (keyed || lut.empty()) c = rawToRgb(raw, source.format_, source.palette_);
            if (keyed && c == key) continue;
            writeRaw(d, x, dbits, lut.empty() ? enc(c) : lut[raw]);
        }
    }
}

void Bitmap::copyRect(const Rect& dst, const Bitmap& src, const Rect& srcRect) {
    if (!store_ || src.isEmpty()) return;
    const Bitmap source = src;
    const int w = std::min(dst.width(), srcRect.width());
    const int h = std::min(dst.height(), srcRect.height());
    if (w <= 0 || h <= 0) return;
    uint8_t* out = mutableBits();
    const int sbits = source.bitsPerPixel(), dbits = bitsPerPixel();
    // Same format: raw values (indices included) are copied as they are.
    const bool sameRaw = source.format_ == format_;
    Encoder enc(format_, palette_);
    for (int j = 0; j < h; ++j) {
        int sy = srcRect.top + j, dy = dst.top + j;
        if (sy < 0 || sy >= source.height_ || dy < 0 || dy >= height_) continue;
        int xs = 0, xe = w;
        xs = std::max({xs, -srcRect.left, -dst.left});
        xe = std::min({xe, source.width_ - srcRect.left, width_ - dst.left});
        if (xs >= xe) continue;
        const uint8_t* s = source.scanLine(sy);
        uint8_t* d = out + size_t(dy) * stride_;
        if (sameRaw && sbits >= 8) {
            const int bpp = sbits / 8;
            std::memcpy(d + size_t(dst.left + xs) * bpp, s + size_t(srcRect.left + xs) * bpp,
                        size_t(xe - xs) * bpp);
            continue;
        }
        for (int x = xs; x < xe; ++x) {
            uint32_t raw = readRaw(s, srcRect.left + x, sbits);
            uint32_t v = sameRaw ? raw : enc(rawToRgb(raw, source.format_, source.palette_));
            writeRaw(d, dst.left + x, dbits, v);
        }
    }
}

// --- device-independent form --------------------------------------------------------------

namespace {
void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
}  // namespace

std::vector<uint8_t> Bitmap::toDib(bool topDown) const {
    if (isEmpty()) return {};
    const int bits = bitsPerPixel();
    const size_t tableEntries = isPaletted(format_) ? (size_t(1) << bits) : 0;
    const size_t header = 40 + 4 * tableEntries;
    std::vector<uint8_t> dib(header + byteCount(), 0);
    put32(dib, 0, 40);
    put32(dib, 4, uint32_t(width_));
    put32(dib, 8, uint32_t(topDown ? -height_ : height_));
    put16(dib, 12, 1);
    put16(dib, 14, uint16_t(bits));
    put32(dib, 20, uint32_t(byteCount()));
    for (size_t i = 0; i < tableEntries; ++i) {
        Rgb c = i < palette_.size() ? palette_[i] : kBlack;
        put32(dib, 40 + 4 * i, c);
    }
    for (int y = 0; y < height_; ++y) {
        int row = topDown ? y : height_ - 1 - y;
        std::memcpy(dib.data() + header + size_t(row) * stride_, scanLine(y), stride_);
    }
    return dib;
}

Bitmap Bitmap::fromDib(const uint8_t* data, size_t size) {
    if (!data || size < 40) throw Error("Image bitmap incorrecte");
    uint32_t hsize = get32(data);
    if (hsize < 40 || hsize > size) throw Error("Image bitmap incorrecte");
    int32_t w = int32_t(get32(data + 4));
    int32_t hRaw = int32_t(get32(data + 8));
    int bits = data[14] | (data[15] << 8);
    uint32_t compression = get32(data + 16);
    uint32_t clrUsed = get32(data + 32);
    if (compression != 0 || w <= 0 || hRaw == 0 || hRaw == INT32_MIN)
        throw Error("Image bitmap incorrecte");
    bool topDown = hRaw < 0;
    int h = topDown ? -hRaw : hRaw;
    PixelFormat f;
    switch (bits) {
        case 1:
            f = PixelFormat::Bit1;
            break;
        case 4:
            f = PixelFormat::Bit4;
            break;
        case 8:
            f = PixelFormat::Bit8;
            break;
        case 16:
            f = PixelFormat::Bit15;
            break;
        case 24:
            f = PixelFormat::Bit24;
            break;
        case 32:
            f = PixelFormat::Bit32;
            break;
        default:
            throw Error("Image bitmap incorrecte");
    }
    size_t entries = 0;
    if (bits <= 8)
        entries = clrUsed ? std::min<size_t>(clrUsed, size_t(1) << bits) : (size_t(1) << bits);
    else if (clrUsed <= 256)
        entries = clrUsed;
    size_t pixelsAt = hsize + 4 * entries;
    size_t stride = rowStride(w, bits);
    size_t need = Bitmap::checkedByteCount(w, h, bits);
    if (pixelsAt > size || size - pixelsAt < need) throw Error("Image bitmap incorrecte");
    std::vector<Rgb> pal;
    if (bits <= 8)
        for (size_t i = 0; i < entries; ++i) pal.push_back(get32(data + hsize + 4 * i) & 0xFFFFFF);
    Bitmap b;
    b.create(w, h, f, pal);
    for (int y = 0; y < h; ++y) {
        int row = topDown ? y : h - 1 - y;
        std::memcpy(b.mutableScanLine(y), data + pixelsAt + size_t(row) * stride, stride);
    }
    return b;
}

}  // namespace vornelle
