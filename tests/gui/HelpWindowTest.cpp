// The help system: contents and keyword index with a search field, opened
// from the main window's commands and closed with it or with Escape; the
// keyword search shows its introduction at once; the keys beyond the menu are
// explained.
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeWidget>

#include "viewer/Help.h"
#include "ViewerTestSupport.h"

// Drives the help window through the main window's own actions and reads back what its tabs, tree,
// list and topic pane hold. A test builds a TF_Main, triggers Contents or MKeyWord, then fetches
// the window with HelpWindow(), which gives null once no help window is open and so also serves to
// check that it has gone. Contents opens tab 0 and MKeyWord tab 1, in the same window if one is
// already open. The main window is a local in these tests and takes the help window with it when
// it ends, so no test inherits one from the test before.
class HelpWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { StartViewerUnits(false); }

    void contentsExplainEveryCommand()
    {
        TF_Main w;
        w.Contents->trigger();
        THelpWindow* help = HelpWindow();
        QVERIFY(help);
        QVERIFY(help->isVisible());
        QCOMPARE(help->Tabs->currentIndex(), 0);
        QVERIFY(help->ContentsTree->topLevelItemCount() > 0);
        QVERIFY(help->Browser->toPlainText().contains("CVN-PNG Viewer"));

        // Every command's caption (without its access key) is explained.
        QString all;
        // The iterator also visits nested items. Each page's text is read right after its item is
        // selected, with no wait, so the selection itself must load the topic.
        QTreeWidgetItemIterator it(help->ContentsTree);
        for (; *it; ++it) {
            help->ContentsTree->setCurrentItem(*it);
            all += help->Browser->toPlainText();
        }
        // This list is kept by hand: a new command is checked only once it is added here.
        const QList<QAction*> items = {w.M_Open, w.M_Save, w.M_Exit, w.SizeFit, w.M_GetGraphicsInfo,
                                       w.MI_Zoom, w.Undo1, w.Contents, w.MKeyWord, w.M_About};
        for (QAction* item : items) {
            QString caption = item->text();
            // Cuts from the "(&" onwards, so "X(&O)..." becomes "X" and the dots go too. Without
            // "(&" indexOf gives -1 and the whole caption is kept.
            caption = caption.left(caption.indexOf("(&") < 0 ? caption.size() : caption.indexOf("(&"));
            QVERIFY2(all.contains(caption), qPrintable(caption));
        }
    }

    void keywordSearchOpensIndexWithoutKeyword()
    {
        TF_Main w;
        w.MKeyWord->trigger();
        THelpWindow* help = HelpWindow();
        QVERIFY(help);
        QCOMPARE(help->Tabs->currentIndex(), 1);
        QVERIFY(help->SearchField->text().isEmpty());
        // The topic pane is not empty: it introduces the index at once.
        QVERIFY(help->Browser->source().toString().endsWith(THelpWindow::IndexIntroduction()));
        QVERIFY(help->Browser->toPlainText().contains(QStringLiteral("キーワード検索")));
        QVERIFY(help->Browser->toPlainText().contains(QStringLiteral("検索欄")));
        // No keyword is selected yet, so the introduction cannot have come from a list entry.
        QVERIFY(help->IndexList->currentItem() == nullptr);
        // The search hides entries and does not remove them, so this count stays valid as the
        // loop's bound and as the total to compare with.
        const int all = help->IndexList->count();
        QVERIFY(all > 10);

        help->SearchField->setText(QStringLiteral("保存"));
        int visible = 0;
        for (int i = 0; i < all; ++i)
            if (!help->IndexList->item(i)->isHidden()) {
                ++visible;
                QVERIFY(help->IndexList->item(i)->text().contains("保存"));
            }
        // Fewer than all shows that the filter hid something; at least two shows that it keeps
        // every kind of match and not just one.
        QVERIFY(visible >= 2 && visible < all);
        // Return goes to the search field while no list entry has been clicked, so the field
        // itself has to open a topic from the filtered list.
        QTest::keyClick(help->SearchField, Qt::Key_Return);
        QVERIFY(help->Browser->source().toString().contains("save.html"));
        QVERIFY(help->Browser->toPlainText().contains("名前を付けて保存"));
    }

    void keywordSearchAfterContentsShowsIntroductionAgain()
    {
        TF_Main w;
        w.Contents->trigger();
        THelpWindow* help = HelpWindow();
        QVERIFY(help->Browser->source().toString().endsWith("index.html"));
        // The contents page is still in the topic pane here; the command must replace it as well
        // as switch the tab.
        w.MKeyWord->trigger();
        QCOMPARE(HelpWindow(), help);
        QCOMPARE(help->Tabs->currentIndex(), 1);
        QVERIFY(help->Browser->source().toString().endsWith(THelpWindow::IndexIntroduction()));
        // A keyword given to the index opens the first that contains it.
        help->ShowIndex(QStringLiteral("倍率"));
        QVERIFY(help->Browser->source().toString().contains("zoom.html"));
    }

    void escapeClosesTheHelpWindow_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("contents tree") << "tree";
        QTest::newRow("search field") << "search";
        QTest::newRow("keyword list") << "list";
        QTest::newRow("topic pane") << "browser";
    }
    void escapeClosesTheHelpWindow()
    {
        QFETCH(QString, focus);
        TF_Main w;
        w.show();
        // The tree sits on the contents tab and the search field and list on the index tab. A
        // widget on a hidden tab cannot take the focus, so the command is chosen to suit the
        // target.
        if (focus == "tree")
            w.Contents->trigger();
        else
            w.MKeyWord->trigger();
        // Closing destroys the window. QPointer turns null at that moment, where a plain pointer
        // would dangle in the check below.
        QPointer<THelpWindow> help = HelpWindow();
        QVERIFY(help);
        // Focus only takes effect in the active window, so activation is waited for before
        // setFocus.
        QApplication::setActiveWindow(help);
        QVERIFY(QTest::qWaitForWindowActive(help));
        QWidget* target = focus == "tree"     ? static_cast<QWidget*>(help->ContentsTree)
                          : focus == "search" ? static_cast<QWidget*>(help->SearchField)
                          : focus == "list"   ? static_cast<QWidget*>(help->IndexList)
                                              : static_cast<QWidget*>(help->Browser);
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
        // The window may be deleted only when the event loop runs again, hence a check that
        // retries.
        QTRY_VERIFY(help.isNull());
        QVERIFY(HelpWindow() == nullptr);
        // The viewer goes on.
        QVERIFY(w.isVisible());
    }

    void keysBeyondTheMenuAreExplained()
    {
        TF_Main w;
        w.Contents->trigger();
        THelpWindow* help = HelpWindow();
        QString all;
        QTreeWidgetItemIterator it(help->ContentsTree);
        for (; *it; ++it) {
            help->ContentsTree->setCurrentItem(*it);
            all += help->Browser->toPlainText();
        }
        // The keys are narrow literals holding UTF-8, so they go through fromUtf8 before the
        // search; the raw literal is what a failure prints.
        for (const char* key : {"Ctrl+C", "Ctrl+V", "Space", "PageDown", "BackSpace", "PageUp", "Shift+F10", "Esc",
                                "クリップボード", "[クリップボード]", "Home", "End", "F11", "Ctrl+ホイール", "テンキー",
                                "ドラッグ", "画面に合わせる", "全画面表示", "透明部分を市松模様で表示",
                                "縮小時になめらかに表示", "最近使ったファイル"})
            QVERIFY2(all.contains(QString::fromUtf8(key)), key);
    }

    void closesWithTheMainWindow()
    {
        {
            // The inner block destroys a main window that was never shown, and the help window
            // must be gone by the closing brace, without the event loop running.
            TF_Main w;
            w.Contents->trigger();
            QVERIFY(HelpWindow());
            QVERIFY(HelpWindow()->isVisible());
        }
        QVERIFY(HelpWindow() == nullptr);

        TF_Main w;
        w.show();
        w.MKeyWord->trigger();
        QVERIFY(HelpWindow());
        // Here w is still alive after the command, so the help window has to go because the main
        // window closes, not because it is destroyed.
        w.M_Exit->trigger();
        QTRY_VERIFY(HelpWindow() == nullptr);
    }

    void unknownHelpFileIsReported()
    {
        // Set up before the call, because the box appears while WinHelp is still running.
        auto box = ExpectMessageBox();
        QVERIFY(!WinHelp(nullptr, "NOSUCH.hlp", HELP_FINDER, 0));
        QVERIFY(box->Shown);
        QVERIFY(box->Text.contains("NOSUCH.hlp"));
    }
};

QTEST_MAIN(HelpWindowTest)
#include "HelpWindowTest.moc"
