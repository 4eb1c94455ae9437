/*
 * Wraps a libpng read struct around either an InputFile or a memory buffer; readFn feeds it bytes
 * from a running offset. Each decode step runs inside run(), which sets libpng's setjmp trap. On
 * an error, errorFn stores the message and jumps back, so run returns false. fail() then turns the
 * lowercased message into a French Error or an OutOfMemoryError.
 */
#include "formats/PngDecoder.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/FileIO.h"
#include "graphics/Errors.h"
#include "graphics/Limits.h"

namespace vornelle {

namespace {

// Already lowercase, so fail() can compare its lowercased copy of the message with this text for
// exact equality.
constexpr const char* kTruncated = "vornelle: truncated";

// An empty handler replaces libpng's default warning output, so warnings are dropped.
void warningFn(png_structp, png_const_charp) {}

}  // namespace

PngDecoder::PngDecoder(const InputFile& file) : file_(&file) {
    create();
}

PngDecoder::PngDecoder(const uint8_t* data, size_t size) : data_(data), size_(size) {
    create();
}

void PngDecoder::create() {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, errorFn, warningFn);
    if (!png_) throw OutOfMemoryError();
    info_ = png_create_info_struct(png_);
    if (!info_) {
        // Only the read struct exists at this point, so it is destroyed alone before throwing.
        png_destroy_read_struct(&png_, nullptr, nullptr);
        throw OutOfMemoryError();
    }
    png_set_read_fn(png_, this, readFn);
}

PngDecoder::~PngDecoder() {
    png_destroy_read_struct(&png_, &info_, nullptr);
}

size_t PngDecoder::readBytes(int64_t at, void* out, size_t n) const {
    if (file_) return file_->readAt(at, out, n);
    // An offset equal to size_ is accepted and yields 0 bytes, so a read at or past the end comes
    // back short instead of failing.
    if (at < 0 || size_t(at) > size_) return 0;
    const size_t got = std::min(n, size_ - size_t(at));
    std::memcpy(out, data_ + at, got);
    return got;
}

void PngDecoder::readFn(png_structp png, png_bytep out, size_t n) {
    auto* self = static_cast<PngDecoder*>(png_get_io_ptr(png));
    const size_t got = self->readBytes(self->offset_, out, n);
    self->offset_ += int64_t(got);
    // A short read becomes a libpng error, which reaches errorFn and jumps back to run().
    if (got != n) png_error(png, kTruncated);
}

void PngDecoder::errorFn(png_structp png, png_const_charp message) {
    auto* self = static_cast<PngDecoder*>(png_get_error_ptr(png));
    // The copy is cut to 199 characters plus the terminator; fail() reads it after the jump.
    std::snprintf(self->message_, sizeof self->message_, "%s", message ? message : "");
    png_longjmp(png, 1);
}

bool PngDecoder::run(Step step, void* arg) noexcept {
    // setjmp returns nonzero only when errorFn's png_longjmp lands here; the frames of the step
    // are left without unwinding.
    if (setjmp(png_jmpbuf(png_))) return false;
    step(png_, info_, arg);
    return true;
}

void PngDecoder::fail() const {
    std::string m = message_;
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
    // The truncation text is matched exactly, before the looser substring tests below.
    if (m == kTruncated) throw Error("Le fichier PNG est tronqué.");
    if (m.find("not a png file") != std::string::npos ||
        m.find("ascii conversion") != std::string::npos)
        throw Error("Ce fichier n'est pas une image PNG.");
    if (m.find("memory") != std::string::npos) throw OutOfMemoryError();
    if (m.find("crc error") != std::string::npos)
        throw Error("Image PNG endommagée : somme de contrôle incorrecte.");
    throw Error("Image PNG incorrecte ou endommagée.");
}

void PngDecoder::readInfo() {
    if (!run([](png_structp p, png_infop i, void*) { png_read_info(p, i); }, nullptr)) fail();
}

void PngDecoder::checkDataLength() const {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(png_, info_, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    const int channels = colorType == PNG_COLOR_TYPE_RGB          ? 3
                         : colorType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                  : 1;
    // The filtered rows of a plain picture; an interlaced one has at least as many bytes.
    const uint64_t rowBytes = (uint64_t(width) * uint64_t(channels * bitDepth) + 7) / 8;
    // For example, a 100-pixel-wide, 10-row 8-bit RGB picture has rowBytes = (100·24+7)/8 = 300,
    // and 10·301 = 3010 filtered bytes go to minDeflateBytes.
    const uint64_t need = limits::minDeflateBytes(uint64_t(height) * (rowBytes + 1));
    if (need == 0) return;

    // The IDAT chunks' lengths, as far as the file holds them, from the signature on.
    const int64_t size = file_ ? file_->size() : int64_t(size_);
    uint64_t have = 0;
    // Starts past the 8-byte signature; each chunk head is a 4-byte big-endian length followed by
    // a 4-byte type, and the data is followed by a 4-byte CRC.
    int64_t at = 8;
    for (;;) {
        uint8_t head[8];
        if (readBytes(at, head, 8) != 8) break;
        const uint32_t length = png_get_uint_32(head);
        const bool idat = std::memcmp(head + 4, "IDAT", 4) == 0;
        if (std::memcmp(head + 4, "IEND", 4) == 0) break;
        at += 8;
        if (idat) {
            // The part of the chunk the file really holds.
            have += std::min<uint64_t>(length, uint64_t(std::max<int64_t>(size - at, 0)));
            if (have >= need) return;
        }
        at += int64_t(length) + 4;
    }
    // The loop ends on a short head read or on IEND.
    if (have < need) throw Error("Le fichier PNG est tronqué.");
}

void PngDecoder::setUp(Setup fn, void* arg) {
    if (!run(fn, arg)) fail();
}

void PngDecoder::readRow(uint8_t* row) {
    if (!run([](png_structp p, png_infop,
                void* r) { png_read_row(p, static_cast<png_bytep>(r), nullptr); },
             row))
        fail();
}

void PngDecoder::readImage(uint8_t** rows) {
    if (!run([](png_structp p, png_infop,
                void* r) { png_read_image(p, static_cast<png_bytepp>(r)); },
             rows))
        fail();
}

}  // namespace vornelle
