#include "formats/PngWriter.h"

#include <csetjmp>
#include <exception>
#include <vector>

#include <png.h>

#include "formats/FileIO.h"
#include "graphics/Errors.h"

namespace vornelle {

namespace {

// Errors follow the policy for the C libraries (ARCHITECTURE.md): libpng's errors end in a
// longjmp back to the encoding function, which owns nothing with a destructor; exceptions
// from our write callback are parked and rethrown after it, never unwound through libpng.
struct Session {
    OutputFile* out = nullptr;
    std::exception_ptr pending;
    std::string message;
};

[[noreturn]] void errorFn(png_structp png, png_const_charp msg) {
    auto* s = static_cast<Session*>(png_get_error_ptr(png));
    if (s->message.empty()) s->message = msg ? msg : "";
    png_longjmp(png, 1);
}

void warningFn(png_structp, png_const_charp) {}

void writeFn(png_structp png, png_bytep data, png_size_t n) {
    auto* s = static_cast<Session*>(png_get_io_ptr(png));
    bool ok = true;
    try {
        s->out->write(data, n);
    } catch (...) {
        s->pending = std::current_exception();
        ok = false;
    }
    if (!ok) png_error(png, "write");
}

void flushFn(png_structp) {}

// Rows held as 15/16-bit words become RGB.
void toRgb(const Bitmap& picture, int y, png_byte* out) {
    for (int x = 0; x < picture.width(); ++x) {
        Rgb c = picture.pixel(x, y);
        *out++ = png_byte(redOf(c));
        *out++ = png_byte(greenOf(c));
        *out++ = png_byte(blueOf(c));
    }
}

bool encode(png_structp png, png_infop info, const Bitmap& picture, std::vector<png_color>& plte,
            std::vector<png_byte>& alpha, std::vector<png_byte>& rowBuffer) {
    if (setjmp(png_jmpbuf(png))) return false;

    const int bits = picture.bitsPerPixel();
    const bool palette = bits <= 8;
    png_set_IHDR(png, info, png_uint_32(picture.width()), png_uint_32(picture.height()),
                 palette ? bits : 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const Rgb transparent = picture.transparentColor();
    if (palette) {
        png_set_PLTE(png, info, plte.data(), int(plte.size()));
        if (!alpha.empty()) png_set_tRNS(png, info, alpha.data(), int(alpha.size()), nullptr);
    } else if (picture.transparent()) {
        png_color_16 key{};
        key.red = png_uint_16(redOf(transparent));
        key.green = png_uint_16(greenOf(transparent));
        key.blue = png_uint_16(blueOf(transparent));
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_set_compression_level(png, 7);
    png_set_compression_buffer_size(png, 65535);  // one IDAT per full buffer
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);

    const int h = picture.height();
    if (bits == 24 || bits == 32) {
        png_set_bgr(png);
        if (bits == 32) png_set_filler(png, 0, PNG_FILLER_AFTER);  // dropped on the way out
    }
    if (palette || bits == 24 || bits == 32) {
        const uint8_t* base = picture.bits();
        const size_t stride = picture.stride();
        for (int y = 0; y < h; ++y) {
            png_write_row(png, const_cast<png_bytep>(base + size_t(y) * stride));
        }
    } else {
        for (int y = 0; y < h; ++y) {
            toRgb(picture, y, rowBuffer.data());
            png_write_row(png, rowBuffer.data());
        }
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

void writePng(OutputFile& out, const Bitmap& picture, const SaveOptions&) {
    if (picture.isEmpty()) throw Error("Il n'ya pas d'image !");

    const int bits = picture.bitsPerPixel();
    const bool palette = bits <= 8;
    std::vector<png_color> plte;
    std::vector<png_byte> alpha;
    std::vector<png_byte> rowBuffer;
    if (palette) {
        // Always 2^depth entries; missing ones are black.
        const auto& pal = picture.palette();
        plte.resize(size_t(1) << bits);
        for (size_t i = 0; i < plte.size() && i < pal.size(); ++i) {
            plte[i] = {png_byte(redOf(pal[i])), png_byte(greenOf(pal[i])),
                       png_byte(blueOf(pal[i]))};
        }
        if (picture.transparent()) {
            // Opaque up to the first entry of the transparent colour, which is clear.
            const Rgb t = picture.transparentColor() & 0xFFFFFF;
            for (const png_color& c : plte) {
                bool hit = makeRgb(c.red, c.green, c.blue) == t;
                alpha.push_back(hit ? 0 : 255);
                if (hit) break;
            }
            if (alpha.back() != 0) alpha.clear();  // no entry has that colour
        }
    } else if (bits != 24 && bits != 32) {
        rowBuffer.resize(size_t(picture.width()) * 3);
    }

    Session s;
    s.out = &out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, errorFn, warningFn);
    if (!png) throw OutOfMemoryError();
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw OutOfMemoryError();
    }
    png_set_write_fn(png, &s, writeFn, flushFn);

    bool ok = encode(png, info, picture, plte, alpha, rowBuffer);
    png_destroy_write_struct(&png, &info);
    if (!ok) {
        if (s.pending) std::rethrow_exception(s.pending);
        throw Error("Erreur PNG : " + s.message);
    }
}

}  // namespace vornelle
