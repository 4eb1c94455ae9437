#include "formats/PngDecoder.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/FileIO.h"
#include "graphics/Errors.h"

namespace vornelle {

namespace {

constexpr const char* kTruncated = "vornelle: truncated";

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
        png_destroy_read_struct(&png_, nullptr, nullptr);
        throw OutOfMemoryError();
    }
    png_set_read_fn(png_, this, readFn);
}

PngDecoder::~PngDecoder() {
    png_destroy_read_struct(&png_, &info_, nullptr);
}

void PngDecoder::readFn(png_structp png, png_bytep out, size_t n) {
    auto* self = static_cast<PngDecoder*>(png_get_io_ptr(png));
    size_t got = 0;
    if (self->file_) {
        got = self->file_->readAt(self->offset_, out, n);
    } else if (size_t(self->offset_) <= self->size_) {
        got = std::min(n, self->size_ - size_t(self->offset_));
        std::memcpy(out, self->data_ + self->offset_, got);
    }
    self->offset_ += int64_t(got);
    if (got != n) png_error(png, kTruncated);
}

void PngDecoder::errorFn(png_structp png, png_const_charp message) {
    auto* self = static_cast<PngDecoder*>(png_get_error_ptr(png));
    std::snprintf(self->message_, sizeof self->message_, "%s", message ? message : "");
    png_longjmp(png, 1);
}

bool PngDecoder::run(Step step, void* arg) noexcept {
    if (setjmp(png_jmpbuf(png_))) return false;
    step(png_, info_, arg);
    return true;
}

void PngDecoder::fail() const {
    std::string m = message_;
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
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
