/*
 * Implements TSpinEdit as a line edit (the nested Field) beside two arrow buttons, sharing the
 * limits min_, max_ and increment_. Field filters typed characters, turns Up/Down into steps and
 * clamps on leaving. The buttons step with auto-repeat, and the line edit's textChanged is
 * re-emitted as OnChange. Value parses the text without clamping, and setValue clamps before
 * writing.
 */
#include "ui/TSpinEdit.h"

#include <algorithm>
#include <cstdint>

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kRepeatDelayMs = 400;
constexpr int kRepeatIntervalMs = 100;

}  // namespace

// An empty result makes Field hand the key to QLineEdit untouched, because typed and kept are then
// both empty.
QString typedCharacters(const QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Delete:
            return {};
        default:
            break;
    }
    if (e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return {};
    return e->text();
}

// The text part: arrow keys step, unwanted characters are dropped, and leaving the
// field clamps.
class TSpinEdit::Field : public QLineEdit {
  public:
    explicit Field(TSpinEdit* owner) : QLineEdit(owner), owner_(owner) {}

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        // The arrow keys step the value instead of moving the cursor; step clamps through
        // setValue.
        if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
            owner_->step(e->key() == Qt::Key_Up ? 1 : -1);
            e->accept();
            return;
        }
        const QString typed = typedCharacters(e);
        QString kept;
        for (QChar c : typed)
            if (owner_->acceptsChar(c)) kept += c;
        // When every typed character is accepted, including when there are none, the line edit
        // handles the key normally. Otherwise the event is consumed, a beep sounds, and only the
        // accepted characters are inserted: "a" inserts nothing, and "1a" inserts "1".
        if (kept.size() == typed.size()) {
            QLineEdit::keyPressEvent(e);
            return;
        }
        e->accept();
        if (owner_->Beep) owner_->Beep();
        // insert goes through the line edit, so textChanged, and with it OnChange, still fires.
        if (!kept.isEmpty()) insert(kept);
    }

    void focusOutEvent(QFocusEvent* e) override {
        QLineEdit::focusOutEvent(e);
        // Switching to another window or opening a menu does not leave the field.
        if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason)
            owner_->leaving();
    }

  private:
    TSpinEdit* owner_;
};

TSpinEdit::TSpinEdit(QWidget* parent) : QWidget(parent) {
    Beep = [] { QApplication::beep(); };

    edit_ = new Field(this);
    up_ = new QToolButton(this);
    down_ = new QToolButton(this);
    auto arrows = new QVBoxLayout;
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    // dir is 1 for up_ and becomes -1 after the first pass, so down_'s lambda captures -1.
    int dir = 1;
    for (QToolButton* b : {up_, down_}) {
        b->setArrowType(dir > 0 ? Qt::UpArrow : Qt::DownArrow);
        // The buttons never take focus; arrowPressed moves the focus to the field instead, so
        // leaving the field later still clamps.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
        b->setAutoRepeatDelay(kRepeatDelayMs);
        b->setAutoRepeatInterval(kRepeatIntervalMs);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
        b->setFixedWidth(15);
        // Auto-repeat emits pressed() again at each repetition, so one step per press.
        connect(b, &QToolButton::pressed, this, [this, dir] { arrowPressed(dir); });
        arrows->addWidget(b);
        dir = -1;
    }
    auto row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(edit_);
    row->addLayout(arrows);
    // Focusing the TSpinEdit focuses its line edit.
    setFocusProxy(edit_);
    connect(edit_, &QLineEdit::textChanged, this, &TSpinEdit::OnChange);
}

std::optional<int> TSpinEdit::parseInt(const QString& text) {
    int i = 0;
    bool negative = false;
    // A lone sign, an empty text, spaces or any non-digit give nothing.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i == text.size()) return std::nullopt;
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        magnitude = magnitude * 10 + (c - u'0');
        // Capping at INT32_MAX + 1 stops long digit runs from overflowing int64 and still admits
        // "-2147483648"; "2147483648" is then rejected at the range check.
        if (magnitude > int64_t(INT32_MAX) + 1) return std::nullopt;
    }
    const int64_t v = negative ? -magnitude : magnitude;
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return int(v);
}

int TSpinEdit::Value() const {
    // Text that does not parse, such as "" or "12.5", reads as min_.
    return parseInt(edit_->text()).value_or(min_);
}

void TSpinEdit::setValue(int v) {
    edit_->setText(QString::number(std::clamp(v, min_, max_)));
}

QString TSpinEdit::text() const {
    return edit_->text();
}
void TSpinEdit::setText(const QString& t) {
    edit_->setText(t);
}
bool TSpinEdit::Focused() const {
    return edit_->hasFocus();
}

void TSpinEdit::step(int direction) {
    // The sum is computed in 64 bits so it cannot overflow before clamping. With min 1, max 100,
    // value 100 and increment 10, the sum is 110, which is written as 100.
    const int64_t next = int64_t(Value()) + int64_t(direction) * increment_;
    setValue(int(std::clamp<int64_t>(next, INT32_MIN, INT32_MAX)));
}

void TSpinEdit::arrowPressed(int direction) {
    if (!edit_->hasFocus()) edit_->setFocus(Qt::MouseFocusReason);
    step(direction);
}

void TSpinEdit::leaving() {
    const int v = Value();
    // Only out-of-range values are rewritten. Text that does not parse reads as min_, which is in
    // range, so it stays as typed.
    if (v < min_ || v > max_) setValue(v);
}

bool TSpinEdit::acceptsChar(QChar c) const {
    if (c >= u'0' && c <= u'9') return true;
    if (c == u'+' || c == u'-') return true;
    if (QLocale().decimalPoint().contains(c)) return true;
    // Control characters pass (a backspace's "\b", for one), except carriage return and line feed.
    return c.unicode() < 0x20 && c != u'\r' && c != u'\n';
}
