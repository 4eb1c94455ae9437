#pragma once
// The main window: the zoomed view of the document with its selection, the zoom controls,
// the size and pointer readouts, and the commands (open, save, crop, resize, clipboard,
// reset). Handlers keep the names of their component and event; the document does the
// work, the handlers only the user-interface part.
#include <QMainWindow>
#include <QPoint>
#include <QStringList>

#include "document/ImageDocument.h"

class QAction;
class QDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPainter;
class QPushButton;
class QScrollArea;
class QSlider;
class TOKBottomDlg;

namespace vornelle::ui {

class TForm1;
class TOKBottomDlg1;

// The paint box: shows the view and hands its mouse input to the form.
class TPaintBox : public QWidget {
  public:
    explicit TPaintBox(TForm1* form, QWidget* parent);

    // Device pixels per widget unit; the view is drawn one picture pixel per device pixel.
    double viewScale() const;
    QPoint toView(QPointF widgetPos) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    TForm1* form_;
};

class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    // Builds the window, then runs FormCreate with the first command-line argument.
    explicit TForm1(const QString& firstArgument = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // The one picture being edited.
    ImageDocument Document;

    // --- components ----------------------------------------------------------------------
    QScrollArea* ScrollBox1 = nullptr;
    TPaintBox* PaintBox1 = nullptr;
    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button7 = nullptr;
    QPushButton* Button8 = nullptr;
    QPushButton* Button9 = nullptr;
    QPushButton* Button10 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QSlider* TrackBar1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* ouvrir = nullptr;
    QAction* enregistrer = nullptr;
    QAction* save_as = nullptr;
    QAction* recadrer = nullptr;
    QAction* zoom_plus = nullptr;
    QAction* zoom_moins = nullptr;
    QAction* redim = nullptr;
    QAction* coller = nullptr;
    QAction* copier = nullptr;

    // The dialogs (the save dialog is null until its unit plugs it in).
    TOKBottomDlg* OKBottomDlg = nullptr;    // resize
    TOKBottomDlg1* OKBottomDlg1 = nullptr;  // save

    // The open dialog's memory: the last file chosen, and the folder for the next time.
    QString OpenDialogFileName;
    QString OpenDialogInitialDir;

    // --- selection (view coordinates) ----------------------------------------------------
    bool SelectionShown = false;
    bool Dragging = false;
    QPoint Anchor;
    Rect SelectionRect;

    // --- handlers ------------------------------------------------------------------------
    void FormCreate(const QString& firstArgument);
    void FormShow();
    void FormActivate();
    void TrackBar1Change();
    void PaintBox1Paint(QPainter& painter, const QRect& exposed);
    void FitZoom();
    void Button1Click();
    void Edit1KeyPress();
    void ScrollBox1MouseWheelDown();
    void ScrollBox1MouseWheelUp();
    void UpdateSizeLabels();
    void PaintBox1MouseDown(Qt::MouseButton button, int x, int y);
    void PaintBox1MouseMove(int x, int y);
    void PaintBox1MouseUp(Qt::MouseButton button, int x, int y);
    void recadrerExecute();
    void ShowPointerInfo(int x, int y);
    void copierExecute();
    void collerExecute();
    void Button4Click();
    void ouvrirExecute();
    void redimExecute();
    void enregistrerExecute();
    void save_asExecute();
    // Files dropped on the window: the first one opens as with Open.
    void FormDropFiles(const QStringList& fileNames);
    // Loads a picture file into the document and shows it at the fit zoom; a failure is
    // reported in an error box and leaves what the load had done.
    void LoadPicture(const QString& fileName);

    // Resizes the paint box to the view and schedules its painting.
    void RepaintPaintBox();
    // The document's one listener: refreshes the readouts and the view once per change.
    void DocumentChanged(const DocumentChange& change);

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void buildActions();
    void buildLayout();
    // The zoom readouts (track bar, Label1, Edit1) from the document, and a repaint.
    void showZoom();

    bool activated_ = false;
};

// The main window, valid from the moment its creation begins.
extern TForm1* Form1;

}  // namespace vornelle::ui
