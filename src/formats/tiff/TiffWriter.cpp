// The TIFF writer: little-endian, uncompressed, the whole picture in one strip and one
// image file directory, placed at the end of the file.
//
// Layout. Header (8 bytes): "II", 42, the directory's offset (written as 8 and patched
// last). Blocks follow each other with no fill bytes, so the directory may start at an
// odd offset. By bits per pixel:
//   1          bilevel  header | rows | XRes | YRes | Software | directory (14 entries)
//   4, 8       palette  header | colour map | XRes | YRes | Software | rows | directory (15)
//   15 to 32   RGB      header | XRes | YRes | BitsPerSample | Software | rows | directory (15)
// Directory: entry count (16 bits), 12-byte entries in ascending tag order (tag, type,
// count, value or offset as 32 bits), next-directory offset 0. Resolutions are the
// RATIONAL 877/10 per inch; Software is the ten bytes "Zelbo soft" without a zero byte.
// The colour map holds 2^bits reds, then greens, then blues, each component times 256.
#include "formats/tiff/TiffWriter.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/mman.h>
#include <sys/uio.h>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "formats/FileIO.h"
#include "graphics/Errors.h"
#include "graphics/LittleEndian.h"
#include "graphics/Progress.h"

namespace vornelle {

namespace {

using le::put16;
using le::put32;

enum : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };
enum : uint16_t {
    kNewSubfileType = 254,
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kXResolution = 282,
    kYResolution = 283,
    kPlanarConfiguration = 284,
    kResolutionUnit = 296,
    kSoftware = 305,
    kColorMap = 320,
};

constexpr char kSoftwareText[] = "Zelbo soft";
constexpr size_t kSoftwareLength = sizeof kSoftwareText - 1;  // no terminating zero
constexpr uint64_t kMaxOffset = 0xFFFFFFFFu;

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

// Offsets are the output's positions; the size check up front keeps them within 32 bits.
uint32_t here(const OutputFile& out) {
    return uint32_t(out.position());
}

uint32_t writeResolution(OutputFile& out) {
    uint8_t r[8];
    put32(r, 877);
    put32(r + 4, 10);
    uint32_t at = here(out);
    out.write(r, sizeof r);
    return at;
}

uint32_t writeSoftware(OutputFile& out) {
    uint32_t at = here(out);
    out.write(kSoftwareText, kSoftwareLength);
    return at;
}

void writeDirectory(OutputFile& out, const std::vector<Entry>& entries) {
    std::vector<uint8_t> dir(2 + 12 * entries.size() + 4, 0);
    put16(dir.data(), uint32_t(entries.size()));
    uint8_t* p = dir.data() + 2;
    for (const Entry& e : entries) {
        put16(p, e.tag);
        put16(p + 2, e.type);
        put32(p + 4, e.count);
        put32(p + 8, e.value);
        p += 12;
    }
    uint32_t at = here(out);
    out.write(dir.data(), dir.size());
    uint8_t offset[4];
    put32(offset, at);
    out.writeAt(4, offset, sizeof offset);
}

// Colour-table entry i; entries the table does not define are black.
Rgb tableColor(const Bitmap& picture, int i) {
    const std::vector<Rgb>& table = picture.palette();
    return size_t(i) < table.size() ? table[size_t(i)] : kBlack;
}

int lightness(Rgb c) {
    return 299 * redOf(c) + 587 * greenOf(c) + 114 * blueOf(c);
}

// Rows go to the file in batches of about this many bytes, one gathered write per batch
// with one piece per row.
constexpr size_t kBatchBytes = 1 << 20;

int rowsPerBatch(size_t rowBytes, int height) {
    size_t n = rowBytes == 0 ? 1 : kBatchBytes / rowBytes;
    return int(std::clamp<size_t>(n, 1, size_t(height)));
}

void writeBatch(OutputFile& out, const uint8_t* const* rows, int count, size_t rowBytes) {
    std::vector<iovec> pieces(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) pieces[size_t(i)] = {const_cast<uint8_t*>(rows[i]), rowBytes};
    out.writeVector(pieces.data(), count);
}

// 1-, 4- and 8-bit rows go out as the picture stores them, without their padding.
void writeStoredRows(OutputFile& out, const Bitmap& picture, size_t rowBytes) {
    const int h = picture.height();
    const int batch = rowsPerBatch(rowBytes, h);
    std::vector<const uint8_t*> rows(static_cast<size_t>(batch));
    for (int y0 = 0; y0 < h; y0 += batch) {
        int n = std::min(batch, h - y0);
        for (int i = 0; i < n; ++i) rows[size_t(i)] = picture.scanLine(y0 + i);
        writeBatch(out, rows.data(), n, rowBytes);
        reportRows(y0 + n, h);
    }
}

// Blue-green-red(-x) pixels to red-green-blue, n pixels of `step` bytes each.
void swapRow(const uint8_t* s, uint8_t* d, int n, int step) {
    for (int x = 0; x < n; ++x, s += step, d += 3) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step: one byte shuffle turns 16 source bytes into 12 output bytes. The
// 16-byte stores run 4 bytes past the 12 they mean, so the target needs 4 spare bytes.
__attribute__((target("ssse3"))) void swapRowSsse3(const uint8_t* s, uint8_t* d, int n, int step) {
    const __m128i order =
        step == 4 ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                  : _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, -1, -1, -1, -1);
    int x = 0;
    // A 24-bit group reads 16 bytes for its 12: stop while 4 more pixels' bytes follow.
    const int groups = step == 4 ? n / 4 : (n - 2) / 4;
    for (int g = 0; g < groups; ++g, x += 4, s += 4 * step, d += 12) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(v, order));
    }
    swapRow(s, d, n - x, step);
}

void swapPixels(const uint8_t* s, uint8_t* d, int n, int step) {
    if (__builtin_cpu_supports("ssse3")) {
        swapRowSsse3(s, d, n, step);
    } else {
        swapRow(s, d, n, step);
    }
}
#else
void swapPixels(const uint8_t* s, uint8_t* d, int n, int step) {
    swapRow(s, d, n, step);
}
#endif

// One picture row as red, green, blue bytes (plus up to 16 spare bytes after them).
void convertRgbRow(const Bitmap& picture, int y, uint8_t* d) {
    const int w = picture.width();
    const int bits = picture.bitsPerPixel();
    if (bits == 32 || bits == 24) {
        swapPixels(picture.scanLine(y), d, w, bits / 8);
        return;
    }
    // 15 and 16 bits: the picture knows how its words widen to 8 bits a channel.
    for (int x = 0; x < w; ++x, d += 3) {
        Rgb c = picture.pixel(x, y);
        d[0] = uint8_t(redOf(c));
        d[1] = uint8_t(greenOf(c));
        d[2] = uint8_t(blueOf(c));
    }
}

// Scratch memory for converted rows. Blocks of 1 MiB and more are 2 MiB-aligned and
// advised for huge pages: touching fresh memory page by page would cost more than the
// conversion itself.
class Scratch {
  public:
    explicit Scratch(size_t n) {
        constexpr size_t kHugePage = size_t(2) << 20;
        if (n >= kHugePage / 2) {
            size_t capacity = (n + kHugePage - 1) / kHugePage * kHugePage;
            p_ = static_cast<uint8_t*>(std::aligned_alloc(kHugePage, capacity));
            if (p_) ::madvise(p_, capacity, MADV_HUGEPAGE);
        } else {
            p_ = static_cast<uint8_t*>(std::malloc(n));
        }
        if (!p_) throw OutOfMemoryError();
    }
    ~Scratch() { std::free(p_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    uint8_t* data() const { return p_; }

  private:
    uint8_t* p_ = nullptr;
};

// Batches of converted rows, made by a helper thread ahead of the writing thread. The
// writing thread never waits for the helper: a batch the helper has not finished is
// converted again into a slot of the writing thread's own, so a helper that gets no
// processor slows nothing down.
class RowPipeline {
  public:
    using Convert = std::function<void(uint8_t*, int)>;
    static constexpr int kSlots = 3;

    RowPipeline(int batches, size_t slotBytes, Convert convert)
        : batches_(batches),
          slotBytes_(slotBytes),
          scratch_(slotBytes * (kSlots + 1)),
          convert_(std::move(convert)) {
        try {
            helper_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread to be had: the writing thread converts every batch.
        }
    }
    ~RowPipeline() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        changed_.notify_all();
        if (helper_.joinable()) helper_.join();
    }
    RowPipeline(const RowPipeline&) = delete;
    RowPipeline& operator=(const RowPipeline&) = delete;

    // Batch b, converted. Batches are asked for in order, each once, and released after.
    const uint8_t* get(int b) {
        const int slot = b % kSlots;
        {
            std::lock_guard lock(m_);
            if (ready_[slot] == b) return slotBytes(slot);
            if (next_ == b) ++next_;  // the helper need not start on it
        }
        uint8_t* own = slotBytes(kSlots);
        convert_(own, b);
        return own;
    }
    void release(int b) {
        {
            std::lock_guard lock(m_);
            sent_ = b + 1;
        }
        changed_.notify_all();
    }

  private:
    uint8_t* slotBytes(int slot) const { return scratch_.data() + size_t(slot) * slotBytes_; }

    void run() {
        for (;;) {
            int b;
            {
                std::unique_lock lock(m_);
                changed_.wait(lock, [&] { return stop_ || next_ - sent_ < kSlots; });
                if (stop_ || next_ >= batches_) return;
                b = next_++;
            }
            convert_(slotBytes(b % kSlots), b);
            {
                std::lock_guard lock(m_);
                ready_[b % kSlots] = b;
            }
            changed_.notify_all();
        }
    }

    const int batches_;
    const size_t slotBytes_;
    Scratch scratch_;
    Convert convert_;
    std::mutex m_;
    std::condition_variable changed_;
    int next_ = 0;  // first batch nobody has taken
    int sent_ = 0;  // batches written
    std::array<int, kSlots> ready_ = {-1, -1, -1};
    bool stop_ = false;
    std::thread helper_;
};

// Pixels become red, green, blue in scratch memory of our own; the picture is never
// touched. For large pictures the conversion runs ahead on a helper thread, hidden behind
// the file system's copying of the bytes.
void writeRgbRows(OutputFile& out, const Bitmap& picture) {
    constexpr size_t kSpare = 16;  // for the wide stores of the byte swap
    constexpr int kThreadedBatches = 8;
    const int h = picture.height();
    const size_t rowBytes = size_t(picture.width()) * 3;
    const int batch = rowsPerBatch(rowBytes, h);
    const int batches = (h + batch - 1) / batch;
    const size_t slotBytes = size_t(batch) * rowBytes + kSpare;

    auto convert = [&](uint8_t* buf, int b) {
        int y0 = b * batch, n = std::min(batch, h - y0);
        for (int i = 0; i < n; ++i) convertRgbRow(picture, y0 + i, buf + i * rowBytes);
    };
    std::vector<const uint8_t*> rows(static_cast<size_t>(batch));
    auto send = [&](const uint8_t* buf, int b) {
        int n = std::min(batch, h - b * batch);
        for (int i = 0; i < n; ++i) rows[size_t(i)] = buf + i * rowBytes;
        writeBatch(out, rows.data(), n, rowBytes);
        reportRows(b * batch + n, h);
    };

    if (batches >= kThreadedBatches) {
        RowPipeline pipeline(batches, slotBytes, convert);
        for (int b = 0; b < batches; ++b) {
            send(pipeline.get(b), b);
            pipeline.release(b);
        }
        return;
    }
    Scratch buf(slotBytes);
    for (int b = 0; b < batches; ++b) {
        convert(buf.data(), b);
        send(buf.data(), b);
    }
}

}  // namespace

void writeTiff(OutputFile& out, const Bitmap& picture, const SaveOptions&) {
    if (picture.isEmpty() || picture.width() <= 0 || picture.height() <= 0) return;

    const uint32_t w = uint32_t(picture.width());
    const uint32_t h = uint32_t(picture.height());
    const int bits = picture.bitsPerPixel();
    const bool bilevel = bits == 1;
    const bool palette = bits == 4 || bits == 8;

    const uint64_t rowBytes = bilevel     ? (uint64_t(w) + 7) / 8
                              : bits == 4 ? (uint64_t(w) + 1) / 2
                              : bits == 8 ? uint64_t(w)
                                          : uint64_t(w) * 3;
    const uint64_t strip = rowBytes * h;
    const uint32_t colours = palette ? 1u << bits : 0;
    const uint64_t colourMapBytes = 6ull * colours;
    const uint64_t fileSize = bilevel   ? 208 + strip
                              : palette ? 220 + colourMapBytes + strip
                                        : 226 + strip;
    if (fileSize > kMaxOffset) throw Error("Image trop grande pour le format TIFF");

    uint8_t header[8] = {'I', 'I'};
    put16(header + 2, 42);
    put32(header + 4, 8);
    out.write(header, sizeof header);

    // Pictures beyond 65535 pixels need LONG dimensions; the others keep SHORT.
    const uint16_t dimType = (w > 0xFFFF || h > 0xFFFF) ? kLong : kShort;
    std::vector<Entry> entries;

    if (bilevel) {
        uint32_t stripAt = here(out);
        writeStoredRows(out, picture, size_t(rowBytes));
        uint32_t xRes = writeResolution(out);
        uint32_t yRes = writeResolution(out);
        uint32_t software = writeSoftware(out);
        // Say which value is white so that the picture reads back with its own colours.
        bool zeroIsWhite = lightness(tableColor(picture, 0)) > lightness(tableColor(picture, 1));
        entries = {
            {kNewSubfileType, kLong, 1, 0},
            {kImageWidth, dimType, 1, w},
            {kImageLength, dimType, 1, h},
            {kBitsPerSample, kShort, 1, 1},
            {kCompression, kShort, 1, 1},
            {kPhotometric, kShort, 1, zeroIsWhite ? 0u : 1u},
            {kStripOffsets, kLong, 1, stripAt},
            {kSamplesPerPixel, kShort, 1, 1},
            {kRowsPerStrip, kLong, 1, h},
            {kStripByteCounts, kLong, 1, uint32_t(strip)},
            {kXResolution, kRational, 1, xRes},
            {kYResolution, kRational, 1, yRes},
            {kResolutionUnit, kShort, 1, 2},
            {kSoftware, kAscii, uint32_t(kSoftwareLength), software},
        };
    } else if (palette) {
        std::array<uint16_t, 256> reds{}, greens{}, blues{};
        for (uint32_t i = 0; i < colours; ++i) {
            Rgb c = tableColor(picture, int(i));
            reds[i] = uint16_t(redOf(c) << 8);
            greens[i] = uint16_t(greenOf(c) << 8);
            blues[i] = uint16_t(blueOf(c) << 8);
        }
        std::array<uint8_t, 6 * 256> map;
        uint8_t* p = map.data();
        for (const auto* channel : {&reds, &greens, &blues}) {
            for (uint32_t i = 0; i < colours; ++i, p += 2) put16(p, (*channel)[i]);
        }
        uint32_t mapAt = here(out);
        out.write(map.data(), size_t(colourMapBytes));
        uint32_t xRes = writeResolution(out);
        uint32_t yRes = writeResolution(out);
        uint32_t software = writeSoftware(out);
        uint32_t stripAt = here(out);
        writeStoredRows(out, picture, size_t(rowBytes));
        entries = {
            {kNewSubfileType, kLong, 1, 0},
            {kImageWidth, dimType, 1, w},
            {kImageLength, dimType, 1, h},
            {kBitsPerSample, kShort, 1, uint32_t(bits)},
            {kCompression, kShort, 1, 1},
            {kPhotometric, kShort, 1, 3},
            {kStripOffsets, kLong, 1, stripAt},
            {kSamplesPerPixel, kShort, 1, 1},
            {kRowsPerStrip, kLong, 1, h},
            {kStripByteCounts, kLong, 1, uint32_t(strip)},
            {kXResolution, kRational, 1, xRes},
            {kYResolution, kRational, 1, yRes},
            {kResolutionUnit, kShort, 1, 2},
            {kSoftware, kAscii, uint32_t(kSoftwareLength), software},
            {kColorMap, kShort, 3 * colours, mapAt},
        };
    } else {
        uint32_t xRes = writeResolution(out);
        uint32_t yRes = writeResolution(out);
        uint8_t samples[6];
        put16(samples, 8);
        put16(samples + 2, 8);
        put16(samples + 4, 8);
        uint32_t samplesAt = here(out);
        out.write(samples, sizeof samples);
        uint32_t software = writeSoftware(out);
        uint32_t stripAt = here(out);
        writeRgbRows(out, picture);
        entries = {
            {kNewSubfileType, kLong, 1, 0},
            {kImageWidth, dimType, 1, w},
            {kImageLength, dimType, 1, h},
            {kBitsPerSample, kShort, 3, samplesAt},
            {kCompression, kShort, 1, 1},
            {kPhotometric, kShort, 1, 2},
            {kStripOffsets, kLong, 1, stripAt},
            {kSamplesPerPixel, kShort, 1, 3},
            {kRowsPerStrip, kLong, 1, h},
            {kStripByteCounts, kLong, 1, uint32_t(strip)},
            {kXResolution, kRational, 1, xRes},
            {kYResolution, kRational, 1, yRes},
            {kPlanarConfiguration, kShort, 1, 1},
            {kResolutionUnit, kShort, 1, 2},
            {kSoftware, kAscii, uint32_t(kSoftwareLength), software},
        };
    }
    writeDirectory(out, entries);
}

}  // namespace vornelle
