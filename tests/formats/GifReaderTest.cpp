
/*
 * Builds small GIFs with giflib, reads them through the format table and checks the picture that
 * comes back: a frame placed on a white logical screen of the full size, transparent pixels of the
 * first frame shown as white, and white found in or added to a 256-entry palette. writeGif lays
 * out at most one frame whose indices follow frameIndex, so every test can work out the expected
 * colour of each screen pixel. Truncated files and the malformed shared files must be refused with
 * a message that mentions GIF. The shared test pictures are also compared with Pillow's first
 * frame, decoded by a Python script in a child process.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "common/TestData.h"
#include "formats/CodecTestSupport.h"
#include "graphics/Errors.h"

namespace fs = std::filesystem;
using namespace vornelle;

namespace {

// Describes the single image that writeGif puts on the screen; the defaults give an empty,
// non-interlaced frame at the origin with no local table and no transparency.
struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlace = false;
    std::vector<Rgb> localTable = {};  // empty: none
    int transparent = -1;              // the index a graphic control extension makes clear
};

// Converts Rgb entries to giflib colours; the tables passed in here have 2, 4 or 256 entries, and
// writeGif frees the maps it gets.
ColorMapObject* makeMap(const std::vector<Rgb>& table) {
    std::vector<GifColorType> colors;
    for (Rgb c : table) {
        colors.push_back({GifByteType(redOf(c)), GifByteType(greenOf(c)), GifByteType(blueOf(c))});
    }
    return GifMakeMapObject(int(colors.size()), colors.data());
}

// The index a test frame holds at (x, y) of itself.
int frameIndex(int x, int y, int colours) {
    // For example, with 4 colours the pixel (3, 1) holds index (3 + 2) % 4 = 1; with 256 colours
    // row 0 holds index x.
    return (x + 2 * y) % colours;
}

// Writes a GIF with at most one frame whose pixels follow frameIndex().
void writeGif(const fs::path& path, int screenW, int screenH, const std::vector<Rgb>& global,
              const std::optional<Frame>& frame) {
    int err = 0;
    // false means giflib does not check for an existing file, so a file of the same name is
    // overwritten.
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
    ASSERT_NE(gif, nullptr);
    // Selects GIF89, which the graphic control extension below needs.
    EGifSetGifVersion(gif, true);
    // An empty global list writes no global table, which leaves the frame to bring its own.
    ColorMapObject* g = global.empty() ? nullptr : makeMap(global);
    ASSERT_EQ(EGifPutScreenDesc(gif, screenW, screenH, 8, 0, g), GIF_OK);
    if (frame) {
        if (frame->transparent >= 0) {
            // The first byte sets only the transparent-colour flag, the next two give a zero
            // delay, and the last gives the clear index.
            const GifByteType control[4] = {0x01, 0, 0, GifByteType(frame->transparent)};
            ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control), GIF_OK);
        }
        ColorMapObject* l = frame->localTable.empty() ? nullptr : makeMap(frame->localTable);
        ASSERT_EQ(EGifPutImageDesc(gif, frame->left, frame->top, frame->width, frame->height,
                                   frame->interlace, l),
                  GIF_OK);
        // The index range must be that of the table the reader will use, so the local table's size
        // wins when there is one.
        const int colours =
            int(frame->localTable.empty() ? global.size() : frame->localTable.size());
        std::vector<int> order;
        if (frame->interlace) {
            // The four interlace passes take every 8th row from 0, every 8th from 4, every 4th
            // from 2 and every 2nd from 1; with 19 rows that is 0,8,16 then 4,12 then 2,6,10,14,18
            // then the odd rows.
            for (int start : {0, 4, 2, 1}) {
                const int step = start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2;
                for (int y = start; y < frame->height; y += step) order.push_back(y);
            }
        } else {
            for (int y = 0; y < frame->height; ++y) order.push_back(y);
        }
        std::vector<GifPixelType> line(size_t(frame->width));
        // Lines go out in pass order, but each line's indices come from its real row y, so the
        // reader must put each line back in its own row.
        for (int y : order) {
            for (int x = 0; x < frame->width; ++x)
                line[x] = GifPixelType(frameIndex(x, y, colours));
            ASSERT_EQ(EGifPutLine(gif, line.data(), frame->width), GIF_OK);
        }
        if (l) GifFreeMapObject(l);
    }
    // Closing writes the rest of the file and frees the giflib handle.
    EGifCloseFile(gif, &err);
    if (g) GifFreeMapObject(g);
}

// Neither table holds white, so the white screen the reader shows cannot come from the file's own
// colours.
const std::vector<Rgb> kBlackRed = {kBlack, makeRgb(255, 0, 0)};
const std::vector<Rgb> kFour = {makeRgb(0, 0, 255), makeRgb(0, 255, 0), makeRgb(10, 20, 30),
                                makeRgb(200, 100, 50)};

struct PlacementCase {
    const char* name;
    int screenW, screenH;
    Frame frame;
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

class GifPlacement : public ::testing::TestWithParam<PlacementCase> {};

// The frame lands at its place on a white screen, clipped to it, in its own table's colours.
TEST_P(GifPlacement, FrameOnWhiteScreen) {
    const PlacementCase& c = GetParam();
    vtest::TempDir tmp;
    // The global table is always kBlackRed; only the localTable case gives the frame its own
    // colours.
    writeGif(tmp / "f.gif", c.screenW, c.screenH, kBlackRed, c.frame);
    Bitmap b = vtest::readPicture((tmp / "f.gif").string());
    ASSERT_EQ(b.width(), c.screenW);
    ASSERT_EQ(b.height(), c.screenH);
    EXPECT_EQ(b.pixelFormat(), PixelFormat::Bit8);
    // The palette has 256 entries even when the file's table has only 2 or 4.
    EXPECT_EQ(b.palette().size(), 256u);
    const std::vector<Rgb>& table = c.frame.localTable.empty() ? kBlackRed : c.frame.localTable;
    for (int y = 0; y < c.screenH; ++y) {
        for (int x = 0; x < c.screenW; ++x) {
            const int fx = x - c.frame.left, fy = y - c.frame.top;
            // fx and fy are relative to the frame; any screen pixel outside it must be white.
            const bool inFrame = fx >= 0 && fy >= 0 && fx < c.frame.width && fy < c.frame.height;
            const Rgb want = inFrame ? table[frameIndex(fx, fy, int(table.size()))] : kWhite;
            ASSERT_EQ(b.pixel(x, y), want) << "at " << x << "," << y;
        }
    }
}

// partlyOutside puts a 5 x 5 frame at (2, 3) on a 4 x 4 screen, so only the pixels (2, 3) and (3,
// 3) come from it; whollyOutside leaves every pixel white; the interlaced heights of 19 and 17 are
// not multiples of 8.
INSTANTIATE_TEST_SUITE_P(
    Frames, GifPlacement,
    ::testing::Values(PlacementCase{"whole", 5, 3, {0, 0, 5, 3}},
                      PlacementCase{"interlaced", 7, 19, {0, 0, 7, 19, true}},
                      PlacementCase{"inside", 6, 5, {1, 2, 3, 2}},
                      PlacementCase{"interlacedInside", 9, 20, {2, 1, 4, 17, true}},
                      PlacementCase{"partlyOutside", 4, 4, {2, 3, 5, 5}},
                      PlacementCase{"whollyOutside", 4, 4, {10, 10, 2, 2}},
                      PlacementCase{"localTable", 6, 6, {1, 1, 4, 4, false, kFour}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GifReader, NoImageGivesEmptyPicture) {
    vtest::TempDir tmp;
    // A screen with no frame at all reads as an empty picture, not as a white screen.
    writeGif(tmp / "e.gif", 10, 10, kBlackRed, std::nullopt);
    EXPECT_TRUE(vtest::readPicture((tmp / "e.gif").string()).isEmpty());
}

// A full 256-colour table without white: white replaces an entry the frame leaves unused;
// only a frame using all 256 leaves the screen the nearest colour to white.
TEST(GifReader, FullTableWithoutWhite) {
    std::vector<Rgb> table;
    // Blue stops at 250, so no entry is pure white and the nearest entry to white is (255, 255,
    // 250).
    for (int i = 0; i < 256; ++i) table.push_back(makeRgb(i, i, std::min(i, 250)));
    struct Case {
        int frameWidth;
        Rgb screen;
    };
    // A frame 2 wide uses indices 0 and 1 only, leaving room for white; one 256 wide uses every
    // index, so the screen takes the nearest colour instead.
    for (const Case& c : {Case{2, kWhite}, Case{256, makeRgb(255, 255, 250)}}) {
        SCOPED_TRACE(c.frameWidth);
        vtest::TempDir tmp;
        // The screen is one pixel wider and one row taller than the frame, so pixel (frameWidth,
        // 1) is always screen and never frame.
        writeGif(tmp / "n.gif", c.frameWidth + 1, 2, table, Frame{0, 0, c.frameWidth, 1});
        Bitmap b = vtest::readPicture((tmp / "n.gif").string());
        EXPECT_EQ(b.pixel(c.frameWidth, 1), c.screen);
        // Row 0 with 256 colours gives index x, so pixel x must keep table entry x.
        for (int x = 0; x < c.frameWidth; ++x) ASSERT_EQ(b.pixel(x, 0), table[x]);
    }
}

// The first frame's transparent pixels show the white screen, as the screen around a
// smaller frame does: white from the table, added to it, or put in place of the clear
// entry when the table is full.
TEST(GifReader, TransparentPixelsOfTheFirstFrameAreWhite) {
    std::vector<Rgb> full;
    for (int i = 0; i < 256; ++i) full.push_back(makeRgb(i, i, std::min(i, 250)));
    struct Case {
        const char* name;
        int screenW, screenH;
        std::vector<Rgb> table;
        Frame frame;
    };
    // The clear index is black in the first case, the third of four colours in the second, black
    // next to a real white entry in the third, and entry 7 of a full table whose every entry is
    // used in the fourth.
    const Case cases[] = {
        {"covering, clear entry black", 5, 3, kBlackRed, {0, 0, 5, 3, false, {}, 0}},
        {"inside a larger screen", 6, 5, kFour, {1, 1, 4, 3, false, {}, 2}},
        {"table with white",
         4,
         2,
         {kBlack, kWhite, makeRgb(0, 0, 255), makeRgb(255, 0, 0)},
         {0, 0, 4, 2, false, {}, 0}},
        {"full table using every entry", 256, 1, full, {0, 0, 256, 1, false, {}, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir tmp;
        writeGif(tmp / "t.gif", c.screenW, c.screenH, c.table, c.frame);
        const Bitmap b = vtest::readPicture((tmp / "t.gif").string());
        ASSERT_EQ(b.width(), c.screenW);
        ASSERT_EQ(b.height(), c.screenH);
        for (int y = 0; y < c.screenH; ++y) {
            for (int x = 0; x < c.screenW; ++x) {
                const int fx = x - c.frame.left, fy = y - c.frame.top;
                const bool inFrame =
                    fx >= 0 && fy >= 0 && fx < c.frame.width && fy < c.frame.height;
                // -1 marks a pixel outside the frame, which must also be white.
                const int index = inFrame ? frameIndex(fx, fy, int(c.table.size())) : -1;
                const Rgb want =
                    index < 0 || index == c.frame.transparent ? kWhite : c.table[size_t(index)];
                ASSERT_EQ(b.pixel(x, y), want) << "at " << x << "," << y;
            }
        }
    }
}

// Cut anywhere before the first frame is complete, a file is refused with a message.
TEST(GifReader, TruncatedFilesAreRefused) {
    vtest::TempDir tmp;
    // A 64 x 64 frame gives enough compressed data that the later cuts land inside the image data.
    writeGif(tmp / "full.gif", 64, 64, kFour, Frame{0, 0, 64, 64});
    const std::vector<uint8_t> bytes = vtest::readFileBytes(tmp / "full.gif");
    // With the four-colour global table, 0 is an empty file, 5 falls inside the header, 12 inside
    // the screen descriptor, 20 inside the global table and 30 inside the image descriptor; size -
    // 3 drops the last data byte, the closing zero block and the trailer.
    for (size_t cut : {size_t(0), size_t(5), size_t(12), size_t(20), size_t(30), bytes.size() / 2,
                       bytes.size() - 3}) {
        SCOPED_TRACE(cut);
        // Each cut rewrites cut.gif with only the first cut bytes of the full file.
        vtest::writeFileBytes(tmp / "cut.gif", {bytes.begin(), bytes.begin() + long(cut)});
        try {
            vtest::readPicture((tmp / "cut.gif").string());
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            // The message must name the format, not just say that the read failed.
            EXPECT_NE(std::string(e.what()).find("GIF"), std::string::npos) << e.what();
        }
    }
    // A file that does not exist is refused too.
    EXPECT_THROW(vtest::readPicture((tmp / "missing.gif").string()), Error);
}

// --- the shared test pictures, against Pillow -------------------------------------------------

// Pillow's first frame over white (its transparent pixels white) and the rectangle it covers.
struct PillowFrame {
    int x0, y0, x1, y1;
    vtest::PillowImage image;
};

// Returns nullopt when the script fails or prints something else, which the caller takes to mean
// that Pillow refuses the file.
std::optional<PillowFrame> pillowFirstFrame(const fs::path& p) {
    vtest::TempDir tmp;
    // The extent is taken from im.tile before load(), since loading empties tile; pasting the RGBA
    // frame with itself as the mask leaves its transparent pixels on white; the raw RGB bytes go
    // to the second argument and the numbers to stdout.
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "x0, y0, x1, y1 = im.tile[0][1]\n"
        "im.load()\n"
        "rgb = Image.new('RGB', im.size, (255, 255, 255))\n"
        "rgb.paste(im.convert('RGBA'), (0, 0), im.convert('RGBA'))\n"
        "open(sys.argv[2], 'wb').write(rgb.tobytes())\n"
        "print(x0, y0, x1, y1, rgb.size[0], rgb.size[1])\n";
    vtest::writeFileBytes(tmp / "f.py", std::vector<uint8_t>(script.begin(), script.end()));
    std::string out;
    if (vtest::runCommand("/usr/bin/python3 '" + (tmp / "f.py").string() + "' '" + p.string() +
                              "' '" + (tmp / "px").string() + "' 2>/dev/null",
                          &out) != 0) {
        return std::nullopt;
    }
    PillowFrame f;
    // All six numbers must parse: the frame's x0, y0, x1 and y1, then the size of the image.
    if (std::sscanf(out.c_str(), "%d %d %d %d %d %d", &f.x0, &f.y0, &f.x1, &f.y1, &f.image.width,
                    &f.image.height) != 6) {
        return std::nullopt;
    }
    // The pixels are 3 bytes each, in rows of image.width.
    f.image.pixels = vtest::readFileBytes(tmp / "px");
    return f;
}

std::vector<fs::path> gifFiles() {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(vtest::testDataDir() / "gif")) {
        if (e.path().extension() == ".gif") files.push_back(e.path());
    }
    // Sorted because directory iteration has no set order, which keeps the order of failures the
    // same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// Where Pillow reads a file, our first frame matches it inside the frame's rectangle (its
// transparent pixels white) and is white elsewhere on the logical screen; where Pillow
// refuses it, we refuse it too. first_frame_transparency.gif, missing_background.gif and
// mixed-disposal.gif have a transparent first frame.
TEST(GifReader, SharedPicturesMatchPillow) {
    VTEST_REQUIRE_TESTDATA();
    if (!vtest::havePillow()) GTEST_SKIP() << "Pillow not available";
    for (const fs::path& p : gifFiles()) {
        SCOPED_TRACE(p.string());
        std::optional<PillowFrame> ref = pillowFirstFrame(p);
        if (!ref) {
            // When Pillow refuses a file, our reader must refuse it too.
            EXPECT_THROW(vtest::readPicture(p.string()), Error);
            continue;
        }
        Bitmap b = vtest::readPicture(p.string());
        const std::vector<uint8_t> bytes = vtest::readFileBytes(p);
        // Bytes 6 to 9 of a GIF hold the screen's width and height, low byte first.
        ASSERT_EQ(b.width(), bytes[6] | (bytes[7] << 8));  // the logical screen
        ASSERT_EQ(b.height(), bytes[8] | (bytes[9] << 8));
        EXPECT_EQ(b.pixelFormat(), PixelFormat::Bit8);
        int mismatches = 0;
        for (int y = 0; y < b.height(); ++y) {
            for (int x = 0; x < b.width(); ++x) {
                Rgb want = kWhite;
                // x1 and y1 are exclusive, so only the frame's rectangle is compared with Pillow;
                // the rest of the screen must be white.
                if (x >= ref->x0 && x < ref->x1 && y >= ref->y0 && y < ref->y1) {
                    const uint8_t* q =
                        ref->image.pixels.data() + (size_t(y) * ref->image.width + x) * 3;
                    want = makeRgb(q[0], q[1], q[2]);
                }
                // Every mismatch is counted, but only the first three of each file are reported,
                // so one bad file cannot flood the output.
                if (b.pixel(x, y) != want && ++mismatches <= 3) {
                    ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << b.pixel(x, y)
                                  << " instead of " << want;
                }
            }
        }
    }
}

// The files the suites mark as broken are refused quickly with a message, without
// allocating the huge screens they announce.
TEST(GifReader, MalformedSharedPicturesAreRefused) {
    VTEST_REQUIRE_TESTDATA();
    for (const char* name :
         {"image-gif/issue-101-infinite-empty-loop.gif", "image-gif/issue-117-out-of-range.gif",
          "image-gif/issue-96-small-codesize.gif", "pillow/decompression_bomb.gif",
          "pillow/zero_width.gif"}) {
        SCOPED_TRACE(name);
        try {
            vtest::readPicture((vtest::testDataDir() / "gif" / name).string());
            ADD_FAILURE() << "accepted";
        } catch (const OutOfMemoryError&) {
            ADD_FAILURE() << "refused for its size, not as malformed";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("GIF"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
