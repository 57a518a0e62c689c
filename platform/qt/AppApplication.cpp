#include "platform/qt/AppApplication.h"

#include <QDesktopServices>
#include <QFont>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QScreen>
#include <QTranslator>
#include <QWidget>
#include <QUrl>

#include "platform/Exceptions.h"

namespace {
QString gTitle;
QString gHelpFile;

}  // namespace

const char* const MsPGothic = "ＭＳ Ｐゴシック";

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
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
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

void ShowException(const std::exception& error)
{
    QMessageBox box(QMessageBox::Critical, gTitle, QString::fromStdString(MessageWithFullStop(error.what())), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void RunHandler(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

void ShowErrorDialog(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("ｴﾗｰ"), text, QMessageBox::Ok, parent);
    box.exec();
}

QSize PrimaryScreenSize()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return QSize(1024, 768);
    const qreal ratio = screen->devicePixelRatio();
    const QSize logical = screen->size();
    return QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio));
}

void InstallJapaneseUi(QApplication& app)
{
    QFont::insertSubstitution(QString::fromUtf8(MsPGothic), QStringLiteral("IPAPGothic"));
    QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
                               {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
    app.setFont(PixelFont(MsPGothic, 12));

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
    font.setPixelSize(pixelSize);
    return font;
}

void CenterOnScreen(QWidget* window)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

void NavigateLink(const QString& target) { QDesktopServices::openUrl(QUrl(target)); }

TBusyCursor::TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

TBusyCursor::~TBusyCursor() { QApplication::restoreOverrideCursor(); }
