#pragma once
// The one libpng decoder, for PNG files and for the PNG images inside icons.
//
// Errors follow the policy for the C libraries (ARCHITECTURE.md): libpng's error callback
// jumps back to a setjmp in a small member function that owns nothing with a destructor;
// back in C++ frames the failure becomes an Error with a French message
// (OutOfMemoryError when libpng ran out of memory). Nothing is thrown through libpng.
#include <cstddef>
#include <cstdint>

#include <png.h>

namespace vornelle {

class InputFile;

class PngDecoder {
  public:
    // Reads a file from its start, or bytes in memory. Throws OutOfMemoryError when
    // libpng cannot make its structures.
    explicit PngDecoder(const InputFile& file);
    PngDecoder(const uint8_t* data, size_t size);
    ~PngDecoder();
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

    // The steps of a decode; each throws Error when libpng fails.
    void readInfo();
    // Runs fn(png, info, arg) with the error trap set: the transforms a caller asks for
    // and png_read_update_info. fn must own nothing with a destructor.
    using Setup = void (*)(png_structp, png_infop, void* arg);
    void setUp(Setup fn, void* arg);
    // After readInfo: throws "Le fichier PNG est tronqué." when the IDAT chunks hold fewer
    // bytes than the announced rows need at deflate's densest (limits::minDeflateBytes),
    // so that a cut file is refused before its picture is allocated.
    void checkDataLength() const;
    void readRow(uint8_t* row);
    void readImage(uint8_t** rows);

  private:
    using Step = void (*)(png_structp, png_infop, void* arg);
    bool run(Step step, void* arg) noexcept;
    [[noreturn]] void fail() const;
    void create();
    size_t readBytes(int64_t at, void* out, size_t n) const;

    // Where the bytes come from.
    const InputFile* file_ = nullptr;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    int64_t offset_ = 0;

    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    char message_[200] = {};

    static void readFn(png_structp png, png_bytep out, size_t n);
    static void errorFn(png_structp png, png_const_charp message);
};

}  // namespace vornelle
