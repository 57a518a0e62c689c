// The help system: contents and keyword index with a search field, opened
// from the main window's commands and closed with it.
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeWidget>

#include "viewer/Help.h"
#include "ViewerTestSupport.h"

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
        QTreeWidgetItemIterator it(help->ContentsTree);
        for (; *it; ++it) {
            help->ContentsTree->setCurrentItem(*it);
            all += help->Browser->toPlainText();
        }
        const QList<QAction*> items = {w.M_Open, w.M_Save, w.M_Exit, w.SizeFit, w.M_GetGraphicsInfo,
                                       w.MI_Zoom, w.Undo1, w.Contents, w.MKeyWord, w.M_About};
        for (QAction* item : items) {
            QString caption = item->text();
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
        const int all = help->IndexList->count();
        QVERIFY(all > 10);

        help->SearchField->setText(QStringLiteral("保存"));
        int visible = 0;
        for (int i = 0; i < all; ++i)
            if (!help->IndexList->item(i)->isHidden()) {
                ++visible;
                QVERIFY(help->IndexList->item(i)->text().contains("保存"));
            }
        QVERIFY(visible >= 2 && visible < all);
        QTest::keyClick(help->SearchField, Qt::Key_Return);
        QVERIFY(help->Browser->source().toString().contains("save.html"));
        QVERIFY(help->Browser->toPlainText().contains("名前を付けて保存"));
    }

    void closesWithTheMainWindow()
    {
        {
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
        w.M_Exit->trigger();
        QTRY_VERIFY(HelpWindow() == nullptr);
    }

    void unknownHelpFileIsReported()
    {
        auto box = ExpectMessageBox();
        QVERIFY(!WinHelp(nullptr, "NOSUCH.hlp", HELP_FINDER, 0));
        QVERIFY(box->Shown);
        QVERIFY(box->Text.contains("NOSUCH.hlp"));
    }
};

QTEST_MAIN(HelpWindowTest)
#include "HelpWindowTest.moc"
