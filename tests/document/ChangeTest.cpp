// The document's one notification: each change is told once, with its kind, after the
// view has been brought up to date, and the view is built at most once for it.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestData.h"
#include "document/ImageDocument.h"
#include "graphics/Errors.h"

using namespace vornelle;

namespace {

// What the listener saw of one change.
struct Heard {
    Change kind;
    bool viewBuilt;
    int viewWidth, viewHeight;  // the view as the listener found it
    bool operator==(const Heard&) const = default;
};

const char* nameOf(Change kind) {
    switch (kind) {
        case Change::Load:
            return "Load";
        case Change::LoadFailed:
            return "LoadFailed";
        case Change::Crop:
            return "Crop";
        case Change::Paste:
            return "Paste";
        case Change::Reset:
            return "Reset";
        case Change::Resize:
            return "Resize";
        case Change::Rotate:
            return "Rotate";
        case Change::Undo:
            return "Undo";
        case Change::Redo:
            return "Redo";
        case Change::Zoom:
            return "Zoom";
        case Change::SaveName:
            return "SaveName";
        case Change::Saved:
            return "Saved";
    }
    return "?";
}

void PrintTo(const Heard& h, std::ostream* os) {
    *os << nameOf(h.kind) << (h.viewBuilt ? " built " : " not built ") << h.viewWidth << "x"
        << h.viewHeight;
}

Bitmap photo(int w, int h) {
    Bitmap b;
    b.create(w, h, PixelFormat::Bit24);
    b.fill(makeRgb(20, 90, 160));
    return b;
}

// Writes a picture as a BMP file through a document of its own.
void writeBmp(const std::string& path, const Bitmap& picture) {
    ImageDocument writer(ViewMode::Hidden);
    writer.paste(picture);
    writer.writeTo(kFormatBmp, path);
}

struct Step {
    const char* name;
    ViewMode mode;
    // Runs after a 2000 x 1500 BMP named photo.bmp has been opened (at the fit zoom, 25 %).
    std::function<void(ImageDocument&, const vtest::TempDir&)> change;
    std::vector<Heard> heard;
};

void PrintTo(const Step& s, std::ostream* os) {
    *os << s.name;
}

class ChangeTest : public ::testing::TestWithParam<Step> {};

TEST_P(ChangeTest, EachChangeIsToldOnceAfterAtMostOneViewBuild) {
    const Step& step = GetParam();
    vtest::TempDir tmp;
    writeBmp((tmp / "photo.bmp").string(), photo(2000, 1500));
    ImageDocument doc(step.mode);
    std::vector<Heard> heard;
    doc.setChangeListener([&](const DocumentChange& c) {
        heard.push_back({c.kind, c.viewBuilt, doc.ViewBitmap().width(), doc.ViewBitmap().height()});
    });

    doc.LoadPicture((tmp / "photo.bmp").string());
    const bool shown = step.mode == ViewMode::Shown;
    ASSERT_EQ(heard, (std::vector<Heard>{{Change::Load, shown, shown ? 500 : 0, shown ? 375 : 0}}));
    EXPECT_EQ(doc.zoom(), 25);

    heard.clear();
    step.change(doc, tmp);
    EXPECT_EQ(heard, step.heard);
}

const std::vector<Step> kSteps = {
    {"ZoomChange",
     ViewMode::Shown,
     [](ImageDocument& d, auto&) { d.setZoom(50); },
     {{Change::Zoom, true, 1000, 750}}},
    {"SameZoomChangesNothing", ViewMode::Shown, [](ImageDocument& d, auto&) { d.setZoom(25); }, {}},
    // View (0,0)-(100,100) at 25 % is the picture's (0,0)-(400,400).
    {"CropOfTheView",
     ViewMode::Shown,
     [](ImageDocument& d, auto&) {
         d.crop(Rect{0, 0, 100, 100});
     },
     {{Change::Crop, true, 100, 100}}},
    {"CropOfThePicture",
     ViewMode::Shown,
     [](ImageDocument& d, auto&) {
         d.cropPicture(Rect{10, 10, 410, 210});
     },
     {{Change::Crop, true, 100, 50}}},
    {"Paste",
     ViewMode::Shown,
     [](ImageDocument& d, auto&) { d.paste(photo(640, 480)); },
     {{Change::Paste, true, 160, 120}}},
    {"ResetAfterPaste",
     ViewMode::Shown,
     [](ImageDocument& d, auto&) {
         d.paste(photo(640, 480));
         d.reset();
     },
     {{Change::Paste, true, 160, 120}, {Change::Reset, true, 500, 375}}},
    // 750 x 25 % = 187.5, which rounds to even.
    {"Resize",
     ViewMode::Shown,
     [](ImageDocument& d, auto&) { d.stretchTo(1000, 750); },
     {{Change::Resize, true, 250, 188}}},
    // A quarter turn of 2000 x 1500 at 25 %: 375 x 500.
    {"Rotate",
     ViewMode::Shown,
     [](ImageDocument& d, auto&) { d.rotate(Turn::Right); },
     {{Change::Rotate, true, 375, 500}}},
    {"UndoAndRedo",
     ViewMode::Shown,
     [](ImageDocument& d, auto&) {
         d.cropPicture(Rect{0, 0, 400, 400});
         d.undo();
         d.redo();
     },
     {{Change::Crop, true, 100, 100},
      {Change::Undo, true, 500, 375},
      {Change::Redo, true, 100, 100}}},
    {"SaveAsName",
     ViewMode::Shown,
     [](ImageDocument& d, auto&) {
         d.chooseSaveName("/images/vacances.finales.png");
         EXPECT_EQ(d.BaseName(), "/images/vacances.finales");
     },
     {{Change::SaveName, false, 500, 375}}},
    // The first PNG save changes the extension (.bmp to .png), the second finds it so;
    // each writing is told on its own.
    {"Save",
     ViewMode::Shown,
     [](ImageDocument& d, auto&) {
         d.save(kFormatPng);
         d.save(kFormatPng);
     },
     {{Change::SaveName, false, 500, 375},
      {Change::Saved, false, 500, 375},
      {Change::Saved, false, 500, 375}}},
    // A failed load leaves the old view; the next zoom change, even to the same zoom,
    // shows what the load left in the picture.
    {"FailedLoadThenSameZoom",
     ViewMode::Shown,
     [](ImageDocument& d, const vtest::TempDir& tmp) {
         EXPECT_THROW(d.LoadPicture((tmp / "absent.bmp").string()), Error);
         d.setZoom(25);
     },
     {{Change::LoadFailed, false, 500, 375}, {Change::Zoom, true, 500, 375}}},
    // The converter's documents never build a view.
    {"HiddenViewBuildsNothing",
     ViewMode::Hidden,
     [](ImageDocument& d, auto&) {
         d.setZoom(50);
         d.cropPicture(Rect{0, 0, 100, 100});
         d.stretchTo(50, 50);
     },
     {{Change::Zoom, false, 0, 0}, {Change::Crop, false, 0, 0}, {Change::Resize, false, 0, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Steps, ChangeTest, ::testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.name); });

// No memory for the view: the listener still hears of the change (the picture did
// change), the view is left empty, and the next zoom change tries again.
TEST(Change, AViewThatCannotBeMadeIsToldAndRetried) {
    ImageDocument doc;
    std::vector<Heard> heard;
    doc.setChangeListener([&](const DocumentChange& c) {
        heard.push_back({c.kind, c.viewBuilt, doc.ViewBitmap().width(), doc.ViewBitmap().height()});
    });
    doc.paste(photo(3000, 3000));
    heard.clear();
    {
        vtest::AddressSpaceLimit limit(size_t(64) << 20);
        EXPECT_THROW(doc.setZoom(200), OutOfMemoryError);  // 6000 x 6000 x 3 bytes
    }
    EXPECT_EQ(heard, (std::vector<Heard>{{Change::Zoom, false, 0, 0}}));
    EXPECT_EQ(doc.WorkBitmap().width(), 3000);
    doc.setZoom(200);
    EXPECT_EQ(doc.ViewBitmap().width(), 6000);
}

TEST(Change, ACopyOfTheDocumentHasNoListener) {
    ImageDocument doc;
    int told = 0;
    doc.setChangeListener([&](const DocumentChange&) { ++told; });
    ImageDocument copy = doc;
    copy.paste(photo(4, 4));
    EXPECT_EQ(told, 0);
    doc.paste(photo(4, 4));
    EXPECT_EQ(told, 1);
}

}  // namespace
