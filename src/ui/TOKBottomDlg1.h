#pragma once
// The save dialog: the format chosen in a radio group, the JPEG quality on a track bar.
// The file name is the document's BaseName with the format's extension; the dialog asks
// for none.
#include <vector>

#include <QDialog>

#include "document/ImageDocument.h"

class QButtonGroup;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

namespace vornelle::ui {

class TOKBottomDlg1 : public QDialog {
    Q_OBJECT
  public:
    TOKBottomDlg1(ImageDocument& document, QWidget* parent = nullptr);

    QFrame* Bevel1 = nullptr;
    QGroupBox* RadioGroup1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QSlider* TrackBar1 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // The radio group's selected item (a format index, 0..7), or -1 when none is.
    int ItemIndex() const;
    void setItemIndex(int index);

    void FormShow();
    void TrackBar1Change();
    void OKBtnClick();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    ImageDocument& document_;
    QButtonGroup* items_ = nullptr;
    std::vector<QRadioButton*> buttons_;  // one per format of the table, by index
};

}  // namespace vornelle::ui
