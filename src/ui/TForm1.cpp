#include "ui/TForm1.h"

#include "ui/TOKBottomDlg1.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "formats/FileIO.h"
#include "ui/BackgroundWork.h"
#include "ui/BitmapImage.h"
#include "ui/TOKBottomDlg.h"
#include "ui/messages.h"

namespace vornelle::ui {

TForm1* Form1 = nullptr;

namespace {

constexpr int kClientWidth = 755;
constexpr int kClientHeight = 545;
constexpr int kPanel1Width = 211;
constexpr int kPanel2Height = 79;
constexpr int kWheelStep = 8;
constexpr int kZoomMax = 200;

// The dialogs' patterns, from the table of formats, joined by `separator`.
QString patterns(const std::vector<std::string>& list, const QString& separator) {
    QStringList out;
    for (const std::string& p : list) out << QString::fromStdString(p);
    return out.join(separator);
}

// The open dialog's filter: "Image|*.ico;*.tif;...;*.emf".
QString openFilter() {
    return QStringLiteral("Image|") + patterns(openPatterns(), QStringLiteral(";"));
}

// The save dialog's filter, metafiles left out: "Images JPEG, Bitmap et GIF|*.ico;...;*.png".
QString saveFilter() {
    return QStringLiteral("Images JPEG, Bitmap et GIF|") +
           patterns(savePatterns(), QStringLiteral(";"));
}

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

// What paste takes from the clipboard: the clipboard's formats in its own order, the first
// picture format deciding. A bitmap is taken; a metafile or GIF offered first cannot become
// one, so nothing is taken; text and other data are passed over.
std::optional<QImage> clipboardBitmap(const QMimeData* data) {
    if (!data) return std::nullopt;
    for (const QString& format : data->formats()) {
        const QString f = format.toLower();
        const bool metafile = f.contains(u"metafile") || f.contains(u"emf") || f.contains(u"wmf") ||
                              f.startsWith(u"image/svg");
        const bool gif = f.contains(u"gif");
        if (metafile || gif) return std::nullopt;
        if (f.startsWith(u"image/") || f == u"application/x-qt-image" || f.contains(u"bitmap")) {
            QImage image = qvariant_cast<QImage>(data->imageData());
            if (image.isNull()) return std::nullopt;
            return image;
        }
    }
    return std::nullopt;
}

// The local files of a drop, in the order given (links to other places are passed over).
QStringList droppedFiles(const QMimeData* data) {
    QStringList files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files << url.toLocalFile();
    return files;
}

// Takes a drop of files as a copy, whatever was proposed: a move would let the program they
// come from delete them.
bool acceptFilesAsCopy(QDropEvent* event) {
    if (droppedFiles(event->mimeData()).isEmpty() || !(event->possibleActions() & Qt::CopyAction))
        return false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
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

Rect normalised(QPoint a, int x, int y) {
    return Rect{std::min(a.x(), x), std::min(a.y(), y), std::max(a.x(), x), std::max(a.y(), y)};
}

}  // namespace

// --- paint box -----------------------------------------------------------------------------

TPaintBox::TPaintBox(TForm1* form, QWidget* parent) : QWidget(parent), form_(form) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The popup menu opens on release, after the release has moved the selection.
    setContextMenuPolicy(Qt::PreventContextMenu);
}

double TPaintBox::viewScale() const {
    return devicePixelRatioF();
}

QPoint TPaintBox::toView(QPointF widgetPos) const {
    const double s = viewScale();
    return QPoint(int(std::floor(widgetPos.x() * s)), int(std::floor(widgetPos.y() * s)));
}

void TPaintBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    form_->PaintBox1Paint(painter, event->rect());
}

void TPaintBox::mousePressEvent(QMouseEvent* event) {
    const QPoint p = toView(event->position());
    form_->PaintBox1MouseDown(event->button(), p.x(), p.y());
}

void TPaintBox::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = toView(event->position());
    form_->PaintBox1MouseMove(p.x(), p.y());
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = toView(event->position());
    form_->PaintBox1MouseUp(event->button(), p.x(), p.y());
    if (event->button() == Qt::RightButton)
        form_->PopupMenu1->popup(event->globalPosition().toPoint());
}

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
    ScrollBox1->horizontalScrollBar()->setSingleStep(kWheelStep);
    ScrollBox1->verticalScrollBar()->setSingleStep(kWheelStep);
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
    TrackBar1->setRange(0, kZoomMax);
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

void TForm1::closeEvent(QCloseEvent* event) {
    // Nothing closes while work runs on the picture.
    bool CanClose = !backgroundWorkRunning();
    if (CanClose) FormCloseQuery(CanClose);
    if (CanClose)
        event->accept();
    else
        event->ignore();
}

void TForm1::FormCloseQuery(bool& CanClose) {
    CanClose = CanDiscardPicture();
}

bool TForm1::CanDiscardPicture() {
    // An empty picture (a crop to nothing) is nothing to lose.
    if (!Document.modified() || Document.WorkBitmap().isEmpty()) return true;
    switch (YesNoCancelBox(QStringLiteral("L'image a été modifiée. Voulez-vous l'enregistrer ?"))) {
        case Answer::Yes:
            save_asExecute();
            return !Document.modified();  // the save may have been cancelled or failed
        case Answer::No:
            return true;
        case Answer::Cancel:
            break;
    }
    return false;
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

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    acceptFilesAsCopy(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    acceptFilesAsCopy(event);
}

void TForm1::dropEvent(QDropEvent* event) {
    if (!acceptFilesAsCopy(event)) return;
    const QStringList files = droppedFiles(event->mimeData());
    // Opened once the drop is over: a message box shown inside the drop would keep the
    // program the file came from waiting until it is closed.
    QTimer::singleShot(0, this, [this, files] { FormDropFiles(files); });
}

// --- zoom and view ---------------------------------------------------------------------------

void TForm1::TrackBar1Change() {
    // The document rebuilds the view; its notification brings the readouts (showZoom).
    Document.setZoom(TrackBar1->value());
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

void TForm1::showZoom() {
    const int p = Document.zoom();
    // A load has applied the fit zoom: the track bar follows (the document has nothing
    // left to do for it).
    if (TrackBar1->value() != p) TrackBar1->setValue(p);
    Label1->setText(QStringLiteral("Zoom : %1 %").arg(p));
    const QString text = QString::number(p);
    if (Edit1->text() != text) Edit1->setText(text);
    RepaintPaintBox();
}

void TForm1::RepaintPaintBox() {
    const Bitmap& view = Document.ViewBitmap();
    if (!view.isEmpty()) {
        const double s = PaintBox1->viewScale();
        PaintBox1->resize(int(std::ceil(view.width() / s)), int(std::ceil(view.height() / s)));
    }
    PaintBox1->update();
}

void TForm1::PaintBox1Paint(QPainter& painter, const QRect& exposed) {
    const Bitmap& view = Document.ViewBitmap();
    if (view.isEmpty()) {
        // The paint box is opaque and keeps its size: without a view it shows the window's
        // background, not the picture it showed last.
        painter.fillRect(exposed, PaintBox1->palette().color(PaintBox1->backgroundRole()));
        return;
    }
    const double s = PaintBox1->viewScale();
    // Only the exposed part is copied, pixel for pixel; nothing of the view is kept
    // between paints, so a new view never waits for an old one to be let go.
    const QRect part =
        QRectF(QPointF(exposed.topLeft()) * s, QSizeF(exposed.size()) * s).toAlignedRect();
    QImage image = partImage(view, part);
    if (!image.isNull()) {
        image.setDevicePixelRatio(s);
        const QRect shown = part & QRect(0, 0, view.width(), view.height());
        painter.drawImage(QPointF(shown.topLeft()) / s, image);
    }
    if (SelectionShown && SelectionRect.width() > 0 && SelectionRect.height() > 0) {
        // A dotted focus rectangle that inverts what it covers, so it shows on any picture.
        painter.save();
        painter.scale(1 / s, 1 / s);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setCompositionMode(QPainter::CompositionMode_Difference);
        QPen pen(Qt::white);
        pen.setWidth(0);
        pen.setDashPattern({1, 1});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A stroked QRect covers one pixel more than its size: this one covers exactly
        // left..right-1 and top..bottom-1.
        painter.drawRect(QRect(SelectionRect.left, SelectionRect.top, SelectionRect.width() - 1,
                               SelectionRect.height() - 1));
        painter.restore();
    }
}

void TForm1::FitZoom() {
    TrackBar1->setValue(Document.fitZoom());
}

void TForm1::Button1Click() {
    bool ok = false;
    const int value = Edit1->text().toInt(&ok, 10);
    if (!ok) {
        ErrorBox(QStringLiteral("Entrée invalide !"), false, true);
        return;
    }
    TrackBar1->setValue(std::clamp(value, 0, kZoomMax));
}

void TForm1::Edit1KeyPress() {
    Button1Click();
}

void TForm1::ScrollBox1MouseWheelDown() {
    QScrollBar* bar = ScrollBox1->verticalScrollBar();
    bar->setValue(bar->value() + kWheelStep);
}

void TForm1::ScrollBox1MouseWheelUp() {
    QScrollBar* bar = ScrollBox1->verticalScrollBar();
    bar->setValue(bar->value() - kWheelStep);
}

void TForm1::UpdateSizeLabels() {
    Label2->setText(QString::fromStdString(Document.widthLabel()));
    Label3->setText(QString::fromStdString(Document.heightLabel()));
}

// --- selection, crop, pointer readout --------------------------------------------------------

void TForm1::PaintBox1MouseDown(Qt::MouseButton button, int x, int y) {
    ScrollBox1->setFocus();
    ShowPointerInfo(x, y);
    if (button != Qt::LeftButton) return;
    SelectionShown = true;
    Anchor = QPoint(x, y);
    Dragging = true;
}

void TForm1::PaintBox1MouseMove(int x, int y) {
    ShowPointerInfo(x, y);
    if (!Dragging) return;
    SelectionRect = normalised(Anchor, x, y);
    SelectionShown = true;
    RepaintPaintBox();
}

void TForm1::PaintBox1MouseUp(Qt::MouseButton, int x, int y) {
    SelectionRect = normalised(Anchor, x, y);
    ShowPointerInfo(x, y);
    Dragging = false;
}

void TForm1::recadrerExecute() {
    if (!SelectionShown) {
        ShowMessage(
            QStringLiteral("Sélectionnez d'abord une zone à recadrer par glisser-déplacer !"));
        return;
    }
    try {
        Document.crop(SelectionRect);  // the readouts and the view follow (DocumentChanged)
        SelectionShown = false;
    } catch (const std::exception& e) {
        ErrorBox(QString::fromUtf8(e.what()), false, true);
    }
}

void TForm1::ShowPointerInfo(int x, int y) {
    try {
        QString text = QString::fromStdString(Document.pointerText(x, y));
        text.replace(u'\r', u'\n');  // the centimetres go on a second line
        Label4->setText(text);
    } catch (...) {
    }
}

// --- clipboard and reset ---------------------------------------------------------------------

void TForm1::copierExecute() {
    try {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        if (!Document.WorkBitmap().isEmpty()) clipboard->setImage(toImage(Document.WorkBitmap()));
    } catch (...) {
    }
}

void TForm1::collerExecute() {
    try {
        const std::optional<QImage> image =
            clipboardBitmap(QGuiApplication::clipboard()->mimeData());
        if (image) Document.paste(fromImage(*image));
    } catch (...) {
    }
}

void TForm1::Button4Click() {
    Document.reset();
}

// --- history, rotations and mirrors ----------------------------------------------------------

// The readouts and the view follow each of these (DocumentChanged); a failure (no memory
// for the turned picture or for the view) is reported.
void TForm1::annuler_modifExecute() {
    changePicture([this] { Document.undo(); });
}

void TForm1::retablirExecute() {
    changePicture([this] { Document.redo(); });
}

void TForm1::pivoter_droiteExecute() {
    changePicture([this] { Document.rotate(Turn::Right); });
}

void TForm1::pivoter_gaucheExecute() {
    changePicture([this] { Document.rotate(Turn::Left); });
}

void TForm1::pivoter_180Execute() {
    changePicture([this] { Document.rotate(Turn::Half); });
}

void TForm1::retourner_hExecute() {
    changePicture([this] { Document.rotate(Turn::MirrorHorizontal); });
}

void TForm1::retourner_vExecute() {
    changePicture([this] { Document.rotate(Turn::MirrorVertical); });
}

void TForm1::changePicture(const std::function<void()>& change) {
    try {
        change();
    } catch (const std::exception& e) {
        ErrorBox(QString::fromUtf8(e.what()), false, true);
    }
}

// --- files and dialogs -----------------------------------------------------------------------

void TForm1::ouvrirExecute() {
    QString fileName;
    try {
        fileName = interaction().openFileName(this, OpenDialogFileName, OpenDialogInitialDir,
                                              openFilter());
    } catch (...) {
        return;  // a dialog that fails counts as a cancel
    }
    if (fileName.isEmpty()) return;
    OpenDialogFileName = fileName;
    OpenDialogInitialDir = MyPicturesFolder();
    if (!CanDiscardPicture()) return;
    LoadPicture(fileName);
    ScrollBox1->setFocus();
}

void TForm1::FormDropFiles(const QStringList& fileNames) {
    if (fileNames.isEmpty()) return;
    if (backgroundWorkRunning()) {
        // Came in while the picture is being worked on: opened once that is over.
        QTimer::singleShot(kProgressDelayMs, this, [this, fileNames] { FormDropFiles(fileNames); });
        return;
    }
    if (!CanDiscardPicture()) return;
    LoadPicture(fileNames.first());
    ScrollBox1->setFocus();
}

void TForm1::LoadPicture(const QString& fileName) {
    try {
        // A FIFO or a device is refused before anything of the picture is let go.
        const std::string path = QFile::encodeName(fileName).toStdString();
        refuseSpecialFile(path);
        // The labels, the fit zoom and the view follow once loaded (DocumentChanged).
        Document.LoadPicture(path,
                             [](const std::string& m) { ShowMessage(QString::fromStdString(m)); });
    } catch (const std::exception& e) {
        ErrorBox(QString::fromUtf8(e.what()), false, true);
    }
}

void TForm1::redimExecute() {
    if (!OKBottomDlg) {
        InfoBox(QStringLiteral("Le redimensionnement n'est pas encore disponible."), false);
        return;
    }
    // A resize refreshes the window through DocumentChanged. However the dialog closed,
    // the zoom then applies again: the view is made only should a failed load have left
    // it behind the picture, and the zoom readouts show the track bar's zoom.
    OKBottomDlg->Execute([this] {
        TrackBar1Change();
        showZoom();
    });
}

void TForm1::enregistrerExecute() {
    if (Document.ViewBitmap().isEmpty()) {
        ErrorBox(QStringLiteral("Il n'ya pas d'image !"), false, true);
        return;
    }
    if (OKBottomDlg1) OKBottomDlg1->exec();
}

void TForm1::save_asExecute() {
    if (Document.ViewBitmap().isEmpty()) {
        ErrorBox(QStringLiteral("Il n'ya pas d'image !"), false, true);
        return;
    }
    const QString chosen = interaction().saveFileName(
        this, QString::fromStdString(Document.BaseName()), MyPicturesFolder(), saveFilter());
    if (chosen.isEmpty()) return;
    // The typed extension goes: the format chosen next decides it.
    Document.chooseSaveName(chosen.toStdString());
    if (OKBottomDlg1) OKBottomDlg1->exec();
}

}  // namespace vornelle::ui
