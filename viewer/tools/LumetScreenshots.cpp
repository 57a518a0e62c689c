// Renders the viewer's windows into PNG files for a person to look at: the
// main window with a picture, its popup menu with submenus, the zoom dialog,
// the refused-extension box, the information dialog, the About box and the
// help window (contents and index). Run under an X server (xvfb-run); on a
// platform that cannot grab the screen each window is rendered on its own.
//
//   lumet-screenshots OUTPUT_DIR PICTURE
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <functional>

#include "imagecore/GLOwner.h"
#include "platform/AppVersionInfo.h"
#include "platform/qt/AppApplication.h"
#include "png/VxPNG.h"
#include "viewer/About.h"
#include "viewer/Help.h"
#include "viewer/Info.h"
#include "viewer/Main.h"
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
void ShotOfModal(const QString& name, const std::function<void()>& command, QWidget* beside = nullptr)
{
    gExpectingModal = true;
    QTimer::singleShot(400, [name, beside] {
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

    TF_Main window({QString::fromLocal8Bit(argv[2])});
    F_Main = &window;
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

    ShotOfModal(QStringLiteral("open-dialog"), [&] { window.M_OpenClick(); });
    ShotOfModal(QStringLiteral("zoom"), [&] { window.MI_ZoomClick(); });
    ShotOfModal(QStringLiteral("refused"), [&] { window.LoadImageFromFile(QStringLiteral("photo.jpg")); });
    ShotOfModal(QStringLiteral("info"), [&] { window.M_GetGraphicsInfoClick(); });
    ShotOfModal(QStringLiteral("about"), [&] { window.M_AboutClick(); });

    window.ContentsClick();
    HelpWindow()->move(60, 60);
    Shot(QStringLiteral("help-contents"), {HelpWindow()});
    window.MKeyWordClick();
    HelpWindow()->SearchField->setText(QStringLiteral("保存"));
    HelpWindow()->IndexList->setCurrentRow(0);
    Shot(QStringLiteral("help-index"), {HelpWindow()});

    window.close();
    return gFailures == 0 ? 0 : 1;
}
