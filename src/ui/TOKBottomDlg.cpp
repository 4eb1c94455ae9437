/*
 * A fixed-size modal dialog that stretches the document's working picture to a new width and
 * height in pixels, with a centimetre field mirroring each pixel side. Execute refuses an empty
 * picture, runs the dialog, then calls the caller's follow-up whatever the dialog's result. Each
 * show from the program reloads the current sides and the height-to-width ratio. While the
 * proportions box is checked, editing one side sets the other through that ratio, and the
 * WidthEditing and HeightEditing flags stop the two handlers feeding each other. Centimetres are
 * filtered key by key, parsed in the locale's notation and converted with the document's pixels
 * per centimetre; OK asks for confirmation, then stretches.
 */
#include "ui/TOKBottomDlg.h"

#include <charconv>
#include <cmath>
#include <string>
#include <tuple>

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>

#include "graphics/Errors.h"
#include "ui/TSpinEdit.h"

namespace {

const char* const kNoPicture = "Il n'ya pas d'image !";
const char* const kConfirm = "Etes-vous sûr de vouloir redimensionner ainsi l'image ?";
const char* const kNotAReal = "'%1' n'est pas une valeur en virgule flottante correcte";

// Only the position is given, so adjustSize fits the label to its text; the parent takes
// ownership.
QLabel* makeLabel(QWidget* parent, const char* text, int x, int y) {
    auto label = new QLabel(QString::fromUtf8(text), parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

}  // namespace

TOKBottomDlg::TOKBottomDlg(vornelle::ImageDocument& doc, ResizeDialogMessages messages,
                           QWidget* parent)
    : QDialog(parent), doc_(doc), messages_(std::move(messages)) {
    setWindowTitle(QStringLiteral("Redimensionnement"));
    setFixedSize(479, 221);

    // Made in tab order, so the focus chain is the creation order.
    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(8, 8, 463, 163);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setGeometry(304, 184, 75, 25);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Annuler"), this);
    CancelBtn->setGeometry(388, 184, 75, 25);

    auto makeSpin = [this](int min, int max, int x, int y) {
        auto spin = new TSpinEdit(this);
        spin->setMinValue(min);
        spin->setMaxValue(max);
        spin->setValue(1);
        spin->setGeometry(x, y, 81, 22);
        return spin;
    };
    // The pixel fields offer the sides the document accepts.
    using vornelle::ImageDocument;
    SpinEdit1 = makeSpin(ImageDocument::kMinSide, ImageDocument::kMaxSide, 136, 22);
    SpinEdit2 = makeSpin(ImageDocument::kMinSide, ImageDocument::kMaxSide, 136, 54);
    CheckBox1 = new QCheckBox(QStringLiteral("Garder les proportions"), this);
    QFont bold = CheckBox1->font();
    bold.setBold(true);
    CheckBox1->setFont(bold);
    CheckBox1->setChecked(true);
    CheckBox1->setGeometry(24, 132, 220, 20);
    // The step, from 1 to 1000 pixels, used by the two pixel fields' arrows; SpinEdit3Change
    // passes it on once the dialog is Ready.
    SpinEdit3 = makeSpin(1, 1000, 136, 86);
    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(300, 22, 73, 22);
    Edit2 = new QLineEdit(this);
    Edit2->setGeometry(300, 54, 73, 22);
    Button1 = new QPushButton(QString::fromUtf8("Rafraîchir les centimètres"), this);
    Button1->setGeometry(268, 86, 190, 25);

    Label1 = makeLabel(this, "Nouvelle largeur :", 24, 26);
    Label2 = makeLabel(this, "pixels soit ", 224, 26);
    Label3 = makeLabel(this, "centimètres", 380, 26);
    Label4 = makeLabel(this, "Nouvelle hauteur :", 24, 58);
    Label5 = makeLabel(this, "pixels soit ", 224, 58);
    Label6 = makeLabel(this, "centimètres", 380, 58);
    Label7 = makeLabel(this, "Incrément :", 24, 90);
    Label8 = makeLabel(this, "pixels", 224, 90);

    QWidget* order[] = {OKBtn,
                        CancelBtn,
                        SpinEdit1->lineEdit(),
                        SpinEdit2->lineEdit(),
                        CheckBox1,
                        SpinEdit3->lineEdit(),
                        Edit1,
                        Edit2,
                        Button1};
    // Consecutive entries are paired, so the nine widgets take eight calls and the chain ends at
    // Button1.
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
    OKBtn->setFocus();

    // The fields hold their initial values before any handler listens.
    connect(SpinEdit1, &TSpinEdit::OnChange, this, &TOKBottomDlg::SpinEdit1Change);
    connect(SpinEdit2, &TSpinEdit::OnChange, this, &TOKBottomDlg::SpinEdit2Change);
    connect(SpinEdit3, &TSpinEdit::OnChange, this, &TOKBottomDlg::SpinEdit3Change);
    connect(Edit1, &QLineEdit::textChanged, this, &TOKBottomDlg::Edit1Change);
    connect(Edit2, &QLineEdit::textChanged, this, &TOKBottomDlg::Edit2Change);
    // Key presses in both centimetre fields go through eventFilter, which can drop or rewrite
    // characters before the line edit sees them.
    Edit1->installEventFilter(this);
    Edit2->installEventFilter(this);
    connect(Button1, &QPushButton::clicked, this, &TOKBottomDlg::Button1Click);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(OKBtn, &QPushButton::clicked, this, [this] {
        // The result is OK before the handler runs: the dialog closes whatever it did.
        setResult(QDialog::Accepted);
        // The guard's destructor runs however the lambda is left, by return or by an exception out
        // of OKBtnClick, so done(Accepted) also follows a refused confirmation or a failed
        // stretch.
        struct CloseAfter {
            QDialog* dialog;
            ~CloseAfter() { dialog->done(QDialog::Accepted); }
        } closeAfter{this};
        OKBtnClick();
    });
}

// exec blocks until the dialog closes; afterClose then runs for an accepted and a rejected dialog
// alike. With an empty working bitmap no dialog opens and afterClose does not run.
void TOKBottomDlg::Execute(const std::function<void()>& afterClose) {
    if (doc_.WorkBitmap().isEmpty()) {
        messages_.errorBox(QString::fromUtf8(kNoPicture), false, true);
        return;
    }
    exec();
    if (afterClose) afterClose();
}

void TOKBottomDlg::showEvent(QShowEvent* e) {
    if (!e->spontaneous()) {
        // Spontaneous show events come from the window system; only a show from the program
        // recentres the dialog and reloads the fields. Without a screen of its own the dialog uses
        // the primary one.
        if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        FormShow();
    }
    QDialog::showEvent(e);
}

// --- handlers ---------------------------------------------------------------------------

void TOKBottomDlg::FormShow() {
    AspectRatio = 1.0;
    // With Ready false, setting both sides skips the proportional step, which would otherwise use
    // the ratio of 1.0 and change the height. The real ratio comes last: 800 by 600 gives 0.75.
    Ready = false;
    SpinEdit1->setValue(doc_.WorkBitmap().width());
    SpinEdit2->setValue(doc_.WorkBitmap().height());
    Ready = true;
    AspectRatio = double(doc_.WorkBitmap().height()) / double(doc_.WorkBitmap().width());
}

void TOKBottomDlg::SpinEdit1Change() {
    // The flag tells SpinEdit2Change, fired by the setValue below, not to set the width back. With
    // ratio 0.75, a width of 801 gives a height of 601 (600.75 rounded), and 601 / 0.75 would give
    // the width again only after a second rounding.
    WidthEditing = true;
    if (Ready && CheckBox1->isChecked() && !HeightEditing) {
        try {
            SpinEdit2->setValue(roundPixels(SpinEdit1->Value() * AspectRatio));
        } catch (const std::exception&) {
            // The proportional step is best effort.
        }
    }
    WidthEditing = false;
    // At the maximum (or beyond, while typed) the centimetres keep the last real width.
    if (SpinEdit1->Value() < SpinEdit1->MaxValue() && !Edit1->hasFocus())
        Edit1->setText(centimetreText(SpinEdit1->Value()));
}

void TOKBottomDlg::SpinEdit2Change() {
    HeightEditing = true;
    // The ratio is tested before dividing; it is 0.0 only for a picture of zero height.
    if (Ready && CheckBox1->isChecked() && !WidthEditing && AspectRatio != 0.0) {
        try {
            SpinEdit1->setValue(roundPixels(SpinEdit2->Value() / AspectRatio));
        } catch (const std::exception&) {
        }
    }
    HeightEditing = false;
    if (SpinEdit2->Value() < SpinEdit2->MaxValue() && !Edit2->hasFocus())
        Edit2->setText(centimetreText(SpinEdit2->Value()));
}

void TOKBottomDlg::Edit1Change() {
    centimetresChanged(Edit1, SpinEdit1);
}

void TOKBottomDlg::Edit2Change() {
    centimetresChanged(Edit2, SpinEdit2);
}

void TOKBottomDlg::centimetresChanged(QLineEdit* edit, TSpinEdit* pixels) {
    const QString text = edit->text();
    // An emptied field is ignored, so clearing it to retype shows no message.
    if (text.isEmpty()) return;
    const std::optional<double> cm = parseReal(text);
    if (!cm) {
        messages_.showMessage(QString::fromUtf8(kNotAReal).arg(text));
        return;
    }
    // At 40 pixels per centimetre, 2,5 cm gives 100 pixels. A pixel field with the focus is left
    // alone while it is being typed in.
    const int value = roundPixels(*cm * pixelsPerCm());
    if (!pixels->Focused()) pixels->setValue(value);
}

void TOKBottomDlg::Edit1KeyPress(QChar& key) {
    // Either separator typed gives the locale's one, so "." works on a French keyboard.
    const QString separator = QLocale().decimalPoint();
    // Either separator becomes the locale's when that is one character. Any other character except
    // digits, backspace and the separator becomes null, and eventFilter then drops it.
    if ((key == u'.' || key == u',') && separator.size() == 1) key = separator[0];
    const bool digit = key >= u'0' && key <= u'9';
    if (!digit && key != u'\b' && !separator.contains(key)) key = QChar();
}

void TOKBottomDlg::SpinEdit3Change() {
    // Changes made before the first show are ignored.
    if (!Ready) return;
    SpinEdit1->setIncrement(SpinEdit3->Value());
    SpinEdit2->setIncrement(SpinEdit3->Value());
}

void TOKBottomDlg::Button1Click() {
    // Rerunning both handlers rewrites the centimetre texts from the pixel values; with
    // proportions kept, the width's handler sets the height first.
    SpinEdit1Change();
    SpinEdit2Change();
}

void TOKBottomDlg::OKBtnClick() {
    // A refused confirmation leaves the picture unchanged. Only OutOfMemoryError is reported here;
    // any other exception leaves through the OK button's lambda.
    if (!messages_.confirm(QString::fromUtf8(kConfirm), true)) return;
    try {
        // Values typed out of range and confirmed with Enter are clamped by the document;
        // with the proportions kept, the other side follows the clamped one.
        int width = SpinEdit1->Value(), height = SpinEdit2->Value();
        if (CheckBox1->isChecked())
            std::tie(width, height) =
                vornelle::ImageDocument::keptProportions(width, height, AspectRatio);
        doc_.stretchTo(width, height);
    } catch (const vornelle::OutOfMemoryError& e) {
        messages_.errorBox(QString::fromUtf8(e.what()), false, true);
    }
}

bool TOKBottomDlg::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() != QEvent::KeyPress || (watched != Edit1 && watched != Edit2))
        return QDialog::eventFilter(watched, e);
    // Each typed character goes through Edit1KeyPress, in Edit2 as well. When nothing was changed
    // the key passes on untouched; otherwise the event is consumed and the kept characters are
    // inserted directly, so "." typed under a French locale inserts ",".
    const QString typed = typedCharacters(static_cast<QKeyEvent*>(e));
    if (typed.isEmpty()) return false;
    QString kept;
    for (QChar c : typed) {
        Edit1KeyPress(c);
        if (!c.isNull()) kept += c;
    }
    if (kept == typed) return false;
    if (!kept.isEmpty()) static_cast<QLineEdit*>(watched)->insert(kept);
    return true;
}

// --- conversions ------------------------------------------------------------------------

double TOKBottomDlg::pixelsPerCm() const {
    return doc_.sizePixelsPerCm();
}

QString TOKBottomDlg::centimetreText(int pixels) const {
    // to_chars writes ASCII with exactly two decimals whatever the C locale; '.' and '-' are then
    // swapped for the locale's symbols. At 40 pixels per centimetre, 100 pixels gives "2.50",
    // shown as "2,50" under a French locale.
    char buf[64];
    const auto end =
        std::to_chars(buf, buf + sizeof buf, pixels / pixelsPerCm(), std::chars_format::fixed, 2)
            .ptr;
    const QLocale locale;
    QString text;
    for (const char* p = buf; p != end; ++p) {
        if (*p == '.')
            text += locale.decimalPoint();
        else if (*p == '-')
            text += locale.negativeSign();
        else
            text += QChar::fromLatin1(*p);
    }
    return text;
}

std::optional<double> TOKBottomDlg::parseReal(const QString& text) {
    // [sign] digits [separator digits] [e [sign] digits], at least one mantissa digit.
    const QLocale locale;
    const QString separator = locale.decimalPoint();
    const QString minus = locale.negativeSign();
    // The text is rebuilt as ASCII for from_chars, which knows no locale. Either the locale's
    // minus or '-' is accepted, and '+' is dropped. Under a French locale " -1,5e2 " becomes
    // "-1.5e2", which is -150. Digits on either side of the separator count, so "1," and ",5"
    // parse, and any character left over rejects the whole text.
    const QString t = text.trimmed();
    std::string ascii;
    qsizetype i = 0;
    auto digits = [&] {
        const size_t before = ascii.size();
        for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) ascii += char(t[i].unicode());
        return ascii.size() - before;
    };
    auto sign = [&] {
        if (i < t.size() && t[i] == u'+') {
            ++i;
        } else if (t.mid(i).startsWith(minus) || (i < t.size() && t[i] == u'-')) {
            i += t.mid(i).startsWith(minus) ? minus.size() : 1;
            ascii += '-';
        }
    };
    sign();
    size_t mantissa = digits();
    if (t.mid(i).startsWith(separator)) {
        i += separator.size();
        ascii += '.';
        mantissa += digits();
    }
    if (mantissa == 0) return std::nullopt;
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        ascii += 'e';
        sign();
        if (digits() == 0) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // from_chars also fails on a value outside double's range, which is then rejected like bad
    // text.
    if (ec != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
    return value;
}

int TOKBottomDlg::roundPixels(double x) {
    // NaN throws vornelle::Error, and values at or beyond int's limits saturate. Under the default
    // rounding mode nearbyint sends halves to even: 2.5 gives 2 and 3.5 gives 4.
    if (std::isnan(x)) throw vornelle::Error("Opération en virgule flottante incorrecte");
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return int(std::nearbyint(x));
}
