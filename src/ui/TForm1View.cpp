// The main window's view: the paint box, the zoom (track bar, field, fit), painting,
// scrolling with the wheel, the size readouts, the selection and the pointer readout.
#include "ui/TForm1.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>

#include "ui/BitmapImage.h"
#include "ui/messages.h"

namespace vornelle::ui {

namespace {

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

// --- zoom and view ---------------------------------------------------------------------------

void TForm1::TrackBar1Change() {
    // The document rebuilds the view; its notification brings the readouts (showZoom).
    Document.setZoom(TrackBar1->value());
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
    settleLayout();
}

void TForm1::RepaintPaintBox() {
    const Bitmap& view = Document.ViewBitmap();
    if (!view.isEmpty()) {
        const double s = PaintBox1->viewScale();
        PaintBox1->resize(int(std::ceil(view.width() / s)), int(std::ceil(view.height() / s)));
    }
    PaintBox1->update();
}

void TForm1::settleLayout() {
    // A view of another size changes the scroll box: Qt shows or hides its scroll bars
    // through a queued call, lays the window out again in posted requests, and asks for
    // the bars' paint in another posted event, each of which may post the next. Left to
    // the event loop, the window paints once before they are done and then again; done
    // here, the new view comes in one paint with everything in place.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents(ScrollBox1, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    }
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
    TrackBar1->setValue(std::clamp(value, 0, ZoomMax));
}

void TForm1::Edit1KeyPress() {
    Button1Click();
}

void TForm1::ScrollBox1MouseWheelDown() {
    QScrollBar* bar = ScrollBox1->verticalScrollBar();
    bar->setValue(bar->value() + WheelStep);
}

void TForm1::ScrollBox1MouseWheelUp() {
    QScrollBar* bar = ScrollBox1->verticalScrollBar();
    bar->setValue(bar->value() - WheelStep);
}

void TForm1::UpdateSizeLabels() {
    Label2->setText(QString::fromStdString(Document.widthLabel()));
    Label3->setText(QString::fromStdString(Document.heightLabel()));
}

// --- selection and pointer readout ---- --------------------------------------------------------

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

void TForm1::ShowPointerInfo(int x, int y) {
    try {
        QString text = QString::fromStdString(Document.pointerText(x, y));
        text.replace(u'\r', u'\n');  // the centimetres go on a second line
        Label4->setText(text);
    } catch (...) {
    }
}

}  // namespace vornelle::ui
