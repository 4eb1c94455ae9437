#pragma once
// TOKBottomDlg: the resize dialog. The new size is typed or spun in pixels, or typed in
// centimetres; with "Garder les proportions" ticked one dimension follows the other
// through the proportions the picture had when the dialog opened. OK, once confirmed,
// stretches the document's picture.
//
// The dialog is made once and hidden between uses, so its fields, the step and the box
// keep what the user left. Every change handler runs inside the write that caused it,
// and the handlers write into each other's fields: the pixel and centimetre fields of a
// dimension settle as soon as a write finds its field already showing that text, and
// WidthEditing/HeightEditing keep the other pixel field from pushing a value straight back.
#include <functional>
#include <optional>

#include <QDialog>
#include <QString>

#include "document/ImageDocument.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class TSpinEdit;

// The message boxes the dialog needs, all three required; the main window wires them to
// the program's message routines (ConfirmBox, ShowMessage, ErrorBox), tests to scripted
// answers.
struct ResizeDialogMessages {
    std::function<bool(const QString& text, bool beep)> confirm;               // yes: true
    std::function<void(const QString& text)> showMessage;                      // plain box
    std::function<void(const QString& text, bool fatal, bool beep)> errorBox;  // "Erreur !"
};

class TOKBottomDlg : public QDialog {
    Q_OBJECT
  public:
    TOKBottomDlg(vornelle::ImageDocument& doc, ResizeDialogMessages messages,
                 QWidget* parent = nullptr);

    // The main window's "Redimensionner": refuses when there is no picture, otherwise
    // shows the dialog modally and calls afterClose (rebuild the view, repaint, readouts)
    // however it was closed.
    void Execute(const std::function<void()>& afterClose);

    // --- controls, in tab order ---------------------------------------------------------
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    TSpinEdit* SpinEdit1;  // width in pixels
    TSpinEdit* SpinEdit2;  // height in pixels
    QCheckBox* CheckBox1;  // keep proportions
    TSpinEdit* SpinEdit3;  // arrows' step
    QLineEdit* Edit1;      // width in centimetres
    QLineEdit* Edit2;      // height in centimetres
    QPushButton* Button1;  // refresh the centimetres
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8;
    QFrame* Bevel1;

    // --- handlers -----------------------------------------------------------------------
    void FormShow();
    void SpinEdit1Change();
    void SpinEdit2Change();
    void Edit1Change();
    void Edit2Change();
    // Both centimetre fields: may change the typed character; a null character is dropped.
    void Edit1KeyPress(QChar& key);
    void SpinEdit3Change();
    void Button1Click();
    void OKBtnClick();

    // --- state --------------------------------------------------------------------------
    double AspectRatio = 0.0;  // height / width of the picture, taken at each opening
    bool Ready = false;        // the opening has loaded both pixel fields
    bool WidthEditing = false;
    bool HeightEditing = false;

    // --- conversions (locale's decimal separator, two decimals, ties to even) -----------
    // Dots per centimetre used for the centimetre fields, as the document gives them for
    // sizes (its default resolution for a picture pasted before any file was opened).
    double pixelsPerCm() const;
    QString centimetreText(int pixels) const;
    // A real number written with the locale's separator; nothing when it is not one.
    static std::optional<double> parseReal(const QString& text);
    // Nearest integer, ties to even; beyond the 32-bit range it saturates.
    static int roundPixels(double x);

  protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void centimetresChanged(QLineEdit* edit, TSpinEdit* pixels);

    vornelle::ImageDocument& doc_;
    ResizeDialogMessages messages_;
};
