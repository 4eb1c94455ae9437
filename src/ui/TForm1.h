#pragma once
// The main window: the zoomed view of the document with its selection, the zoom controls,
// the size and pointer readouts, and the commands (open, save, crop, resize, clipboard,
// reset; undo, redo, rotations and mirrors from the keyboard and the picture's menu).
// Handlers keep the names of their component and event; the document does the work, the
// handlers only the user-interface part. Loads, saves and resizes run as background work
// (BackgroundWork.h); closing the window or opening another picture asks first when the
// picture is unsaved work.
#include <functional>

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
    // Beyond the buttons and menus: shortcuts and the picture's menu only.
    QAction* annuler_modif = nullptr;   // "Annuler la dernière modification", Ctrl+Z
    QAction* retablir = nullptr;        // "Rétablir", Ctrl+Y and Ctrl+Shift+Z
    QAction* pivoter_droite = nullptr;  // "Faire pivoter à droite", Ctrl+R
    QAction* pivoter_gauche = nullptr;  // "Faire pivoter à gauche", Ctrl+L
    QAction* pivoter_180 = nullptr;     // "Faire pivoter de 180°", Ctrl+Shift+R
    QAction* retourner_h = nullptr;     // "Retourner horizontalement", Ctrl+Shift+H
    QAction* retourner_v = nullptr;     // "Retourner verticalement", Ctrl+Shift+V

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
    void annuler_modifExecute();
    void retablirExecute();
    void pivoter_droiteExecute();
    void pivoter_gaucheExecute();
    void pivoter_180Execute();
    void retourner_hExecute();
    void retourner_vExecute();
    // Before the window closes: CanClose false keeps it (see CanDiscardPicture).
    void FormCloseQuery(bool& CanClose);
    // Whether the picture may be let go: true when it is no unsaved work, or when the user
    // answers Non, or Oui and the Save As that follows saves it; false on Annuler.
    bool CanDiscardPicture();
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
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    // The zoom's upper bound (track bar and field) and the wheel's scroll step, in pixels.
    static constexpr int ZoomMax = 200;
    static constexpr int WheelStep = 8;

    void buildActions();
    void buildLayout();
    // The zoom readouts (track bar, Label1, Edit1) from the document, and a repaint.
    void showZoom();
    // The scroll box's bars and the layouts brought up to date before the next paint.
    void settleLayout();
    // Undo, redo and the turns offered as the document allows them.
    void updateCommands();
    // Runs an undo, redo, turn or mirror; a failure (no memory) is reported.
    void changePicture(const std::function<void()>& change);

    bool activated_ = false;
};

// The main window, valid from the moment its creation begins.
extern TForm1* Form1;

}  // namespace vornelle::ui
