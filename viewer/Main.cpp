#include "viewer/Main.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>

#include "imagecore/GLOwner.h"
#include "platform/AppVersionInfo.h"
#include "platform/Bitmap.h"
#include "platform/SafeSave.h"
#include "platform/Threads.h"
#include "platform/qt/AppApplication.h"
#include "platform/qt/AppImage.h"
#include "png/VxPNG.h"
#include "viewer/About.h"
#include "viewer/Browse.h"
#include "viewer/Clipboard.h"
#include "viewer/Help.h"
#include "viewer/Info.h"
#include "viewer/Settings.h"
#include "viewer/Playback.h"
#include "viewer/ViewRules.h"
#include "viewer/ViewerResources.h"
#include "viewer/Zoom.h"

TF_Main* F_Main = nullptr;
int32_t ZoomPercent = 100;
long double ZoomRatio = 1.0L;
std::string ImageExt;

const char* const MainTitle = "CVN-PNG Viewer";
const char* const SaveComment = "Tool With Corvane (https://corvane.example/)";

namespace {
QString Utf8(const std::string& s) { return QString::fromStdString(s); }

// How long the caption tells that the folder ends here, and what it says.
constexpr int EndNoteMs = 2500;
const QString FirstNote = QStringLiteral("フォルダの最初の画像です");
const QString LastNote = QStringLiteral("フォルダの最後の画像です");

// The image core's transparency records as the drawing takes them: a PNG's
// alpha channel or per-index alpha, its transparent index or colour.
TDibTransparency TransparencyOf(TGraphic* graphic)
{
    TDibTransparency t;
    auto* dib = dynamic_cast<ZIDURirizeRIV*>(graphic);
    if (!dib || !dib->FInternalDIB || !dib->FInternalDIB->FHasImage) return t;
    const TGLDCustomInternalDIB& storage = *dib->FInternalDIB;
    const TGLDImageData& d = *storage.GetImageData();
    using K = TDibTransparency::TKind;
    const int32_t alphaKind = AlphaKindOf(d.Flags);
    if (alphaKind == 2 && d.BitCount == 32) {
        t.Kind = K::AlphaChannel;
    } else if (alphaKind == 1 && d.BitCount <= 8 && storage.GetAlphaTable()) {
        t.Kind = K::IndexAlpha;
        std::fill(std::begin(t.IndexAlpha), std::end(t.IndexAlpha), uint8_t(255));
        const int32_t count = std::clamp(d.AlphaCount, 0, 256);
        std::copy(storage.GetAlphaTable(), storage.GetAlphaTable() + count, t.IndexAlpha);
    } else if (storage.FTransIndex >= 0 && storage.FTransIndex < 256 && d.BitCount <= 8) {
        t.Kind = K::IndexAlpha;
        std::fill(std::begin(t.IndexAlpha), std::end(t.IndexAlpha), uint8_t(255));
        t.IndexAlpha[storage.FTransIndex] = 0;
    } else if (storage.FTransColor != -1 && d.BitCount > 8) {
        // 0x00BBGGRR to the drawing's 0xRRGGBB.
        const uint32_t c = uint32_t(storage.FTransColor);
        t.Kind = K::ColorKey;
        t.KeyColor = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    }
    return t;
}

// The picture object's reading of a file, for another thread; none for a
// file of no registered format.
TReadAhead::TLoad LoaderFor(const QString& file)
{
    const std::string name = file.toStdString();
    if (!TPicture::FileFormatFor(AsciiLowerCase(ExtractFileExt(name))).Create) return nullptr;
    return [name]() { return TPicture::ReadGraphic(name); };
}

// Applies the zoom dialog's value: by Apply, or on the way out when the
// dialog ends by an error (that error is the one that travels on).
class TZoomApplier {
public:
    TZoomApplier(TF_Main& main, const QPointer<TF_Zoom>& dialog) : FMain(main), FDialog(dialog) {}
    ~TZoomApplier()
    {
        if (FApplied) return;
        try {
            Apply();
        } catch (...) {
        }
    }
    TZoomApplier(const TZoomApplier&) = delete;
    TZoomApplier& operator=(const TZoomApplier&) = delete;
    void Apply()
    {
        FApplied = true;
        if (FDialog) ZoomPercent = FDialog->UD_ZOOM->Position();
        ZoomRatio = ZoomRatioOf(ZoomPercent);
        FMain.BMPSize(ZoomRatio);
    }

private:
    TF_Main& FMain;
    const QPointer<TF_Zoom>& FDialog;
    bool FApplied = false;
};
}  // namespace

TF_Main::TF_Main(const QStringList& arguments, QWidget* parent) : QWidget(parent)
{
    InitViewerResources();
    F_Main = this;
    SetMainWindow(this);
    setObjectName(QStringLiteral("F_Main"));
    setWindowTitle(QString::fromUtf8(MainTitle));
    setWindowIcon(MainIcon());
    setFont(PixelFont(MsPGothic, 12));
    resize(340, 196);

    ScrollBox = new QScrollArea(this);
    ScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    // A sunken single border, 2 pixels on each side.
    ScrollBox->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    ScrollBox->setLineWidth(2);
    ScrollBox->setWidgetResizable(false);
    ScrollBox->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window fits small pictures exactly: no minimum from the scroll box.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    ScrollBox->setMinimumSize(0, 0);
    layout->addWidget(ScrollBox);

    P_Image = new TImage;
    P_Image->setObjectName(QStringLiteral("P_Image"));
    P_Image->SetAutoSize(true);
    P_Image->SetStretch(false);
    ScrollBox->setWidget(P_Image);
    Player = new TAnimationPlayer(*P_Image, this);

    ScrollBox->installEventFilter(this);
    ScrollBox->viewport()->installEventFilter(this);
    P_Image->installEventFilter(this);

    // Neighbours are read ahead on a thread of their own, taken from the
    // process's budget, unless everything is to run on this one.
    FReadAhead = std::make_unique<TReadAhead>(ThreadBudget() > 1);
    FEndNoteTimer = new QTimer(this);
    FEndNoteTimer->setSingleShot(true);
    connect(FEndNoteTimer, &QTimer::timeout, this, [this] {
        FEndNote.clear();
        ShowCaption();
    });

    // Both kinds of picture at once first, then the design's two entries.
    OpenDlg.Filter = QStringLiteral("画像ファイル (*.png;*.bmp)|*.png;*.bmp|PNGファイル(*.PNG)|*.png|BMPファイル(*.BMP)|*.bmp");
    OpenDlg.FilterIndex = 1;
    OpenDlg.DefaultExt = QStringLiteral("png");
    SaveDlg.Filter = QStringLiteral("BMPファイル(*.BMP)|*.bmp|PNGファイル(*.PNG)|*.png");
    SaveDlg.FilterIndex = 1;
    SaveDlg.OverwritePrompt = false;

    const TViewerSettings settings = LoadViewerSettings();
    FRecent = settings.RecentFiles;
    BuildMenu();
    M_Checkerboard->setChecked(settings.Checkerboard);
    M_Smooth->setChecked(settings.Smooth);
    ApplyDrawOptions();
    RebuildRecentMenu();

    // An exception raised while the window is created is shown, and the
    // window still opens.
    RunHandler([&] { FormCreate(arguments); });
    RestoreWindowPlace(settings, !arguments.isEmpty());
}

TF_Main::~TF_Main()
{
    // The reading thread ends before the window's parts go.
    FReadAhead.reset();
    FormDestroy();
    if (F_Main == this) F_Main = nullptr;
    if (MainWindow() == this) SetMainWindow(nullptr);
}

QMenu* TF_Main::AddSubmenu(QMenu* menu, const char* name, const QString& caption)
{
    QMenu* sub = menu->addMenu(caption);
    sub->setObjectName(QString::fromLatin1(name));
    sub->menuAction()->setObjectName(QString::fromLatin1(name));
    return sub;
}

QAction* TF_Main::AddItem(QMenu* menu, const char* name, const QString& caption, const QKeySequence& shortcut,
                          void (TF_Main::*handler)())
{
    QAction* item = menu->addAction(caption);
    item->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty()) {
        item->setShortcut(shortcut);
        item->setShortcutContext(Qt::WindowShortcut);
        // The shortcut works while the main window is active.
        addAction(item);
    }
    connect(item, &QAction::triggered, this, [this, item, handler] {
        if (!ItemReachable(item)) return;
        RunHandler([&] { (this->*handler)(); });
    });
    return item;
}

QAction* TF_Main::AddKey(const char* name, const QList<QKeySequence>& keys, void (TF_Main::*handler)())
{
    auto* key = new QAction(this);
    key->setObjectName(QString::fromLatin1(name));
    key->setShortcuts(keys);
    key->setShortcutContext(Qt::WindowShortcut);
    addAction(key);
    connect(key, &QAction::triggered, this, [this, handler] { RunHandler([&] { (this->*handler)(); }); });
    return key;
}

void TF_Main::BuildMenu()
{
    Popup = new QMenu(this);
    Popup->setObjectName(QStringLiteral("Popup"));

    M_File = AddSubmenu(Popup, "M_File", QStringLiteral("ファイル(&F)"));
    M_Open = AddItem(M_File, "M_Open", QStringLiteral("開く(&O)"), QKeySequence(Qt::CTRL | Qt::Key_O),
                     &TF_Main::M_OpenClick);
    M_Save = AddItem(M_File, "M_Save", QStringLiteral("名前を付けて保存(&S)"), QKeySequence(Qt::CTRL | Qt::Key_S),
                     &TF_Main::M_SaveClick);
    M_Recent = AddSubmenu(M_File, "M_Recent", QStringLiteral("最近使ったファイル"));
    N1 = M_File->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    M_Exit = AddItem(M_File, "M_Exit", QStringLiteral("終了(&X)"), QKeySequence(Qt::CTRL | Qt::Key_X),
                     &TF_Main::M_ExitClick);

    M_Graphic = AddSubmenu(Popup, "M_Graphic", QStringLiteral("画像(&G)"));
    SizeFit = AddItem(M_Graphic, "SizeFit", QStringLiteral("フォームを画像のサイズにする(&S)"), QKeySequence(Qt::Key_F6),
                      &TF_Main::SizeFitClick);
    M_GetGraphicsInfo = AddItem(M_Graphic, "M_GetGraphicsInfo", QStringLiteral("画像情報の取得(&G)"),
                                QKeySequence(Qt::Key_F7), &TF_Main::M_GetGraphicsInfoClick);
    M_FileSize = AddSubmenu(M_Graphic, "M_FileSize", QStringLiteral("拡大縮小(&S)"));
    MI_Zoom = AddItem(M_FileSize, "MI_Zoom", QStringLiteral("倍率の指定"), QKeySequence(Qt::Key_F8),
                      &TF_Main::MI_ZoomClick);
    N4 = M_FileSize->addSeparator();
    N4->setObjectName(QStringLiteral("N4"));
    Undo1 = AddItem(M_FileSize, "Undo1", QStringLiteral("元に戻す(&U)"), QKeySequence(Qt::Key_F9),
                    &TF_Main::Undo1Click);

    N5 = M_Graphic->addSeparator();
    N5->setObjectName(QStringLiteral("N5"));
    M_FitToWindow = AddItem(M_Graphic, "M_FitToWindow", QStringLiteral("画面に合わせる"), QKeySequence(Qt::Key_F),
                            &TF_Main::FitToWindowClick);
    M_FullScreen = AddItem(M_Graphic, "M_FullScreen", QStringLiteral("全画面表示"), QKeySequence(Qt::Key_F11),
                           &TF_Main::FullScreenClick);
    N6 = M_Graphic->addSeparator();
    N6->setObjectName(QStringLiteral("N6"));
    M_Checkerboard = AddItem(M_Graphic, "M_Checkerboard", QStringLiteral("透明部分を市松模様で表示"), QKeySequence(),
                             &TF_Main::CheckerboardClick);
    M_Checkerboard->setCheckable(true);
    M_Smooth = AddItem(M_Graphic, "M_Smooth", QStringLiteral("縮小時になめらかに表示"), QKeySequence(),
                       &TF_Main::SmoothClick);
    M_Smooth->setCheckable(true);

    M_Help = AddSubmenu(Popup, "M_Help", QStringLiteral("ヘルプ(&H)"));
    Contents = AddItem(M_Help, "Contents", QStringLiteral("目次(&C)"), QKeySequence(Qt::Key_F1),
                       &TF_Main::ContentsClick);
    MKeyWord = AddItem(M_Help, "MKeyWord", QStringLiteral("キーワード検索(&K)"), QKeySequence(),
                       &TF_Main::MKeyWordClick);
    N2 = M_Help->addSeparator();
    N2->setObjectName(QStringLiteral("N2"));
    M_About = AddItem(M_Help, "M_About", QStringLiteral("バージョン情報(&A)"), QKeySequence(), &TF_Main::M_AboutClick);

    M_Save->setEnabled(false);
    M_Graphic->menuAction()->setEnabled(false);

    A_Copy = AddKey("A_Copy", {QKeySequence(Qt::CTRL | Qt::Key_C)}, &TF_Main::CopyClick);
    A_Paste = AddKey("A_Paste", {QKeySequence(Qt::CTRL | Qt::Key_V)}, &TF_Main::PasteClick);
    A_Next = AddKey("A_Next", {QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_PageDown)},
                    &TF_Main::NextPictureClick);
    A_Previous = AddKey("A_Previous", {QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::Key_PageUp)},
                        &TF_Main::PreviousPictureClick);
    A_PopupKey = AddKey("A_PopupKey", {QKeySequence(Qt::SHIFT | Qt::Key_F10)}, &TF_Main::PopupKeyClick);
    A_ZoomIn = AddKey("A_ZoomIn", {QKeySequence(Qt::Key_Plus), QKeySequence(Qt::KeypadModifier | Qt::Key_Plus)},
                      &TF_Main::ZoomInClick);
    A_ZoomOut = AddKey("A_ZoomOut", {QKeySequence(Qt::Key_Minus), QKeySequence(Qt::KeypadModifier | Qt::Key_Minus)},
                       &TF_Main::ZoomOutClick);
    A_First = AddKey("A_First", {QKeySequence(Qt::Key_Home)}, &TF_Main::FirstPictureClick);
    A_Last = AddKey("A_Last", {QKeySequence(Qt::Key_End)}, &TF_Main::LastPictureClick);
    A_LeaveFullScreen = AddKey("A_LeaveFullScreen", {QKeySequence(Qt::Key_Escape)}, &TF_Main::LeaveFullScreenClick);
    A_Pause = AddKey("A_Pause", {QKeySequence(Qt::Key_P)}, &TF_Main::PauseClick);
    A_StepBack = AddKey("A_StepBack", {QKeySequence(Qt::Key_Comma)}, &TF_Main::StepBackClick);
    A_StepForward = AddKey("A_StepForward", {QKeySequence(Qt::Key_Period)}, &TF_Main::StepForwardClick);
}

bool TF_Main::ItemReachable(QAction* item) const
{
    if (!item->isEnabled()) return false;
    // Walk up through the menus that hold the item, up to the popup menu.
    QObject* holder = item->parent();
    for (QMenu* menu = qobject_cast<QMenu*>(holder); menu && menu != Popup;
         menu = qobject_cast<QMenu*>(menu->parent())) {
        if (!menu->menuAction()->isEnabled()) return false;
    }
    return true;
}

void TF_Main::FormCreate(const QStringList& arguments)
{
    ZoomPercent = 100;
    ZoomRatio = 1.0L;
    ImageExt.clear();
    SetOuterSize(375, 225);
    if (!arguments.isEmpty()) LoadImageFromFile(arguments.first());
}

void TF_Main::SetOuterSize(int width, int height)
{
    if (!FShown) {
        FPendingOuterSize = QSize(width, height);
        resize(width, height);
        return;
    }
    const QSize frame = frameGeometry().size() - geometry().size();
    resize(width - frame.width(), height - frame.height());
}

void TF_Main::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!FShown) {
        FShown = true;
        if (FPendingOuterSize.isValid()) {
            const QSize outer = FPendingOuterSize;
            FPendingOuterSize = QSize();
            SetOuterSize(outer.width(), outer.height());
        }
        RunHandler([this] { FormShow(); });
        // The frame is known once shown: the window is kept on the screen
        // with it.
        QTimer::singleShot(0, this, [this] { KeepWithinScreen(); });
    }
}

void TF_Main::FormShow()
{
    // Files may be dropped on the window from now on.
    setAcceptDrops(true);
}

bool TF_Main::LoadImageFromFile(const QString& fileName)
{
    const std::string name = fileName.toStdString();
    const std::string ext = AsciiLowerCase(ExtractFileExt(name));
    if (ext != ".png" && ext != ".bmp") {
        ShowErrorDialog(this, QStringLiteral("読み込めるファイルは拡張子が*.BMPまたは*.PNGのファイルです。"));
        return false;
    }
    {
        TBusyCursor busy;
        // The picture object swaps graphics only after a complete read; the
        // view state changes only after that, so a failed load leaves the
        // picture, its stretch flag and ImageExt as they were.
        P_Image->LoadFromFile(name);
    }
    FFileName = QFileInfo(fileName).absoluteFilePath();
    PictureShown(Utf8(ExtractFileName(name)), ext);
    ReadNeighboursAhead(1);
    return true;
}

void TF_Main::ShowPastedPicture(std::unique_ptr<TGraphic> graphic)
{
    if (!graphic) return;
    P_Image->SetGraphic(std::move(graphic));
    FFileName.clear();
    FReadAhead->Clear();
    PictureShown(ClipboardPictureName(), ".bmp");
}

void TF_Main::PictureShown(const QString& name, const std::string& ext)
{
    P_Image->SetStretch(false);
    ImageExt = ext;
    P_Image->SetDrawOptions(TDrawOptions{M_Checkerboard->isChecked(), M_Smooth->isChecked(),
                                         TransparencyOf(P_Image->Graphic())});
    FCaption = QString::fromUtf8(MainTitle) + QLatin1Char('[') + name + QLatin1Char(']');
    FEndNote.clear();
    FEndNoteTimer->stop();
    ShowCaption();
    FitWindowToImage();
    M_Save->setEnabled(true);
    M_Graphic->menuAction()->setEnabled(true);
    // The picture left stops; an animated one plays from its first frame.
    Player->Start();
}

void TF_Main::FitWindowToImage()
{
    // Full screen stays full screen; the view is centred in it.
    if (isFullScreen()) return;
    const QSize screen = PrimaryScreenSize();
    // The window holds the image control and the scroll box's border in its
    // own pixels, so the view is shown whole at any scale.
    const TFitResult fit = FitWindowRule(P_Image->Width(), P_Image->Height(), screen.width(), screen.height(),
                                         P_Image->DeviceRatio(), ScrollBox->frameWidth());
    if (fit.Maximize) {
        setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    SetClientSize(fit.ClientWidth, fit.ClientHeight);
    KeepWithinScreen();
}

void TF_Main::KeepWithinScreen()
{
    if (isFullScreen() || isMaximized()) return;
    const QRect area = AvailableScreenArea(this);
    if (!area.isValid()) return;
    const QSize frame = frameGeometry().size() - geometry().size();
    const TFitResult within = WithinScreen(TFitResult{false, width(), height()}, area.width() - frame.width(),
                                           area.height() - frame.height());
    if (within.ClientWidth != width() || within.ClientHeight != height())
        SetClientSize(within.ClientWidth, within.ClientHeight);
    const QSize outer = size() + frame;
    const QPoint place(PlaceWithin(pos().x(), outer.width(), area.left(), area.width()),
                       PlaceWithin(pos().y(), outer.height(), area.top(), area.height()));
    if (place != pos()) move(place);
}

void TF_Main::SetClientSize(int32_t width, int32_t height)
{
    FPendingOuterSize = QSize();
    resize(width, height);
}

QSize TF_Main::ClientSizeInDevicePixels() const
{
    const qreal ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    return QSize(qRound(width() * ratio), qRound(height() * ratio));
}

void TF_Main::BMPSize(long double ratio)
{
    if (ratio == 1.0L) {
        Undo1Click();
        return;
    }
    ScaleView(ratio);
    FitWindowToImage();
}

void TF_Main::ScaleView(long double ratio)
{
    if (ratio == 1.0L) {
        P_Image->SetStretch(false);
        return;
    }
    // Each change of the stretch flag takes the picture's own size again, so
    // every zoom starts from it, never from the previous zoom.
    P_Image->SetStretch(false);
    P_Image->SetStretch(true);
    P_Image->SetHeight(ScaledSize(P_Image->Height(), ratio));
    P_Image->SetWidth(ScaledSize(P_Image->Width(), ratio));
}

void TF_Main::Undo1Click()
{
    P_Image->SetStretch(false);
    FitWindowToImage();
}

void TF_Main::SizeFitClick()
{
    const TFitResult fit =
        SizeFitRule(P_Image->Width(), P_Image->Height(), P_Image->DeviceRatio(), ScrollBox->frameWidth());
    if (isFullScreen()) return;
    SetClientSize(fit.ClientWidth, fit.ClientHeight);
    // Never beyond the screen: what the window cannot show, the scroll bars
    // reach.
    KeepWithinScreen();
}

void TF_Main::MI_ZoomClick()
{
    F_Zoom = new TF_Zoom(this);
    QPointer<TF_Zoom> dialog = F_Zoom;
    dialog->UD_ZOOM->SetPosition(ZoomPercent);
    dialog->SB_Zoom->setValue(ZoomPercent);
    // There is no Cancel: whatever ends the dialog, the value shown is
    // applied, an error too (that error is the one reported).
    TZoomApplier applier(*this, dialog);
    dialog->exec();
    applier.Apply();
}

void TF_Main::M_OpenClick()
{
    if (OpenDlg.Execute(this) && LoadImageFromFile(OpenDlg.FileName)) AddRecent(OpenDlg.FileName);
}

void TF_Main::M_SaveClick()
{
    if (!SaveDlg.Execute(this)) return;
    TGraphic* shown = P_Image->Graphic();
    if (!shown) return;
    const std::string name = SaveDlg.FileName.toStdString();
    TBusyCursor busy;
    // The filter entry alone decides the format; its extension is appended
    // whatever the name already ends with.
    if (SaveDlg.FilterIndex == 1) {
        TBitmap bitmap;
        bitmap.Assign(shown);
        bitmap.SaveToFile(name + ".bmp");
    } else if (SaveDlg.FilterIndex == 2) {
        TVxPNG png;
        png.Assign(shown);
        png.FComment = SaveComment;
        png.SaveToFile(name + ".png");
    }
}

void TF_Main::M_ExitClick() { close(); }
void TF_Main::FormDblClick() { close(); }
void TF_Main::ScrollBoxDblClick() { close(); }
void TF_Main::P_ImageDblClick() { close(); }

void TF_Main::ContentsClick() { WinHelp(this, ApplicationHelpFile(), HELP_FINDER, 0); }

void TF_Main::MKeyWordClick() { WinHelp(this, ApplicationHelpFile(), HELP_KEY, 0); }

void TF_Main::FormDestroy()
{
    if (FDestroyed) return;
    FDestroyed = true;
    WinHelp(this, ApplicationHelpFile(), HELP_QUIT, 0);
}

void TF_Main::M_AboutClick()
{
    F_About = new TF_About(this);
    F_About->exec();
}

void TF_Main::M_GetGraphicsInfoClick() { ShowGraphicsInfo(this, P_Image->Graphic(), ImageExt); }

void TF_Main::WMDropFiles(const QStringList& fileNames)
{
    // The whole name of the first file: a name cut short would open another
    // file or none.
    if (!fileNames.isEmpty() && LoadImageFromFile(fileNames.first())) AddRecent(fileNames.first());
}

void TF_Main::CopyClick()
{
    // The frame shown, where an animation plays.
    TGraphic* shown = P_Image->ShownGraphic();
    if (!shown || shown->Empty()) return;
    TBusyCursor busy;
    CopyPictureToClipboard(*shown);
}

void TF_Main::PasteClick()
{
    std::unique_ptr<TGraphic> pasted;
    {
        TBusyCursor busy;
        pasted = PictureFromClipboard();
    }
    // A clipboard without a picture leaves everything as it was.
    if (pasted) ShowPastedPicture(std::move(pasted));
}

void TF_Main::PauseClick() { Player->TogglePause(); }
void TF_Main::StepBackClick() { Player->Step(-1); }
void TF_Main::StepForwardClick() { Player->Step(1); }

void TF_Main::NextPictureClick() { ShowNeighbour(1); }

void TF_Main::PreviousPictureClick() { ShowNeighbour(-1); }

bool TF_Main::ShowNeighbour(int step)
{
    if (FFileName.isEmpty()) return false;
    if (ShowFirstThatLoads(PicturesBeside(FFileName, step))) {
        ReadNeighboursAhead(step);
        return true;
    }
    ShowEndNote(step > 0 ? LastNote : FirstNote);
    return false;
}

bool TF_Main::ShowFirstThatLoads(const QStringList& files)
{
    for (const QString& candidate : files) {
        // A file that does not load shows its error box, naming the file,
        // and the next one is tried.
        try {
            ShowBrowsed(candidate);
            return true;
        } catch (const std::exception& error) {
            ShowBrowseError(candidate, error);
        }
    }
    return false;
}

void TF_Main::ShowBrowsed(const QString& file)
{
    const std::string name = file.toStdString();
    const std::string ext = AsciiLowerCase(ExtractFileExt(name));
    TReadAhead::TTaken taken = FReadAhead->Take(name);
    if (taken.Found) {
        if (taken.Error) std::rethrow_exception(taken.Error);
        P_Image->SetGraphic(std::move(taken.Graphic));
    } else {
        TBusyCursor busy;
        P_Image->LoadFromFile(name);
    }
    FFileName = QFileInfo(file).absoluteFilePath();
    PictureShown(Utf8(ExtractFileName(name)), ext);
}

void TF_Main::ShowBrowseError(const QString& file, const std::exception& error)
{
    ShowMessage(this, QMessageBox::Critical, ApplicationTitle(),
                QFileInfo(file).fileName() + QLatin1Char('\n') + Utf8(MessageWithFullStop(error.what())));
}

void TF_Main::ShowEndNote(const QString& note)
{
    FEndNote = note;
    ShowCaption();
    FEndNoteTimer->start(EndNoteMs);
}

void TF_Main::ShowCaption()
{
    const QString caption = FCaption.isEmpty() ? QString::fromUtf8(MainTitle) : FCaption;
    setWindowTitle(FEndNote.isEmpty() ? caption : caption + QStringLiteral(" - ") + FEndNote);
}

void TF_Main::ReadNeighboursAhead(int direction)
{
    if (!FReadAhead->Enabled() || FFileName.isEmpty()) return;
    std::vector<TReadAhead::TWanted> wanted;
    const QStringList all = FolderPictures(QFileInfo(FFileName).absolutePath());
    for (int step : {direction, -direction}) {
        const QString file = PicturesBeside(all, FFileName, step).value(0);
        if (file.isEmpty()) continue;
        if (TReadAhead::TLoad load = LoaderFor(file)) wanted.push_back({file.toStdString(), std::move(load)});
    }
    FReadAhead->Want(std::move(wanted));
}

void TF_Main::FirstPictureClick() { ShowFolderEnd(-1); }

void TF_Main::LastPictureClick() { ShowFolderEnd(1); }

void TF_Main::ShowFolderEnd(int end)
{
    if (FFileName.isEmpty()) return;
    // From the end towards the shown picture, the first that loads.
    QStringList fromEnd = FolderPictures(QFileInfo(FFileName).absolutePath());
    if (end > 0) std::reverse(fromEnd.begin(), fromEnd.end());
    const qsizetype shown = fromEnd.indexOf(FFileName);
    if (shown != 0 && !fromEnd.isEmpty() && ShowFirstThatLoads(fromEnd.mid(0, shown))) {
        ReadNeighboursAhead(-end);
        return;
    }
    ShowEndNote(end > 0 ? LastNote : FirstNote);
}

QPoint TF_Main::ZoomAnchor() const
{
    QWidget* viewport = ScrollBox->viewport();
    const QPoint mouse = viewport->mapFromGlobal(QCursor::pos());
    if (viewport->rect().contains(mouse) && viewport->underMouse()) return mouse;
    return viewport->rect().center();
}

void TF_Main::ZoomInClick()
{
    if (!ItemReachable(MI_Zoom)) return;
    ZoomKeeping(NextZoomStep(ZoomPercent, 1), ZoomAnchor());
}

void TF_Main::ZoomOutClick()
{
    if (!ItemReachable(MI_Zoom)) return;
    ZoomKeeping(NextZoomStep(ZoomPercent, -1), ZoomAnchor());
}

void TF_Main::ZoomKeeping(int32_t percent, const QPoint& anchor)
{
    if (!P_Image->Graphic()) return;
    QScrollBar* h = ScrollBox->horizontalScrollBar();
    QScrollBar* v = ScrollBox->verticalScrollBar();
    // In window pixels, as the scroll bars count. The picture's corner in
    // the viewport: scrolled off to the left and top, or inset where a
    // picture smaller than the viewport is centred (full screen).
    const QSize before = P_Image->size();
    const QPoint origin = -P_Image->pos();
    ZoomPercent = percent;
    ZoomRatio = ZoomRatioOf(percent);
    ScaleView(ZoomRatio);
    const QSize after = P_Image->size();
    const QSize visible = ScrollBox->viewport()->size();
    const int x = ScrollKeepingPoint(origin.x(), anchor.x(), before.width(), after.width(), visible.width());
    const int y = ScrollKeepingPoint(origin.y(), anchor.y(), before.height(), after.height(), visible.height());
    // A hidden window's scroll bars learn the new size only when shown; their
    // range is widened now where needed, so that the position holds.
    if (h->maximum() < after.width() - visible.width()) h->setRange(0, after.width() - visible.width());
    if (v->maximum() < after.height() - visible.height()) v->setRange(0, after.height() - visible.height());
    h->setValue(x);
    v->setValue(y);
}

void TF_Main::FitToWindowClick()
{
    if (!P_Image->Graphic()) return;
    // The inside of the scroll box with no scroll bars (the fitted view needs
    // none), in device pixels as the view is counted.
    const QSize area = ScrollBox->contentsRect().size();
    const qreal ratio = P_Image->DeviceRatio();
    const int32_t percent = FitZoomPercent(P_Image->Picture().Width(), P_Image->Picture().Height(),
                                           int32_t(std::floor(area.width() * ratio)),
                                           int32_t(std::floor(area.height() * ratio)));
    ZoomKeeping(percent, ScrollBox->viewport()->rect().center());
}

void TF_Main::FullScreenClick()
{
    if (isFullScreen()) {
        LeaveFullScreenClick();
        return;
    }
    FStateBeforeFullScreen = windowState() & ~Qt::WindowFullScreen;
    ScrollBox->setFrameStyle(QFrame::NoFrame);
    ScrollBox->setAlignment(Qt::AlignCenter);
    QPalette black = ScrollBox->viewport()->palette();
    black.setColor(QPalette::Window, Qt::black);
    ScrollBox->viewport()->setPalette(black);
    ScrollBox->viewport()->setAutoFillBackground(true);
    setWindowState(FStateBeforeFullScreen | Qt::WindowFullScreen);
}

void TF_Main::LeaveFullScreenClick()
{
    if (!isFullScreen()) return;
    ScrollBox->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    ScrollBox->setLineWidth(2);
    ScrollBox->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ScrollBox->viewport()->setPalette(QPalette());
    ScrollBox->viewport()->setAutoFillBackground(false);
    setWindowState(FStateBeforeFullScreen);
}

void TF_Main::ApplyDrawOptions()
{
    TDrawOptions options = P_Image->DrawOptions();
    options.Checkerboard = M_Checkerboard->isChecked();
    options.Smooth = M_Smooth->isChecked();
    P_Image->SetDrawOptions(options);
}

void TF_Main::CheckerboardClick()
{
    ApplyDrawOptions();
    SaveToggles(M_Checkerboard->isChecked(), M_Smooth->isChecked());
}

void TF_Main::SmoothClick() { CheckerboardClick(); }

void TF_Main::AddRecent(const QString& file)
{
    FRecent = WithRecentFile(FRecent, QFileInfo(file).absoluteFilePath());
    SaveRecentFiles(FRecent);
    RebuildRecentMenu();
}

void TF_Main::RebuildRecentMenu()
{
    M_Recent->clear();
    for (int i = 0; i < FRecent.size(); ++i) {
        const QString file = FRecent.at(i);
        // "&" in a name would be taken for an access key.
        QString text = QDir::toNativeSeparators(file);
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* item = M_Recent->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(text));
        item->setObjectName(QStringLiteral("M_Recent%1").arg(i + 1));
        connect(item, &QAction::triggered, this, [this, file] { RunHandler([&] { OpenRecent(file); }); });
    }
    M_Recent->menuAction()->setEnabled(!FRecent.isEmpty());
}

void TF_Main::OpenRecent(const QString& file)
{
    if (!QFileInfo(file).isFile()) {
        FRecent.removeAll(file);
        SaveRecentFiles(FRecent);
        RebuildRecentMenu();
        ShowMessage(this, QMessageBox::Warning, ApplicationTitle(),
                    QStringLiteral("ファイルが見つかりません。\n%1").arg(file));
        return;
    }
    if (LoadImageFromFile(file)) AddRecent(file);
}

void TF_Main::RestoreWindowPlace(const TViewerSettings& settings, bool pictureNamed)
{
    if (!settings.Geometry.isValid()) return;
    // A picture named at start takes the fitted size; the place is kept.
    move(settings.Geometry.topLeft());
    if (!pictureNamed) {
        SetClientSize(settings.Geometry.width(), settings.Geometry.height());
        if (settings.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
    }
    KeepWithinScreen();
}

void TF_Main::RememberWindowPlace()
{
    // The normal frame's place and client size, also while maximised or
    // full screen.
    const QPoint frameOffset = geometry().topLeft() - pos();
    const QRect normal = (isMaximized() || isFullScreen()) ? normalGeometry() : geometry();
    SaveWindowPlace(QRect(normal.topLeft() - frameOffset, normal.size()), isMaximized());
}

void TF_Main::PopupKeyClick()
{
    // The Menu key reaches the window as a keyboard context-menu event, which
    // Qt hands to the focus widget at its input position; Shift+F10 sends the
    // same event, so the menu comes up at the same place.
    QWindow* window = windowHandle();
    if (!window) return;
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QPoint(), Qt::ShiftModifier);
    QCoreApplication::sendEvent(window, &event);
}

void TF_Main::contextMenuEvent(QContextMenuEvent* event)
{
    Popup->popup(event->globalPos());
    event->accept();
}

void TF_Main::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    RunHandler([this] { FormDblClick(); });
}

void TF_Main::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (!event->isAccepted()) return;
    RememberWindowPlace();
    // The help window goes with the main window.
    WinHelp(this, ApplicationHelpFile(), HELP_QUIT, 0);
}

bool TF_Main::PanEvent(QEvent* event)
{
    auto* mouse = static_cast<QMouseEvent*>(event);
    QScrollBar* h = ScrollBox->horizontalScrollBar();
    QScrollBar* v = ScrollBox->verticalScrollBar();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton) return false;
        FPanning = true;
        FPanStart = mouse->globalPosition().toPoint();
        FPanScroll = QPoint(h->value(), v->value());
        ScrollBox->viewport()->setCursor(Qt::ClosedHandCursor);
        return false;
    case QEvent::MouseMove:
        if (!FPanning || !(mouse->buttons() & Qt::LeftButton)) return false;
        {
            const QPoint moved = mouse->globalPosition().toPoint() - FPanStart;
            h->setValue(FPanScroll.x() - moved.x());
            v->setValue(FPanScroll.y() - moved.y());
        }
        return true;
    case QEvent::MouseButtonRelease:
        if (mouse->button() != Qt::LeftButton || !FPanning) return false;
        FPanning = false;
        ScrollBox->viewport()->unsetCursor();
        return false;
    default: return false;
    }
}

bool TF_Main::eventFilter(QObject* watched, QEvent* event)
{
    const bool inView = watched == P_Image || watched == ScrollBox->viewport();
    if (inView && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
                   event->type() == QEvent::MouseButtonRelease)) {
        if (PanEvent(event)) return true;
    }
    if (inView && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            // One step per notch; a touchpad's small deltas add up to one.
            FWheelZoom += wheel->angleDelta().y();
            const int notches = FWheelZoom / 120;
            FWheelZoom -= notches * 120;
            QPoint anchor = wheel->position().toPoint();
            if (watched == P_Image) anchor = P_Image->mapTo(ScrollBox->viewport(), anchor);
            if (notches != 0 && ItemReachable(MI_Zoom))
                RunHandler([&] {
                    int32_t percent = ZoomPercent;
                    for (int i = 0; i < std::abs(notches); ++i) percent = NextZoomStep(percent, notches);
                    ZoomKeeping(percent, anchor);
                });
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == P_Image) {
            RunHandler([this] { P_ImageDblClick(); });
            return true;
        }
        if (watched == ScrollBox || watched == ScrollBox->viewport()) {
            RunHandler([this] { ScrollBoxDblClick(); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

static QStringList LocalFiles(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

void TF_Main::dragEnterEvent(QDragEnterEvent* event)
{
    if (!LocalFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TF_Main::dropEvent(QDropEvent* event)
{
    const QStringList files = LocalFiles(event->mimeData());
    if (files.isEmpty()) return;
    event->acceptProposedAction();
    // Let the drag source go before a load or an error box runs.
    QTimer::singleShot(0, this, [this, files] { RunHandler([&] { WMDropFiles(files); }); });
}

void StartViewerApplication(TApplication& app)
{
    InitPaletteDevice();
    InitViewerResources();
    InstallJapaneseUi(app);
    SetModuleVersionResource(&LumetVersionResource());
    SetApplicationTitle(QString::fromUtf8(MainTitle));
    SetApplicationHelpFile(QStringLiteral("LUMET.hlp"));
    app.setWindowIcon(MainIcon());
}

int LumetMain(int argc, char** argv)
{
    // The units' start-up: the PNG graphic and the image core's graphic
    // register their extensions.
    RegisterPNGGraphic();
    // Closed by SIGINT, SIGTERM or SIGHUP during a save, the viewer leaves
    // no temporary file beside the picture.
    RemoveSaveTemporaryFilesOnSignals();
    TApplication app(argc, argv);
    StartViewerApplication(app);
    app.setDesktopFileName(QStringLiteral("lumet"));

    QStringList arguments = app.arguments().mid(1);
    QString screenshot;
    if (arguments.size() >= 2 && arguments.first() == QLatin1String("--screenshot")) {
        screenshot = arguments.at(1);
        arguments = arguments.mid(2);
    }
    // The program remembers its settings in the desktop's place; a
    // screenshot run neither reads nor changes them.
    if (screenshot.isEmpty()) UseDesktopSettings();

    // Screenshot mode (no display: run under Xvfb) never waits for a person.
    // The timer runs from before the window is made: a picture that fails to
    // load puts up its error box while the window is being made, and that
    // box is what the shot shows before it is dismissed.
    TF_Main* shown = nullptr;
    bool shot = false;
    QTimer shooter;
    if (!screenshot.isEmpty()) {
        QObject::connect(&shooter, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                shot = shot || modal->grab().save(screenshot);
                if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(QDialog::Accepted);
                return;
            }
            if (!shown) return;
            if (!shot) shot = shown->grab().save(screenshot);
            shooter.stop();
            shown->close();
        });
        shooter.start(800);
    }

    TF_Main window(arguments);
    window.show();
    shown = &window;
    const int result = app.exec();
    F_Main = nullptr;
    return result;
}
