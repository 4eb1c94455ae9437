// The integer spin field: reading, writing, change notifications, arrows, focus loss
// and the characters it accepts, driven by key and mouse events on the real widgets.
#include <climits>

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ui/TSpinEdit.h"

namespace {

// Creates the single QApplication on first use; argc and argv are static because QApplication
// keeps referring to them while it lives.
void ensureApp() {
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
}

// A window holding the field and a second control to move the focus to.
class SpinEditTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApp(); }

    void SetUp() override {
        // With the French locale, "," is the separator the field accepts and "." is refused.
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        auto layout = new QVBoxLayout(&window);
        spin = new TSpinEdit(&window);
        other = new QLineEdit(&window);
        layout->addWidget(spin);
        layout->addWidget(other);
        // The range 1 to 10000 and the start value 50 are the numbers every case below is worked
        // from; 1 is also what Value falls back to.
        spin->setMinValue(1);
        spin->setMaxValue(10000);
        spin->setValue(50);
        // Refused keys are counted here instead of sounding.
        spin->Beep = [this] { ++beeps; };
        QObject::connect(spin, &TSpinEdit::OnChange, [this] { seen.push_back(spin->text()); });
        window.show();
        window.activateWindow();
        // Key clicks need an active window; an ASSERT in SetUp stops the test before any case
        // runs.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        spin->lineEdit()->setFocus();
        ASSERT_TRUE(spin->Focused());
    }

    // Selecting all first makes the keys replace the text, one text change per key.
    void retype(const QString& keys) {
        spin->lineEdit()->selectAll();
        QTest::keyClicks(spin->lineEdit(), keys);
    }

    QWidget window;
    TSpinEdit* spin = nullptr;
    QLineEdit* other = nullptr;
    QStringList seen;  // the text at each change notification
    int beeps = 0;
};

struct ReadCase {
    const char* text;
    int value;
};

// The whole text must parse as a decimal int: a sign alone, a comma, a leading space, a trailing
// letter or overflow past INT_MAX all give the minimum, 1, while parseable values outside the
// range such as 20000 or -5 come back unclamped.
TEST_F(SpinEditTest, ValueReadsTheIntegerOrMinValueWithoutClamping) {
    const ReadCase cases[] = {
        {"400", 400},
        {"20000", 20000},
        {"0", 0},
        {"-5", -5},
        {"+7", 7},
        {"", 1},
        {"-", 1},
        {"+", 1},
        {",", 1},
        {"12,5", 1},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", 1},
        {"99999999999", 1},
        {" 5", 1},
        {"5a", 1},
    };
    for (const ReadCase& c : cases) {
        spin->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(spin->Value(), c.value) << '"' << c.text << '"';
    }
}

// Writing clamps into 1 to 10000, so INT_MIN gives "1" and INT_MAX gives "10000".
TEST_F(SpinEditTest, WritingClampsAndWritesDecimalText) {
    const std::pair<int, const char*> cases[] = {
        {0, "1"}, {-40, "1"}, {INT_MIN, "1"}, {20000, "10000"}, {INT_MAX, "10000"}, {777, "777"},
    };
    for (const auto& [value, text] : cases) {
        spin->setValue(value);
        EXPECT_EQ(spin->text(), text) << value;
    }
}

TEST_F(SpinEditTest, ChangeRunsInsideEachTextChangeAndNotForTheSameText) {
    seen.clear();
    spin->setValue(60);
    ASSERT_EQ(seen, QStringList{"60"});  // already delivered when setValue returns
    // Writing the same value or the same text again sends no notification, so the count stays at
    // one.
    spin->setValue(60);
    spin->setText("60");
    EXPECT_EQ(seen.size(), 1);

    seen.clear();
    // The selected "60" is replaced key by key, giving three notifications: "1", "12", "123".
    retype("123");
    EXPECT_EQ(seen, (QStringList{"1", "12", "123"}));
}

TEST_F(SpinEditTest, TypedCharactersOutsideTheSetAreDroppedWithABeep) {
    struct Case {
        const char* keys;
        const char* text;
        int beeps;
    };
    // Digits, both signs and "," pass; every other character is dropped with one beep each, so "x
    // y" beeps three times, the space included.
    const Case cases[] = {
        {"123", "123", 0},
        {"+-,", "+-,", 0},  // sign and the French separator are allowed, whatever they read
        {"1a2", "12", 1},
        {"1.5", "15", 1},  // "." is not the separator here
        {"x y", "", 3},
    };
    for (const Case& c : cases) {
        beeps = 0;
        spin->setText("");
        QTest::keyClicks(spin->lineEdit(), QString::fromUtf8(c.keys));
        EXPECT_EQ(spin->text(), c.text) << c.keys;
        EXPECT_EQ(beeps, c.beeps) << c.keys;
    }

    // Editing keys still edit, silently.
    beeps = 0;
    // Backspace removes the trailing 3, Home moves to the start and Delete removes the 1, leaving
    // "2".
    spin->setText("123");
    QTest::keyClick(spin->lineEdit(), Qt::Key_Backspace);
    QTest::keyClick(spin->lineEdit(), Qt::Key_Home);
    QTest::keyClick(spin->lineEdit(), Qt::Key_Delete);
    EXPECT_EQ(spin->text(), "2");
    EXPECT_EQ(beeps, 0);
}

TEST_F(SpinEditTest, ArrowKeysAndButtonsStepByIncrementWithinTheRange) {
    // With a step of 10: one Up takes 50 to 60, and two Downs take 60 to 40.
    spin->setIncrement(10);
    QTest::keyClick(spin->lineEdit(), Qt::Key_Up);
    EXPECT_EQ(spin->text(), "60");
    QTest::keyClick(spin->lineEdit(), Qt::Key_Down);
    QTest::keyClick(spin->lineEdit(), Qt::Key_Down);
    EXPECT_EQ(spin->text(), "40");

    // A button press focuses the field and steps once per click.
    other->setFocus();
    // Clicking Up while another control has the focus moves the focus into the field and steps
    // once, 40 to 50.
    QTest::mouseClick(spin->upButton(), Qt::LeftButton);
    EXPECT_TRUE(spin->Focused());
    EXPECT_EQ(spin->text(), "50");
    QTest::mouseClick(spin->downButton(), Qt::LeftButton);
    EXPECT_EQ(spin->text(), "40");

    // Steps clamp, also from a typed value beyond the range.
    spin->setValue(5);
    QTest::keyClick(spin->lineEdit(), Qt::Key_Down);
    EXPECT_EQ(spin->text(), "1");
    // The step is taken from the raw 20000 and then clamped (19990 becomes 10000); clamping first
    // would have given 9990.
    spin->setText("20000");
    QTest::keyClick(spin->lineEdit(), Qt::Key_Down);
    EXPECT_EQ(spin->text(), "10000");
}

TEST_F(SpinEditTest, HoldingAnArrowButtonRepeats) {
    // No increment is set here, so the press steps by one at once (51); holding it must reach 53
    // within three seconds, and after release the value must stay still for 250 ms.
    QTest::mousePress(spin->upButton(), Qt::LeftButton);
    EXPECT_EQ(spin->Value(), 51);
    EXPECT_TRUE(QTest::qWaitFor([&] { return spin->Value() >= 53; }, 3000));
    QTest::mouseRelease(spin->upButton(), Qt::LeftButton);
    const int released = spin->Value();
    QTest::qWait(250);
    EXPECT_EQ(spin->Value(), released);
}

TEST_F(SpinEditTest, LeavingTheFieldWritesBackTheClampedValue) {
    struct Case {
        const char* typed;
        const char* after;
    };
    // Leaving the field rewrites a readable value clamped into range; "-" is unreadable and is
    // left as typed, not replaced by 1.
    const Case cases[] = {{"20000", "10000"}, {"0", "1"}, {"-3", "1"}, {"700", "700"}, {"-", "-"}};
    for (const Case& c : cases) {
        spin->lineEdit()->setFocus();
        retype(QString::fromUtf8(c.typed));
        // Clearing here means only the notification sent on focus loss is counted: one when the
        // text is rewritten, none when it stays the same.
        seen.clear();
        QTest::keyClick(spin->lineEdit(), Qt::Key_Tab);
        EXPECT_FALSE(spin->Focused());
        EXPECT_EQ(spin->text(), c.after) << c.typed;
        EXPECT_EQ(seen.size(), QString(c.typed) == c.after ? 0 : 1) << c.typed;
    }
}

}  // namespace
