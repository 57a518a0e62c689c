// Shared pieces of the viewer's Qt tests: the program's start-up without its
// message loop, answering modal dialogs from a timer, and small pictures
// written with Qt's own image writers.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "imagecore/GLOwner.h"
#include "platform/AppVersionInfo.h"
#include "platform/Exceptions.h"
#include "platform/Graphic.h"
#include "platform/Picture.h"
#include "platform/qt/AppApplication.h"
#include "png/VxPNG.h"
#include "tests/SizedGraphic.h"
#include "viewer/About.h"
#include "viewer/Main.h"
#include "viewer/ViewRules.h"

// Ends a modal dialog whatever its own rules about closing.
inline void CloseModal(QWidget* modal)
{
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->done(QDialog::Rejected);
    else if (modal)
        modal->close();
}

inline int& PendingModalExpectations()
{
    static int pending = 0;
    return pending;
}

// A modal window that no test step waits for (a message box, or a dialog
// that came up after its step gave up) is printed and closed, so that a
// failure shows up as a failed check instead of a test that hangs.
inline void GuardAgainstUnexpectedBoxes()
{
    static QTimer* guard = nullptr;
    if (guard) return;
    guard = new QTimer(qApp);
    auto since = std::make_shared<QElapsedTimer>();
    QObject::connect(guard, &QTimer::timeout, [since] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || PendingModalExpectations() > 0) {
            since->invalidate();
            return;
        }
        if (!since->isValid()) since->start();
        if (since->elapsed() < 1000) return;
        auto* message = qobject_cast<QMessageBox*>(box);
        qWarning("unexpected modal window: %s: %s", qPrintable(box->windowTitle()),
                 message ? qPrintable(message->text()) : box->metaObject()->className());
        CloseModal(box);
        since->invalidate();
    });
    guard->start(100);
}

// The program's start-up, less the main window and the message loop.
// registerCodec false: the test registers its own graphic classes instead.
inline void StartViewerUnits(bool registerCodec = true)
{
    static bool registered = false;
    if (registerCodec && !registered) {
        RegisterPNGGraphic();
        registered = true;
    }
    InitPaletteDevice();
    GuardAgainstUnexpectedBoxes();
    InstallJapaneseUi(*qApp);
    SetModuleVersionResource(&LumetVersionResource());
    SetApplicationTitle(QString::fromUtf8(MainTitle));
    SetApplicationHelpFile(QStringLiteral("LUMET.hlp"));
}


// Runs action on the next modal widget of type T once it is shown (polled
// from a timer, since the code under test is inside exec()). done is set
// when it ran.
template <class T>
void OnNextModal(std::function<void(T*)> action, bool* done = nullptr, int timeoutMs = 20000)
{
    auto* timer = new QTimer;
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    ++PendingModalExpectations();
    QObject::connect(timer, &QTimer::timeout, [timer, action, done, elapsed, timeoutMs] {
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget()); w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            action(w);
            // Counted as waited for until the step is over.
            --PendingModalExpectations();
            if (done) *done = true;
        } else if (elapsed->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            --PendingModalExpectations();
            // Leave any modal loop so that the test fails instead of hanging.
            CloseModal(QApplication::activeModalWidget());
        }
    });
    timer->start(10);
}

// Chooses a file in a file dialog and confirms it. The dialog loads its
// folder in the background and may then put a listed file's name into its
// name field, so the name is typed until it has stayed put for a while, and
// the dialog is confirmed right after the last check.
inline void ChooseFile(QFileDialog* dialog, const QString& path, int filterIndex = 0)
{
    if (filterIndex > 0) dialog->selectNameFilter(dialog->nameFilters().value(filterIndex - 1));
    const QFileInfo info(path);
    dialog->setDirectory(info.absolutePath());
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto type = [&] {
        if (edit)
            edit->setText(info.fileName());
        else
            dialog->selectFile(path);
    };
    QElapsedTimer elapsed;
    elapsed.start();
    int stable = 0;
    while (stable < 6 && elapsed.elapsed() < 5000) {
        if (dialog->selectedFiles().value(0) != path) {
            type();
            stable = 0;
        } else {
            ++stable;
        }
        QTest::qWait(30);
    }
    if (dialog->selectedFiles().value(0) != path) type();
    static_cast<QDialog*>(dialog)->accept();
}

struct TBoxSeen {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    int Buttons = 0;
    bool Shown = false;
};

// Records the next message box and presses its OK button.
inline std::shared_ptr<TBoxSeen> ExpectMessageBox()
{
    auto seen = std::make_shared<TBoxSeen>();
    OnNextModal<QMessageBox>([seen](QMessageBox* box) {
        seen->Title = box->windowTitle();
        seen->Text = box->text();
        seen->Icon = box->icon();
        seen->Buttons = static_cast<int>(box->buttons().size());
        seen->Shown = true;
        box->button(QMessageBox::Ok)->click();
    });
    return seen;
}

// A picture with a simple pattern, so that every pixel is known.
inline QImage PatternImage(int width, int height, QImage::Format format = QImage::Format_RGB888)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixelColor(x, y, QColor((x * 7) & 255, (y * 5) & 255, (x + y) & 255));
    return image;
}

inline QString WritePicture(const QTemporaryDir& dir, const QString& name, const QImage& image,
                            const char* format = nullptr)
{
    const QString path = dir.filePath(name);
    if (!image.save(path, format)) qFatal("cannot write the test picture %s", qPrintable(path));
    return path;
}

// True when trigger opened a modal window within waitMs (it is closed again
// at once; the wait ends as soon as one opened).
inline bool OpensModal(const std::function<void()>& trigger, int waitMs = 400)
{
    bool opened = false;
    OnNextModal<QWidget>([](QWidget* w) { CloseModal(w); }, &opened, waitMs);
    trigger();
    QElapsedTimer elapsed;
    elapsed.start();
    while (!opened && elapsed.elapsed() < waitMs + 50) QTest::qWait(10);
    QTest::qWait(20);
    return opened;
}

// A graphic that reads its size from a small text file ("W H"); "bad" in
// the file makes the read fail. Registered for ".png" and ".bmp" it lets the
// window's own rules be checked apart from the codec.
class TSizeFileGraphic : public TSizedGraphic {
public:
    TSizeFileGraphic() : TSizedGraphic(0, 0) {}
    void LoadFromFile(const std::string& fileName) override
    {
        QFile file(QString::fromStdString(fileName));
        if (!file.open(QIODevice::ReadOnly)) throw EFOpenError("Cannot open file " + fileName);
        const QList<QByteArray> parts = file.readAll().simplified().split(' ');
        bool okW = false, okH = false;
        const int w = parts.value(0).toInt(&okW);
        const int h = parts.value(1).toInt(&okH);
        if (!okW || !okH) throw EInvalidGraphic("Bad picture data");
        SetWidth(w);
        SetHeight(h);
    }
};

inline void RegisterSizeFileGraphic()
{
    TPicture::RegisterFileFormat("png", "Portable Network Graphics", GraphicClassOf<TSizeFileGraphic>("TSizeFileGraphic"));
    TPicture::RegisterFileFormat("bmp", "Bitmap", GraphicClassOf<TSizeFileGraphic>("TSizeFileGraphic"));
}

// The start-up of the tests that check the window's own rules on stand-in
// pictures: the viewer's units without the codec, and TSizeFileGraphic
// reading ".png" and ".bmp".
inline void StartViewerOnSizeFiles()
{
    StartViewerUnits(false);
    RegisterSizeFileGraphic();
}

inline QString WriteSizeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(file.fileName()));
    file.write(content);
    return file.fileName();
}

inline QString SizeFile(const QTemporaryDir& dir, const QString& name, int w, int h)
{
    return WriteSizeFile(dir, name, QByteArray::number(w) + ' ' + QByteArray::number(h));
}
