// BMP files.
//
// Layout (all numbers little-endian):
//   file header, 14 bytes: "BM", file size (u32), two reserved u16, offset of the pixels (u32)
//   information header, its size first (u32):
//     12  (OS/2 core): width u16, height u16, planes u16, bits u16; colour entries of 3 bytes
//     40+ : width i32, height i32 (negative: rows top-down), planes u16, bits u16,
//           compression u32 (0 RGB, 1 RLE8, 2 RLE4, 3 BITFIELDS, 6 ALPHABITFIELDS),
//           image size, x and y pixels per metre, colours used, colours important;
//           52/56/108/124-byte headers carry the red, green, blue (and alpha) masks at 40;
//           a 40-byte header with BITFIELDS is followed by the three masks (four for 6).
//   colour table: colours-used entries (or 2^bits for 8 bits and fewer), 4 bytes each
//     (blue, green, red, 0); 3 bytes each after a 12-byte header.
//   pixels at the offset: rows padded to 4 bytes, bottom row first unless the height is
//     negative; RLE8/RLE4 streams of (count, index) runs and escapes 0 0 (end of line),
//     0 1 (end of picture), 0 2 dx dy (delta), 0 n (n literal indices, padded to 16 bits).
#include "formats/Bmp.h"

#include <algorithm>
#include <cstring>
#include <sys/uio.h>
#include <climits>

#include "formats/FileIO.h"
#include "graphics/Errors.h"
#include "graphics/LittleEndian.h"

namespace vornelle {

namespace {

using le::put16;
using le::put32;
constexpr auto le16 = le::get16;
constexpr auto le32 = le::get32;

const char* const kInvalidBitmap = "Image bitmap incorrecte";

[[noreturn]] void invalid() {
    throw Error(kInvalidBitmap);
}

// Where the bytes come from: a whole file in memory, or positioned reads on a file.
struct Source {
    const uint8_t* mem = nullptr;
    const InputFile* file = nullptr;
    uint64_t size = 0;

    bool read(uint64_t off, void* buf, size_t n) const {
        if (off > size || n > size - off) return false;
        if (mem) {
            std::memcpy(buf, mem + off, n);
            return true;
        }
        return file->readAt(int64_t(off), buf, n) == n;
    }
};

struct Header {
    uint32_t pixelOffset = 0;
    uint32_t headerSize = 0;
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bits = 0;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    std::vector<Rgb> palette;
};

int maskShift(uint32_t m) {
    if (!m) return 0;
    int s = 0;
    while (!(m & 1)) {
        m >>= 1;
        ++s;
    }
    return s;
}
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
    if (!mask || bits == 0) return 0;
    uint32_t c = (v & mask) >> shift;
    if (bits >= 8) return int(c >> (bits - 8));
    uint32_t maxv = (1u << bits) - 1;
    return int((c * 255 + maxv / 2) / maxv);
}

Header parseHeader(const Source& src) {
    uint8_t fh[14];
    if (!src.read(0, fh, 14) || fh[0] != 'B' || fh[1] != 'M') invalid();
    Header h;
    h.pixelOffset = le32(fh + 10);
    uint8_t sz[4];
    if (!src.read(14, sz, 4)) invalid();
    h.headerSize = le32(sz);
    const uint32_t hs = h.headerSize;
    if (hs != 12 && hs != 16 && hs != 40 && hs != 52 && hs != 56 && hs != 64 && hs != 108 &&
        hs != 124)
        invalid();
    std::vector<uint8_t> ih(hs);
    if (!src.read(14, ih.data(), hs)) invalid();
    int64_t w, hgt;
    int planes;
    if (hs == 12) {
        w = le16(ih.data() + 4);
        hgt = le16(ih.data() + 6);
        planes = le16(ih.data() + 8);
        h.bits = le16(ih.data() + 10);
    } else {
        w = int32_t(le32(ih.data() + 4));
        hgt = int32_t(le32(ih.data() + 8));
        planes = le16(ih.data() + 12);
        h.bits = le16(ih.data() + 14);
        if (hs >= 20) h.compression = le32(ih.data() + 16);
        if (hs >= 36) h.colorsUsed = le32(ih.data() + 32);
    }
    if (planes != 1) invalid();
    if (hs == 64 && h.compression == 3) invalid();  // OS/2 Huffman, not bit fields
    if (hs == 64 && h.compression == 4) invalid();  // OS/2 RLE24
    if (hgt < 0) {
        h.topDown = true;
        hgt = -hgt;
    }
    if (w <= 0 || hgt <= 0 || w > INT_MAX || hgt > INT_MAX) invalid();
    h.width = int(w);
    h.height = int(hgt);

    uint64_t tableAt = 14 + uint64_t(hs);
    const bool fields = h.compression == 3 || h.compression == 6;
    if (fields) {
        if (h.bits != 16 && h.bits != 32) invalid();
        if (hs >= 52) {
            for (int i = 0; i < (hs >= 56 ? 4 : 3); ++i) h.masks[i] = le32(ih.data() + 40 + 4 * i);
        } else {
            int n = h.compression == 6 ? 4 : 3;
            uint8_t m[16];
            if (!src.read(tableAt, m, size_t(4 * n))) invalid();
            for (int i = 0; i < n; ++i) h.masks[i] = le32(m + 4 * i);
            tableAt += uint64_t(4 * n);
        }
        if (!h.masks[0] && !h.masks[1] && !h.masks[2]) invalid();
    } else if (h.compression == 0) {
        if (h.bits != 1 && h.bits != 2 && h.bits != 4 && h.bits != 8 && h.bits != 16 &&
            h.bits != 24 && h.bits != 32)
            invalid();
    } else if (h.compression == 1) {
        if (h.bits != 8 || h.topDown) invalid();
    } else if (h.compression == 2) {
        if (h.bits != 4 || h.topDown) invalid();
    } else {
        invalid();  // JPEG, PNG, RLE24, Huffman: not read here
    }

    if (h.bits <= 8) {
        const uint32_t maxEntries = 1u << h.bits;
        uint32_t n = h.colorsUsed;
        if (n == 0 || n > maxEntries) n = maxEntries;
        const int entry = hs == 12 ? 3 : 4;
        // A table cut short by the pixel offset keeps the entries that fit.
        if (h.pixelOffset > tableAt) {
            uint64_t room = (uint64_t(h.pixelOffset) - tableAt) / entry;
            if (room < n) n = uint32_t(room);
        }
        if (n == 0) invalid();
        std::vector<uint8_t> t(size_t(n) * entry);
        if (!src.read(tableAt, t.data(), t.size())) invalid();
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* e = t.data() + size_t(i) * entry;
            h.palette.push_back(makeRgb(e[2], e[1], e[0]));
        }
    }
    if (h.pixelOffset < tableAt || h.pixelOffset >= src.size) invalid();
    return h;
}

PixelFormat formatFor(const Header& h, bool& masksKept) {
    masksKept = false;
    switch (h.bits) {
        case 1:
            return PixelFormat::Bit1;
        case 2:
        case 4:
            return PixelFormat::Bit4;
        case 8:
            return PixelFormat::Bit8;
        case 24:
            return PixelFormat::Bit24;
        case 16:
            if (h.compression == 0) return PixelFormat::Bit15;
            if (h.masks[0] == 0x7C00 && h.masks[1] == 0x3E0 && h.masks[2] == 0x1F) {
                masksKept = true;
                return PixelFormat::Bit15;
            }
            if (h.masks[0] == 0xF800 && h.masks[1] == 0x7E0 && h.masks[2] == 0x1F) {
                masksKept = true;
                return PixelFormat::Bit16;
            }
            return PixelFormat::Bit24;  // other masks: decoded to plain colour
        default:
            masksKept = h.compression == 3 || h.compression == 6;
            return PixelFormat::Bit32;
    }
}

// Refuses pictures whose indices point past a short colour table.
void checkIndices(const Bitmap& b) {
    const size_t n = b.palette().size();
    const int bits = b.bitsPerPixel();
    if (n >= (size_t(1) << bits)) return;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            if (b.rawPixel(x, y) >= n) invalid();
}

void decodeRle(const uint8_t* data, size_t size, const Header& h, Bitmap& out) {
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
            if (y < 0) invalid();
            for (int i = 0; i < a; ++i) put(four ? ((i & 1) ? (b & 0x0F) : (b >> 4)) : b);
        } else if (b == 0) {
            x = 0;
            --y;
        } else if (b == 1) {
            break;
        } else if (b == 2) {
            if (p + 2 > size) invalid();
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
            p += (bytes + 1) & ~size_t(1);
        }
        if (y < -1) invalid();
    }
}

Bitmap readBmp(const Source& src, std::shared_ptr<const std::vector<uint8_t>> whole) {
    Header h = parseHeader(src);
    bool masksKept = false;
    const PixelFormat fmt = formatFor(h, masksKept);
    const size_t fileStride = rowStride(h.width, h.bits);
    Bitmap::checkedByteCount(h.width, h.height, h.bits);

    std::vector<Rgb> pal = h.palette;
    if (h.bits == 2) pal.resize(std::max<size_t>(pal.size(), 4), kBlack);
    Bitmap out;
    out.create(h.width, h.height, fmt, pal);
    if (h.bits <= 8) out.setPalette(pal);

    const uint64_t avail = src.size - h.pixelOffset;
    if (h.compression == 1 || h.compression == 2) {
        if (!whole) invalid();
        decodeRle(whole->data() + h.pixelOffset, size_t(avail), h, out);
        checkIndices(out);
        out.setPristineFile(std::move(whole));
    } else {
        if (fileStride * uint64_t(h.height) > avail) invalid();  // truncated pixels
        const bool direct = fileStride == out.stride() && h.bits == bitsOf(fmt);
        if (direct) {
            uint8_t* base = out.mutableBits();
            if (h.topDown) {
                if (!src.read(h.pixelOffset, base, fileStride * size_t(h.height))) invalid();
            } else if (src.mem) {
                for (int y = 0; y < h.height; ++y)
                    std::memcpy(base + size_t(y) * fileStride,
                                src.mem + h.pixelOffset + size_t(h.height - 1 - y) * fileStride,
                                fileStride);
            } else {
                // One vectored read per batch of rows, each file row landing in its place.
                std::vector<iovec> iov;
                const int batch = 1024;
                for (int first = 0; first < h.height; first += batch) {
                    int n = std::min(batch, h.height - first);
                    iov.resize(size_t(n));
                    size_t want = 0;
                    for (int i = 0; i < n; ++i) {
                        int fileRow = first + i;
                        iov[size_t(i)].iov_base =
                            base + size_t(h.height - 1 - fileRow) * fileStride;
                        iov[size_t(i)].iov_len = fileStride;
                        want += fileStride;
                    }
                    off_t off = off_t(h.pixelOffset + uint64_t(first) * fileStride);
                    size_t got = 0;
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
                        ssize_t r = ::preadv(src.file->fd(), rest.data(), int(rest.size()),
                                             off + off_t(got));
                        if (r <= 0) invalid();
                        got += size_t(r);
                    }
                }
            }
            if (fmt == PixelFormat::Bit32 && masksKept &&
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
                        uint32_t v = le32(row + 4 * x);
                        row[4 * x] = uint8_t(channel(v, h.masks[2], sh[2], nb[2]));
                        row[4 * x + 1] = uint8_t(channel(v, h.masks[1], sh[1], nb[1]));
                        row[4 * x + 2] = uint8_t(channel(v, h.masks[0], sh[0], nb[0]));
                        row[4 * x + 3] =
                            uint8_t(h.masks[3] ? channel(v, h.masks[3], sh[3], nb[3]) : 0);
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
                int fileRow = h.topDown ? y : h.height - 1 - y;
                if (!src.read(h.pixelOffset + uint64_t(fileRow) * fileStride, row.data(),
                              fileStride))
                    invalid();
                uint8_t* d = out.mutableScanLine(y);
                for (int x = 0; x < h.width; ++x) {
                    if (h.bits == 2) {
                        uint32_t v = (row[size_t(x) / 4] >> (6 - 2 * (x & 3))) & 3;
                        d[x / 2] = (x & 1) ? uint8_t((d[x / 2] & 0xF0) | v) : uint8_t(v << 4);
                    } else {
                        uint32_t v = le16(row.data() + 2 * x);
                        d[3 * x] = uint8_t(channel(v, h.masks[2], sh[2], nb[2]));
                        d[3 * x + 1] = uint8_t(channel(v, h.masks[1], sh[1], nb[1]));
                        d[3 * x + 2] = uint8_t(channel(v, h.masks[0], sh[0], nb[0]));
                    }
                }
            }
        }
        if (h.bits <= 8) checkIndices(out);
    }
    out.setChannelMasks(masksKept && fmt != PixelFormat::Bit24);
    out.setBmpHeaderSize(h.headerSize == 12 ? 12 : 0);
    return out;
}

}  // namespace

Bitmap ReadBmpBytes(const uint8_t* data, size_t size) {
    auto whole = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    Source src;
    src.mem = whole->data();
    src.size = whole->size();
    return readBmp(src, whole);
}

Bitmap ReadBmp(const std::string& path) {
    InputFile file(path);
    uint8_t head[34] = {0};
    file.readAt(0, head, sizeof head);
    const bool rle = file.size() >= 34 && le32(head + 14) >= 40 &&
                     (le32(head + 30) == 1 || le32(head + 30) == 2);
    if (rle || file.size() < (int64_t(1) << 20)) {
        auto whole = std::make_shared<const std::vector<uint8_t>>(file.readAll());
        Source src;
        src.mem = whole->data();
        src.size = whole->size();
        return readBmp(src, whole);
    }
    Source src;
    src.file = &file;
    src.size = uint64_t(file.size());
    return readBmp(src, nullptr);
}

// --- writing --------------------------------------------------------------------------------

void WriteBmp(OutputFile& out, const Bitmap& pic) {
    if (pic.isEmpty()) throw Error(kInvalidBitmap);
    if (const auto& bytes = pic.pristineFile()) {
        out.write(bytes->data(), bytes->size());
        return;
    }
    const int bits = pic.bitsPerPixel();
    const int w = pic.width(), h = pic.height();
    const bool core = pic.bmpHeaderSize() == 12 && w <= 0xFFFF && h <= 0xFFFF;
    const bool masks = !core && pic.hasChannelMasks() && (bits == 16 || bits == 32);
    std::vector<Rgb> table = pic.palette();
    if (bits > 8 && table.size() > 255) table.resize(255);
    const size_t entry = core ? 3 : 4;
    const size_t infoSize = core ? 12 : 40;
    const size_t headerBytes = 14 + infoSize + (masks ? 12 : 0) + entry * table.size();
    const size_t stride = pic.stride();
    const uint64_t fileSize = headerBytes + uint64_t(stride) * uint64_t(h);

    std::vector<uint8_t> head(headerBytes, 0);
    head[0] = 'B';
    head[1] = 'M';
    put32(&head[2], fileSize > 0xFFFFFFFFu ? 0 : uint32_t(fileSize));
    put32(&head[10], uint32_t(headerBytes));
    uint8_t* ih = &head[14];
    put32(ih, uint32_t(infoSize));
    if (core) {
        put16(ih + 4, uint32_t(w));
        put16(ih + 6, uint32_t(h));
        put16(ih + 8, 1);
        put16(ih + 10, uint32_t(bits));
    } else {
        put32(ih + 4, uint32_t(w));
        put32(ih + 8, uint32_t(h));
        put16(ih + 12, 1);
        put16(ih + 14, uint32_t(bits));
        put32(ih + 16, masks ? 3 : 0);
        uint64_t imageSize = uint64_t(stride) * uint64_t(h);
        put32(ih + 20, imageSize > 0xFFFFFFFFu ? 0 : uint32_t(imageSize));
        size_t full = bits <= 8 ? (size_t(1) << bits) : 0;
        put32(ih + 32, (bits <= 8 && table.size() == full) ? 0 : uint32_t(table.size()));
        if (masks) {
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
    uint8_t* t = &head[14 + infoSize + (masks ? 12 : 0)];
    for (size_t i = 0; i < table.size(); ++i) {
        t[i * entry] = uint8_t(blueOf(table[i]));
        t[i * entry + 1] = uint8_t(greenOf(table[i]));
        t[i * entry + 2] = uint8_t(redOf(table[i]));
    }
    out.write(head.data(), head.size());

    if (pic.pixelFormat() == PixelFormat::Device) {
        // The display format goes out with its fourth byte 0.
        const size_t rowsPerChunk = std::max<size_t>(1, (size_t(1) << 20) / stride);
        std::vector<uint8_t> chunk(rowsPerChunk * stride);
        int y = h - 1;
        while (y >= 0) {
            size_t n = 0;
            for (; n < rowsPerChunk && y >= 0; ++n, --y) {
                const uint32_t* s = reinterpret_cast<const uint32_t*>(pic.scanLine(y));
                uint32_t* d = reinterpret_cast<uint32_t*>(chunk.data() + n * stride);
                for (int x = 0; x < w; ++x) d[x] = s[x] & 0x00FFFFFFu;
            }
            out.write(chunk.data(), n * stride);
        }
        return;
    }
    // Bottom row first: the picture's own rows, handed over in one vector per batch.
    std::vector<iovec> iov(static_cast<size_t>(h));
    for (int i = 0; i < h; ++i) {
        iov[size_t(i)].iov_base = const_cast<uint8_t*>(pic.scanLine(h - 1 - i));
        iov[size_t(i)].iov_len = stride;
    }
    out.writeVector(iov.data(), h);
}

void SaveBmp(const std::string& path, const Bitmap& picture) {
    if (picture.isEmpty()) throw Error(kInvalidBitmap);
    OutputFile out(path);
    WriteBmp(out, picture);
    out.commit();
}

}  // namespace vornelle
