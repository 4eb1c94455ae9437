// The document's history: every change of the picture undone and redone exactly, the
// memory its steps may keep, what clears it, and whether the picture is unsaved work.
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

// A picture whose pixels differ from those of any other made with another seed.
Bitmap picture(int w, int h, int seed) {
    Bitmap b;
    b.create(w, h, PixelFormat::Bit24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.setPixel(x, y, makeRgb(x * 4 + seed, y * 6, seed * 40));
    return b;
}

class HistoryTest : public ::testing::Test {
  protected:
    // photo.bmp (60 x 40) opened, at zoom 100; the listener notes each change's kind.
    void SetUp() override {
        ImageDocument writer(ViewMode::Hidden);
        writer.paste(picture(60, 40, 1));
        writer.writeTo(kFormatBmp, photo());
        doc.LoadPicture(photo());
        doc.setChangeListener([this](const DocumentChange& c) { heard.push_back(c.kind); });
    }
    std::string photo() const { return (tmp / "photo.bmp").string(); }
    // The bytes of pixels that only the history holds.
    size_t cost() const {
        return doc.history().cost({&doc.WorkBitmap(), &doc.LoadedBitmap(), &doc.ResizeSource()});
    }

    vtest::TempDir tmp;
    ImageDocument doc;
    std::vector<Change> heard;
};

struct Edit {
    const char* name;
    std::function<void(ImageDocument&)> prepare;  // changes made before, not looked at
    std::function<void(ImageDocument&)> run;
};

void PrintTo(const Edit& e, std::ostream* os) {
    *os << e.name;
}

const auto kNothing = [](ImageDocument&) {};

const Edit kEdits[] = {
    {"Crop", kNothing,
     [](ImageDocument& d) {
         d.cropPicture(Rect{10, 5, 40, 25});
     }},
    {"Paste", kNothing, [](ImageDocument& d) { d.paste(picture(7, 9, 2)); }},
    {"Reset", [](ImageDocument& d) { d.paste(picture(7, 9, 2)); },
     [](ImageDocument& d) { d.reset(); }},
    // The second resize also replaces the picture the first one started from.
    {"Resize", [](ImageDocument& d) { d.stretchTo(30, 30); },
     [](ImageDocument& d) { d.stretchTo(90, 20); }},
    {"RotateRight", kNothing, [](ImageDocument& d) { d.rotate(Turn::Right); }},
    {"RotateLeft", kNothing, [](ImageDocument& d) { d.rotate(Turn::Left); }},
    {"RotateHalf", kNothing, [](ImageDocument& d) { d.rotate(Turn::Half); }},
    {"MirrorHorizontal", kNothing, [](ImageDocument& d) { d.rotate(Turn::MirrorHorizontal); }},
    {"MirrorVertical", kNothing, [](ImageDocument& d) { d.rotate(Turn::MirrorVertical); }},
};

class UndoRedo : public HistoryTest, public ::testing::WithParamInterface<Edit> {};

// Undo gives back the very pixels from before (shared, not copied), with the picture the
// last resize started from; redo the very pixels the change made. The view follows each.
TEST_P(UndoRedo, EachChangeIsAStepUndoneAndRedoneExactly) {
    const Edit& edit = GetParam();
    edit.prepare(doc);
    const Bitmap before = doc.WorkBitmap(), beforeSource = doc.ResizeSource();
    edit.run(doc);
    const Bitmap after = doc.WorkBitmap(), afterSource = doc.ResizeSource();
    ASSERT_FALSE(after.sharesPixelsWith(before));
    const auto samePixels = [](const Bitmap& a, const Bitmap& b) {
        return a.sharesPixelsWith(b) || (a.isEmpty() && b.isEmpty());
    };

    heard.clear();
    doc.undo();
    EXPECT_TRUE(samePixels(doc.WorkBitmap(), before));
    EXPECT_TRUE(samePixels(doc.ResizeSource(), beforeSource));
    EXPECT_EQ(doc.ViewBitmap().width(), before.width());
    EXPECT_EQ(doc.ViewBitmap().height(), before.height());
    EXPECT_TRUE(doc.canRedo());

    doc.redo();
    EXPECT_TRUE(samePixels(doc.WorkBitmap(), after));
    EXPECT_TRUE(samePixels(doc.ResizeSource(), afterSource));
    EXPECT_EQ(doc.ViewBitmap().width(), after.width());
    EXPECT_EQ(doc.ViewBitmap().height(), after.height());
    EXPECT_EQ(heard, (std::vector<Change>{Change::Undo, Change::Redo}));
}

INSTANTIATE_TEST_SUITE_P(Edits, UndoRedo, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_F(HistoryTest, ManyStepsBackAndForthAndANewChangeDropsWhatCouldBeRedone) {
    doc.cropPicture(Rect{0, 0, 30, 20});  // 30 x 20
    doc.rotate(Turn::Right);              // 20 x 30
    doc.stretchTo(50, 60);                // 50 x 60
    doc.paste(picture(5, 6, 3));          // 5 x 6
    EXPECT_EQ(doc.history().undoSteps(), 4u);
    const auto size = [&] {
        return std::pair(doc.WorkBitmap().width(), doc.WorkBitmap().height());
    };

    for (const auto& expected : {std::pair(50, 60), std::pair(20, 30), std::pair(30, 20)}) {
        doc.undo();
        EXPECT_EQ(size(), expected);
    }
    doc.undo();
    EXPECT_TRUE(doc.WorkBitmap().sharesPixelsWith(doc.LoadedBitmap()));
    EXPECT_FALSE(doc.canUndo());
    heard.clear();
    doc.undo();  // nothing left: nothing happens
    EXPECT_TRUE(heard.empty());

    doc.redo();
    doc.redo();
    EXPECT_EQ(size(), std::pair(20, 30));
    doc.rotate(Turn::MirrorVertical);
    EXPECT_FALSE(doc.canRedo());
    doc.undo();
    EXPECT_EQ(size(), std::pair(20, 30));
    EXPECT_EQ(doc.history().undoSteps(), 2u);
}

// A step costs only the pixels that nothing else holds: the loaded picture before a crop,
// the picture a resize started from, are the document's own.
TEST_F(HistoryTest, StepsSharingThePixelsOfTheDocumentCostNothing) {
    doc.cropPicture(Rect{0, 0, 30, 20});  // the step: the loaded picture
    EXPECT_EQ(cost(), 0u);
    doc.stretchTo(300, 200);  // the step: the cropped picture, now ResizeSource
    EXPECT_EQ(cost(), 0u);
    const Bitmap resized = doc.WorkBitmap();
    doc.rotate(Turn::Half);  // the step: the resized picture, held by nothing else
    EXPECT_EQ(cost(), resized.byteCount());
    doc.undo();  // the rotated picture waits to be redone
    EXPECT_EQ(cost(), doc.WorkBitmap().byteCount());
}

TEST_F(HistoryTest, TheOldestStepsGoWhenTheBudgetIsExceeded) {
    const size_t bytes = picture(100, 100, 0).byteCount();
    doc.setHistoryBudget(bytes * 5 / 2);
    for (int seed = 1; seed <= 5; ++seed) doc.paste(picture(100, 100, seed));
    // Steps: loaded, 1, 2, 3, 4. Four pictures of their own are too many for two and a
    // half: the loaded one (the oldest) goes, then 1, then 2.
    EXPECT_EQ(doc.history().undoSteps(), 2u);
    EXPECT_LE(cost(), doc.history().budget());
    doc.undo();
    doc.undo();
    EXPECT_EQ(doc.WorkBitmap().pixel(0, 0), picture(1, 1, 3).pixel(0, 0));
    EXPECT_FALSE(doc.canUndo());

    // No budget: only steps that cost nothing stay.
    doc.redo();
    doc.setHistoryBudget(0);
    EXPECT_EQ(cost(), 0u);
}

TEST_F(HistoryTest, ALoadClearsTheHistoryAndSoDoesAFailedOne) {
    doc.rotate(Turn::Right);
    doc.undo();
    doc.rotate(Turn::Left);
    doc.undo();
    ASSERT_TRUE(doc.canRedo());
    doc.LoadPicture(photo());
    EXPECT_FALSE(doc.canUndo());
    EXPECT_FALSE(doc.canRedo());

    doc.rotate(Turn::Right);
    EXPECT_THROW(doc.LoadPicture((tmp / "absent.bmp").string()), Error);
    EXPECT_FALSE(doc.canUndo());
}

// Unsaved work is a picture that no file holds: neither the loaded one nor the saved one.
TEST_F(HistoryTest, UnsavedWorkFollowsChangesSavesUndoAndReset) {
    struct Step {
        const char* name;
        std::function<void()> run;
        bool modified;
    };
    const std::string saved = (tmp / "saved.png").string();
    const Step steps[] = {
        {"opened", [] {}, false},
        {"crop",
         [&] {
             doc.cropPicture(Rect{0, 0, 30, 20});
         },
         true},
        {"undo to the loaded picture", [&] { doc.undo(); }, false},
        {"redo", [&] { doc.redo(); }, true},
        {"save", [&] { doc.writeTo(kFormatPng, saved); }, false},
        {"Save As name", [&] { doc.chooseSaveName(saved); }, false},
        {"zoom", [&] { doc.setZoom(50); }, false},
        {"rotate", [&] { doc.rotate(Turn::Right); }, true},
        {"undo to the saved picture", [&] { doc.undo(); }, false},
        {"undo to the loaded picture", [&] { doc.undo(); }, false},
        {"paste", [&] { doc.paste(picture(3, 3, 4)); }, true},
        {"reset", [&] { doc.reset(); }, false},
        {"undo the reset", [&] { doc.undo(); }, true},
        {"resize", [&] { doc.stretchTo(10, 10); }, true},
        {"open again", [&] { doc.LoadPicture(photo()); }, false},
        {"rotate", [&] { doc.rotate(Turn::Left); }, true},
        {"failed open", [&] { EXPECT_THROW(doc.LoadPicture(photo() + ".absent.bmp"), Error); },
         false},
    };
    for (const Step& step : steps) {
        step.run();
        EXPECT_EQ(doc.modified(), step.modified) << "after: " << step.name;
    }
}

TEST(Unsaved, APicturePastedBeforeAnyFileIsUnsavedUntilReset) {
    ImageDocument doc;
    EXPECT_FALSE(doc.modified());
    doc.paste(picture(4, 4, 1));
    EXPECT_TRUE(doc.modified());
    doc.reset();  // back to the empty start
    EXPECT_FALSE(doc.modified());
    EXPECT_TRUE(doc.WorkBitmap().isEmpty());
}

TEST(Rotate, AnEmptyPictureStaysAsItIsAndNothingIsTold) {
    ImageDocument doc;
    int told = 0;
    doc.setChangeListener([&](const DocumentChange&) { ++told; });
    doc.rotate(Turn::Right);
    EXPECT_EQ(told, 0);
    EXPECT_FALSE(doc.canUndo());
}
