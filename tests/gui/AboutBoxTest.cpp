// The About box: texts read from the version information, the link colours,
// links handed to the desktop, Enter as the way out, and the errors of a
// missing key and a short file version.
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "platform/qt/AppControls.h"
#include "ViewerTestSupport.h"

// The tests build TF_About directly or open it through TF_Main's About action, then read its
// labels, link colours and window flags. What the box shows depends on one module-wide version
// resource, which some tests replace and cleanup puts back. Handlers for a modal dialog or message
// box are registered before the call that opens it, because that call returns after the box has
// been answered. TUrlCatcher takes the place of the desktop and records the addresses the links
// hand over.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Urls;
public slots:
    // Found by its name, "open", in setUrlHandler, so it must stay a slot that takes one QUrl.
    void open(const QUrl& url) { Urls << url; }
};

class AboutBoxTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { StartViewerUnits(false); }
    // Qt Test runs this after each test and each data row, also a failed one, so a changed or
    // removed resource does not reach the next.
    void cleanup() { SetModuleVersionResource(&LumetVersionResource()); }

    void textsFromVersionInformation()
    {
        TF_About about(nullptr);
        QCOMPARE(about.windowTitle(), QStringLiteral("バージョン情報"));
        QCOMPARE(about.size(), QSize(309, 223));
        QCOMPARE(about.L_Version->text(), QStringLiteral("Ver.1.0.1 [build : 1] (Release1)"));
        QVERIFY(about.L_Version->alignment() & Qt::AlignRight);
        QCOMPARE(about.L_Copyright->text(), QStringLiteral("Copyright (C) 1999-2026 Corvane"));
        QCOMPARE(about.Label1->text(), QStringLiteral("CVN-PNG Viewer"));
        QCOMPARE(about.Label3->text(), QStringLiteral("for Windows95/NT4.0"));
        QCOMPARE(about.ST_Mailto->text(), QStringLiteral("mailto:info@corvane.example"));
        QCOMPARE(about.ST_CVNWP->text(), QStringLiteral("https://corvane.example/"));
        QVERIFY(!about.I_Icon->pixmap().isNull());
        QVERIFY(!(about.windowFlags() & Qt::WindowCloseButtonHint));
        QCOMPARE(about.GetProductVersion("FileDescription"), std::string("PNGファイルビュアです"));
        QCOMPARE(about.GetProductVersion("Comments"), std::string("PNGファイルを簡単に見ることが出来ます。"));
        QCOMPARE(about.GetProductVersion("LegalTrademarks"), std::string());
    }

    void linkColours()
    {
        TF_About about(nullptr);
        about.show();
        // Hover needs a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        for (TStaticText* link : {about.ST_Mailto, about.ST_CVNWP}) {
            QCOMPARE(LinkColor(link), LinkBlue);
            QTest::mouseMove(link, QPoint(10, 10));
            // The move reaches the link through the event loop, so its effect is polled for; press
            // and release are delivered at once and compared directly.
            QTRY_COMPARE(LinkColor(link), LinkRed);
            QTest::mousePress(link, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
            QCOMPARE(LinkColor(link), LinkGreen);
            QTest::mouseRelease(link, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
            QCOMPARE(LinkColor(link), LinkBlue);
            // Release leaves the link blue although the pointer is still on it. A move to another
            // point, from x = 10 to 12, is needed to bring the red back.
            QTest::mouseMove(link, QPoint(12, 10));
            QTRY_COMPARE(LinkColor(link), LinkRed);
        }
        // Over a label the links keep their colour; over the background both
        // turn blue.
        QTest::mouseMove(about.Label4, QPoint(2, 2));
        // No change is expected here, so there is nothing to poll for; the wait gives a wrong
        // change time to happen.
        QTest::qWait(20);
        QCOMPARE(LinkColor(about.ST_CVNWP), LinkRed);
        QTest::mouseMove(&about, QPoint(300, 5));
        QTRY_COMPARE(LinkColor(about.ST_Mailto), LinkBlue);
        QCOMPARE(LinkColor(about.ST_CVNWP), LinkBlue);
    }

    void linksOpenTheirAddress()
    {
        TUrlCatcher catcher;
        QDesktopServices::setUrlHandler("mailto", &catcher, "open");
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        TF_About about(nullptr);
        about.show();
        QTest::mouseClick(about.ST_Mailto, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QTest::mouseClick(about.ST_CVNWP, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        // Unset before the comparison: a failing QCOMPARE returns at once, and the handlers would
        // then outlive the local catcher.
        QDesktopServices::unsetUrlHandler("mailto");
        QDesktopServices::unsetUrlHandler("https");
        QCOMPARE(catcher.Urls,
                 QList<QUrl>({QUrl("mailto:info@corvane.example"), QUrl("https://corvane.example/")}));
    }

    void enterAndEscapeClose_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }
    void enterAndEscapeClose()
    {
        QFETCH(int, key);
        TF_Main w;
        // Becomes null when the dialog is deleted, so it can be tested after trigger() returns.
        QPointer<TF_About> seen;
        OnNextModal<TF_About>([&](TF_About* about) {
            seen = about;
            QTest::keyClick(about->B_OK, Qt::Key(key));
        });
        w.M_About->trigger();
        // The dialog may be hidden but not yet deleted at this point, as deletion can wait for the
        // event loop.
        QVERIFY(seen.isNull() || !seen->isVisible());
        QTRY_VERIFY(seen.isNull());  // released after closing
    }

    void versionErrors_data()
    {
        QTest::addColumn<QString>("dropKey");
        QTest::addColumn<QString>("fileVersion");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("copyright");
        QTest::newRow("missing FileVersion") << "FileVersion" << "" << "Assertion failed (About.cpp" << "";
        QTest::newRow("missing copyright") << "LegalCopyright" << "" << "Assertion failed (About.cpp" << "";
        // "2.5" splits into parts 0 and 1, so reading the third part fails with index 2.
        QTest::newRow("two-part version") << "" << "2.5" << "List index out of bounds (2)" << "";
    }
    void versionErrors()
    {
        QFETCH(QString, dropKey);
        QFETCH(QString, fileVersion);
        QFETCH(QString, message);
        // A copy is changed, so the standard resource stays whole for cleanup.
        TVersionResource resource = LumetVersionResource();
        std::erase_if(resource.Strings, [&](const auto& kv) { return kv.first == dropKey.toStdString(); });
        for (auto& kv : resource.Strings)
            if (kv.first == "FileVersion" && !fileVersion.isEmpty()) kv.second = fileVersion.toStdString();
        SetModuleVersionResource(&resource);

        TF_Main w;
        auto box = ExpectMessageBox();
        bool opened = false;
        // The starting value tells a label that was read as empty from a handler that did not run.
        QString versionShown = "unset";
        OnNextModal<TF_About>([&](TF_About* about) {
            opened = true;
            versionShown = about->L_Version->text();
            about->B_OK->click();
        });
        w.M_About->trigger();
        QVERIFY(box->Shown);
        QCOMPARE(box->Title, QStringLiteral("CVN-PNG Viewer"));
        QCOMPARE(box->Icon, QMessageBox::Critical);
        // Just the start is compared, as the assertion text goes on after the file name.
        QVERIFY2(box->Text.startsWith(message), qPrintable(box->Text));
        QVERIFY(opened);
        QCOMPARE(versionShown, QString());
    }

    void noVersionInformationAtAll()
    {
        SetModuleVersionResource(nullptr);
        // The error comes up while the constructor runs, so the box has to be expected before the
        // dialog is built.
        auto box = ExpectMessageBox();
        TF_About about(nullptr);
        QVERIFY(box->Shown);
        QVERIFY(box->Text.contains("About"));
        QVERIFY(about.L_Version->text().isEmpty());
    }
};

QTEST_MAIN(AboutBoxTest)
#include "AboutBoxTest.moc"
