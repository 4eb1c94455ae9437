// BMP files: a 14-byte file header ("BM", the file's size (u32), two reserved u16, the
// offset of the pixels (u32)) followed by a device-independent bitmap (Dib.h).
#include "formats/Bmp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/uio.h>

#include "formats/Dib.h"
#include "formats/FileIO.h"
#include "graphics/Errors.h"
#include "graphics/LittleEndian.h"
#include "graphics/Progress.h"

namespace vornelle {

namespace {

constexpr size_t kFileHeaderSize = 14;

// Checks the "BM" signature, then reads the information header that starts right after the 14-byte
// file header, using the pixel offset stored at bytes 10..13. Every byte from that offset to the
// end of the file counts as pixel data. `whole` is null for big uncompressed files read from disk;
// it is only kept when the file is run-length compressed.
Bitmap readBmpFile(const dib::Source& src, std::shared_ptr<const std::vector<uint8_t>> whole) {
    uint8_t fh[kFileHeaderSize];
    if (!src.read(0, fh, sizeof fh) || fh[0] != 'B' || fh[1] != 'M') throw dib::InvalidDib();
    const dib::Info info = dib::readInfo(src, kFileHeaderSize, le::get32(fh + 10));
    // Also keeps the subtraction on the next line from wrapping. An offset equal to the size would
    // leave no pixel bytes at all.
    if (info.pixelsAt >= src.size) throw dib::InvalidDib();
    // The last argument makes readPixels refuse indices that point past a short colour table.
    Bitmap out = dib::readPixels(src, info, src.size - info.pixelsAt, true);

    auto traits = std::make_shared<BmpTraits>();
    // Any header other than the 12-byte one is written back in the 40-byte form.
    traits->headerSize = info.headerSize == 12 ? 12 : 0;
    traits->channelMasks = info.masksKept && info.format != PixelFormat::Bit24;
    traits->format = info.format;
    // The writer only produces uncompressed rows. Keeping the file's own bytes lets an unchanged
    // RLE picture go back out still compressed.
    if (info.compression == dib::kRle8 || info.compression == dib::kRle4) {
        traits->pristine = std::move(whole);
        // writeBmp tests the picture against this snapshot with sharesPixelsWith before it writes
        // `pristine`.
        traits->snapshot = out;
    }
    out.setFileTraits(std::move(traits));
    return out;
}

// Moving the shared pointer into readBmpFile leaves the vector where it is, so src.mem stays valid
// for the whole read.
Bitmap readFromMemory(std::shared_ptr<const std::vector<uint8_t>> whole) {
    dib::Source src;
    src.mem = whole->data();
    src.size = whole->size();
    return readBmpFile(src, std::move(whole));
}

}  // namespace

// Null when the picture carries no traits, or traits of another format.
const BmpTraits* BmpTraits::of(const Bitmap& picture) {
    return dynamic_cast<const BmpTraits*>(picture.fileTraits().get());
}

// The bytes are copied into a vector of their own, so traits can keep them after the caller's
// buffer is gone.
Bitmap ReadBmpBytes(const uint8_t* data, size_t size) {
    return readFromMemory(std::make_shared<const std::vector<uint8_t>>(data, data + size));
}

// Peeks at the first 34 bytes, zero-filled in case the file is shorter. Byte 14 is the information
// header's size and byte 30 its compression field. That field exists only in headers of 40 bytes
// or more, hence the `>= 40` test.
Bitmap ReadBmp(const std::string& path) {
    InputFile file(path);
    uint8_t head[34] = {0};
    file.readAt(0, head, sizeof head);
    const bool rle = file.size() >= 34 && le::get32(head + 14) >= 40 &&
                     (le::get32(head + 30) == dib::kRle8 || le::get32(head + 30) == dib::kRle4);
    // Small files and RLE ones are read whole; big ones row by row into the picture.
    if (rle || file.size() < (int64_t(1) << 20))
        return readFromMemory(std::make_shared<const std::vector<uint8_t>>(file.readAll()));
    // Big uncompressed files are read through the open file. readPixels then fetches rows with
    // positioned reads instead of from a copy in memory.
    dib::Source src;
    src.file = &file;
    src.size = uint64_t(file.size());
    return readBmpFile(src, nullptr);
}

void readBmp(const std::string& path, Bitmap& target, ReadContext&) {
    target = ReadBmp(path);
}

// --- writing --------------------------------------------------------------------------------

void writeBmp(OutputFile& out, const Bitmap& pic, const SaveOptions&) {
    if (pic.isEmpty()) throw Error(dib::kInvalidBitmapText);
    const BmpTraits* traits = BmpTraits::of(pic);
    // Written back byte for byte only while the picture still shares its pixels with the snapshot
    // and keeps its format and colour table. Any edit that breaks one of these falls through to a
    // fresh 40- or 12-byte write.
    if (traits && traits->pristine && pic.sharesPixelsWith(traits->snapshot) &&
        pic.pixelFormat() == traits->snapshot.pixelFormat() &&
        pic.palette() == traits->snapshot.palette()) {
        out.write(traits->pristine->data(), traits->pristine->size());
        return;
    }
    const int bits = pic.bitsPerPixel();
    const int w = pic.width(), h = pic.height();
    dib::HeaderForm form;
    // The 12-byte header stores width and height in 16-bit fields, so larger pictures get the
    // 40-byte header.
    form.core = traits && traits->headerSize == 12 && w <= 0xFFFF && h <= 0xFFFF;
    // Masks are written only while the picture keeps the 16- or 32-bit format it was read in;
    // dib::header then writes the standard masks for that format.
    form.masks = !form.core && traits && traits->channelMasks &&
                 pic.pixelFormat() == traits->format && (bits == 16 || bits == 32);
    form.table = pic.palette();
    if (bits > 8 && form.table.size() > 255) form.table.resize(255);
    const size_t stride = pic.stride();
    const uint64_t imageSize = uint64_t(stride) * uint64_t(h);
    form.height = h;
    // Sizes that do not fit 32 bits are written as 0, as is the file size below.
    form.imageSize = imageSize > 0xFFFFFFFFu ? 0 : uint32_t(imageSize);
    const size_t full = bits <= 8 ? (size_t(1) << bits) : 0;
    // For example, 8 bits with 256 entries writes 0 and 8 bits with 16 entries writes 16. Above 8
    // bits `full` is 0, so the table's own count is written.
    form.colorsUsed = (bits <= 8 && form.table.size() == full) ? 0 : uint32_t(form.table.size());
    const std::vector<uint8_t> info = dib::header(pic, form);

    // The pixels start right after the file header, the information header, any masks and the
    // colour table.
    const size_t headerBytes = kFileHeaderSize + info.size();
    const uint64_t fileSize = headerBytes + imageSize;
    uint8_t fh[kFileHeaderSize] = {'B', 'M'};
    le::put32(fh + 2, fileSize > 0xFFFFFFFFu ? 0 : uint32_t(fileSize));
    le::put32(fh + 10, uint32_t(headerBytes));
    out.write(fh, sizeof fh);
    out.write(info.data(), info.size());

    if (pic.pixelFormat() == PixelFormat::Device) {
        // The display format goes out with its fourth byte 0, through a buffer that stays
        // in the cache, large enough to go straight to the file (and not cleared first:
        // every byte sent is written).
        const size_t rowsPerChunk = (OutputFile::kBuffered + stride - 1) / stride;
        const std::unique_ptr<uint8_t[]> chunk(new uint8_t[rowsPerChunk * stride]);
        // Rows go out bottom first: y counts down from h-1. After each chunk the rows done are
        // h-1-y; for example, with h = 10 and 4 rows per chunk the first report is 4.
        int y = h - 1;
        while (y >= 0) {
            size_t n = 0;
            for (; n < rowsPerChunk && y >= 0; ++n, --y) {
                const uint32_t* s = reinterpret_cast<const uint32_t*>(pic.scanLine(y));
                uint32_t* d = reinterpret_cast<uint32_t*>(chunk.get() + n * stride);
                // Clears the top byte of each 32-bit pixel.
                for (int x = 0; x < w; ++x) d[x] = s[x] & 0x00FFFFFFu;
            }
            out.write(chunk.get(), n * stride);
            reportRows(h - 1 - y, h);
        }
        return;
    }
    // Bottom row first: the picture's own rows, handed over in one vector per batch.
    std::vector<iovec> iov(static_cast<size_t>(h));
    // File row i is picture row h-1-i. The cast is needed only because iovec's base pointer is not
    // const.
    for (int i = 0; i < h; ++i) {
        iov[size_t(i)].iov_base = const_cast<uint8_t*>(pic.scanLine(h - 1 - i));
        iov[size_t(i)].iov_len = stride;
    }
    // All rows go in one call, so progress is reported once, at the end.
    out.writeVector(iov.data(), h);
    reportRows(h, h);
}

void SaveBmp(const std::string& path, const Bitmap& picture) {
    // Checked before the output file is opened, so an empty picture never gets that far.
    if (picture.isEmpty()) throw Error(dib::kInvalidBitmapText);
    OutputFile out(path);
    writeBmp(out, picture, SaveOptions{});
    // Reached only when writeBmp returned without throwing.
    out.commit();
}

}  // namespace vornelle
