// The application object and the platform services the viewer's windows call
// on: the title and help file, the main window, the default error display,
// message boxes, the screen size, the Japanese user-interface set-up and the
// busy cursor.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QSize>
#include <QString>
#include <exception>
#include <functional>
#include <string>

class QWidget;

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    // An exception that escapes an event handler is shown by the default
    // error display and the program goes on.
    bool notify(QObject* receiver, QEvent* event) override;
};

// The application's title (task bar, default error display) and help file.
// They live apart from TApplication so that a plain QApplication (tests)
// serves as well.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);
QString ApplicationHelpFile();
void SetApplicationHelpFile(const QString& helpFile);

// The program's main window, if any: message boxes are placed over it while
// it is shown. Cleared by passing nullptr (or when the window is destroyed).
void SetMainWindow(QWidget* window);
QWidget* MainWindow();

// Every message box of the program: it comes up centred on the main window
// while that is shown (not minimised), otherwise centred on the screen, and
// kept inside the screen's available area either way.
class TMessageBox : public QMessageBox {
    Q_OBJECT
public:
    TMessageBox(Icon icon, const QString& caption, const QString& text, StandardButtons buttons, QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
};

// Where a message box of the given frame size comes up: see TMessageBox.
QPoint MessageBoxPosition(const QSize& frameSize);

// A modal message box with one OK button; the owner (which may be nullptr)
// only makes it modal to that window, the placement is TMessageBox's.
void ShowMessage(QWidget* owner, QMessageBox::Icon icon, const QString& caption, const QString& text);

// The default error display: a message box with the application title as its
// caption, an error icon, one OK button and the message (a full stop appended
// by the platform's rule).
void ShowException(const std::exception& error);
// The message as the default error display shows it: a full stop is appended
// when its last character sorts after "." (letters and digits do; ")" and "."
// do not; a byte of a multi-byte character does).
std::string MessageWithFullStop(const std::string& message);

// Runs an event handler; an exception leaving it goes to the default error
// display.
void RunHandler(const std::function<void()>& handler);

// The platform's message dialog of the error kind: caption "ｴﾗｰ", error icon,
// one OK button.
void ShowErrorDialog(QWidget* parent, const QString& text);

// Width and height of the primary screen in device pixels.
QSize PrimaryScreenSize();
// The part of the window's screen (the primary one when it has none yet)
// that windows may cover, less panels and docks, in the window's own pixels.
QRect AvailableScreenArea(const QWidget* window);

// "ＭＳ Ｐゴシック" and "Times New Roman" stand for fonts that a Linux desktop
// lacks: substitute a Japanese proportional gothic and a serif face, load
// Qt's own Japanese translations for the standard buttons and dialogs, and
// make Japanese (Japan) the default locale, so that numbers, sizes, dates and
// file types read in Japanese whatever the machine's locale.
// (QLocale::system() stays the machine's; what Qt formats with it is put
// right where it is shown, as in TFileDialog.)
void InstallJapaneseUi(QApplication& app);

// The font family the windows use, and the pixel-sized fonts made of it.
extern const char* const MsPGothic;
QFont PixelFont(const char* family, int pixelSize);

// The interface's locale: Japanese, Japan.
QLocale UiLocale();

// Places a window in the middle of the primary screen.
void CenterOnScreen(QWidget* window);

// Hands a "mailto:" or web address to the desktop's default program; the
// result is not looked at.
void NavigateLink(const QString& target);

// Shows the busy cursor while in scope.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};
