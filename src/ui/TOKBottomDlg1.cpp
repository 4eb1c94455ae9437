/*
 * Builds and runs the save dialog: one radio button per format from formats(), a 0..100 quality
 * slider echoed in Label1, and OK and Cancel. Each time the dialog is shown, FormShow selects the
 * document's current format and puts the quality back to 100. OK reads the checked format and
 * reports an error when there is none. Otherwise it asks the document for the file name, asks for
 * confirmation before a GIF, writes the file and shows "Enregistré !". Exceptions from the save go
 * to Application::reportException. The dialog then closes in every case.
 */
#include "ui/TOKBottomDlg1.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <algorithm>
#include <exception>

#include "ui/Application.h"
#include "ui/messages.h"

namespace vornelle::ui {

namespace {

// A small 16-colour picture of a disk for the dialog's decoration.
QPixmap diskIcon() {
    QImage img(32, 32, QImage::Format_RGB32);
    img.fill(QColor(192, 192, 192));
    QPainter p(&img);
    p.setPen(Qt::black);
    p.setBrush(QColor(0, 0, 128));
    p.drawRect(3, 3, 25, 25);
    p.setBrush(Qt::white);
    p.drawRect(8, 4, 15, 10);
    p.setBrush(QColor(128, 128, 128));
    p.drawRect(9, 19, 13, 9);
    p.fillRect(17, 21, 3, 5, QColor(0, 0, 128));
    p.end();
    return QPixmap::fromImage(img);
}

}  // namespace

TOKBottomDlg1::TOKBottomDlg1(ImageDocument& document, QWidget* parent)
    : QDialog(parent), document_(document) {
    setWindowTitle(QStringLiteral("Enregistrement"));
    setFixedSize(360, 305);
    // Clearing the hint removes the title bar's help button; every widget below is placed by
    // absolute geometry inside the fixed 360×305 client area.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    Bevel1 = new QFrame(this);
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Plain);
    Bevel1->setStyleSheet(QStringLiteral("QFrame { color: palette(mid); }"));
    Bevel1->setGeometry(8, 8, 329, 241);

    RadioGroup1 = new QGroupBox(QStringLiteral("Format "), this);
    RadioGroup1->setGeometry(24, 24, 137, 137);
    auto* grid = new QGridLayout(RadioGroup1);
    grid->setContentsMargins(8, 4, 4, 4);
    grid->setVerticalSpacing(2);
    items_ = new QButtonGroup(this);
    // The button group's id is the format index, so ItemIndex gets the chosen format straight from
    // checkedId.
    for (const FormatInfo& format : formats()) {
        // One item per format, by index: "JPEG", "BMP", ..., "TIF", ...
        const int i = format.index;
        auto* button = new QRadioButton(QString::fromLatin1(format.dialogItem), RadioGroup1);
        buttons_.push_back(button);
        items_->addButton(button, i);
        // Index 5, for instance, lands at row 1, column 1, and index 3 at row 3, column 0.
        grid->addWidget(button, i % 4, i / 4);  // two columns, filled top to bottom
    }

    Image1 = new QLabel(this);
    Image1->setGeometry(216, 80, 49, 41);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(diskIcon());

    Label1 = new QLabel(QStringLiteral("Qualité (si format JPEG)"), this);
    Label1->move(32, 176);
    Label1->resize(281, 20);

    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setGeometry(32, 200, 281, 33);
    TrackBar1->setRange(0, 100);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(5);
    TrackBar1->setToolTip(QStringLiteral(
        "Plus la compression est grande, plus la qualité diminue mais moins la quantité "
        "d'espace nécessaire sur le disue pour stocker l'image est grande"));
    // valueChanged fires for programmatic setValue as well as for dragging, but only when the
    // value actually changes.
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });

    Label2 = new QLabel(
        QStringLiteral("NB : Plus la qualité est basse moins l'image prendra de place."), this);
    Label2->setWordWrap(true);
    Label2->setGeometry(8, 256, 170, 26 + 14);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setGeometry(271, 260, 75, 25);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Annuler"), this);
    CancelBtn->setGeometry(191, 260, 75, 25);
    // The OK result is set before the handler runs: the dialog closes whatever it did.
    connect(OKBtn, &QPushButton::clicked, this, [this] {
        setResult(QDialog::Accepted);
        OKBtnClick();
        accept();
    });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    // The tab order starts at OK, which has the focus when the dialog is first shown.
    setTabOrder(OKBtn, CancelBtn);
    // The chain runs OK, Cancel, the first format button, then the slider.
    setTabOrder(CancelBtn, buttons_[0]);
    setTabOrder(buttons_[0], TrackBar1);
    OKBtn->setFocus();
}

int TOKBottomDlg1::ItemIndex() const {
    // QButtonGroup::checkedId gives -1 when no button is checked.
    return items_->checkedId();
}

void TOKBottomDlg1::setItemIndex(int index) {
    // Only an index within buttons_ selects a button; any other value, such as a document format
    // of -1, leaves nothing selected, so OK then reports that no format is chosen.
    if (index >= 0 && index < int(buttons_.size())) {
        buttons_[index]->setChecked(true);
        return;
    }
    if (QAbstractButton* b = items_->checkedButton()) {
        // An exclusive group will not let its checked button be unchecked, so exclusivity is
        // dropped for the uncheck and restored at once.
        items_->setExclusive(false);
        b->setChecked(false);
        items_->setExclusive(true);
    }
}

void TOKBottomDlg1::showEvent(QShowEvent* event) {
    // FormShow runs before the base class shows the window, so a reopened dialog already shows the
    // document's current format and a quality of 100.
    FormShow();
    QDialog::showEvent(event);
}

void TOKBottomDlg1::FormShow() {
    setItemIndex(document_.FormatIndex());
    TrackBar1->setValue(100);
    // The label is written directly because setValue(100) emits nothing when the slider already
    // stands at 100.
    Label1->setText(QStringLiteral("Qualité (si format JPEG) : 100 %"));
}

void TOKBottomDlg1::TrackBar1Change() {
    Label1->setText(QStringLiteral("Qualité (si format JPEG) : %1 %").arg(TrackBar1->value()));
}

void TOKBottomDlg1::OKBtnClick() {
    const int item = ItemIndex();
    if (item < 0) {
        // This is a non-fatal error with a beep; after returning, the dialog still closes through
        // the OK lambda's accept().
        ErrorBox(QStringLiteral("Pas de format sélectionné !"), false, true);
        return;
    }
    // A failed write is not this handler's to report: the application's error report
    // shows it, and the file that was there stays as it was.
    try {
        // The file name comes from the document before any GIF confirmation and is handed
        // unchanged to writeTo.
        const std::string file = document_.prepareSave(item);
        if (item == kFormatGif &&
            !ConfirmBox(QStringLiteral("Attention ! En enregistrant au format GIF vous perdrez "
                                       "beaucoup en nuances de couleurs !\rVoulez-vous tout de "
                                       "même enregistrer au format GIF ?"),
                        true)) {
            // Declining the GIF warning writes nothing and shows no message.
            return;
        }
        // The slider allows 0, but the writer gets at least 1: a slider at 0 writes with quality
        // 1, and a slider at 75 writes with 75.
        document_.writeTo(item, file, std::max(1, TrackBar1->value()));
    } catch (const std::exception& e) {
        Application::reportException(QString::fromUtf8(e.what()));
        // Returning here skips the "Enregistré !" box.
        return;
    }
    InfoBox(QStringLiteral("Enregistré !"), true);
}

}  // namespace vornelle::ui
