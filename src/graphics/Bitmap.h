#pragma once
// Bitmap: the raster picture that everything in Vornelle works on.
//
// Storage: rows top-down, each padded to a multiple of 4 bytes, pixels packed as in the
// device-independent form (1 and 4 bits from the most significant bit, 8-bit indices,
// 15/16-bit little-endian words, 24-bit blue-green-red, 32-bit blue-green-red-x).
// The display format (`PixelFormat::Device`) is 32 bits per pixel whose fourth byte is
// 0xFF, so a view can be handed to QImage::Format_RGB32 as it is.
//
// Copies share their pixels until one of them is written (copy on write): assignment
// is O(1), and the first mutable access of a shared picture takes a private copy.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/FileTraits.h"

namespace vornelle {

// A colour as 0x00RRGGBB.
using Rgb = uint32_t;
constexpr Rgb makeRgb(int r, int g, int b) {
    return (uint32_t(r & 0xFF) << 16) | (uint32_t(g & 0xFF) << 8) | uint32_t(b & 0xFF);
}
constexpr int redOf(Rgb c) {
    return int((c >> 16) & 0xFF);
}
constexpr int greenOf(Rgb c) {
    return int((c >> 8) & 0xFF);
}
constexpr int blueOf(Rgb c) {
    return int(c & 0xFF);
}
constexpr Rgb kBlack = 0x000000;
constexpr Rgb kWhite = 0xFFFFFF;

enum class PixelFormat { Device, Bit1, Bit4, Bit8, Bit15, Bit16, Bit24, Bit32 };

// Bits per pixel of a format; the display format is 32 bits here.
int bitsOf(PixelFormat f);
constexpr int kDisplayDepth = 32;

// Bytes of one stored row (padded to 4 bytes) for a width and bit count.
constexpr size_t rowStride(int width, int bits) {
    return ((size_t(width) * size_t(bits) + 31) / 32) * 4;
}

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

class Bitmap {
  public:
    Bitmap() = default;

    // --- size and format ---------------------------------------------------------------
    int width() const { return width_; }
    int height() const { return height_; }
    // Holds no picture: newly made, or a dimension is 0.
    bool isEmpty() const { return !store_; }
    PixelFormat pixelFormat() const { return format_; }
    int bitsPerPixel() const { return bitsOf(format_); }
    size_t stride() const { return stride_; }

    // The rules of a picture's size: on an empty bitmap the first time both dimensions
    // are non-zero it becomes a white picture in the display format (or in the format
    // set with setPixelFormat while it was empty); on a picture a new
    // size keeps format and colour table, the old pixels top-left and white elsewhere;
    // the present value changes nothing; 0 empties it.
    void setWidth(int w);
    void setHeight(int h);
    void setSize(int w, int h);

    // Converts the pixels to another format (deeper: exact; shallower: nearest colour of
    // the colour table, which is the default table of that depth when the picture has
    // none of the right size). On an empty bitmap only records the format.
    void setPixelFormat(PixelFormat f);

    // Makes a picture of that size and format whose pixels are left uninitialised, for
    // decoders that write every pixel. Throws OutOfMemoryError when it cannot fit.
    void create(int w, int h, PixelFormat f, std::vector<Rgb> palette = {});
    // Like create, for a picture that replaces this one entirely: keeps the colour table,
    // transparency and file traits, and lets the old pixels go first so that a large
    // picture is never held twice.
    void renew(int w, int h, PixelFormat f);
    // Makes it empty (dimensions 0, display format, no colour table, no transparency).
    void clear();

    // --- colour table (1, 4 and 8 bits) ------------------------------------------------
    const std::vector<Rgb>& palette() const { return palette_; }
    // At most 2^bits entries are kept; the pixels keep their indices.
    void setPalette(std::vector<Rgb> entries);
    // The index of the colour table entry nearest to c (exact match first).
    int nearestIndex(Rgb c) const;
    // The default colour table of a depth: black/white, the 16 VGA colours, or a
    // 256-entry table (6x6x6 cube, then greys) for 8 bits.
    static std::vector<Rgb> defaultPalette(int bits);

    // --- transparency ------------------------------------------------------------------
    bool transparent() const { return transparent_; }
    void setTransparent(bool on) { transparent_ = on; }
    // Explicit colour if set; else white for 1 bit; else the bottom-left pixel.
    Rgb transparentColor() const;
    bool hasExplicitTransparentColor() const { return hasTransparentColor_; }
    void setTransparentColor(Rgb c);
    void resetTransparentColor() { hasTransparentColor_ = false; }

    // --- pixels ------------------------------------------------------------------------
    const uint8_t* bits() const;
    const uint8_t* scanLine(int y) const { return bits() + size_t(y) * stride_; }
    // Mutable access detaches shared pixels.
    uint8_t* mutableBits();
    uint8_t* mutableScanLine(int y) { return mutableBits() + size_t(y) * stride_; }
    size_t byteCount() const { return stride_ * size_t(height_); }
    bool sharesPixelsWith(const Bitmap& other) const { return store_ && store_ == other.store_; }

    Rgb pixel(int x, int y) const;
    // Writes a colour (nearest table entry for 8 bits or fewer). Out of range: ignored.
    void setPixel(int x, int y, Rgb c);
    // Raw index or packed value of a pixel as stored (index for 1/4/8 bits).
    uint32_t rawPixel(int x, int y) const;
    void setRawPixel(int x, int y, uint32_t v);
    // Fills the whole picture with a colour.
    void fill(Rgb c);

    // --- drawing -----------------------------------------------------------------------
    // Draws src with its top-left corner at (x, y), clipped to this picture.
    void draw(int x, int y, const Bitmap& src);
    // Nearest-neighbour stretch of the whole of src into dst (clipped to this picture).
    // For a 1-bit source, black (index 0) wins where several source pixels meet.
    // A source with the transparent mark leaves this picture where it has its
    // transparent colour; a target of 8 bits or fewer takes the nearest table colours.
    // Only rows firstRow..endRow-1 of this picture are drawn, so that a stretch can be
    // made in bands (each row depends on the source alone).
    void stretchDraw(const Rect& dst, const Bitmap& src, int firstRow = 0, int endRow = 1 << 30);
    // Copies srcRect of src onto dst of this picture, pixels unchanged; the rectangles
    // have equal sizes. Parts outside either picture are left alone.
    void copyRect(const Rect& dst, const Bitmap& src, const Rect& srcRect);

    // --- traits of the file a picture was read from --------------------------------------
    // Opaque to Bitmap; kept by copies and by size and format changes, dropped by clear().
    const std::shared_ptr<const FileTraits>& fileTraits() const { return traits_; }
    void setFileTraits(std::shared_ptr<const FileTraits> traits) { traits_ = std::move(traits); }

  private:
    struct Store;
    void allocate(int w, int h, PixelFormat f);  // uninitialised pixels
    void fillWhite();
    void resizeKeeping(int w, int h);

    int width_ = 0;
    int height_ = 0;
    PixelFormat format_ = PixelFormat::Device;
    size_t stride_ = 0;
    std::shared_ptr<Store> store_;
    std::vector<Rgb> palette_;
    bool transparent_ = false;
    bool hasTransparentColor_ = false;
    Rgb transparentColor_ = kWhite;
    std::shared_ptr<const FileTraits> traits_;
};

}  // namespace vornelle
