#pragma once
// TSpinEdit: an integer field with two arrow buttons, built on a line edit rather than
// QSpinBox because the resize dialog's coupled fields depend on its exact rules:
// - Value() reads the text as a 32-bit integer, MinValue when it is not one, never clamped
//   (a typed 20000 reads 20000 until the field is left);
// - setValue() clamps to MinValue..MaxValue and writes decimal text;
// - OnChange is emitted synchronously inside every change of the text, typed or written,
//   and not when the text written is the one already shown;
// - Up/Down keys and the arrow buttons write Value() +/- Increment; pressing a button
//   focuses the field and repeats after 400 ms, then every 100 ms;
// - leaving the field with an out-of-range value writes the clamped value back;
// - typed characters other than digits, "+", "-", the locale's decimal separator and
//   control characters are dropped with a beep. Enter, Escape and Tab are left to the
//   dialog (default and cancel buttons, focus chain).
#include <functional>
#include <optional>

#include <QLineEdit>
#include <QWidget>

class QKeyEvent;
class QToolButton;

// The characters that a key press types, or "" for the keys that act instead: Enter,
// Escape, Tab, Delete, movement keys and Ctrl shortcuts (copy, paste, select all...).
QString typedCharacters(const QKeyEvent* e);

class TSpinEdit : public QWidget {
    Q_OBJECT
  public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int Value() const;
    void setValue(int v);

    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    void setMinValue(int v) { min_ = v; }
    void setMaxValue(int v) { max_ = v; }
    int Increment() const { return increment_; }
    void setIncrement(int v) { increment_ = v; }

    QString text() const;
    void setText(const QString& t);
    bool Focused() const;

    QLineEdit* lineEdit() const { return edit_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

    // Sounded for a dropped character; replaceable so that tests can hear it.
    std::function<void()> Beep;

    // The integer a text holds, or nothing: optional sign, decimal digits, 32-bit range.
    static std::optional<int> parseInt(const QString& text);

  signals:
    void OnChange();

  private:
    class Field;
    void step(int direction);
    void arrowPressed(int direction);
    void leaving();
    bool acceptsChar(QChar c) const;

    QLineEdit* edit_ = nullptr;  // a Field
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    int min_ = 0;
    int max_ = 100;
    int increment_ = 1;
};
