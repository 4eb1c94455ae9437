// The main window: zoom, zoom field, wheel, painting, selection and crop, readouts,
// clipboard, reset, open.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include "common/DocumentAccess.h"
#include "common/TestData.h"
#include "ui/TForm1.h"
#include "ui/UiSupport.h"

using namespace vornelle;
using namespace vornelle::ui;
using namespace uitest;

namespace {

// Tests for the main window, each run on a fresh TForm1 held by a fixture built on UiTest, whose
// script records the message boxes, beeps and file dialogs that the tests check. Most tests start
// with open(), which puts a picture into the form's Document as a load leaves it, sets the size
// readouts and builds the view at a zoom. The mouse is then driven through the paint box's handler
// methods or real events, and commands run through their Execute and Click methods or their
// actions. Results are read from the Document's work and view bitmaps, the labels, the paint box's
// size and the script's records.
class MainWindowTest : public UiTest {
  protected:
    // A window showing a picture as a load leaves it (72 dots per inch), at `zoom`.
    void open(const Bitmap& picture, int zoom) {
        // Setting the resolution to 72 fixes the readouts' centimetres: for example 1000 pixels /
        // 72 × 2.54 = 35.28 cm, the width that later tests expect.
        DocumentTestAccess::setLoaded(form.Document, picture);
        DocumentTestAccess::setResolution(form.Document, 72);
        // Called after the resolution is set, so that the labels are worked out at 72 dots per
        // inch.
        form.UpdateSizeLabels();
        form.TrackBar1->setValue(zoom);
        // Called directly as well as after setValue. A QSlider emits valueChanged only when the
        // value changes, so this call still builds the view when `zoom` equals the slider's
        // current value.
        form.TrackBar1Change();
    }
    // A left-button drag in paint-box coordinates: a press, a move to the midpoint, a move to the
    // end, then the release. No real mouse events are involved.
    void drag(QPoint from, QPoint to) {
        form.PaintBox1MouseDown(Qt::LeftButton, from.x(), from.y());
        form.PaintBox1MouseMove((from.x() + to.x()) / 2, (from.y() + to.y()) / 2);
        form.PaintBox1MouseMove(to.x(), to.y());
        form.PaintBox1MouseUp(Qt::LeftButton, to.x(), to.y());
    }
    // The edited picture, as opposed to the loaded one that reset brings back and the zoomed view.
    const Bitmap& work() const { return form.Document.WorkBitmap(); }

    TForm1 form;
};

}  // namespace

TEST_F(MainWindowTest, LayoutAndTexts) {
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.windowTitle(), "Vornelle");
    // Fixed sizes, so any change to the layout of the window or its buttons shows up here.
    EXPECT_EQ(form.centralWidget()->size(), QSize(755, 545));
    EXPECT_EQ(form.Panel1->width(), 211);
    EXPECT_EQ(form.Panel2->height(), 79);
    EXPECT_EQ(form.Edit1->width(), 41);
    EXPECT_EQ(form.Edit1->text(), "100");
    EXPECT_EQ(form.Button1->text(), "OK");
    EXPECT_EQ(form.Button4->text(), "Remettre l'image à son état d'origine");
    EXPECT_EQ(form.Button4->size(), QSize(195, 35));
    EXPECT_EQ(form.Button8->size(), QSize(169, 33));
    EXPECT_EQ(form.Button7->size(), QSize(99, 41));
    EXPECT_EQ(form.Button2->size(), QSize(75, 25));
    EXPECT_TRUE(form.Label5->text().contains("Vornelle"));
    EXPECT_TRUE(form.Label5->text().contains("Version 6.1"));
    EXPECT_EQ(form.TrackBar1->minimum(), 0);
    EXPECT_EQ(form.TrackBar1->maximum(), 200);
    EXPECT_EQ(form.TrackBar1->tickInterval(), 10);

    // Each menu command with its text, its shortcut (an empty sequence when it has none) and the
    // button that repeats it. The zoom commands have no button, so their button is null and its
    // text is not checked.
    struct Action {
        QAction* action;
        const char* text;
        QKeySequence key;
        QPushButton* button;
    };
    for (const Action& a : {
             Action{form.ouvrir, "Ouvrir", QKeySequence("Ctrl+O"), form.Button8},
             Action{form.enregistrer, "Enregistrer", QKeySequence("Ctrl+S"), form.Button9},
             Action{form.save_as, "Enregistrer sous", {}, form.Button10},
             Action{form.recadrer, "Recadrer", {}, form.Button7},
             Action{form.zoom_plus, "Zoom +", {}, nullptr},
             Action{form.zoom_moins, "Zoom -", {}, nullptr},
             Action{form.redim, "Redimensionner", {}, form.Button6},
             Action{form.coller, "Coller", QKeySequence("Ctrl+V"), form.Button3},
             Action{form.copier, "Copier", QKeySequence("Ctrl+C"), form.Button2},
         }) {
        EXPECT_EQ(a.action->text(), a.text);
        EXPECT_EQ(a.action->shortcut(), a.key) << a.text;
        if (a.button) {
            EXPECT_EQ(a.button->text(), a.text);
        }
    }
    QStringList menus;
    for (QAction* m : form.menuBar()->actions()) {
        QStringList items;
        for (QAction* i : m->menu()->actions()) items << i->text();
        menus << m->text() + ": " + items.join(", ");
    }
    // Only the Edition menu's title keeps an ampersand accelerator mark, and the test expects it
    // exactly so.
    EXPECT_EQ(menus, QStringList({"Fichier: Ouvrir, Enregistrer, Enregistrer sous",
                                  "&Edition: Copier, Coller", "Outils: Recadrer, Redimensionner"}));
    // The picture's menu starts with its two items; more commands may follow them.
    ASSERT_GE(form.PopupMenu1->actions().size(), 2);
    EXPECT_EQ(form.PopupMenu1->actions()[0], form.recadrer);
    EXPECT_EQ(form.PopupMenu1->actions()[1]->text(), "Annuler");
}

TEST_F(MainWindowTest, ZoomRebuildsViewAndReadouts) {
    open(coordPicture(3000, 2000), 100);
    form.TrackBar1->setValue(200);
    // At 200 %, 3000 × 2000 becomes a view of 6000 × 4000, and the paint box takes the view's
    // size.
    EXPECT_EQ(form.Document.ViewBitmap().width(), 6000);
    EXPECT_EQ(form.Document.ViewBitmap().height(), 4000);
    EXPECT_EQ(form.Label1->text(), "Zoom : 200 %");
    EXPECT_EQ(form.Edit1->text(), "200");
    EXPECT_EQ(form.PaintBox1->size(), QSize(6000, 4000));

    form.FitZoom();
    // The fitted zoom is 17 for this picture, and 3000 × 17 / 100 gives the 510-pixel view width
    // checked next.
    EXPECT_EQ(form.TrackBar1->value(), 17);
    EXPECT_EQ(form.Document.ViewBitmap().width(), 510);

    // Zoom 0: nothing to show, and the paint box keeps its last size.
    form.TrackBar1->setValue(0);
    EXPECT_TRUE(form.Document.ViewBitmap().isEmpty());
    // 510 × 340 is the 17 % view of 3000 × 2000, left over from FitZoom.
    EXPECT_EQ(form.PaintBox1->size(), QSize(510, 340));
    EXPECT_EQ(form.Label1->text(), "Zoom : 0 %");
}

TEST_F(MainWindowTest, ZoomFieldAppliesTheTextAsItWasBeforeEachKey) {
    open(coordPicture(100, 80), 100);
    QSignalSpy applied(form.TrackBar1, &QSlider::valueChanged);
    form.Edit1->selectAll();
    QTest::keyClicks(form.Edit1, "150");
    EXPECT_EQ(form.Edit1->text(), "150");
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    QList<int> zooms;
    for (const QList<QVariant>& signal : applied) zooms << signal[0].toInt();
    // Each key applies the field's text as it was before it. The "1" applies "100", which is
    // already the zoom and so emits no signal. The "5" applies "1", the "0" applies "15", and
    // Return applies "150", giving exactly 1, 15 and 150.
    EXPECT_EQ(zooms, QList<int>({1, 15, 150}));
    // No message box appears while the intermediate zooms are applied.
    EXPECT_TRUE(script.boxes.empty());
}

TEST_F(MainWindowTest, OkButtonParsesClampsOrRefuses) {
    struct Case {
        QString text;
        int zoom;  // -1: refused
    };
    for (const Case& c : {Case{"75", 75}, Case{"500", 200}, Case{"-5", 0}, Case{"abc", -1},
                          Case{"", -1}, Case{"12.5", -1}}) {
        // Each case starts from 40, a value none of the cases expects, so a refused entry shows up
        // as 40 left unchanged. The cases cover 500 clamped to the maximum of 200, -5 clamped to
        // 0, and "12.5" refused like non-numbers and the empty text.
        form.TrackBar1->setValue(40);
        script.boxes.clear();
        script.beeps.clear();
        form.Edit1->setText(c.text);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        if (c.zoom >= 0) {
            EXPECT_EQ(form.TrackBar1->value(), c.zoom) << c.text.toStdString();
            EXPECT_TRUE(script.boxes.empty());
        } else {
            EXPECT_EQ(form.TrackBar1->value(), 40) << c.text.toStdString();
            // A refusal shows exactly one error box and gives one beep.
            ASSERT_EQ(script.boxes.size(), 1u);
            EXPECT_EQ(script.boxes[0].text, "Erreur !\nEntrée invalide !");
            EXPECT_EQ(script.beeps.size(), 1u);
        }
    }
}

TEST_F(MainWindowTest, WheelScrollsEightPixelsWithinTheRange) {
    form.show();
    QApplication::processEvents();
    // The window is shown and events are processed before and after the load, so the scroll area
    // has a real viewport and a vertical range for the 3000-pixel-high picture.
    open(coordPicture(400, 3000), 100);
    QApplication::processEvents();
    QScrollBar* bar = form.ScrollBox1->verticalScrollBar();
    // More than two steps of 8 are needed, so that the two downward turns below are not cut short
    // by the maximum.
    ASSERT_GT(bar->maximum(), 16);
    const auto wheel = [&](int delta) {
        const QPointF at(10, 10);
        QWheelEvent event(at, form.ScrollBox1->viewport()->mapToGlobal(at), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(form.ScrollBox1->viewport(), &event);
    };
    wheel(120);
    // One notch up at the top stays at 0. Two notches down give 16, at 8 pixels each, and one back
    // up gives 8.
    EXPECT_EQ(bar->value(), 0);
    wheel(-120);
    wheel(-120);
    EXPECT_EQ(bar->value(), 16);
    wheel(120);
    EXPECT_EQ(bar->value(), 8);
    bar->setValue(bar->maximum());
    wheel(-120);
    // A notch down at the maximum stays at the maximum.
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(MainWindowTest, PaintShowsTheViewAndAnInvertedDottedSelection) {
    open(coordPicture(40, 30), 200);
    // At 200 % the 40 × 30 picture gives an 80 × 60 view. Dragging from (30,20) back to (10,10)
    // must give the same rectangle, spanning x 10 to 30 and y 10 to 20, as dragging forward.
    drag(QPoint(30, 20), QPoint(10, 10));
    const QImage shot = form.PaintBox1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(80, 60));
    // The alpha byte is masked off, so that the grabbed RGB32 pixel can be compared with the
    // view's pixel.
    const auto shown = [&](int x, int y) { return shot.pixel(x, y) & 0xFFFFFF; };
    const auto view = [&](int x, int y) { return form.Document.ViewBitmap().pixel(x, y); };
    EXPECT_EQ(shown(0, 0), view(0, 0));
    EXPECT_EQ(shown(79, 59), view(79, 59));
    EXPECT_EQ(shown(20, 15), view(20, 15));  // inside the rectangle
    EXPECT_EQ(shown(5, 5), view(5, 5));      // outside it
    // The border is dotted: every other pixel inverted.
    int inverted = 0, kept = 0;
    for (int x = 10; x < 30; ++x) {
        const Rgb s = shown(x, 10);
        if (s == (~view(x, 10) & 0xFFFFFF)) ++inverted;
        if (s == view(x, 10)) ++kept;
    }
    // The top border from x 10 to 29 is 20 pixels, and the dotting inverts 10 of them and leaves
    // the other 10.
    EXPECT_EQ(inverted, 10);
    EXPECT_EQ(kept, 10);
    // The rectangle covers its left and top edges, not its right and bottom ones.
    const auto changedOnRow = [&](int y, int x0, int x1) {
        int n = 0;
        for (int x = x0; x < x1; ++x) n += shown(x, y) != view(x, y);
        return n;
    };
    // Row 19 is the last row inside the rectangle, so the bottom border is drawn on it with 10
    // inverted pixels. Row 20, just below, and row 9, just above, are left as the view.
    EXPECT_EQ(changedOnRow(19, 10, 30), 10);
    EXPECT_EQ(changedOnRow(20, 0, 80), 0);
    EXPECT_EQ(changedOnRow(9, 0, 80), 0);
}

TEST_F(MainWindowTest, SelectionIsNormalisedAndARightClickMovesItsFarCorner) {
    open(coordPicture(1000, 800), 50);
    // Mouse events through the paint box, as the user gives them.
    const auto send = [&](QEvent::Type type, Qt::MouseButton button, QPoint at) {
        // These match what Qt reports for real input: a press holds its button, a move carries
        // NoButton as its own button while still holding it, and a release holds nothing.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        QMouseEvent event(type, QPointF(at), form.PaintBox1->mapToGlobal(QPointF(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
        QApplication::sendEvent(form.PaintBox1, &event);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton, {110, 220});
    EXPECT_TRUE(form.SelectionShown);
    EXPECT_TRUE(form.Dragging);
    send(QEvent::MouseMove, Qt::LeftButton, {10, 20});
    // The press point (110,220) stays as the anchor, and moving up and left to (10,20) is
    // normalised so that the smaller corner comes first.
    EXPECT_EQ(form.SelectionRect, (Rect{10, 20, 110, 220}));
    send(QEvent::MouseButtonRelease, Qt::LeftButton, {10, 20});
    EXPECT_FALSE(form.Dragging);
    EXPECT_EQ(form.SelectionRect, (Rect{10, 20, 110, 220}));
    // At zoom 50 the view point (10,20) is real pixel (20,40). At 72 dots per inch that is 20 / 72
    // × 2.54 ≈ 0.7 cm and 40 / 72 × 2.54 ≈ 1.4 cm, shown with a decimal comma.
    EXPECT_EQ(form.Label4->text(), "Coordonnées réelles : x = 20 y = 40\n soit x=0,7 cm y=1,4 cm");

    // The right button opens the popup menu; its release recomputes the rectangle.
    send(QEvent::MouseButtonPress, Qt::RightButton, {50, 60});
    EXPECT_FALSE(form.Dragging);
    send(QEvent::MouseButtonRelease, Qt::RightButton, {50, 60});
    // The right-button release moves the corner away from the anchor (110,220) to (50,60), so the
    // rectangle becomes 50..110 by 60..220.
    EXPECT_EQ(form.SelectionRect, (Rect{50, 60, 110, 220}));
    EXPECT_TRUE(form.PopupMenu1->isVisible());
    form.PopupMenu1->close();

    form.recadrer->trigger();
    EXPECT_EQ(work().width(), 120);
    EXPECT_EQ(work().height(), 320);
    // The 60 × 160 view rectangle at 50 % crops 120 × 320 real pixels, starting at real (100,120).
    // The cropped picture's pixels keep their coordinate colours.
    EXPECT_EQ(work().pixel(0, 0), coordColor(100, 120));
}

TEST_F(MainWindowTest, CropAtZoom50) {
    open(coordPicture(1000, 800), 50);
    drag(QPoint(10, 20), QPoint(110, 220));
    form.recadrerExecute();
    // View (10,20)–(110,220) at 50 % is real (20,40)–(220,440), which gives 200 × 400 pixels from
    // (20,40) to (219,439).
    ASSERT_EQ(work().width(), 200);
    ASSERT_EQ(work().height(), 400);
    EXPECT_EQ(work().pixel(0, 0), coordColor(20, 40));
    EXPECT_EQ(work().pixel(199, 399), coordColor(219, 439));
    EXPECT_FALSE(form.SelectionShown);
    // 200 / 72 × 2.54 = 7.06 cm and 400 / 72 × 2.54 = 14.11 cm.
    EXPECT_EQ(form.Label2->text(), "Largeur : 200 pixels soit 7,06 cm");
    EXPECT_EQ(form.Label3->text(), "Hauteur : 400 pixels soit 14,11 cm");
    EXPECT_EQ(form.Document.ViewBitmap().width(), 100);
    // The 200 × 400 picture at 50 % makes a 100 × 200 view, and the paint box follows it.
    EXPECT_EQ(form.PaintBox1->size(), QSize(100, 200));
    EXPECT_TRUE(script.boxes.empty());

    // Crop again without a new selection: the message, and nothing cut.
    form.recadrerExecute();
    ASSERT_EQ(script.boxes.size(), 1u);
    // A crop made after the selection has been cleared gives a plain box with no beep, and the
    // picture is left uncut.
    EXPECT_EQ(script.boxes[0].kind, BoxKind::Plain);
    EXPECT_EQ(script.boxes[0].text,
              "Sélectionnez d'abord une zone à recadrer par glisser-déplacer !");
    EXPECT_TRUE(script.beeps.empty());
    EXPECT_EQ(work().width(), 200);

    // Reset brings the loaded picture back at the current zoom, with its size.
    form.Button4Click();
    EXPECT_EQ(work().width(), 1000);
    EXPECT_EQ(form.Document.ViewBitmap().width(), 500);
    EXPECT_EQ(form.Label2->text(), "Largeur : 1000 pixels soit 35,28 cm");
}

// Two ways a crop can end: a click without a move makes an empty rectangle, and cropping it
// empties the picture with no message. At zoom 0 the crop is refused with an error box and a beep,
// leaving the picture and its selection as they were.
TEST_F(MainWindowTest, CropToNothingAndCropAtZoomZero) {
    open(coordPicture(100, 80), 100);
    form.PaintBox1MouseDown(Qt::LeftButton, 30, 30);
    form.PaintBox1MouseUp(Qt::LeftButton, 30, 30);
    form.recadrerExecute();
    EXPECT_TRUE(work().isEmpty());
    EXPECT_TRUE(form.Document.ViewBitmap().isEmpty());
    EXPECT_EQ(form.Label2->text(), "Largeur : 0 pixels soit 0,00 cm");
    EXPECT_TRUE(script.boxes.empty());

    open(coordPicture(100, 80), 0);
    drag(QPoint(0, 0), QPoint(10, 10));
    form.recadrerExecute();
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].kind, BoxKind::Error);
    EXPECT_TRUE(script.boxes[0].text.startsWith("Erreur !\n"));
    EXPECT_EQ(script.beeps.size(), 1u);
    EXPECT_EQ(work().width(), 100);
    EXPECT_TRUE(form.SelectionShown);
}

// Zoom 0 and a crop to nothing leave the view empty: the picture shown before goes, and
// the paint box (which keeps its last size) shows only the window's background.
TEST_F(MainWindowTest, AnEmptyViewLeavesNothingOnScreen) {
    struct Case {
        const char* name;
        std::function<void()> empty;
    };
    const Case cases[] = {
        {"zoom field 0 and Enter",
         [&] {
             form.Edit1->setText("0");
             QTest::keyClick(form.Edit1, Qt::Key_Return);
         }},
        {"crop of a click",
         [&] {
             form.PaintBox1MouseDown(Qt::LeftButton, 30, 30);
             form.PaintBox1MouseUp(Qt::LeftButton, 30, 30);
             form.recadrerExecute();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(coordPicture(100, 80), 100);
        // What is on screen: each paint goes over what the last one left.
        QImage screen(form.PaintBox1->size(), QImage::Format_RGB32);
        screen.fill(Qt::black);
        form.PaintBox1->render(&screen, QPoint(), QRegion(), QWidget::RenderFlags());
        // At zoom 100 the view pixel at (50,40) has the picture's coordinate colour, which proves
        // the first render drew the picture.
        ASSERT_EQ(screen.pixel(50, 40) & 0xFFFFFF, coordColor(50, 40));
        c.empty();
        ASSERT_TRUE(form.Document.ViewBitmap().isEmpty());
        // The paint box keeps the 100 × 80 size of the last view even though the view is now
        // empty.
        EXPECT_EQ(form.PaintBox1->size(), QSize(100, 80));
        form.PaintBox1->render(&screen, QPoint(), QRegion(), QWidget::RenderFlags());
        const QRgb background =
            form.PaintBox1->palette().color(form.PaintBox1->backgroundRole()).rgb();
        int left = 0;
        for (int y = 0; y < screen.height(); ++y)
            for (int x = 0; x < screen.width(); ++x) left += screen.pixel(x, y) != background;
        // Any pixel other than the background colour is left over from the first render.
        EXPECT_EQ(left, 0) << "pixels of the old picture still shown";
    }
    EXPECT_TRUE(script.boxes.empty());
}

TEST_F(MainWindowTest, PointerReadout) {
    form.ShowPointerInfo(3, 3);
    // Before any load, the pointer readout shows only that there is no picture.
    EXPECT_EQ(form.Label4->text(), "Pas d'image");
    open(coordPicture(1000, 800), 100);
    form.PaintBox1MouseMove(283, 0);
    // 283 pixels at 72 dots per inch is 283 / 72 × 2.54 ≈ 9.98 cm, shown rounded to one decimal as
    // 10,0.
    EXPECT_EQ(form.Label4->text(), "Coordonnées réelles : x = 283 y = 0\n soit x=10,0 cm y=0,0 cm");
}

TEST_F(MainWindowTest, CopyThenPasteRoundTrip) {
    const Bitmap original = coordPicture(64, 48);
    open(original, 50);
    form.copierExecute();
    open(coordPicture(10, 10), 50);
    // The resolution is set to 0 before the paste. The readout still reads 2,26 cm, which is 64 /
    // 72 × 2.54, the value at 72 dots per inch.
    DocumentTestAccess::setResolution(form.Document, 0);  // as before any file was opened
    form.collerExecute();
    ASSERT_EQ(work().width(), 64);
    ASSERT_EQ(work().height(), 48);
    bool same = true;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) same = same && work().pixel(x, y) == original.pixel(x, y);
    EXPECT_TRUE(same);
    EXPECT_EQ(form.Document.ViewBitmap().width(), 32);  // at the current zoom
    EXPECT_EQ(form.Label2->text(), "Largeur : 64 pixels soit 2,26 cm");
    // Paste replaces only the work picture; the loaded 10 × 10 picture, which reset brings back,
    // stays.
    EXPECT_EQ(form.Document.LoadedBitmap().width(), 10);
    EXPECT_TRUE(script.boxes.empty());
}

// Paste takes an image only when the bitmap comes before any GIF or metafile among the offered
// formats. Text listed ahead of the bitmap does not prevent it. Each case reopens a 10 × 10
// picture, so a 6-pixel width means the paste happened.
TEST_F(MainWindowTest, PasteTakesOnlyABitmapOfferedFirst) {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    struct Case {
        const char* what;
        std::function<QMimeData*()> offer;  // null: an empty clipboard
        bool pasted;
    };
    const std::vector<Case> cases = {
        {"text",
         [] {
             auto* m = new QMimeData;
             m->setText("Bonjour");
             return m;
         },
         false},
        {"GIF before the bitmap",
         [&] {
             auto* m = new QMimeData;
             m->setData("image/gif", QByteArray("GIF89a"));
             m->setImageData(image);
             return m;
         },
         false},
        {"metafile before the bitmap",
         [&] {
             auto* m = new QMimeData;
             m->setData("image/x-emf", QByteArray(" EMF"));
             m->setImageData(image);
             return m;
         },
         false},
        {"bitmap before the GIF, after text",
         [&] {
             auto* m = new QMimeData;
             m->setText("Bonjour");
             m->setImageData(image);
             m->setData("image/gif", QByteArray("GIF89a"));
             return m;
         },
         true},
        {"nothing", nullptr, false},
    };
    for (const Case& c : cases) {
        open(coordPicture(10, 10), 100);
        // Each offer is a new QMimeData handed to the clipboard. A null offer clears the clipboard
        // instead.
        if (c.offer)
            QGuiApplication::clipboard()->setMimeData(c.offer());
        else
            QGuiApplication::clipboard()->clear();
        form.collerExecute();
        EXPECT_EQ(work().width(), c.pasted ? 6 : 10) << c.what;
        if (c.pasted) {
            EXPECT_EQ(work().pixel(5, 3), makeRgb(10, 20, 30)) << c.what;
        }
        EXPECT_TRUE(script.boxes.empty()) << c.what;
    }

    // Copy with no picture empties the clipboard: paste then changes nothing.
    open(Bitmap(), 100);
    form.copierExecute();
    const QMimeData* left = QGuiApplication::clipboard()->mimeData();
    EXPECT_TRUE(!left || !left->hasImage());
    // A work picture is set after the copy, so that a paste which wrongly took something would
    // change its 3 × 3 size.
    DocumentTestAccess::setWorkBitmap(form.Document, coordPicture(3, 3));
    form.collerExecute();
    EXPECT_EQ(work().width(), 3);
}

TEST_F(MainWindowTest, ResetBeforeAnyLoadEmptiesThePicture) {
    DocumentTestAccess::setWorkBitmap(form.Document, coordPicture(10, 10));
    // With nothing ever loaded, reset copies the empty loaded picture, so the work picture and
    // view become empty.
    form.Button4Click();
    EXPECT_TRUE(work().isEmpty());
    EXPECT_TRUE(form.Document.ViewBitmap().isEmpty());
}

TEST_F(MainWindowTest, OpenDialogFilterMemoryAndFailures) {
    vtest::TempDir dir;
    const QString missing = QString::fromStdString((dir / "absent.bmp").string());
    // No answer is queued, so this first dialog is cancelled. It shows the filter and an empty
    // file name and folder.
    form.ouvrirExecute();  // cancelled
    script.openAnswers = {missing};
    form.ouvrirExecute();
    ASSERT_EQ(script.opens.size(), 2u);
    EXPECT_EQ(script.opens[0].filter,
              "Image|*.ico;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp;*.jpe;*.gif;*.png;*.wmf;*.emf");
    EXPECT_EQ(script.opens[0].selected, "");
    EXPECT_EQ(script.opens[0].folder, "");
    EXPECT_EQ(form.OpenDialogFileName, missing);
    // After the dialog, the form keeps the chosen name and returns its start folder to
    // MyPicturesFolder().
    EXPECT_EQ(form.OpenDialogInitialDir, MyPicturesFolder());
    // The failed load is reported and leaves the window empty.
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].kind, BoxKind::Error);
    EXPECT_TRUE(script.boxes[0].text.startsWith("Erreur !\n"));
    EXPECT_EQ(script.beeps, std::vector<BeepKind>{BeepKind::Error});
    EXPECT_TRUE(work().isEmpty());

    const QString picture = QString::fromStdString((dir / "photo.bmp").string());
    if (!writeLoadableBmp(dir / "photo.bmp", coordPicture(1000, 600)))
        GTEST_SKIP() << "this build cannot load BMP files yet";
    script.openAnswers = {picture};
    form.ouvrirExecute();
    // The third dialog preselects the name chosen in the second one, even though that load failed.
    EXPECT_EQ(script.opens[2].selected, missing);
    EXPECT_EQ(work().width(), 1000);
    // The 1000 × 600 picture opens at zoom 50, giving a 500-pixel view. The box count stays at 1,
    // so the successful open shows no message.
    EXPECT_EQ(form.TrackBar1->value(), 50);
    EXPECT_EQ(form.Document.ViewBitmap().width(), 500);
    EXPECT_EQ(form.Label2->text(), "Largeur : 1000 pixels soit 35,28 cm");
    EXPECT_EQ(script.boxes.size(), 1u);
}

TEST_F(MainWindowTest, SaveCommandsWithoutAPictureRefuse) {
    for (QAction* a : {form.enregistrer, form.save_as}) {
        script.boxes.clear();
        a->trigger();
        ASSERT_EQ(script.boxes.size(), 1u);
        EXPECT_EQ(script.boxes[0].text, "Erreur !\nIl n'ya pas d'image !");
    }
    // Neither save command opens a file dialog when there is no picture; each only shows the
    // error.
    EXPECT_TRUE(script.saves.empty()) << "no file dialog without a picture";
}

// Every command that changes the picture or the zoom makes the view once, and the window
// refreshes its readouts from that one change.
TEST_F(MainWindowTest, EachCommandBuildsTheViewOnce) {
    vtest::TempDir dir;
    if (!writeLoadableBmp(dir / "photo.bmp", coordPicture(2000, 1500)))
        GTEST_SKIP() << "this build cannot load BMP files yet";
    std::vector<DocumentChange> changes;
    // The listener records each change and still passes it to the form, so the readouts checked
    // below stay up to date.
    form.Document.setChangeListener([&](const DocumentChange& change) {
        changes.push_back(change);
        form.DocumentChanged(change);
    });
    QImage clip(640, 480, QImage::Format_RGB32);
    clip.fill(qRgb(1, 2, 3));

    struct Command {
        const char* name;
        std::function<void()> run;
        Change kind;
        int zoom;
        QSize view;
    };
    // Each command runs on the state the previous one left. The open gives the 2000 × 1500 photo
    // at zoom 25, a 500 × 375 view. The zoom field sets 50, giving 1000 × 750. The crop of view
    // (0,0)–(100,60) keeps 200 × 120 real pixels, shown as 100 × 60. The 640 × 480 paste shows as
    // 320 × 240. Reset brings 2000 × 1500 back at 50.
    const std::vector<Command> commands = {
        {"open",
         [&] {
             script.openAnswers = {QString::fromStdString((dir / "photo.bmp").string())};
             form.ouvrirExecute();
         },
         Change::Load,
         25,
         {500, 375}},
        {"zoom field",
         [&] {
             form.Edit1->setText("50");
             form.Button1Click();
         },
         Change::Zoom,
         50,
         {1000, 750}},
        {"crop",
         [&] {
             drag(QPoint(0, 0), QPoint(100, 60));
             form.recadrerExecute();
         },
         Change::Crop,
         50,
         {100, 60}},
        {"paste",
         [&] {
             QGuiApplication::clipboard()->setImage(clip);
             form.collerExecute();
         },
         Change::Paste,
         50,
         {320, 240}},
        {"reset", [&] { form.Button4Click(); }, Change::Reset, 50, {1000, 750}},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        changes.clear();
        c.run();
        // Exactly one change per command, and with its view already built, means the view was made
        // once.
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].kind, c.kind);
        EXPECT_TRUE(changes[0].viewBuilt);
        EXPECT_EQ(form.TrackBar1->value(), c.zoom);
        EXPECT_EQ(form.Label1->text(), QStringLiteral("Zoom : %1 %").arg(c.zoom));
        EXPECT_EQ(form.Edit1->text(), QString::number(c.zoom));
        EXPECT_EQ(form.PaintBox1->size(), c.view);
        EXPECT_EQ(form.Label2->text().toStdString(), form.Document.widthLabel());
    }
    EXPECT_TRUE(script.boxes.empty());
}

namespace {

// Counts the paints a widget receives.
class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // Returning false lets every event, paints included, go on to the widget.
        return false;
    }
};

}  // namespace

// A zoom that brings the scroll bars shows the new view in one paint: the bars, the
// layouts and the view are in place before the window paints, not painted in two turns.
TEST_F(MainWindowTest, AZoomThatBringsTheScrollBarsPaintsOnce) {
    // At 10 % the 1600 × 1200 picture is a 160 × 120 view without scroll bars. At 50 % it becomes
    // 800 × 600, which brings both bars.
    open(coordPicture(1600, 1200), 10);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::qWait(50);
    ASSERT_FALSE(form.ScrollBox1->verticalScrollBar()->isVisible());

    PaintCounter box, bar;
    form.PaintBox1->installEventFilter(&box);
    form.ScrollBox1->verticalScrollBar()->installEventFilter(&bar);
    form.Edit1->setText("50");
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    // The wait leaves time for any second paint to arrive, so a count of 1 after it means one
    // paint in total.
    QTest::qWait(100);

    EXPECT_TRUE(form.ScrollBox1->verticalScrollBar()->isVisible());
    EXPECT_TRUE(form.ScrollBox1->horizontalScrollBar()->isVisible());
    EXPECT_EQ(box.paints, 1);
    EXPECT_EQ(bar.paints, 1);
}
