#include "formats/PngWriter.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include <libdeflate.h>

#include "formats/FileIO.h"
#include "formats/ParallelDeflate.h"
#include "graphics/Errors.h"
#include "graphics/LittleEndian.h"
#include "graphics/Progress.h"

namespace vornelle {

namespace {

// libpng's default limits, which most readers keep: a wider or taller PNG would be written
// but not read back.
constexpr int kMaxSide = 1000000;
constexpr size_t kIdatBytes = 65535;
// libdeflate's levels 6 and 7 in turn, band after band. Level 6 alone makes files about
// 1 % bigger than zlib's level 7 did (with the filtered strategy that libpng chose), and
// level 7 takes 1.8 times as long as level 6; in turn they stay within 0.8 % of zlib's size
// at three times zlib's speed on one core.
constexpr int kLevels[2] = {6, 7};
constexpr int kMaxThreads = 8;

// Length, type, data, then the CRC of type and data.
void writeChunk(OutputFile& out, const char* type, const uint8_t* data, size_t n) {
    uint8_t head[8];
    be::put32(head, uint32_t(n));
    std::memcpy(head + 4, type, 4);
    uint32_t sum = libdeflate_crc32(0, head + 4, 4);
    if (n) sum = libdeflate_crc32(sum, data, n);
    uint8_t crc[4];
    be::put32(crc, sum);
    out.write(head, 8);
    if (n) out.write(data, n);
    out.write(crc, 4);
}

// Cuts the zlib stream into IDAT chunks of 65535 bytes, the last one shorter.
class IdatWriter {
  public:
    explicit IdatWriter(OutputFile& out) : out_(out) { buffer_.reserve(kIdatBytes); }
    void add(const uint8_t* data, size_t n) {
        while (n) {
            const size_t take = std::min(n, kIdatBytes - buffer_.size());
            buffer_.insert(buffer_.end(), data, data + take);
            data += take;
            n -= take;
            if (buffer_.size() == kIdatBytes) flush();
        }
    }
    void flush() {
        if (buffer_.empty()) return;
        writeChunk(out_, "IDAT", buffer_.data(), buffer_.size());
        buffer_.clear();
    }

  private:
    OutputFile& out_;
    std::vector<uint8_t> buffer_;
};

// One row as PNG stores it: filter type 1 (Sub), then each byte less the byte one pixel to
// its left (one byte to the left below 8 bits per pixel).
class RowFilter {
  public:
    explicit RowFilter(const Bitmap& picture)
        : picture_(picture),
          bits_(picture.bitsPerPixel()),
          rowBytes_(bits_ <= 8 ? (size_t(picture.width()) * size_t(bits_) + 7) / 8
                               : size_t(picture.width()) * 3) {}

    size_t lineBytes() const { return 1 + rowBytes_; }

    void filter(int y, uint8_t* out) const {
        *out++ = 1;
        const uint8_t* s = picture_.scanLine(y);
        const int w = picture_.width();
        if (bits_ <= 8) {
            // Indices as stored, most significant bits first; the unused low bits of a
            // last partial byte are written as zeros.
            const unsigned tailBits = unsigned((size_t(w) * size_t(bits_)) % 8);
            uint8_t left = 0;
            for (size_t i = 0; i < rowBytes_; ++i) {
                uint8_t v = s[i];
                if (i + 1 == rowBytes_ && tailBits) v &= uint8_t(0xFF00u >> tailBits);
                out[i] = uint8_t(v - left);
                left = v;
            }
        } else if (bits_ == 24 || bits_ == 32) {
            // Blue, green, red (and a fourth byte at 32 bits) become red, green, blue.
            const size_t step = size_t(bits_ / 8);
            uint8_t r0 = 0, g0 = 0, b0 = 0;
            for (int x = 0; x < w; ++x, s += step, out += 3) {
                const uint8_t b = s[0], g = s[1], r = s[2];
                out[0] = uint8_t(r - r0);
                out[1] = uint8_t(g - g0);
                out[2] = uint8_t(b - b0);
                r0 = r;
                g0 = g;
                b0 = b;
            }
        } else {
            int r0 = 0, g0 = 0, b0 = 0;
            for (int x = 0; x < w; ++x, out += 3) {
                const Rgb c = picture_.pixel(x, y);
                const int r = redOf(c), g = greenOf(c), b = blueOf(c);
                out[0] = uint8_t(r - r0);
                out[1] = uint8_t(g - g0);
                out[2] = uint8_t(b - b0);
                r0 = r;
                g0 = g;
                b0 = b;
            }
        }
    }

  private:
    const Bitmap& picture_;
    int bits_;
    size_t rowBytes_;
};

// IHDR, PLTE below 16 bits, tRNS with the transparent mark.
void writeHeader(OutputFile& out, const Bitmap& picture) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    out.write(signature, 8);

    const int bits = picture.bitsPerPixel();
    const bool palette = bits <= 8;
    uint8_t ihdr[13] = {};
    be::put32(ihdr, uint32_t(picture.width()));
    be::put32(ihdr + 4, uint32_t(picture.height()));
    ihdr[8] = uint8_t(palette ? bits : 8);
    ihdr[9] = palette ? 3 : 2;  // colour type: palette or RGB; compression, filter and
                                // interlace methods 0
    writeChunk(out, "IHDR", ihdr, sizeof ihdr);

    const Rgb key = picture.transparentColor() & 0xFFFFFF;
    if (palette) {
        // Always 2^depth entries; missing ones are black.
        const auto& pal = picture.palette();
        const size_t entries = size_t(1) << bits;
        std::vector<uint8_t> plte(entries * 3, 0);
        for (size_t i = 0; i < entries && i < pal.size(); ++i) {
            plte[3 * i] = uint8_t(redOf(pal[i]));
            plte[3 * i + 1] = uint8_t(greenOf(pal[i]));
            plte[3 * i + 2] = uint8_t(blueOf(pal[i]));
        }
        writeChunk(out, "PLTE", plte.data(), plte.size());
        if (picture.transparent()) {
            // Opaque up to the first entry of the transparent colour, which is clear; no
            // chunk when no entry has that colour.
            for (size_t i = 0; i < entries; ++i) {
                const Rgb c = makeRgb(plte[3 * i], plte[3 * i + 1], plte[3 * i + 2]);
                if (c == key) {
                    std::vector<uint8_t> alpha(i + 1, 255);
                    alpha[i] = 0;
                    writeChunk(out, "tRNS", alpha.data(), alpha.size());
                    break;
                }
            }
        }
    } else if (picture.transparent()) {
        const uint8_t trns[6] = {0, uint8_t(redOf(key)), 0, uint8_t(greenOf(key)),
                                 0, uint8_t(blueOf(key))};
        writeChunk(out, "tRNS", trns, sizeof trns);
    }
}

}  // namespace

void writePng(OutputFile& out, const Bitmap& picture, const SaveOptions&) {
    if (picture.isEmpty()) throw Error("Il n'ya pas d'image !");
    if (picture.width() > kMaxSide || picture.height() > kMaxSide)
        throw Error("Erreur PNG : image de plus de 1 000 000 pixels de côté");
    writeHeader(out, picture);

    // The rows go to the compressor in bands of about one piece, filtered straight from
    // the picture: no second copy of the picture is ever made.
    const RowFilter rows(picture);
    const size_t line = rows.lineBytes();
    const int h = picture.height();
    const int band = int(std::clamp<size_t>(ParallelDeflate::kPieceBytes / line, 1, size_t(h)));
    const int bands = (h + band - 1) / band;
    const int threads =
        std::min({bands, kMaxThreads, std::max(1, int(std::thread::hardware_concurrency()))});

    IdatWriter idat(out);
    ParallelDeflate zlib([&idat](const uint8_t* data, size_t n) { idat.add(data, n); }, threads);
    for (int y0 = 0, i = 0; y0 < h; y0 += band, ++i) {
        const int y1 = std::min(h, y0 + band);
        uint8_t* p = zlib.piece(size_t(y1 - y0) * line);
        for (int y = y0; y < y1; ++y, p += line) rows.filter(y, p);
        zlib.push(kLevels[i % 2]);
        reportRows(y1, h);
    }
    zlib.finish();
    idat.flush();
    writeChunk(out, "IEND", nullptr, 0);
}

}  // namespace vornelle
