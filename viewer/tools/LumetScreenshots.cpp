// Renders the viewer's windows into PNG files for a person to look at: the
// main window with a picture, its popup menu with submenus, the open and save
// dialogs on a folder of sample pictures, the zoom dialog, the two error
// boxes beside the main window, the information dialog, the About box, a
// pasted picture, a transparent picture over the checkerboard and reduced
// smoothly, a picture fitted to the window, full screen, and the help window
// (contents, keyword search as it opens, and a search). Run under an X server (xvfb-run), once per scale factor
// (QT_SCALE_FACTOR); on a platform that cannot grab the screen each window is
// rendered on its own.
//
//   lumet-screenshots OUTPUT_DIR PICTURE
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "imagecore/GLOwner.h"
#include "platform/AppVersionInfo.h"
#include "platform/qt/AppApplication.h"
#include "png/VxPNG.h"
#include "viewer/About.h"
#include "viewer/Help.h"
#include "viewer/Info.h"
#include "viewer/Main.h"
#include "viewer/ViewRules.h"
#include "viewer/ViewerResources.h"
#include "viewer/Zoom.h"

namespace {

QString gOut;
int gFailures = 0;
bool gExpectingModal = false;

void Settle(int ms = 300)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void Shot(const QString& name, const QList<QWidget*>& widgets)
{
    Settle();
    QRect area;
    for (QWidget* w : widgets)
        if (w && w->isVisible()) area = area.united(w->frameGeometry());
    QPixmap pixmap;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        pixmap = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    }
    if (pixmap.isNull() && !widgets.isEmpty() && widgets.first()) pixmap = widgets.first()->grab();
    const QString path = QDir(gOut).filePath(name + QStringLiteral(".png"));
    if (pixmap.isNull() || !pixmap.save(path)) {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        ++gFailures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// Runs a command that shows a modal window, takes the shot while it is up,
// then ends it.
void ShotOfModal(const QString& name, const std::function<void()>& command, QWidget* beside = nullptr,
                 int waitMs = 400)
{
    gExpectingModal = true;
    QTimer::singleShot(waitMs, [name, beside] {
        QWidget* modal = QApplication::activeModalWidget();
        Shot(name, {modal, beside});
        // A file dialog is cancelled; any other dialog is confirmed.
        if (auto* files = qobject_cast<QFileDialog*>(modal))
            static_cast<QDialog*>(files)->done(QDialog::Rejected);
        else if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(QDialog::Accepted);
    });
    RunHandler(command);
    gExpectingModal = false;
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterPNGGraphic();
    TApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: lumet-screenshots OUTPUT_DIR PICTURE\n");
        return 2;
    }
    StartViewerApplication(app);
    gOut = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(gOut);

    // A message box nobody asked for (a picture that does not load) is
    // reported and closed, so the run never waits for a person.
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && !gExpectingModal) {
            std::fprintf(stderr, "message: %s\n", qPrintable(box->text()));
            ++gFailures;
            box->done(QMessageBox::Ok);
        }
    });
    watchdog.start(1000);

    // A folder of sample pictures for the open and save dialogs: names in
    // Japanese, sizes in bytes and kilobytes, a subfolder.
    QTemporaryDir samples;
    const QString folder = samples.path() + QStringLiteral("/サンプル");
    QDir().mkpath(folder + QStringLiteral("/アルバム"));
    {
        const QImage picture(QString::fromLocal8Bit(argv[2]));
        picture.save(folder + QStringLiteral("/写真 2.png"));
        picture.scaled(picture.size() / 4).save(folder + QStringLiteral("/写真 10.bmp"));
        picture.scaled(8, 8).save(folder + QStringLiteral("/アイコン.png"));
    }

    TF_Main window({QString::fromLocal8Bit(argv[2])});
    F_Main = &window;
    window.OpenDlg.InitialDir = folder;
    window.SaveDlg.InitialDir = folder;
    window.move(40, 40);
    window.show();
    Shot(QStringLiteral("main"), {&window});

    // The popup menu with the image menu and its zoom submenu open.
    window.Popup->popup(window.mapToGlobal(QPoint(30, 30)));
    Settle(200);
    window.Popup->setActiveAction(window.M_Graphic->menuAction());
    const QRect graphicItem = window.Popup->actionGeometry(window.M_Graphic->menuAction());
    window.M_Graphic->popup(window.Popup->mapToGlobal(graphicItem.topRight()));
    Settle(200);
    window.M_Graphic->setActiveAction(window.M_FileSize->menuAction());
    const QRect zoomItem = window.M_Graphic->actionGeometry(window.M_FileSize->menuAction());
    window.M_FileSize->popup(window.M_Graphic->mapToGlobal(zoomItem.topRight()));
    Shot(QStringLiteral("popup"), {&window, window.Popup, window.M_Graphic, window.M_FileSize});
    window.M_FileSize->hide();
    window.M_Graphic->hide();
    window.Popup->hide();

    // The file and help menus as well.
    window.Popup->popup(window.mapToGlobal(QPoint(30, 30)));
    Settle(200);
    const QRect fileItem = window.Popup->actionGeometry(window.M_File->menuAction());
    window.Popup->setActiveAction(window.M_File->menuAction());
    window.M_File->popup(window.Popup->mapToGlobal(fileItem.topRight()));
    Shot(QStringLiteral("popup-file"), {&window, window.Popup, window.M_File});
    window.M_File->hide();
    const QRect helpItem = window.Popup->actionGeometry(window.M_Help->menuAction());
    window.Popup->setActiveAction(window.M_Help->menuAction());
    window.M_Help->popup(window.Popup->mapToGlobal(helpItem.topRight()));
    Shot(QStringLiteral("popup-help"), {&window, window.Popup, window.M_Help});
    window.M_Help->hide();
    window.Popup->hide();

    // The dialogs load their folder in the background: a longer wait.
    ShotOfModal(QStringLiteral("open-dialog"), [&] { window.M_OpenClick(); }, nullptr, 1200);
    ShotOfModal(QStringLiteral("save-dialog"), [&] { window.M_SaveClick(); }, nullptr, 1200);
    ShotOfModal(QStringLiteral("zoom"), [&] { window.MI_ZoomClick(); });
    // The error boxes with the main window, to show where they come up.
    ShotOfModal(QStringLiteral("refused"), [&] { window.LoadImageFromFile(QStringLiteral("photo.jpg")); }, &window);
    {
        QFile broken(folder + QStringLiteral("/壊れた.png"));
        if (broken.open(QIODevice::WriteOnly)) broken.write("not a picture");
    }
    ShotOfModal(QStringLiteral("error"), [&] { window.LoadImageFromFile(folder + QStringLiteral("/壊れた.png")); },
                &window);
    ShotOfModal(QStringLiteral("info"), [&] { window.M_GetGraphicsInfoClick(); });
    ShotOfModal(QStringLiteral("about"), [&] { window.M_AboutClick(); });

    // A picture pasted from the clipboard (put there as the toolkit's own
    // picture, as a browser or a screenshot tool does).
    {
        const QImage picture(QString::fromLocal8Bit(argv[2]));
        QGuiApplication::clipboard()->setImage(picture.scaled(picture.size() / 2));
        RunHandler([&] { window.PasteClick(); });
        Shot(QStringLiteral("pasted"), {&window});
    }

    // A picture with transparent parts over the checkerboard, the same
    // reduced smoothly, a picture fitted to the window, full screen.
    {
        QImage clear(360, 240, QImage::Format_ARGB32);
        for (int y = 0; y < clear.height(); ++y)
            for (int x = 0; x < clear.width(); ++x) {
                const int alpha = qBound(0, 255 - 2 * std::abs(x - 180) + (y / 3), 255);
                clear.setPixel(x, y, qRgba(40 + x / 2, 90 + y / 3, 200 - y / 2, ((x / 20 + y / 20) & 1) ? alpha : 0));
            }
        const QString clearFile = folder + QStringLiteral("/透明.png");
        clear.save(clearFile);
        window.LoadImageFromFile(clearFile);
        window.M_Checkerboard->trigger();
        Shot(QStringLiteral("checkerboard"), {&window});
        window.M_Smooth->trigger();
        window.BMPSize(ZoomRatioOf(33));
        Shot(QStringLiteral("smooth"), {&window});
        window.LoadImageFromFile(QString::fromLocal8Bit(argv[2]));
        window.SetClientSize(300, 200);
        window.FitToWindowClick();
        Shot(QStringLiteral("fit"), {&window});
        window.FullScreenClick();
        Settle(500);
        Shot(QStringLiteral("fullscreen"), {&window});
        window.LeaveFullScreenClick();
        Settle(300);
    }

    window.ContentsClick();
    {
        // Beside the top-left corner, as far as the screen leaves room.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize room = area.size() - HelpWindow()->frameGeometry().size();
        HelpWindow()->move(area.topLeft() + QPoint(qBound(0, 60, qMax(0, room.width())), qBound(0, 60, qMax(0, room.height()))));
    }
    Shot(QStringLiteral("help-contents"), {HelpWindow()});
    window.MKeyWordClick();
    Shot(QStringLiteral("help-keyword"), {HelpWindow()});
    HelpWindow()->SearchField->setText(QStringLiteral("保存"));
    HelpWindow()->IndexList->setCurrentRow(0);
    Shot(QStringLiteral("help-index"), {HelpWindow()});

    window.close();
    return gFailures == 0 ? 0 : 1;
}
