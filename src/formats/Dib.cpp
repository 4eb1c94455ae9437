// The device-independent bitmap: reading every header kind, bit fields, RLE4/RLE8 and
// both row orders; writing the information header and packed DIBs. The layout is
// described in Dib.h.
#include "formats/Dib.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sys/uio.h>

#include "formats/FileIO.h"
#include "graphics/Limits.h"
#include "graphics/LittleEndian.h"
#include "graphics/Progress.h"

namespace vornelle::dib {

namespace {

using le::get16;
using le::get32;
using le::put16;
using le::put32;

// Every malformed header or pixel stream ends here, as InvalidDib.
[[noreturn]] void invalid() {
    throw InvalidDib();
}

// Any other size is refused before the header is read in full.
bool validHeaderSize(uint32_t hs) {
    return hs == 12 || hs == 16 || hs == 40 || hs == 52 || hs == 56 || hs == 64 || hs == 108 ||
           hs == 124;
}

// The count of zero bits below the mask's lowest set bit, for example 5 for 0x7E0; 0 for an empty
// mask.
int maskShift(uint32_t m) {
    if (!m) return 0;
    int s = 0;
    while (!(m & 1)) {
        m >>= 1;
        ++s;
    }
    return s;
}
// The width of the lowest run of ones, for example 6 for 0x7E0. Bits above a gap in the mask are
// not counted.
int maskBits(uint32_t m) {
    m >>= maskShift(m);
    int n = 0;
    while (m & 1) {
        m >>= 1;
        ++n;
    }
    return n;
}
// A channel value scaled from its mask's width to 8 bits.
inline int channel(uint32_t v, uint32_t mask, int shift, int bits) {
    // Values of 8 bits or more keep their top 8 bits. Narrower ones are rescaled with rounding: 5
    // bits, value 31 gives (31*255+15)/31 = 255; value 16 gives 132.
    if (!mask || bits == 0) return 0;
    uint32_t c = (v & mask) >> shift;
    if (bits >= 8) return int(c >> (bits - 8));
    uint32_t maxv = (1u << bits) - 1;
    return int((c * 255 + maxv / 2) / maxv);
}

// Picks the pixel format the picture is stored in. masksKept says that the file's layout and masks
// are kept as they are, so the writer can give them back.
void chooseFormat(Info& h) {
    h.masksKept = false;
    switch (h.bits) {
        case 1:
            h.format = PixelFormat::Bit1;
            return;
        case 2:
        // 2-bit pixels are held in a 4-bit picture; readPixels repacks them.
        case 4:
            h.format = PixelFormat::Bit4;
            return;
        case 8:
            h.format = PixelFormat::Bit8;
            return;
        case 24:
            h.format = PixelFormat::Bit24;
            return;
        case 16:
            h.format = PixelFormat::Bit24;  // other masks: decoded to plain colour
            // Uncompressed 16-bit pixels are 5-5-5.
            if (h.compression == kRgb) {
                h.format = PixelFormat::Bit15;
            } else if (h.masks[0] == 0x7C00 && h.masks[1] == 0x3E0 && h.masks[2] == 0x1F) {
                h.masksKept = true;
                h.format = PixelFormat::Bit15;
            } else if (h.masks[0] == 0xF800 && h.masks[1] == 0x7E0 && h.masks[2] == 0x1F) {
                h.masksKept = true;
                h.format = PixelFormat::Bit16;
            }
            return;
        default:
            // 32 bits, since readInfo has refused every other depth before this runs.
            h.masksKept = h.compression == kBitFields || h.compression == kAlphaBitFields;
            h.format = PixelFormat::Bit32;
            return;
    }
}

// Refuses pictures whose indices point past a short colour table.
void checkIndices(const Bitmap& b) {
    const size_t n = b.palette().size();
    const int bits = b.bitsPerPixel();
    // A full table (2^bits entries or more) leaves no index to refuse. For example, 4 bits with 10
    // colours refuses any pixel of 10 or above.
    if (n >= (size_t(1) << bits)) return;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            if (b.rawPixel(x, y) >= n) invalid();
}

// The stream is two-byte commands. A count above 0 is a run of one value; for RLE4 the run
// alternates the byte's high and low nibbles. 0,0 ends a line, 0,1 ends the picture, 0,2 moves by
// the two bytes that follow. 0,n copies n literal pixels, padded to an even byte count. Running
// off the data without a 0,1 is refused.
void decodeRle(const uint8_t* data, size_t size, const Info& h, Bitmap& out) {
    // Pixels the stream skips keep index 0.
    std::memset(out.mutableBits(), 0, out.byteCount());
    const bool four = h.bits == 4;
    size_t p = 0;
    int x = 0, y = h.height - 1;  // bottom-up stream
    auto put = [&](uint32_t idx) {
        if (x >= h.width) invalid();  // a run past the end of the row
        if (y >= 0) out.setRawPixel(x, y, idx);
        ++x;
    };
    for (;;) {
        if (p + 2 > size) invalid();
        uint8_t a = data[p], b = data[p + 1];
        p += 2;
        if (a > 0) {
            // After the top row only line ends and the final end mark are accepted.
            if (y < 0) invalid();
            // For example, in RLE4 a=3, b=0x12 draws 1, 2, 1.
            for (int i = 0; i < a; ++i) put(four ? ((i & 1) ? (b & 0x0F) : (b >> 4)) : b);
        } else if (b == 0) {
            x = 0;
            --y;
        } else if (b == 1) {
            break;
        } else if (b == 2) {
            if (p + 2 > size) invalid();
            // x may reach exactly the width; a later pixel on that row is then refused by put.
            x += data[p];
            y -= data[p + 1];
            p += 2;
            if (x > h.width) invalid();
        } else {
            size_t bytes = four ? (size_t(b) + 1) / 2 : b;
            if (p + bytes > size || y < 0) invalid();
            for (int i = 0; i < b; ++i) {
                uint8_t v = data[p + (four ? size_t(i) / 2 : size_t(i))];
                put(four ? ((i & 1) ? (v & 0x0F) : (v >> 4)) : v);
            }
            // The literal bytes are skipped with padding to an even count: RLE8 with 3 pixels
            // reads 3 bytes and moves 4; RLE4 with 5 pixels reads 3 bytes and moves 4.
            p += (bytes + 1) & ~size_t(1);
        }
        // y may reach -1 through a line end after the top row, but no lower.
        if (y < -1) invalid();
    }
}

// Bottom-up rows from a file, one vectored read per batch of rows, each file row landing
// in its place.
void readRowsReversed(const InputFile& file, uint64_t at, uint8_t* base, size_t stride,
                      int height) {
    std::vector<iovec> iov;
    // Rows are read 1024 at a time, and progress is reported after each batch.
    const int batch = 1024;
    for (int first = 0; first < height; first += batch) {
        int n = std::min(batch, height - first);
        iov.resize(size_t(n));
        size_t want = 0;
        for (int i = 0; i < n; ++i) {
            int fileRow = first + i;
            iov[size_t(i)].iov_base = base + size_t(height - 1 - fileRow) * stride;
            iov[size_t(i)].iov_len = stride;
            want += stride;
        }
        // The file offset of the batch's first row.
        off_t off = off_t(at + uint64_t(first) * stride);
        size_t got = 0;
        // preadv may return fewer bytes than asked. The loop goes on from `got`, and a zero or
        // negative return (end of file or error) makes the file invalid.
        while (got < want) {
            // Rebuild the vector past what already arrived.
            std::vector<iovec> rest;
            size_t skip = got;
            for (auto v : iov) {
                if (skip >= v.iov_len) {
                    skip -= v.iov_len;
                    continue;
                }
                v.iov_base = static_cast<uint8_t*>(v.iov_base) + skip;
                v.iov_len -= skip;
                skip = 0;
                rest.push_back(v);
            }
            ssize_t r = ::preadv(file.fd(), rest.data(), int(rest.size()), off + off_t(got));
            if (r <= 0) invalid();
            got += size_t(r);
        }
        reportRows(first + n, height);
    }
}

}  // namespace

bool Source::read(uint64_t off, void* buf, size_t n) const {
    // Written as `n > size - off` so that off + n cannot overflow.
    if (off > size || n > size - off) return false;
    if (n == 0) return true;  // an empty table: buf may be null, which memcpy must not get
    if (mem) {
        std::memcpy(buf, mem + off, n);
        return true;
    }
    // A file read counts only when it returns every byte asked for.
    return file->readAt(int64_t(off), buf, n) == n;
}

// `at` is where the information header starts. A pixelOffset of 0 means the pixels follow the
// colour table. The 4-byte size is read first so that the whole header can then be read in one go.
Info readInfo(const Source& src, uint64_t at, uint64_t pixelOffset) {
    uint8_t sz[4];
    if (!src.read(at, sz, 4)) invalid();
    Info h;
    h.headerSize = get32(sz);
    const uint32_t hs = h.headerSize;
    if (!validHeaderSize(hs)) invalid();
    std::vector<uint8_t> ih(hs);
    if (!src.read(at, ih.data(), hs)) invalid();
    int64_t w, hgt;
    int planes;
    // The 12-byte header has unsigned 16-bit sizes and no compression field, so compression keeps
    // Info's default.
    if (hs == 12) {
        w = get16(ih.data() + 4);
        hgt = get16(ih.data() + 6);
        planes = get16(ih.data() + 8);
        h.bits = get16(ih.data() + 10);
    } else {
        w = int32_t(get32(ih.data() + 4));
        hgt = int32_t(get32(ih.data() + 8));
        planes = get16(ih.data() + 12);
        h.bits = get16(ih.data() + 14);
        // The 16-byte header ends before the compression field.
        if (hs >= 20) h.compression = get32(ih.data() + 16);
        if (hs >= 36) h.colorsUsed = get32(ih.data() + 32);
    }
    if (planes != 1) invalid();
    if (hs == 64 && h.compression == 3) invalid();  // OS/2 Huffman, not bit fields
    if (hs == 64 && h.compression == 4) invalid();  // OS/2 RLE24
    if (hgt < 0) {
        h.topDown = true;
        hgt = -hgt;
    }
    // Negating a height of -2147483648 gives 2147483648, which the INT_MAX test refuses.
    if (w <= 0 || hgt <= 0 || w > INT_MAX || hgt > INT_MAX) invalid();
    h.width = int(w);
    h.height = int(hgt);

    uint64_t tableAt = at + uint64_t(hs);
    const bool fields = h.compression == kBitFields || h.compression == kAlphaBitFields;
    if (fields) {
        if (h.bits != 16 && h.bits != 32) invalid();
        // Headers of 52 bytes or more hold the masks at offset 40, with alpha from 56 on. Shorter
        // ones have the masks after the header, which moves the table start past them.
        if (hs >= 52) {
            for (int i = 0; i < (hs >= 56 ? 4 : 3); ++i) h.masks[i] = get32(ih.data() + 40 + 4 * i);
        } else {
            int n = h.compression == kAlphaBitFields ? 4 : 3;
            uint8_t m[16];
            if (!src.read(tableAt, m, size_t(4 * n))) invalid();
            for (int i = 0; i < n; ++i) h.masks[i] = get32(m + 4 * i);
            tableAt += uint64_t(4 * n);
        }
        if (!h.masks[0] && !h.masks[1] && !h.masks[2]) invalid();
    } else if (h.compression == kRgb) {
        if (h.bits != 1 && h.bits != 2 && h.bits != 4 && h.bits != 8 && h.bits != 16 &&
            h.bits != 24 && h.bits != 32)
            invalid();
    } else if (h.compression == kRle8) {
        // Run-length streams are only accepted bottom-up.
        if (h.bits != 8 || h.topDown) invalid();
    } else if (h.compression == kRle4) {
        if (h.bits != 4 || h.topDown) invalid();
    } else {
        invalid();  // JPEG, PNG, RLE24, Huffman: not read here
    }

    // The 12-byte header's table entries are 3 bytes (blue, green, red), the others 4.
    const int entry = hs == 12 ? 3 : 4;
    // The colour table: 2^bits entries at most (all of them when the header says 0) for 8
    // bits and fewer; a deeper picture may carry a table of colours it prefers, as many as
    // the header says (256 at most are kept), and its pixels follow it.
    uint32_t n = 0;
    if (h.bits <= 8) {
        const uint32_t maxEntries = 1u << h.bits;
        n = h.colorsUsed;
        // For example, an 8-bit header with colorsUsed 0 or 300 gets 256 entries, and one with 16
        // gets 16.
        if (n == 0 || n > maxEntries) n = maxEntries;
    } else {
        n = std::min<uint32_t>(h.colorsUsed, 256);
    }
    // A table cut short by the pixel offset keeps the entries that fit.
    if (pixelOffset > tableAt) {
        // For example, tableAt 54, pixelOffset 118, entry 4 leaves room for 16 entries.
        uint64_t room = (pixelOffset - tableAt) / entry;
        if (room < n) n = uint32_t(room);
    }
    // A picture of 8 bits or fewer must have at least one colour.
    if (n == 0 && h.bits <= 8) invalid();
    std::vector<uint8_t> t(size_t(n) * entry);
    if (!src.read(tableAt, t.data(), t.size())) invalid();
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = t.data() + size_t(i) * entry;
        h.palette.push_back(makeRgb(e[2], e[1], e[0]));
    }
    const uint64_t tableEnd = tableAt + uint64_t(n) * entry;
    if (pixelOffset) {
        // The pixels may not start inside the header or past the end of the data.
        if (pixelOffset < tableAt || pixelOffset > src.size) invalid();
        h.pixelsAt = pixelOffset;
    } else {
        h.pixelsAt = tableEnd;
    }
    chooseFormat(h);
    return h;
}

Bitmap readPixels(const Source& src, const Info& h, uint64_t avail, bool strictIndices) {
    const PixelFormat fmt = h.format;
    const size_t fileStride = rowStride(h.width, h.bits);
    limits::pictureBytes(h.width, h.height, h.bits);
    // What the file cannot hold is refused before the picture is allocated: rows cut
    // short, or an RLE stream too short to draw the picture (limits::rleCanHold).
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    // The size checks run before the picture is allocated, so a short file cannot make a large
    // picture.
    if (rle ? !limits::rleCanHold(uint64_t(h.width) * uint64_t(h.height), avail)
            : fileStride * uint64_t(h.height) > avail)
        invalid();

    std::vector<Rgb> pal = h.palette;
    // The 4-bit picture's table is padded with black to 4 entries, so every 2-bit index has a
    // colour.
    if (h.bits == 2) pal.resize(std::max<size_t>(pal.size(), 4), kBlack);
    Bitmap out;
    out.create(h.width, h.height, fmt, pal);
    // Also a deeper picture's own table, which is written back with it.
    if (h.bits <= 8 || !pal.empty()) out.setPalette(pal);

    if (rle) {
        // Run-length data is decoded only from memory; ReadBmp reads such files whole for this.
        if (!src.mem || h.pixelsAt > src.size || avail > src.size - h.pixelsAt) invalid();
        decodeRle(src.mem + h.pixelsAt, size_t(avail), h, out);
        if (strictIndices) checkIndices(out);
        return out;
    }
    // Direct when file rows and picture rows have the same bits per pixel and the same stride, so
    // rows can be copied unchanged.
    const bool direct = fileStride == out.stride() && h.bits == bitsOf(fmt);
    if (direct) {
        uint8_t* base = out.mutableBits();
        if (h.topDown) {
            // Top-down rows are already in picture order, so one read fills the picture.
            if (!src.read(h.pixelsAt, base, fileStride * size_t(h.height))) invalid();
        } else if (src.mem) {
            if (h.pixelsAt > src.size || fileStride * uint64_t(h.height) > src.size - h.pixelsAt)
                invalid();
            for (int y = 0; y < h.height; ++y)
                std::memcpy(base + size_t(y) * fileStride,
                            src.mem + h.pixelsAt + size_t(h.height - 1 - y) * fileStride,
                            fileStride);
        } else {
            readRowsReversed(*src.file, h.pixelsAt, base, fileStride, h.height);
        }
        // The standard 8-8-8 masks already give blue, green, red bytes in order, so only other
        // masks are rearranged.
        if (fmt == PixelFormat::Bit32 && h.masksKept &&
            !(h.masks[0] == 0xFF0000 && h.masks[1] == 0xFF00 && h.masks[2] == 0xFF)) {
            // Unusual 32-bit masks: normalise to blue, green, red, alpha.
            int sh[4], nb[4];
            for (int i = 0; i < 4; ++i) {
                sh[i] = maskShift(h.masks[i]);
                nb[i] = maskBits(h.masks[i]);
            }
            for (int y = 0; y < h.height; ++y) {
                uint8_t* row = out.mutableScanLine(y);
                for (int x = 0; x < h.width; ++x) {
                    // The whole pixel is read before any of its bytes are overwritten in place.
                    uint32_t v = get32(row + 4 * x);
                    row[4 * x] = uint8_t(channel(v, h.masks[2], sh[2], nb[2]));
                    row[4 * x + 1] = uint8_t(channel(v, h.masks[1], sh[1], nb[1]));
                    row[4 * x + 2] = uint8_t(channel(v, h.masks[0], sh[0], nb[0]));
                    // Without an alpha mask the fourth byte is 0.
                    row[4 * x + 3] = uint8_t(h.masks[3] ? channel(v, h.masks[3], sh[3], nb[3]) : 0);
                }
            }
        }
    } else {
        // Rows that change layout on the way in: 2-bit indices, unusual 16-bit masks.
        std::vector<uint8_t> row(fileStride);
        int sh[3], nb[3];
        for (int i = 0; i < 3; ++i) {
            sh[i] = maskShift(h.masks[i]);
            nb[i] = maskBits(h.masks[i]);
        }
        for (int y = 0; y < h.height; ++y) {
            // Picture row y is file row y when top-down, height-1-y otherwise.
            int fileRow = h.topDown ? y : h.height - 1 - y;
            if (!src.read(h.pixelsAt + uint64_t(fileRow) * fileStride, row.data(), fileStride))
                invalid();
            uint8_t* d = out.mutableScanLine(y);
            for (int x = 0; x < h.width; ++x) {
                if (h.bits == 2) {
                    // Four 2-bit pixels per file byte, highest bits first, are packed two per
                    // 4-bit byte, high nibble first. Even x writes the whole byte, odd x fills its
                    // low nibble. For example, x = 5 reads byte 1 shifted right by 4.
                    uint32_t v = (row[size_t(x) / 4] >> (6 - 2 * (x & 3))) & 3;
                    d[x / 2] = (x & 1) ? uint8_t((d[x / 2] & 0xF0) | v) : uint8_t(v << 4);
                } else {
                    // Unusual 16-bit masks are decoded to 24-bit blue, green, red.
                    uint32_t v = get16(row.data() + 2 * x);
                    d[3 * x] = uint8_t(channel(v, h.masks[2], sh[2], nb[2]));
                    d[3 * x + 1] = uint8_t(channel(v, h.masks[1], sh[1], nb[1]));
                    d[3 * x + 2] = uint8_t(channel(v, h.masks[0], sh[0], nb[0]));
                }
            }
        }
    }
    if (h.bits <= 8 && strictIndices) checkIndices(out);
    return out;
}

// A packed DIB has no file header: the information header is at 0 and the pixels follow the colour
// table.
Bitmap readPacked(const uint8_t* data, size_t size) {
    Source src;
    src.mem = data;
    src.size = size;
    const Info info = readInfo(src, 0);
    // Keeps the subtraction below from wrapping.
    if (info.pixelsAt > size) invalid();
    return readPixels(src, info, size - info.pixelsAt, true);
}

// --- writing ----------------------------------------------------------------------------

std::vector<uint8_t> header(const Bitmap& pic, const HeaderForm& form) {
    const int bits = pic.bitsPerPixel();
    const size_t entry = form.core ? 3 : 4;
    const size_t infoSize = form.core ? 12 : 40;
    const size_t masksSize = form.masks ? 12 : 0;
    // The core form has 16-bit size fields and 3-byte table entries, the other form 32-bit fields
    // and 4-byte entries.
    std::vector<uint8_t> head(infoSize + masksSize + entry * form.table.size(), 0);
    uint8_t* ih = head.data();
    put32(ih, uint32_t(infoSize));
    if (form.core) {
        put16(ih + 4, uint32_t(pic.width()));
        put16(ih + 6, uint32_t(form.height));
        put16(ih + 8, 1);
        put16(ih + 10, uint32_t(bits));
    } else {
        put32(ih + 4, uint32_t(pic.width()));
        put32(ih + 8, uint32_t(form.height));
        put16(ih + 12, 1);
        put16(ih + 14, uint32_t(bits));
        put32(ih + 16, form.masks ? kBitFields : kRgb);
        put32(ih + 20, form.imageSize);
        put32(ih + 32, form.colorsUsed);
        // The masks follow the 40-byte header and match the format: 5-5-5 for Bit15, 5-6-5 for
        // other 16-bit pictures, 8-8-8 otherwise.
        if (form.masks) {
            uint32_t m[3];
            if (pic.pixelFormat() == PixelFormat::Bit15) {
                m[0] = 0x7C00, m[1] = 0x3E0, m[2] = 0x1F;
            } else if (bits == 16) {
                m[0] = 0xF800, m[1] = 0x7E0, m[2] = 0x1F;
            } else {
                m[0] = 0xFF0000, m[1] = 0xFF00, m[2] = 0xFF;
            }
            for (int i = 0; i < 3; ++i) put32(ih + 40 + 4 * i, m[i]);
        }
    }
    uint8_t* t = head.data() + infoSize + masksSize;
    for (size_t i = 0; i < form.table.size(); ++i) {
        // Entries are stored blue, green, red; a 4-byte entry's last byte stays 0.
        t[i * entry] = uint8_t(blueOf(form.table[i]));
        t[i * entry + 1] = uint8_t(greenOf(form.table[i]));
        t[i * entry + 2] = uint8_t(redOf(form.table[i]));
    }
    return head;
}

// An empty picture gives an empty vector.
std::vector<uint8_t> write(const Bitmap& pic, bool topDown) {
    if (pic.isEmpty()) return {};
    const int bits = pic.bitsPerPixel();
    HeaderForm form;
    // A negative height marks the rows as top-down.
    form.height = topDown ? -pic.height() : pic.height();
    form.imageSize = uint32_t(pic.byteCount());
    if (bits <= 8) {
        form.table = pic.palette();
        // The table is padded with black to the full 2^bits entries.
        form.table.resize(size_t(1) << bits, kBlack);
    }
    std::vector<uint8_t> out = header(pic, form);
    const size_t head = out.size();
    out.resize(head + pic.byteCount());
    const size_t stride = pic.stride();
    for (int y = 0; y < pic.height(); ++y) {
        // Top-down output keeps the picture's row order; bottom-up output reverses it.
        const int row = topDown ? y : pic.height() - 1 - y;
        std::memcpy(out.data() + head + size_t(row) * stride, pic.scanLine(y), stride);
    }
    return out;
}

}  // namespace vornelle::dib
