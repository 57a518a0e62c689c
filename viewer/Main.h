// The start-up routine and the main window: a scroll box with the image
// control, every command on one popup menu, opening by dialog, command line
// or drop, saving as BMP or PNG, zoom, fit and undo; beyond the menu, copy
// and paste of pictures, browsing the picture's folder by key, and Shift+F10
// for the popup menu.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/qt/AppControls.h"
#include "viewer/ReadAhead.h"

struct TViewerSettings;

class QAction;
class QMenu;
class QScrollArea;
class QTimer;
class TGraphic;
class TImage;
class TApplication;
class TAnimationPlayer;

class TF_Main : public QWidget {
    Q_OBJECT
public:
    // Runs FormCreate; a picture named as the first argument is loaded before
    // the window is first shown.
    explicit TF_Main(const QStringList& arguments = {}, QWidget* parent = nullptr);
    ~TF_Main() override;

    bool LoadImageFromFile(const QString& fileName);
    // Shows the graphic as a BMP picture named "クリップボード".
    void ShowPastedPicture(std::unique_ptr<TGraphic> graphic);
    // The file the shown picture was loaded from (absolute); empty for none
    // and for a pasted picture.
    QString FileName() const { return FFileName; }
    void BMPSize(long double ratio);
    void FitWindowToImage();

    void FormCreate(const QStringList& arguments);
    void FormShow();
    void FormDblClick();
    void FormDestroy();
    void ScrollBoxDblClick();
    void P_ImageDblClick();
    void M_OpenClick();
    void M_SaveClick();
    void M_ExitClick();
    void ContentsClick();
    void MKeyWordClick();
    void M_AboutClick();
    void M_GetGraphicsInfoClick();
    void SizeFitClick();
    void MI_ZoomClick();
    void Undo1Click();
    // Opens the first of the dropped files.
    void WMDropFiles(const QStringList& fileNames);
    // Ctrl+C: the shown picture, at its own size, to the clipboard.
    void CopyClick();
    // Ctrl+V: the clipboard's picture, if it holds one.
    void PasteClick();
    // Space or PageDown, BackSpace or PageUp: the next or previous picture
    // of the shown picture's folder.
    void NextPictureClick();
    void PreviousPictureClick();
    // Shift+F10: the popup menu, as the Menu key opens it.
    void PopupKeyClick();

    // Beyond the design's commands. Zoom by steps (the keys + and -, Ctrl
    // with the wheel): the next step of ZoomSteps above or below
    // ZoomPercent, the point at `anchor` (viewport pixels) kept in place;
    // the window keeps its size.
    void ZoomInClick();
    void ZoomOutClick();
    void ZoomKeeping(int32_t percent, const QPoint& anchor);
    // "画面に合わせる": the zoom at which the whole picture shows in the
    // window as it is.
    void FitToWindowClick();
    // F11 in and out of full screen (the picture centred on black); Esc out.
    void FullScreenClick();
    void LeaveFullScreenClick();
    // The drawing toggles, remembered.
    void CheckerboardClick();
    void SmoothClick();
    // Home and End: the first and last picture of the folder.
    void FirstPictureClick();
    void LastPictureClick();
    // A file of "最近使ったファイル"; a file that is gone is dropped from the
    // list and reported.
    void OpenRecent(const QString& file);
    QStringList RecentFiles() const { return FRecent; }
    // The note the caption carries for a while at either end of the folder
    // (empty when none).
    QString EndNote() const { return FEndNote; }
    TReadAhead& ReadAhead() { return *FReadAhead; }
    // P: pauses or resumes an animated picture; while paused, ',' and '.'
    // show the frame before or after.
    void PauseClick();
    void StepBackClick();
    void StepForwardClick();
    // Loads the nearest picture after (step 1) or before (step -1) the shown
    // one in its folder's order that loads, showing the error box of each
    // that does not (the file's name above the reader's message); at either
    // end the picture stays and the caption says so for a while. True when
    // one loaded.
    bool ShowNeighbour(int step);

    // Client size in the window's own (logical) pixels.
    void SetClientSize(int32_t width, int32_t height);
    QSize ClientSizeInDevicePixels() const;

    QScrollArea* ScrollBox = nullptr;
    TImage* P_Image = nullptr;
    QMenu* Popup = nullptr;
    TFileDialog OpenDlg{TFileDialog::TKind::Open};
    TFileDialog SaveDlg{TFileDialog::TKind::Save};

    QMenu* M_File = nullptr;
    QAction* M_Open = nullptr;
    QAction* M_Save = nullptr;
    QAction* N1 = nullptr;
    QAction* M_Exit = nullptr;
    QMenu* M_Graphic = nullptr;
    QAction* SizeFit = nullptr;
    QAction* M_GetGraphicsInfo = nullptr;
    QMenu* M_FileSize = nullptr;
    QAction* MI_Zoom = nullptr;
    QAction* N4 = nullptr;
    QAction* Undo1 = nullptr;
    QMenu* M_Help = nullptr;
    QAction* Contents = nullptr;
    QAction* MKeyWord = nullptr;
    QAction* N2 = nullptr;
    QAction* M_About = nullptr;

    // Keys without menu entries (the menu stays as the design has it).
    QAction* A_Copy = nullptr;
    QAction* A_Paste = nullptr;
    QAction* A_Next = nullptr;
    QAction* A_Previous = nullptr;
    QAction* A_PopupKey = nullptr;
    QAction* A_Pause = nullptr;
    QAction* A_StepBack = nullptr;
    QAction* A_StepForward = nullptr;
    // Plays the shown picture's animation; browsing away stops it.
    TAnimationPlayer* Player = nullptr;

    // Added around the design's menu.
    QMenu* M_Recent = nullptr;
    QAction* N5 = nullptr;
    QAction* M_FitToWindow = nullptr;
    QAction* M_FullScreen = nullptr;
    QAction* N6 = nullptr;
    QAction* M_Checkerboard = nullptr;
    QAction* M_Smooth = nullptr;
    QAction* A_ZoomIn = nullptr;
    QAction* A_ZoomOut = nullptr;
    QAction* A_First = nullptr;
    QAction* A_Last = nullptr;
    QAction* A_LeaveFullScreen = nullptr;

    // True when the item and every menu above it are enabled: only then does
    // its shortcut run it.
    bool ItemReachable(QAction* item) const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The view at the ratio, from the picture's own size; the window is left
    // as it is.
    void ScaleView(long double ratio);
    // Loads `file` as a browsing step: read ahead if it was, else now.
    void ShowBrowsed(const QString& file);
    // Tries the files in order until one shows; each failure shows its box.
    bool ShowFirstThatLoads(const QStringList& files);
    // The first (end < 0) or last (end > 0) picture of the folder that loads.
    void ShowFolderEnd(int end);
    void ShowBrowseError(const QString& file, const std::exception& error);
    void ShowEndNote(const QString& note);
    void ShowCaption();
    // Asks the reading thread for the neighbours of the shown file, the one
    // in the direction of travel first.
    void ReadNeighboursAhead(int direction);
    void AddRecent(const QString& file);
    void RebuildRecentMenu();
    void ApplyDrawOptions();
    void KeepWithinScreen();
    void RestoreWindowPlace(const TViewerSettings& settings, bool pictureNamed);
    void RememberWindowPlace();
    QPoint ZoomAnchor() const;
    bool PanEvent(QEvent* event);
    void BuildMenu();
    QAction* AddItem(QMenu* menu, const char* name, const QString& caption, const QKeySequence& shortcut,
                     void (TF_Main::*handler)());
    QMenu* AddSubmenu(QMenu* menu, const char* name, const QString& caption);
    QAction* AddKey(const char* name, const QList<QKeySequence>& keys, void (TF_Main::*handler)());
    void SetOuterSize(int width, int height);
    // What every load and paste does once the picture is in the control.
    void PictureShown(const QString& name, const std::string& ext);

    bool FShown = false;
    bool FDestroyed = false;
    QSize FPendingOuterSize;
    QString FFileName;
    QString FCaption;
    QString FEndNote;
    QTimer* FEndNoteTimer = nullptr;
    QStringList FRecent;
    Qt::WindowStates FStateBeforeFullScreen;
    bool FPanning = false;
    QPoint FPanStart;
    QPoint FPanScroll;
    int FWheelZoom = 0;
    std::unique_ptr<TReadAhead> FReadAhead;
};

// The unit's state, shared with the zoom and information commands.
extern TF_Main* F_Main;
extern int32_t ZoomPercent;
extern long double ZoomRatio;
extern std::string ImageExt;

extern const char* const MainTitle;  // "CVN-PNG Viewer"
extern const char* const SaveComment; // the comment every saved PNG carries

// The program: unit start-up, application object, title, help file, main
// window, message loop.
// The application-wide start-up after the application object exists:
// palette device, resources, Japanese user interface, version resource,
// title, help file and icon.
void StartViewerApplication(TApplication& App);

int LumetMain(int argc, char** argv);
