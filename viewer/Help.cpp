/*
 * Shows the built-in help in one window: contents tree and keyword index on the left, the chosen
 * page on the right. WinHelp is the way in: it maps the help file's name to a resource folder,
 * creates the window when none is open and switches to the contents or the index. The window fills
 * both lists while it is built, and each entry keeps its page name in Qt::UserRole. Choosing an
 * entry passes that name to OpenTopic, which loads the page.
 */
#include "viewer/Help.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextStream>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/qt/AppApplication.h"
#include "viewer/ViewerResources.h"

namespace {

// A QPointer, because the window deletes itself on closing (WA_DeleteOnClose): the pointer then
// turns null instead of dangling.
QPointer<THelpWindow> gHelpWindow;

// A file that does not open gives an empty list. Lines come back untrimmed, which keeps their
// tabs, and a comment needs its '#' in the first column.
QStringList ReadLines(const QString& path)
{
    QFile file(path);
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return lines;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.trimmed().isEmpty() && !line.startsWith(QLatin1Char('#'))) lines << line;
    }
    return lines;
}

// "LUMET.hlp" and "LUMET" name the same help file.
QString HelpBase(const QString& helpFile)
{
    // Folder and extension are dropped and the rest is upper-cased, since resource paths are
    // case-sensitive: "docs/lumet.HLP" becomes ":/help/LUMET".
    QString name = QFileInfo(helpFile).fileName();
    if (name.endsWith(QLatin1String(".hlp"), Qt::CaseInsensitive)) name.chop(4);
    return QStringLiteral(":/help/") + name.toUpper();
}

}  // namespace

THelpWindow::THelpWindow(const QString& base, QWidget* parent) : QWidget(parent, Qt::Window), FBase(base)
{
    setObjectName(QStringLiteral("HelpWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Closing the main window ends the program even while help is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("CVN-PNG Viewer ヘルプ"));
    setWindowIcon(MainIcon());
    // Never larger than the screen: on a desktop scaled by 2, 760 x 520 is
    // more than a 1280 x 1024 screen holds.
    QSize size(760, 520);
    if (QScreen* screen = QGuiApplication::primaryScreen()) size = size.boundedTo(screen->availableGeometry().size());
    resize(size);

    Tabs = new QTabWidget;
    Tabs->setObjectName(QStringLiteral("Tabs"));
    ContentsTree = new QTreeWidget;
    ContentsTree->setObjectName(QStringLiteral("ContentsTree"));
    ContentsTree->header()->hide();
    Tabs->addTab(ContentsTree, QStringLiteral("目次"));

    auto* indexPage = new QWidget;
    auto* indexLayout = new QVBoxLayout(indexPage);
    indexLayout->setContentsMargins(4, 4, 4, 4);
    SearchField = new QLineEdit;
    SearchField->setObjectName(QStringLiteral("SearchField"));
    SearchField->setPlaceholderText(QStringLiteral("探したいキーワードを入力してください"));
    SearchField->setClearButtonEnabled(true);
    IndexList = new QListWidget;
    IndexList->setObjectName(QStringLiteral("IndexList"));
    indexLayout->addWidget(SearchField);
    indexLayout->addWidget(IndexList);
    Tabs->addTab(indexPage, QStringLiteral("キーワード"));

    Browser = new QTextBrowser;
    Browser->setObjectName(QStringLiteral("Browser"));
    Browser->setOpenLinks(true);
    Browser->setOpenExternalLinks(false);

    auto* splitter = new QSplitter;
    splitter->addWidget(Tabs);
    splitter->addWidget(Browser);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({230, 530});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(splitter);

    LoadContents();
    LoadIndex();

    // Escape closes the window, from whichever of its parts has the focus.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setObjectName(QStringLiteral("CloseKey"));
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    // Connected only after both lists are filled, so filling them opens no page. The item is null
    // when the tree loses its current entry.
    connect(ContentsTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item) OpenTopic(item->data(0, Qt::UserRole).toString());
    });
    connect(ContentsTree, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { OpenTopic(item->data(0, Qt::UserRole).toString()); });
    connect(SearchField, &QLineEdit::textChanged, this, &THelpWindow::FilterIndex);
    // Enter takes the first keyword the filter left visible. setCurrentRow opens its page through
    // currentItemChanged, but not when that row is current already, hence the explicit OpenTopic.
    connect(SearchField, &QLineEdit::returnPressed, this, [this] {
        for (int i = 0; i < IndexList->count(); ++i) {
            if (!IndexList->item(i)->isHidden()) {
                IndexList->setCurrentRow(i);
                OpenTopic(IndexList->item(i)->data(Qt::UserRole).toString());
                return;
            }
        }
    });
    connect(IndexList, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { OpenTopic(item->data(Qt::UserRole).toString()); });
    connect(IndexList, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item) OpenTopic(item->data(Qt::UserRole).toString());
    });
}

// parents holds the path to the last item read; cut down to depth entries, it ends with the new
// item's parent. For depths 0, 1, 1, 0 the second 1 cuts the path from two to one and becomes a
// sibling, and the last 0 empties it and starts a new top-level entry. A skipped level, 0 then 2,
// hangs the item under the last one.
void THelpWindow::LoadContents()
{
    // Each line: depth, title and page, separated by tabs.
    QList<QTreeWidgetItem*> parents;
    for (const QString& line : ReadLines(FBase + QStringLiteral("/contents.txt"))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 3) continue;
        const int depth = qMax(0, fields[0].toInt());
        QTreeWidgetItem* item = nullptr;
        while (parents.size() > depth) parents.removeLast();
        if (parents.isEmpty())
            item = new QTreeWidgetItem(ContentsTree);
        else
            item = new QTreeWidgetItem(parents.last());
        item->setText(0, fields[1]);
        item->setData(0, Qt::UserRole, fields[2]);
        parents << item;
    }
    ContentsTree->expandAll();
}

void THelpWindow::LoadIndex()
{
    // Each line: keyword and page (with an anchor), separated by a tab.
    for (const QString& line : ReadLines(FBase + QStringLiteral("/keywords.txt"))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 2) continue;
        auto* item = new QListWidgetItem(fields[0], IndexList);
        item->setData(Qt::UserRole, fields[1]);
    }
    // ShowIndex and the Enter key pick the first visible row, so this order decides which of
    // several matches wins.
    IndexList->sortItems();
}

// FBase begins with ':', so putting "qrc" before it makes a URL: "keyindex.html" under
// ":/help/LUMET" becomes "qrc:/help/LUMET/keyindex.html".
void THelpWindow::OpenTopic(const QString& target)
{
    if (target.isEmpty()) return;
    // Pages live in the program's resources: qrc:/help/<NAME>/page.html#anchor
    Browser->setSource(QUrl(QStringLiteral("qrc") + FBase + QLatin1Char('/') + target));
}

// Rows are hidden, not removed, so an empty or blank text brings the whole index back. Upper and
// lower case match alike.
void THelpWindow::FilterIndex(const QString& text)
{
    const QString wanted = text.trimmed();
    for (int i = 0; i < IndexList->count(); ++i) {
        QListWidgetItem* item = IndexList->item(i);
        item->setHidden(!wanted.isEmpty() && !item->text().contains(wanted, Qt::CaseInsensitive));
    }
}

void THelpWindow::ShowContents()
{
    Tabs->setCurrentIndex(0);
    if (ContentsTree->topLevelItemCount() > 0) ContentsTree->setCurrentItem(ContentsTree->topLevelItem(0));
    ContentsTree->setFocus();
}

void THelpWindow::ShowIndex(const QString& keyword)
{
    Tabs->setCurrentIndex(1);
    SearchField->setText(keyword);
    // setText reaches the filter through textChanged only when the text differs from what the
    // field held, so the filter is also applied directly.
    FilterIndex(keyword);
    // With no current row, a later click on any keyword counts as a change and opens its page.
    IndexList->setCurrentItem(nullptr);
    QString topic = IndexIntroduction();
    if (!keyword.trimmed().isEmpty()) {
        for (int i = 0; i < IndexList->count(); ++i) {
            if (!IndexList->item(i)->isHidden()) {
                topic = IndexList->item(i)->data(Qt::UserRole).toString();
                break;
            }
        }
    }
    OpenTopic(topic);
    SearchField->setFocus();
}

THelpWindow* HelpWindow() { return gHelpWindow.data(); }

bool WinHelp(QWidget* owner, const QString& helpFile, unsigned command, uintptr_t /*data*/)
{
    if (command == HELP_QUIT) {
        if (gHelpWindow) {
            gHelpWindow->close();
            // close() only schedules the deletion. Deleting here ends the window at once, even
            // when the event loop has already finished, as it has when the main window is
            // destroyed.
            delete gHelpWindow.data();
        }
        return true;
    }
    if (command != HELP_FINDER && command != HELP_KEY) return false;
    InitViewerResources();
    const QString base = HelpBase(helpFile);
    // contents.txt stands for the whole help file; a missing keywords.txt goes unreported and
    // leaves the index empty.
    if (helpFile.isEmpty() || !QFile::exists(base + QStringLiteral("/contents.txt"))) {
        ShowMessage(owner, QMessageBox::Warning, QStringLiteral("ヘルプ"),
                    QStringLiteral("ヘルプ ファイル %1 が見つかりません。").arg(helpFile));
        return false;
    }
    if (!gHelpWindow) gHelpWindow = new THelpWindow(base);
    if (command == HELP_FINDER)
        gHelpWindow->ShowContents();
    else
        gHelpWindow->ShowIndex(QString());
    gHelpWindow->show();
    gHelpWindow->raise();
    gHelpWindow->activateWindow();
    return true;
}
