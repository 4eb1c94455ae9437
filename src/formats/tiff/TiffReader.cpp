// Decoding of uncompressed TIFF directories into a display-format bitmap.
//
// The strips of a directory, concatenated, are the picture's rows from the top down,
// each row packed as the file stores it: 1 and 4-bit samples from the most significant
// bit, 8-bit samples one a byte, RGB as three bytes. Those rows are read as the rows of
// a device-independent bitmap of the same bit count (with a 256-entry colour table built
// from the photometric interpretation or the ColorMap) and turned into the display
// format. Rows are streamed from the file straight into the target picture's rows, so a
// large picture costs one read and one pass, with no whole intermediate copy.
#include "formats/tiff/TiffReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "formats/FileIO.h"
#include "formats/tiff/TiffStructure.h"
#include "graphics/Errors.h"
#include "graphics/Limits.h"
#include "graphics/PixelPacking.h"
#include "graphics/Progress.h"

namespace vornelle {

namespace {

constexpr const char* kRangeErrorText = "Erreur de vérification d'étendue";
constexpr const char* kContactAddress = "vornelle@example.org";

constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTagBitsPerSample = 258;
constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagPhotometric = 262;
constexpr uint16_t kTagRowsPerStrip = 278;
constexpr uint16_t kTagColorMap = 320;

constexpr size_t kChunkBytes = 256 * 1024;

std::string compressedMessage(const char* kind) {
    return std::string("Cant read compressed ") + kind +
           "\r\rfeel free to implement this type of image\rand send it back to " + kContactAddress;
}

// The directory's strips as one stream of bytes, read in order from the file.
class StripStream {
  public:
    StripStream(const InputFile& file, const TGraphicTiff& ifd) : file_(file), ifd_(ifd) {}

    // Fills n bytes; false when the file holds fewer than the strips promise. Strips that
    // follow each other in the file are read in one go.
    bool read(uint8_t* dst, size_t n) {
        while (n > 0) {
            if (strip_ >= ifd_.StripCount()) return false;
            const TStripInfo* s = ifd_.GetStrip(uint16_t(strip_));
            if (s->ByteCount == used_) {
                ++strip_;
                used_ = 0;
                continue;
            }
            const int64_t from = int64_t(s->Offset) + int64_t(used_);
            size_t take = std::min<size_t>(s->ByteCount - used_, n);
            size_t last = strip_, lastUsed = used_ + take;
            while (take < n && last + 1 < ifd_.StripCount()) {
                const TStripInfo* cur = ifd_.GetStrip(uint16_t(last));
                const TStripInfo* next = ifd_.GetStrip(uint16_t(last + 1));
                if (int64_t(next->Offset) != int64_t(cur->Offset) + cur->ByteCount) break;
                const size_t more = std::min<size_t>(next->ByteCount, n - take);
                take += more;
                ++last;
                lastUsed = more;
            }
            if (file_.readAt(from, dst, take) != take) return false;
            dst += take;
            n -= take;
            strip_ = last;
            used_ = lastUsed;
        }
        return true;
    }

  private:
    const InputFile& file_;
    const TGraphicTiff& ifd_;
    size_t strip_ = 0;
    size_t used_ = 0;
};

// One stored row (device-independent layout, `bits` per pixel) into display pixels.
void widenRow(const uint8_t* src, uint32_t* dst, int width, int bits, bool swapRedBlue,
              const uint32_t* lut) {
    switch (bits) {
        case 1:
            for (int x = 0; x < width; ++x) dst[x] = lut[(src[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case 4:
            for (int x = 0; x < width; ++x) dst[x] = lut[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
            break;
        case 8:
            for (int x = 0; x < width; ++x) dst[x] = lut[src[x]];
            break;
        case 16:
            // Little-endian 5-5-5 words, each channel widened by repeating its top bits.
            for (int x = 0; x < width; ++x)
                dst[x] = 0xFF000000u | pixels::from555(le::get16(src + 2 * x));
            break;
        case 24:
            if (swapRedBlue) {
                for (int x = 0; x < width; ++x, src += 3) {
                    dst[x] =
                        0xFF000000u | (uint32_t(src[0]) << 16) | (uint32_t(src[1]) << 8) | src[2];
                }
            } else {
                for (int x = 0; x < width; ++x, src += 3) {
                    dst[x] =
                        0xFF000000u | (uint32_t(src[2]) << 16) | (uint32_t(src[1]) << 8) | src[0];
                }
            }
            break;
        case 32:
            for (int x = 0; x < width; ++x, src += 4) {
                dst[x] = 0xFF000000u | (uint32_t(src[2]) << 16) | (uint32_t(src[1]) << 8) | src[0];
            }
            break;
    }
}

bool isDibBitCount(uint32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// One call of readTiff: the file's structure, the colour tables and the message sink.
class TiffLoad {
  public:
    TiffLoad(const std::string& fileName, const MessageSink& messages)
        : fileName_(fileName), messages_(messages) {}

    void LoadTiff(Bitmap& bitmap) {
        TFileTiff tiff;
        tiff.setFileName(fileName_);
        if (!tiff.Valid) {
            show("<" + fileName_ + "> is not a valid TIFF file");
            return;
        }
        intel_ = tiff.IntelOrder;
        for (int i = 0; i < tiff.IfdCount(); ++i) {
            // Directories are numbered with 8 bits.
            if (i > 255) throw Error(kRangeErrorText);
            const TGraphicTiff& ifd = *tiff.GetIfd(uint8_t(i));
            const TTiffEntry* photometric = ifd.EntryByTag(kTagPhotometric);
            if (!photometric) {
                show("Error reading tag Photometric interpretation");
                return;
            }
            const int32_t v = int32_t(photometric->Value);
            if (v < 0 || v > 3) {
                show("Error evaluating Photometric interpretation: " + std::to_string(v));
                return;
            }
            if (v == 0 || v == 1) {
                const TTiffEntry* bits = ifd.EntryByTag(kTagBitsPerSample);
                if (!bits || bits->Value == 1) {
                    LoadTiffBilevel(ifd, bitmap);
                } else if (bits->Value == 4 || bits->Value == 8) {
                    LoadTiffGray(ifd, bitmap);
                }
            } else if (v == 3) {
                LoadTiffPalette(ifd, bitmap);
            } else {
                LoadTiffRgb(ifd, bitmap);
            }
        }
    }

  private:
    void show(const std::string& text) const {
        if (messages_) messages_(text);
    }

    bool fail(const std::string& text) const {
        show(text);
        return false;
    }

    // The tags every loader needs: width, height, (bilevel) photometric, compression,
    // (others) BitsPerSample. False once a message has been shown.
    bool commonTags(const TGraphicTiff& ifd, const char* compressedKind, bool bilevel,
                    uint32_t& width, uint32_t& height, uint32_t* bits) const {
        const TTiffEntry* w = ifd.EntryByTag(kTagImageWidth);
        if (!w) return fail("Error reading tag Image Width");
        width = w->Value;
        const TTiffEntry* h = ifd.EntryByTag(kTagImageLength);
        if (!h) return fail("Error reading tag Image Height");
        height = h->Value;
        if (bilevel && !ifd.EntryByTag(kTagPhotometric)) {
            return fail("Error reading tag Photometric interpretation");
        }
        const TTiffEntry* c = ifd.EntryByTag(kTagCompression);
        if (!c) return fail("Error reading tag Compression");
        if (c->Value != 1) return fail(compressedMessage(compressedKind));
        if (!bilevel) {
            const TTiffEntry* b = ifd.EntryByTag(kTagBitsPerSample);
            if (!b) return fail("Error reading tag Bits Per Sample");
            *bits = b->Value;
        }
        return true;
    }

    void LoadTiffBilevel(const TGraphicTiff& ifd, Bitmap& bitmap) {
        uint32_t width, height;
        if (!commonTags(ifd, "bilevel image", true, width, height, nullptr)) return;
        SetBilevelColors(ifd.EntryByTag(kTagPhotometric)->Value);
        decode(ifd, width, height, 1, false, bitmap);
    }

    void LoadTiffGray(const TGraphicTiff& ifd, Bitmap& bitmap) {
        uint32_t width, height, bits;
        if (!commonTags(ifd, "Gray Scale Image", false, width, height, &bits)) return;
        if (bits != 4 && bits != 8) {
            show("Error: Bits Per Sample not 4 or 8");
            return;
        }
        const TTiffEntry* photometric = ifd.EntryByTag(kTagPhotometric);
        SetGrayRamp(bits, photometric && photometric->Value == 0);
        decode(ifd, width, height, bits, false, bitmap);
    }

    void LoadTiffPalette(const TGraphicTiff& ifd, Bitmap& bitmap) {
        uint32_t width, height, bits;
        if (!commonTags(ifd, "ColorPaletImage", false, width, height, &bits)) return;
        const TTiffEntry* map = ifd.EntryByTag(kTagColorMap);
        if (!map) {
            show("Error reading tag Color Table Offset");
            return;
        }
        ReadColorMap(map->Count, map->Value);
        decode(ifd, width, height, bits, false, bitmap);
    }

    void LoadTiffRgb(const TGraphicTiff& ifd, Bitmap& bitmap) {
        uint32_t width, height, bits;
        if (!commonTags(ifd, "RGB Full Color Image", false, width, height, &bits)) return;
        std::array<uint16_t, 3> sizes;
        if (ifd.EntryByTag(kTagBitsPerSample)->Count == 1) {
            sizes.fill(bits == uint16_t(bits) ? uint16_t(bits) : 0);
        } else {
            sizes = ReadRgbBitsPerSample(bits);
        }
        if (sizes[0] != 8 || sizes[1] != 8 || sizes[2] != 8) {
            show("Error: Bits Per Sample (RGB) not 8");
            return;
        }
        decode(ifd, width, height, 24, true, bitmap);
    }

    // --- colour tables ---------------------------------------------------------------------

    void ResetColorTables() {
        for (int i = 0; i < 256; ++i) RedTable[i] = GreenTable[i] = BlueTable[i] = uint16_t(i);
    }

    void setEntry(int i, uint16_t v) { RedTable[i] = GreenTable[i] = BlueTable[i] = v; }

    void SetBilevelColors(uint32_t photometric) {
        ResetColorTables();
        const bool blackIsZero = photometric == 1;
        setEntry(0, blackIsZero ? 0 : 255);
        setEntry(1, blackIsZero ? 255 : 0);
    }

    // WhiteIsZero grey is shown as the file means it: sample 0 white.
    void SetGrayRamp(uint32_t bits, bool whiteIsZero) {
        ResetColorTables();
        if (bits == 4) {
            for (int i = 0; i < 16; ++i) setEntry(i, uint16_t(i * 255 / 15));
        }
        if (whiteIsZero) {
            const int top = bits == 4 ? 15 : 255;
            for (int i = 0; i <= top; ++i) setEntry(i, uint16_t(255 - RedTable[i]));
        }
    }

    // Numbers that the file cannot give count as 0.
    void readWords(uint32_t offset, uint16_t* out, size_t n) const {
        std::vector<uint8_t> raw(n * 2, 0);
        if (int32_t(offset) >= 0) {
            InputFile file(fileName_);
            file.readAt(offset, raw.data(), raw.size());
        }
        for (size_t i = 0; i < n; ++i) out[i] = tiffWord(&raw[2 * i], intel_);
    }

    void ReadColorMap(uint32_t count, uint32_t offset) {
        ResetColorTables();
        const uint32_t k = count / 3;
        if (k < 1 || k > 256) return;
        std::array<uint16_t, 768> map;
        readWords(offset, map.data(), size_t(k) * 3);
        for (uint32_t i = 0; i < k; ++i) {
            RedTable[i] = map[i] >> 8;
            GreenTable[i] = map[k + i] >> 8;
            BlueTable[i] = map[2 * k + i] >> 8;
        }
    }

    std::array<uint16_t, 3> ReadRgbBitsPerSample(uint32_t offset) const {
        std::array<uint16_t, 3> sizes;
        readWords(offset, sizes.data(), 3);
        return sizes;
    }

    // --- pixels ----------------------------------------------------------------------------

    // From the reading of the strips to the new picture. The strips must hold at least
    // `height` rows of exactly the length that the width and bit count need, so nothing
    // is read past them; a directory that fails leaves the bitmap unchanged.
    void decode(const TGraphicTiff& ifd, uint32_t width, uint32_t height, uint32_t bits,
                bool swapRedBlue, Bitmap& bitmap) {
        InputFile file(fileName_);
        if (ifd.StripCount() == 0) {
            show("Error reading image data");
            return;
        }
        uint64_t total = 0;
        for (uint16_t i = 0; i < ifd.StripCount(); ++i) {
            const TStripInfo* s = ifd.GetStrip(i);
            if (int64_t(s->Offset) + int64_t(s->ByteCount) > file.size()) {
                show("Error reading image data");
                return;
            }
            total += s->ByteCount;
        }

        uint64_t rowBytes = 0;
        if (width > 0 && height > 0) {
            // A missing or zero RowsPerStrip means one strip for the whole picture.
            const TTiffEntry* rps = ifd.EntryByTag(kTagRowsPerStrip);
            uint32_t rows = rps && rps->Value != 0 ? rps->Value : height;
            if (height < rows) rows = height;
            rowBytes = ifd.GetStrip(0)->ByteCount / rows;
            // Rows that the file is too short to hold come from strips sharing bytes, which
            // no sound file has; refusing them keeps a small file from becoming a huge
            // picture.
            const uint64_t need = rowBytes * height;
            if (rowBytes != (uint64_t(width) * bits + 7) / 8 || total < need ||
                need > uint64_t(file.size())) {
                show("Error reading image data");
                return;
            }
        }

        if (width > 0xFFFF || height > 0xFFFF || bits > 0xFFFF) throw Error(kRangeErrorText);
        // The rows as read, widened to 4 bytes, must fit in memory.
        if (rowBytes > 0) limits::pictureBytes(int(width), int(height), int(bits));
        DibToBitmap(int(width), int(height), int(bits), swapRedBlue, file, ifd, size_t(rowBytes),
                    bitmap);
    }

    void DibToBitmap(int width, int height, int bits, bool swapRedBlue, const InputFile& file,
                     const TGraphicTiff& ifd, size_t rowBytes, Bitmap& target) {
        // The display makes no picture of what a device-independent bitmap cannot be; the
        // target then ends up empty, without a message.
        if (width == 0 || height == 0 || !isDibBitCount(uint32_t(bits))) {
            target.clear();
            return;
        }
        uint32_t lut[256];
        for (int i = 0; i < 256; ++i) {
            lut[i] = 0xFF000000u | uint32_t(makeRgb(RedTable[i], GreenTable[i], BlueTable[i]));
        }
        Bitmap picture;
        bool made = true;
        try {
            picture.create(width, height, PixelFormat::Device);
        } catch (const OutOfMemoryError&) {
            made = false;
        } catch (const std::bad_alloc&) {
            made = false;
        }
        if (!made) {
            target.clear();
            show("Out Of Memory ");
            return;
        }

        StripStream strips(file, ifd);
        const size_t chunkRows = std::max<size_t>(1, kChunkBytes / rowBytes);
        std::vector<uint8_t> chunk(chunkRows * rowBytes);
        uint8_t* out = picture.mutableBits();
        const size_t stride = picture.stride();
        for (int y = 0; y < height;) {
            reportRows(y, height);
            const int n = int(std::min<size_t>(chunkRows, size_t(height - y)));
            if (!strips.read(chunk.data(), size_t(n) * rowBytes)) {
                show("Error reading image data");
                return;
            }
            for (int i = 0; i < n; ++i, ++y) {
                widenRow(chunk.data() + size_t(i) * rowBytes,
                         reinterpret_cast<uint32_t*>(out + size_t(y) * stride), width, bits,
                         swapRedBlue, lut);
            }
        }
        target = std::move(picture);
    }

    std::string fileName_;
    const MessageSink& messages_;
    bool intel_ = true;
    uint16_t RedTable[256] = {};
    uint16_t GreenTable[256] = {};
    uint16_t BlueTable[256] = {};
};

}  // namespace

void readTiff(const std::string& path, Bitmap& target, ReadContext& context) {
    TiffLoad(path, context.messages).LoadTiff(target);
}

}  // namespace vornelle
