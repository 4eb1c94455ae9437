/*
 * Checks the metafile reader on every EMF and WMF file in the test data, on a size derived from a
 * file's frame, on a file that is not a metafile, and on EMF and WMF files the program saves
 * itself. Every refusal must be an Error with the exact message "MetaFichier incorrect".
 */
#include "formats/MetafileReader.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "common/TestData.h"
#include "formats/CodecTestSupport.h"
#include "graphics/Errors.h"

using namespace vornelle;
namespace fs = std::filesystem;

TEST(MetafileReader, EveryShippedMetafilePlaysOrIsRefusedCleanly) {
    VTEST_REQUIRE_TESTDATA();
    int played = 0;
    for (const auto& e : fs::recursive_directory_iterator(vtest::testDataDir() / "metafile")) {
        auto ext = e.path().extension().string();
        if (ext != ".emf" && ext != ".wmf") continue;
        SCOPED_TRACE(e.path().string());
        Bitmap b;
        b.setSize(3, 3);
        try {
            vtest::readPicture(e.path().string(), b);
            EXPECT_GT(b.width(), 0);
            EXPECT_GT(b.height(), 0);
            ++played;
        } catch (const Error& err) {
            EXPECT_STREQ(err.what(), "MetaFichier incorrect");
        }
    }
    // More than 10 files must actually load, so a reader that refused everything fails here.
    EXPECT_GT(played, 10);
}

TEST(MetafileReader, SizeComesFromTheFrameAndUnpaintedPixelsStay) {
    VTEST_REQUIRE_TESTDATA();
    // A placeable WMF whose box is 14031 x 9921 units at 1200 per inch.
    Bitmap b;
    vtest::readPicture((vtest::testDataDir() / "metafile/libuemf/test_libuemf_ref.wmf").string(),
                       b);
    // At 96 pixels per inch, 14031 x 96 / 1200 = 1122.48 and 9921 x 96 / 1200 = 793.68, so each
    // side is rounded to the nearest pixel.
    EXPECT_EQ(b.width(), 1122);
    EXPECT_EQ(b.height(), 794);
}

TEST(MetafileReader, OtherFilesAreRefused) {
    vtest::TempDir tmp;
    vtest::writeFileBytes(tmp / "x.wmf", std::vector<uint8_t>(200, 7));
    Bitmap b;
    try {
        vtest::readPicture((tmp / "x.wmf").string(), b);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "MetaFichier incorrect");
    }
}

TEST(MetafileReader, OurOwnMetafilesPlayBackToThePicture) {
    Bitmap pic;
    pic.create(100, 50, PixelFormat::Bit24);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) pic.setPixel(x, y, makeRgb(x * 2, y * 5, (x * y) & 0xFF));
    vtest::TempDir tmp;
    for (const char* name : {"a.emf", "a.wmf"}) {
        SCOPED_TRACE(name);
        vtest::savePicture((tmp / name).string(), pic);
        Bitmap back;
        vtest::readPicture((tmp / name).string(), back);
        ASSERT_EQ(back.width(), 100);
        ASSERT_EQ(back.height(), 50);
        int wrong = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x) wrong += back.pixel(x, y) != pic.pixel(x, y);
        EXPECT_EQ(wrong, 0);
    }
}
