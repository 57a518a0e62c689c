/*
 * Keeps the title, help file and main window in file-level variables and builds the error display,
 * window placement and Japanese set-up on them and on Qt. Exceptions caught in notify or
 * RunHandler go through ShowException to ShowMessage, whose box places itself in showEvent by
 * asking MessageBoxPosition. That position depends on the main window's state at the moment of
 * showing, so SetMainWindow has to come first for a box to appear over it.
 */
#include "platform/qt/AppApplication.h"

#include <QDesktopServices>
#include <QFont>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTranslator>
#include <QWidget>
#include <QUrl>

#include "platform/Exceptions.h"

namespace {
QString gTitle;
QString gHelpFile;
// Not an owner: the pointer turns null by itself when the widget is destroyed, so later message
// boxes fall back to the screen.
QPointer<QWidget> gMainWindow;

}  // namespace

const char* const MsPGothic = "ＭＳ Ｐゴシック";

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    // Only exceptions derived from std::exception stop here. The event then counts as not handled,
    // since false is returned.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(error);
    }
    return false;
}

QString ApplicationTitle() { return gTitle; }

void SetApplicationTitle(const QString& title)
{
    // Not Qt's display name: Qt would append it to every window caption.
    gTitle = title;
    QGuiApplication::setApplicationName(title);
}

QString ApplicationHelpFile() { return gHelpFile; }

void SetApplicationHelpFile(const QString& helpFile) { gHelpFile = helpFile; }

std::string MessageWithFullStop(const std::string& message)
{
    // Compared as unsigned because char may be signed, which would make the bytes of a multi-byte
    // character negative and sort them before the full stop. "Disk full" becomes "Disk full.",
    // while "Stop!" stays as it is.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

void SetMainWindow(QWidget* window) { gMainWindow = window; }

QWidget* MainWindow() { return gMainWindow.data(); }

TMessageBox::TMessageBox(Icon icon, const QString& caption, const QString& text, StandardButtons buttons,
                         QWidget* parent)
    : QMessageBox(icon, caption, text, buttons, parent)
{
}

void TMessageBox::showEvent(QShowEvent* event)
{
    // QMessageBox sizes itself here, and QDialog then places it by its
    // parent (or by the screen when it has none); the place is made the
    // same for every box after that, before the window is mapped.
    QMessageBox::showEvent(event);
    // The frame size may not yet include the window manager's borders; expandedTo keeps it from
    // being smaller than the box itself.
    const QSize frame = frameGeometry().size().expandedTo(size());
    move(MessageBoxPosition(frame));
}

QPoint MessageBoxPosition(const QSize& frameSize)
{
    QWidget* main = gMainWindow.data();
    const bool overMain = main && main->isVisible() && !main->isMinimized();
    QScreen* screen = overMain ? main->screen() : QGuiApplication::primaryScreen();
    // Without a screen the area is the box's own size at the origin, so the limits below give (0,
    // 0).
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), frameSize);
    const QPoint centre = overMain ? main->frameGeometry().center() : area.center();
    QPoint topLeft = centre - QPoint(frameSize.width() / 2, frameSize.height() / 2);
    // Inside the screen: the right and bottom edges first, so that a box
    // larger than the screen shows its top-left part.
    topLeft.setX(qMax(area.left(), qMin(topLeft.x(), area.right() + 1 - frameSize.width())));
    // QRect's bottom() is the last row inside, hence the + 1: with an area of rows 0 to 1039, a
    // box 200 high wanted at 950 moves up to 840.
    topLeft.setY(qMax(area.top(), qMin(topLeft.y(), area.bottom() + 1 - frameSize.height())));
    return topLeft;
}

void ShowMessage(QWidget* owner, QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    TMessageBox box(icon, caption, text, QMessageBox::Ok, owner);
    box.exec();
}

void ShowException(const std::exception& error)
{
    // The active window comes first, so that an error raised from a dialog blocks that dialog; the
    // owner may still be null after the fallback.
    QWidget* owner = QApplication::activeWindow();
    if (!owner) owner = gMainWindow.data();
    ShowMessage(owner, QMessageBox::Critical, gTitle, QString::fromStdString(MessageWithFullStop(error.what())));
}

void RunHandler(const std::function<void()>& handler)
{
    // Catching here keeps the exception from unwinding through the caller, which carries on as
    // after a normal return.
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

void ShowErrorDialog(QWidget* parent, const QString& text)
{
    // Unlike ShowException, this uses a fixed caption and shows the text without adding a full
    // stop.
    ShowMessage(parent, QMessageBox::Critical, QStringLiteral("ｴﾗｰ"), text);
}

QSize PrimaryScreenSize()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return QSize(1024, 768);
    // Qt gives the size in logical pixels: 1280 x 720 at a ratio of 1.5 comes out as 1920 x 1080.
    const qreal ratio = screen->devicePixelRatio();
    const QSize logical = screen->size();
    return QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio));
}

QRect AvailableScreenArea(const QWidget* window)
{
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void InstallJapaneseUi(QApplication& app)
{
    QFont::insertSubstitution(QString::fromUtf8(MsPGothic), QStringLiteral("IPAPGothic"));
    // The substitutes are tried in the order listed.
    QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
                               {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
    app.setFont(PixelFont(MsPGothic, 12));
    QLocale::setDefault(UiLocale());

    // The application owns the translator, which has to outlive its installation. One that fails
    // to load is deleted at once, and Qt's built-in texts stay.
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(translator);
    else
        delete translator;
}

QFont PixelFont(const char* family, int pixelSize)
{
    QFont font(QString::fromUtf8(family));
    // A size in pixels, unlike one in points, does not change with the screen's DPI setting.
    font.setPixelSize(pixelSize);
    return font;
}

QLocale UiLocale() { return QLocale(QLocale::Japanese, QLocale::Japan); }

void CenterOnScreen(QWidget* window)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // Uses the window's current size without its frame, so the window should have its final size
    // before the call.
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

void NavigateLink(const QString& target) { QDesktopServices::openUrl(QUrl(target)); }

// Qt keeps override cursors on a stack, so nested objects work: the wait cursor stays until the
// outermost one is destroyed, also when an exception ends the scope.
TBusyCursor::TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

TBusyCursor::~TBusyCursor() { QApplication::restoreOverrideCursor(); }
