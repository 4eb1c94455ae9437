/*
 * Checks ReadJpegInto, which decodes a JPEG file into a Bitmap and returns a JpegLoadResult that
 * includes the progressive flag. encodeJpeg builds small in-memory JPEGs with libjpeg, so tests
 * need not rely on the suite. Suite files are checked for size, progressive flag and Device
 * format. When Pillow is present, colour files must match it exactly, and greyscale files are
 * checked as dithered to 236 levels. The other tests cover decoding into an existing picture while
 * keeping its format, table and transparency, refusing an oversized header before the target
 * changes, and the error messages for bad files.
 */
#include "formats/JpegReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include "common/TestData.h"
#include "graphics/Errors.h"

namespace fs = std::filesystem;
using namespace vornelle;

namespace {

// Suite files live under the test data directory in "jpeg".
fs::path jpegFile(const std::string& rel) {
    return vtest::testDataDir() / "jpeg" / rel;
}

// Encodes a w x h picture (colour or one-component grey) with libjpeg.
std::vector<uint8_t> encodeJpeg(int w, int h, bool grey, bool progressive = false) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // libjpeg allocates and grows this buffer itself; it is released with free after the copy
    // below.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults must follow in_color_space, since libjpeg picks its defaults from that
    // colour space.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    // Progressive output uses libjpeg's simple progression script.
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * size_t(c.input_components));
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < c.input_components; ++k)
                row[size_t(x * c.input_components + k)] =
                    uint8_t((x * 255 / w + k * 60 + y) & 0xFF);
        }
        // jpeg_write_scanlines takes an array of row pointers; here it gets one row at a time.
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The bytes are copied out before the libjpeg buffer is freed.
    std::vector<uint8_t> out(mem, mem + size);
    free(mem);
    return out;
}

// The 236 grey levels of libjpeg's one-pass quantizer.
std::set<Rgb> quantizerGreys() {
    std::set<Rgb> greys;
    for (int i = 0; i < 236; ++i) {
        // Rounded v = i*255/235: i=1 gives 1 and i=235 gives 255, spreading 236 levels over
        // 0..255.
        const int v = (i * 255 + 235 / 2) / 235;
        greys.insert(makeRgb(v, v, v));
    }
    return greys;
}

double distance(Rgb a, Rgb b) {
    // Euclidean distance in RGB, used for the palette tolerance.
    const double dr = redOf(a) - redOf(b), dg = greenOf(a) - greenOf(b), db = blueOf(a) - blueOf(b);
    return std::sqrt(dr * dr + dg * dg + db * db);
}

std::string firstDifference(const Bitmap& b, const vtest::PillowImage& ref) {
    if (b.width() != ref.width || b.height() != ref.height) return "size differs";
    for (int y = 0; y < ref.height; ++y) {
        for (int x = 0; x < ref.width; ++x) {
            // Pillow's reference is 3 bytes per pixel, RGB, row-major.
            const uint8_t* p = &ref.pixels[(size_t(y) * ref.width + x) * 3];
            if (b.pixel(x, y) != makeRgb(p[0], p[1], p[2])) {
                char msg[100];
                std::snprintf(msg, sizeof msg, "at (%d,%d): %06X, Pillow %06X", x, y, b.pixel(x, y),
                              makeRgb(p[0], p[1], p[2]));
                return msg;
            }
        }
    }
    // An empty string means every pixel matched.
    return "";
}

}  // namespace

TEST(JpegReader, SuiteFilesDecodeOrAreRefused) {
    VTEST_REQUIRE_TESTDATA();
    // Partial files decode, but their pixels are not compared; Refused files must throw.
    enum Kind { Colour, Grey, Partial, Refused };
    struct Case {
        const char* file;
        Kind kind;
        int width, height;
        bool progressive;
    };
    const Case cases[] = {
        {"libjpeg-turbo/testorig.jpg", Colour, 227, 149, false},
        {"libjpeg-turbo/testimgari.jpg", Colour, 227, 149, false},
        {"libjpeg-turbo/monkey12.jpg", Refused, 0, 0, false},  // 12-bit samples
        {"pillow/hopper.jpg", Colour, 128, 128, false},
        {"pillow/hopper_gray.jpg", Grey, 128, 128, false},
        {"pillow/pil_sample_cmyk.jpg", Colour, 100, 100, false},
        {"pillow/exif-200dpcm.jpg", Colour, 200, 200, false},
        {"pillow/iptc.jpg", Colour, 640, 480, false},
        {"pillow/rgb.jpg", Colour, 100, 100, false},
        {"pillow/app13-multiple.jpg", Colour, 256, 160, true},
        {"pillow/truncated_jpeg.jpg", Partial, 100, 100, true},  // shows the decoded part
        {"jpeg-decoder/jpg-progressive.jpg", Colour, 32, 32, true},
        {"jpeg-decoder/jpg-gray.jpg", Grey, 32, 32, false},
        {"jpeg-decoder/jpg-cmyk-1.jpg", Colour, 32, 32, false},
        {"jpeg-decoder/jpg-size-1x1.jpg", Colour, 1, 1, false},
        {"jpeg-decoder/jpg-size-33x33.jpg", Colour, 33, 33, false},
        {"jpeg-decoder/restarts.jpg", Colour, 33, 33, false},
        {"jpeg-decoder/non-interleaved-mcu.jpg", Colour, 64, 16, true},
        {"jpeg-decoder/jpg-size-6x6.jpg", Refused, 0, 0, false},  // PNG data
        {"jpeg-decoder/missing-sos.jpg", Refused, 0, 0, false},
        {"jpeg-decoder/empty.jpg", Refused, 0, 0, false},
        {"jpeg-decoder/invalid-dimensions.jpg", Refused, 0, 0, false},
    };
    // Pillow's availability is checked once; without it, only sizes, flags and format are tested.
    const bool pillow = vtest::havePillow();
    const std::set<Rgb> greys = quantizerGreys();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = jpegFile(c.file);
        Bitmap b;
        if (c.kind == Refused) {
            EXPECT_THROW(ReadJpegInto(path.string(), b), Error);
            continue;
        }
        JpegLoadResult r;
        // A throw from a file expected to decode ends the test here.
        ASSERT_NO_THROW(r = ReadJpegInto(path.string(), b));
        EXPECT_EQ(b.width(), c.width);
        EXPECT_EQ(b.height(), c.height);
        EXPECT_EQ(r.progressive, c.progressive);
        // A fresh Bitmap always comes back in Device format.
        EXPECT_EQ(b.pixelFormat(), PixelFormat::Device);
        if (!pillow || c.kind == Partial) continue;
        auto ref = vtest::pillowDecode(path);
        ASSERT_TRUE(ref);
        if (c.kind == Colour) {
            // Colour files must match Pillow exactly; the message names the first differing pixel.
            EXPECT_EQ(firstDifference(b, *ref), "");
            continue;
        }
        // Greyscale: dithered to 236 levels, close to the exact greys on average.
        double error = 0;
        // Each pixel must be one of the quantizer's greys; the signed error is summed so
        // dithering's ups and downs cancel, and the mean must stay under half a level.
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const Rgb p = b.pixel(x, y);
                ASSERT_TRUE(greys.count(p)) << x << "," << y;
                error += double(redOf(p)) - ref->pixels[(size_t(y) * c.width + x) * 3];
            }
        }
        EXPECT_LT(std::fabs(error) / (c.width * c.height), 0.5);
    }
}

TEST(JpegReader, IntoAnExistingPictureKeepsItsFormatAndTable) {
    vtest::TempDir dir;
    vtest::writeFileBytes(dir / "c.jpg", encodeJpeg(40, 30, false));
    vtest::writeFileBytes(dir / "g.jpg", encodeJpeg(40, 30, true));
    struct Case {
        const char* file;
        PixelFormat format;
    };
    const Case cases[] = {
        {"c.jpg", PixelFormat::Bit24}, {"c.jpg", PixelFormat::Bit32}, {"c.jpg", PixelFormat::Bit16},
        {"c.jpg", PixelFormat::Bit8},  {"c.jpg", PixelFormat::Bit4},  {"g.jpg", PixelFormat::Bit8},
        {"g.jpg", PixelFormat::Bit24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " into " + std::to_string(bitsOf(c.format)) + " bits");
        // What the file gives on its own, and that brought to the picture's format.
        Bitmap own;
        // Reading into a fresh Bitmap gives the reference, which is then converted to the target
        // format for comparison.
        ReadJpegInto((dir / c.file).string(), own);
        Bitmap expected = own;
        expected.setPixelFormat(c.format);

        Bitmap b;
        // The target starts with another size, a white fill and a transparent colour, so the test
        // can tell what the read replaces and what it keeps.
        b.create(100, 10, c.format);
        b.fill(kWhite);
        b.setTransparent(true);
        b.setTransparentColor(makeRgb(1, 2, 3));
        const std::vector<Rgb> palette = b.palette();
        ReadJpegInto((dir / c.file).string(), b);
        EXPECT_EQ(b.width(), 40);
        EXPECT_EQ(b.height(), 30);
        EXPECT_EQ(b.pixelFormat(), c.format);
        // Size comes from the file, while format, table and transparency settings stay those of
        // the target.
        EXPECT_EQ(b.palette(), palette);
        EXPECT_TRUE(b.transparent());
        EXPECT_EQ(b.transparentColor(), makeRgb(1, 2, 3));
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 40; ++x) {
                // Above 8 bits the pixels must equal the converted reference exactly.
                if (bitsOf(c.format) > 8) {
                    ASSERT_EQ(b.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
                } else {
                    // A table entry about as near as the nearest one (Bitmap's colour
                    // matching works on cells of 4 levels per channel).
                    const Rgb src = own.pixel(x, y);
                    double nearest = 1e9;
                    // Distance to the nearest palette entry, the best any palette match could do.
                    for (Rgb e : palette) nearest = std::min(nearest, distance(e, src));
                    ASSERT_LE(distance(b.pixel(x, y), src), nearest + 10.5) << x << "," << y;
                }
            }
        }
    }
}

TEST(JpegReader, HugeHeaderIsRefusedBeforeTheTargetChanges) {
    // A valid small file whose frame header claims 65500 x 65500.
    std::vector<uint8_t> bytes = encodeJpeg(16, 16, false);
    bool patched = false;
    // Finds the baseline frame marker; height and width follow at +5..+8, after the two marker
    // bytes, two length bytes and one precision byte.
    for (size_t i = 0; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = 0xFF, bytes[i + 6] = 0xDC, bytes[i + 7] = 0xFF, bytes[i + 8] = 0xDC;
            patched = true;
            break;
        }
    }
    ASSERT_TRUE(patched);
    // About 17 GB at 4 bytes per pixel; the test runs only where that exceeds half of physical
    // memory.
    const double need = 65500.0 * 65500.0 * 4;
    if (need < double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE)) / 2)
        GTEST_SKIP() << "this machine could hold the picture";
    vtest::TempDir dir;
    vtest::writeFileBytes(dir / "huge.jpg", bytes);
    Bitmap b;
    // A known 3x3 fill lets the test prove the target is untouched after the throw.
    b.create(3, 3, PixelFormat::Bit24);
    b.fill(makeRgb(5, 6, 7));
    // The decode must fail with OutOfMemoryError, leaving the target's size and pixels as they
    // were.
    EXPECT_THROW(ReadJpegInto((dir / "huge.jpg").string(), b), OutOfMemoryError);
    EXPECT_EQ(b.width(), 3);
    EXPECT_EQ(b.pixel(2, 2), makeRgb(5, 6, 7));
}

TEST(JpegReader, BadFilesThrowClearMessages) {
    vtest::TempDir dir;
    vtest::writeFileBytes(dir / "empty.jpg", {});
    vtest::writeFileBytes(dir / "text.jpg", {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'});
    // A progressive 64x64 encoding; keeping only its first half cuts the scan data.
    std::vector<uint8_t> good = encodeJpeg(64, 64, false, true);
    // Header intact, scan data cut and followed by a second frame header.
    std::vector<uint8_t> broken(good.begin(), good.begin() + long(good.size() / 2));
    broken.insert(broken.end(), {0xFF, 0xC0, 0x00, 0x02});
    vtest::writeFileBytes(dir / "broken.jpg", broken);
    struct Case {
        const char* file;
        // Matched with find, so a fragment such as "JPEG" is enough.
        const char* message;  // the whole message, or a part of it
    };
    const Case cases[] = {
        {"empty.jpg", "Le fichier JPEG est vide."},
        {"text.jpg", "Ce fichier n'est pas une image JPEG."},
        {"broken.jpg", "JPEG"},
        {"missing.jpg", "Impossible d'ouvrir le fichier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Bitmap b;
        try {
            // missing.jpg is never written, so this case fails on opening the file.
            ReadJpegInto((dir / c.file).string(), b);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}
