// Tiny files that announce huge pictures: each is refused with its format's message
// before the picture is allocated (the target keeps what it held).
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "formats/CodecTestSupport.h"
#include "graphics/Errors.h"
#include "graphics/Limits.h"

using namespace vornelle;
using Bytes = std::vector<uint8_t>;

namespace {

void le16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void le32(Bytes& b, uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}
void be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// A 1 x 1 frame (one LZW-coded pixel) on a logical screen of w x h.
Bytes gifScreen(int w, int h) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    le16(b, uint32_t(w));
    le16(b, uint32_t(h));
    b.insert(b.end(), {0x00, 0x00, 0x00});
    b.push_back(0x2C);
    for (uint32_t v : {0u, 0u, 1u, 1u}) le16(b, v);
    // Code size 2: clear (4), index 0, end (5) in three 3-bit codes.
    b.insert(b.end(), {0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B});
    return b;
}

// An enhanced metafile of a header and an end record, 128 bytes, with the given frame.
Bytes emf(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    Bytes b;
    le32(b, 1);                              // EMR_HEADER
    le32(b, 108);                            // its size
    for (int i = 0; i < 4; ++i) le32(b, 0);  // bounds
    for (int32_t v : {left, top, right, bottom}) le32(b, uint32_t(v));
    le32(b, 0x464D4520);  // " EMF"
    le32(b, 0x10000);
    le32(b, 128);  // bytes
    le32(b, 2);    // records
    le16(b, 1);    // handles
    le16(b, 0);
    for (int i = 0; i < 3; ++i) le32(b, 0);  // description, palette
    for (uint32_t v : {1920u, 1080u, 508u, 286u}) le32(b, v);
    for (int i = 0; i < 3; ++i) le32(b, 0);
    le32(b, 508000);
    le32(b, 285750);
    le32(b, 14);  // EMR_EOF
    le32(b, 20);
    le32(b, 0);
    le32(b, 16);
    le32(b, 20);
    return b;
}

// A placeable Windows metafile of 46 bytes: its box at 96 units to the inch.
Bytes wmf(int side) {
    Bytes b;
    le32(b, 0x9AC6CDD7);
    le16(b, 0);
    for (uint32_t v : {0u, 0u, uint32_t(side), uint32_t(side)}) le16(b, v);
    le16(b, 96);
    le32(b, 0);
    le16(b, 0);  // checksum
    le16(b, 1);  // META_HEADER: in memory
    le16(b, 9);
    le16(b, 0x300);
    le32(b, 12);  // words
    le16(b, 0);
    le32(b, 3);
    le16(b, 0);
    le32(b, 3);  // META_EOF
    le16(b, 0);
    return b;
}

// A JPEG of ours with its size made w x h, cut right after the first scan's header
// (optionally followed by an end-of-image marker).
Bytes jpegWithoutScan(int w, int h, bool endMarker) {
    vtest::TempDir tmp;
    Bitmap pic;
    pic.create(8, 8, PixelFormat::Bit24);
    pic.fill(makeRgb(10, 20, 30));
    vtest::savePicture(tmp / "a.jpg", pic);
    Bytes b = vtest::readFileBytes(tmp / "a.jpg");
    size_t at = 2;
    while (at + 4 <= b.size()) {
        const uint8_t marker = b[at + 1];
        const size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
        if (marker == 0xC0 || marker == 0xC2) {
            b[at + 5] = uint8_t(h >> 8), b[at + 6] = uint8_t(h);
            b[at + 7] = uint8_t(w >> 8), b[at + 8] = uint8_t(w);
        }
        at += 2 + length;
        if (marker == 0xDA) break;
    }
    b.resize(at);
    if (endMarker) b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

void pngChunk(Bytes& b, const char* type, const Bytes& data) {
    be32(b, uint32_t(data.size()));
    const size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    be32(b, uint32_t(crc32(0, b.data() + start, uInt(b.size() - start))));
}

// An 8-bit grey PNG of w x h whose one IDAT holds the first rows only, with no IEND.
Bytes pngCutShort(int w, int h, bool interlaced) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    be32(ihdr, uint32_t(w));
    be32(ihdr, uint32_t(h));
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, uint8_t(interlaced ? 1 : 0)});
    pngChunk(b, "IHDR", ihdr);
    const Bytes rows(64, 0);
    Bytes packed(compressBound(uLong(rows.size())));
    uLongf n = uLongf(packed.size());
    compress(packed.data(), &n, rows.data(), uLong(rows.size()));
    packed.resize(n);
    pngChunk(b, "IDAT", packed);
    return b;
}

// An RLE8 BMP of w x h: a two-colour table, a few end-of-line codes and the end.
Bytes bmpRle8(int w, int h) {
    Bytes px;
    for (int i = 0; i < 8; ++i) px.insert(px.end(), {0x00, 0x00});
    px.insert(px.end(), {0x00, 0x01});
    Bytes b = {'B', 'M'};
    le32(b, uint32_t(14 + 40 + 8 + px.size()));
    le32(b, 0);
    le32(b, 14 + 40 + 8);
    le32(b, 40);
    le32(b, uint32_t(w));
    le32(b, uint32_t(h));
    le16(b, 1);
    le16(b, 8);
    le32(b, 1);  // RLE8
    le32(b, uint32_t(px.size()));
    le32(b, 2835);
    le32(b, 2835);
    le32(b, 2);
    le32(b, 0);
    for (uint32_t c : {0x000000u, 0xFFFFFFu}) le32(b, c);
    b.insert(b.end(), px.begin(), px.end());
    return b;
}

struct Hostile {
    std::string name;
    std::string ext;
    std::function<Bytes()> build;
    std::string message;
};

void PrintTo(const Hostile& h, std::ostream* os) {
    *os << h.name;
}

class HostileFile : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileFile, IsRefusedBeforeItsPictureIsAllocated) {
    const Hostile& c = GetParam();
    const Bytes bytes = c.build();
    EXPECT_LT(bytes.size(), 1024u);
    vtest::TempDir tmp;
    const auto path = tmp / ("hostile." + c.ext);
    vtest::writeFileBytes(path, bytes);
    Bitmap b;
    b.create(2, 2, PixelFormat::Bit24);
    b.fill(makeRgb(9, 9, 9));
    try {
        vtest::readPicture(path, b);
        ADD_FAILURE() << "accepted as " << b.width() << " x " << b.height();
    } catch (const OutOfMemoryError& e) {
        ADD_FAILURE() << e.what();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(b.width(), 2) << "the target was resized before the refusal";
    EXPECT_EQ(b.pixel(1, 1), makeRgb(9, 9, 9));
}

const std::string kBadMetafile = "MetaFichier incorrect";

INSTANTIATE_TEST_SUITE_P(
    Limits, HostileFile,
    ::testing::Values(
        Hostile{"GifScreenFarBeyondItsFrame", "gif", [] { return gifScreen(65535, 65535); },
                "Image GIF incorrecte"},
        Hostile{"Emf30000Square", "emf", [] { return emf(0, 0, 793750, 793750); }, kBadMetafile},
        Hostile{"EmfFrameInt32MinToMax", "emf",
                [] { return emf(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX); }, kBadMetafile},
        Hostile{"EmfFrameInt32MaxToMin", "emf",
                [] { return emf(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN); }, kBadMetafile},
        Hostile{"EmfFrameWideAndFlat", "emf", [] { return emf(INT32_MIN, 0, INT32_MAX, 100); },
                kBadMetafile},
        Hostile{"Wmf30000Square", "wmf", [] { return wmf(30000); }, kBadMetafile},
        Hostile{"JpegHeadersWithoutScan", "jpg",
                [] { return jpegWithoutScan(30000, 30000, false); },
                "Le fichier JPEG est tronqué."},
        Hostile{"JpegHeadersThenEndOfImage", "jpg",
                [] { return jpegWithoutScan(30000, 30000, true); }, "Le fichier JPEG est tronqué."},
        Hostile{"PngInterlacedCutShort", "png", [] { return pngCutShort(30000, 30000, true); },
                "Le fichier PNG est tronqué."},
        Hostile{"PngPlainCutShort", "png", [] { return pngCutShort(30000, 30000, false); },
                "Le fichier PNG est tronqué."},
        Hostile{"BmpRle8FarBeyondItsStream", "bmp", [] { return bmpRle8(60000, 60000); },
                "Image bitmap incorrecte"}),
    [](const ::testing::TestParamInfo<Hostile>& info) { return info.param.name; });

// Just inside the rules, the same kinds of tiny files still open.
TEST(HostileFile, TinyFilesOfModestPicturesStillOpen) {
    vtest::TempDir tmp;
    struct Case {
        const char* name;
        Bytes bytes;
        int w, h;
    } cases[] = {
        {"screen.gif", gifScreen(4096, 4096), 4096, 4096},
        {"frame.emf", emf(0, 0, 25400, 19050), 960, 720},
        {"box.wmf", wmf(1000), 1000, 1000},
        {"blank.bmp", bmpRle8(4096, 4096), 4096, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::writeFileBytes(tmp / c.name, c.bytes);
        Bitmap b;
        vtest::readPicture(tmp / c.name, b);
        EXPECT_EQ(b.width(), c.w);
        EXPECT_EQ(b.height(), c.h);
    }
}

// The player draws into a display-format target itself: a metafile whose picture takes
// most of the memory budget plays without a second picture of its size.
TEST(HostileFile, MetafilePlaysIntoTheTargetWithoutACopy) {
    vtest::TempDir tmp;
    vtest::writeFileBytes(tmp / "big.emf", emf(0, 0, 2540 * 20, 2540 * 20));  // 1920 x 1920
    const uint64_t picture = uint64_t(1920) * 1920 * 4;
    limits::setMemoryBudget(limits::reservedBytes() + picture + picture / 2);
    Bitmap b;
    try {
        vtest::readPicture(tmp / "big.emf", b);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    limits::setMemoryBudget(0);
    EXPECT_EQ(b.width(), 1920);
    EXPECT_EQ(b.pixel(1919, 1919), kWhite);
}

}  // namespace
