// The help system: a help "file" is a set of Japanese pages compiled into the
// program, with a table of contents and a keyword index. WinHelp takes the
// help engine's commands: contents, keyword search, quit. Escape closes the
// help window.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

class QLineEdit;
class QListWidget;
class QTabWidget;
class QTextBrowser;
class QTreeWidget;

constexpr unsigned HELP_QUIT = 2;
constexpr unsigned HELP_FINDER = 11;
constexpr unsigned HELP_KEY = 257;

class THelpWindow : public QWidget {
    Q_OBJECT
public:
    // base: the resource folder of the help file, e.g. ":/help/LUMET".
    explicit THelpWindow(const QString& base, QWidget* parent = nullptr);

    void ShowContents();
    // The keyword index with its search field; keyword empty: none given.
    // The topic pane shows the index's introduction at once (with a keyword,
    // the first keyword that contains it, when there is one).
    void ShowIndex(const QString& keyword);
    // The page the topic pane shows when the keyword index opens.
    static QString IndexIntroduction() { return QStringLiteral("keyindex.html"); }
    void OpenTopic(const QString& target);
    // Narrows the index to the keywords that contain the text.
    void FilterIndex(const QString& text);

    QTabWidget* Tabs = nullptr;
    QTreeWidget* ContentsTree = nullptr;
    QLineEdit* SearchField = nullptr;
    QListWidget* IndexList = nullptr;
    QTextBrowser* Browser = nullptr;

private:
    void LoadContents();
    void LoadIndex();

    QString FBase;
};

// The help window now open, if any.
THelpWindow* HelpWindow();

// The help engine call: HELP_FINDER opens the contents, HELP_KEY the keyword
// index (data 0: no keyword given), HELP_QUIT closes the help window. A help
// file that does not exist is reported in a message box; false then.
bool WinHelp(QWidget* owner, const QString& helpFile, unsigned command, uintptr_t data);
