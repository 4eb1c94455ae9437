// The main window's construction: its actions, menus and layout, start-up, the events it
// routes to its handlers, and the document's listener. The other jobs live beside it:
// TForm1View.cpp (zoom, painting, scrolling, selection), TForm1Edit.cpp (crop, clipboard,
// reset, undo, redo, turns) and TForm1Files.cpp (open, save, drop, the unsaved question).
#include "ui/TForm1.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

#include "ui/BackgroundWork.h"
#include "ui/messages.h"

namespace vornelle::ui {

TForm1* Form1 = nullptr;

namespace {

constexpr int kClientWidth = 755;
constexpr int kClientHeight = 545;
constexpr int kPanel1Width = 211;
constexpr int kPanel2Height = 79;

QPushButton* makeButton(QWidget* parent, int w, int h, const QString& text = {}) {
    auto* b = new QPushButton(text, parent);
    b->setFixedSize(w, h);
    return b;
}

// A button bound to an action: its caption, enabled state and command.
void bindButton(QPushButton* button, QAction* action) {
    button->setText(action->text());
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    QObject::connect(action, &QAction::changed, button,
                     [button, action] { button->setEnabled(action->isEnabled()); });
}

// Shrinks a button's font until its caption fits the button's fixed width.
void fitCaption(QPushButton* button) {
    QFont font = button->font();
    const int room = button->width() - 8;
    while (QFontMetrics(font).horizontalAdvance(button->text()) > room && font.pointSizeF() > 6)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    button->setFont(font);
}

// What the progress dialog of each kind of long work says.
QString workLabel(WorkKind kind) {
    switch (kind) {
        case WorkKind::Load:
            return QStringLiteral("Ouverture…");
        case WorkKind::Save:
            return QStringLiteral("Enregistrement…");
        case WorkKind::Resize:
            return QStringLiteral("Redimensionnement…");
    }
    return {};
}

}  // namespace

// --- construction --------------------------------------------------------------------------

TForm1::TForm1(const QString& firstArgument, QWidget* parent) : QMainWindow(parent) {
    Form1 = this;
    setWindowTitle(kAppTitle);
    setAcceptDrops(true);
    buildActions();
    buildLayout();
    Document.setChangeListener([this](const DocumentChange& change) { DocumentChanged(change); });
    Document.setWorkRunner(
        [this](WorkKind kind, const Work& work) { runInBackground(this, workLabel(kind), work); });
    updateCommands();
    FormCreate(firstArgument);
}

TForm1::~TForm1() {
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::buildActions() {
    const auto make = [this](const QString& text, const QKeySequence& key = {}) {
        auto* a = new QAction(text, this);
        a->setShortcut(key);
        addAction(a);
        return a;
    };
    ouvrir = make(QStringLiteral("Ouvrir"), QKeySequence(Qt::CTRL | Qt::Key_O));
    enregistrer = make(QStringLiteral("Enregistrer"), QKeySequence(Qt::CTRL | Qt::Key_S));
    save_as = make(QStringLiteral("Enregistrer sous"));
    recadrer = make(QStringLiteral("Recadrer"));
    zoom_plus = make(QStringLiteral("Zoom +"));
    zoom_moins = make(QStringLiteral("Zoom -"));
    redim = make(QStringLiteral("Redimensionner"));
    coller = make(QStringLiteral("Coller"), QKeySequence(Qt::CTRL | Qt::Key_V));
    copier = make(QStringLiteral("Copier"), QKeySequence(Qt::CTRL | Qt::Key_C));

    connect(ouvrir, &QAction::triggered, this, [this] { ouvrirExecute(); });
    connect(enregistrer, &QAction::triggered, this, [this] { enregistrerExecute(); });
    connect(save_as, &QAction::triggered, this, [this] { save_asExecute(); });
    connect(recadrer, &QAction::triggered, this, [this] { recadrerExecute(); });
    connect(redim, &QAction::triggered, this, [this] { redimExecute(); });
    connect(coller, &QAction::triggered, this, [this] { collerExecute(); });
    connect(copier, &QAction::triggered, this, [this] { copierExecute(); });

    annuler_modif = make(QStringLiteral("Annuler la dernière modification"),
                         QKeySequence(Qt::CTRL | Qt::Key_Z));
    retablir = make(QStringLiteral("Rétablir"));
    retablir->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    pivoter_droite =
        make(QStringLiteral("Faire pivoter à droite"), QKeySequence(Qt::CTRL | Qt::Key_R));
    pivoter_gauche =
        make(QStringLiteral("Faire pivoter à gauche"), QKeySequence(Qt::CTRL | Qt::Key_L));
    pivoter_180 = make(QStringLiteral("Faire pivoter de 180°"),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    retourner_h = make(QStringLiteral("Retourner horizontalement"),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));
    retourner_v = make(QStringLiteral("Retourner verticalement"),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    connect(annuler_modif, &QAction::triggered, this, [this] { annuler_modifExecute(); });
    connect(retablir, &QAction::triggered, this, [this] { retablirExecute(); });
    connect(pivoter_droite, &QAction::triggered, this, [this] { pivoter_droiteExecute(); });
    connect(pivoter_gauche, &QAction::triggered, this, [this] { pivoter_gaucheExecute(); });
    connect(pivoter_180, &QAction::triggered, this, [this] { pivoter_180Execute(); });
    connect(retourner_h, &QAction::triggered, this, [this] { retourner_hExecute(); });
    connect(retourner_v, &QAction::triggered, this, [this] { retourner_vExecute(); });

    QMenu* file = menuBar()->addMenu(QStringLiteral("Fichier"));
    file->addAction(ouvrir);
    file->addAction(enregistrer);
    file->addAction(save_as);
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edition"));
    edit->addAction(copier);
    edit->addAction(coller);
    QMenu* tools = menuBar()->addMenu(QStringLiteral("Outils"));
    tools->addAction(recadrer);
    tools->addAction(redim);
}

void TForm1::buildLayout() {
    auto* client = new QWidget(this);
    setCentralWidget(client);
    auto* clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    clientLayout->addLayout(top, 1);

    // The view.
    ScrollBox1 = new QScrollArea(client);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setFocusPolicy(Qt::StrongFocus);
    ScrollBox1->horizontalScrollBar()->setTracking(true);
    ScrollBox1->verticalScrollBar()->setTracking(true);
    ScrollBox1->horizontalScrollBar()->setSingleStep(WheelStep);
    ScrollBox1->verticalScrollBar()->setSingleStep(WheelStep);
    PaintBox1 = new TPaintBox(this, nullptr);
    PaintBox1->resize(0, 0);
    ScrollBox1->setWidget(PaintBox1);
    ScrollBox1->viewport()->installEventFilter(this);
    top->addWidget(ScrollBox1, 1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->addAction(recadrer);
    PopupMenu1->addAction(QStringLiteral("Annuler"));
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(annuler_modif);
    PopupMenu1->addAction(retablir);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(pivoter_droite);
    PopupMenu1->addAction(pivoter_gauche);
    PopupMenu1->addAction(pivoter_180);
    PopupMenu1->addAction(retourner_h);
    PopupMenu1->addAction(retourner_v);

    // The commands.
    Panel1 = new QFrame(client);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    Panel1->setFixedWidth(kPanel1Width);
    top->addWidget(Panel1);
    auto* commands = new QVBoxLayout(Panel1);
    commands->setContentsMargins(6, 10, 6, 10);
    commands->setSpacing(8);

    Button8 = makeButton(Panel1, 169, 33);
    bindButton(Button8, ouvrir);
    commands->addWidget(Button8, 0, Qt::AlignHCenter);
    Button9 = makeButton(Panel1, 169, 25);
    bindButton(Button9, enregistrer);
    commands->addWidget(Button9, 0, Qt::AlignHCenter);
    Button10 = makeButton(Panel1, 169, 25);
    bindButton(Button10, save_as);
    commands->addWidget(Button10, 0, Qt::AlignHCenter);

    auto* clipboardRow = new QHBoxLayout;
    clipboardRow->setSpacing(8);
    Button2 = makeButton(Panel1, 75, 25);
    bindButton(Button2, copier);
    Button3 = makeButton(Panel1, 75, 25);
    bindButton(Button3, coller);
    clipboardRow->addStretch();
    clipboardRow->addWidget(Button2);
    clipboardRow->addWidget(Button3);
    clipboardRow->addStretch();
    commands->addLayout(clipboardRow);

    Button7 = makeButton(Panel1, 99, 41);
    bindButton(Button7, recadrer);
    commands->addWidget(Button7, 0, Qt::AlignHCenter);

    GroupBox2 = new QGroupBox(QStringLiteral("Dimensions "), Panel1);
    auto* dims = new QVBoxLayout(GroupBox2);
    Label2 = new QLabel(QStringLiteral("Largeur :"), GroupBox2);
    Label3 = new QLabel(QStringLiteral("Hauteur :"), GroupBox2);
    Label2->setWordWrap(true);
    Label3->setWordWrap(true);
    Button6 = makeButton(GroupBox2, 169, 25);
    bindButton(Button6, redim);
    dims->addWidget(Label2);
    dims->addWidget(Label3);
    dims->addWidget(Button6, 0, Qt::AlignHCenter);
    commands->addWidget(GroupBox2);

    Button4 = makeButton(Panel1, 195, 35, QStringLiteral("Remettre l'image à son état d'origine"));
    fitCaption(Button4);
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    commands->addWidget(Button4, 0, Qt::AlignHCenter);
    commands->addStretch();

    // The zoom controls and readouts.
    Panel2 = new QFrame(client);
    Panel2->setFixedHeight(kPanel2Height);
    clientLayout->addWidget(Panel2);
    auto* bottom = new QVBoxLayout(Panel2);
    bottom->setContentsMargins(8, 2, 8, 2);
    bottom->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    Label1 = new QLabel(QStringLiteral("Zoom : 100 %"), Panel2);
    Label1->setMinimumWidth(
        Label1->fontMetrics().horizontalAdvance(QStringLiteral("Zoom : 200 %")));
    Edit1 = new QLineEdit(QStringLiteral("100"), Panel2);
    Edit1->setFixedWidth(41);
    Edit1->installEventFilter(this);
    Edit1->setAcceptDrops(false);  // a file dropped on the zoom field opens too
    Button1 = makeButton(Panel2, 35, 25, QStringLiteral("OK"));
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    Label4 = new QLabel(Panel2);
    Label5 = new QLabel(QStringLiteral("Vornelle\nVersion 6.1"), Panel2);
    Label5->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(Label1);
    row->addWidget(Edit1);
    row->addWidget(Button1);
    row->addSpacing(12);
    row->addWidget(Label4, 1);
    row->addWidget(Label5);
    bottom->addLayout(row);

    TrackBar1 = new QSlider(Qt::Horizontal, Panel2);
    TrackBar1->setRange(0, ZoomMax);
    TrackBar1->setTickInterval(10);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(2);
    TrackBar1->setValue(100);
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
    bottom->addWidget(TrackBar1);

    // Client area of the given size, centred on the screen.
    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// --- start-up --------------------------------------------------------------------------------

void TForm1::FormCreate(const QString& firstArgument) {
    SelectionShown = false;
    Dragging = false;
    if (firstArgument.isEmpty()) return;
    try {
        LoadPicture(firstArgument);
    } catch (const std::exception& e) {
        ErrorBox(QStringLiteral("Ne peut ouvrir ce fichier !!\n") + QString::fromUtf8(e.what()),
                 true, true);
    }
}

void TForm1::FormShow() {
    TrackBar1->setValue(100);
}

void TForm1::FormActivate() {
    FitZoom();
}

bool TForm1::event(QEvent* event) {
    // Only the first activation fits the zoom; coming back from a dialog does not.
    if (event->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true;
        FormActivate();
    }
    return QMainWindow::event(event);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit1 && event->type() == QEvent::KeyPress) {
        // Character keys only (Enter and Backspace included); the key still reaches the field.
        if (!static_cast<QKeyEvent*>(event)->text().isEmpty()) Edit1KeyPress();
        return false;
    }
    if (watched == ScrollBox1->viewport() && event->type() == QEvent::Wheel) {
        const int dy = static_cast<QWheelEvent*>(event)->angleDelta().y();
        if (dy == 0) return false;
        if (dy < 0)
            ScrollBox1MouseWheelDown();
        else
            ScrollBox1MouseWheelUp();
        return true;  // the step above is the scroll box's whole response to the wheel
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::DocumentChanged(const DocumentChange& change) {
    switch (change.kind) {
        case Change::Load:
        case Change::Crop:
        case Change::Paste:
        case Change::Reset:
        case Change::Resize:
        case Change::Rotate:
        case Change::Undo:
        case Change::Redo:
            UpdateSizeLabels();
            showZoom();
            break;
        case Change::Zoom:
            showZoom();
            break;
        case Change::LoadFailed:  // the window keeps showing what it showed
        case Change::SaveName:
        case Change::Saved:
            break;
    }
    updateCommands();
}

void TForm1::updateCommands() {
    annuler_modif->setEnabled(Document.canUndo());
    retablir->setEnabled(Document.canRedo());
    const bool picture = !Document.WorkBitmap().isEmpty();
    for (QAction* turn : {pivoter_droite, pivoter_gauche, pivoter_180, retourner_h, retourner_v})
        turn->setEnabled(picture);
}

}  // namespace vornelle::ui
