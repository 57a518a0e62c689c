// Every message box comes up the same way: centred on the main window while
// that is shown, otherwise centred on the screen, and inside the screen.
// The refused-extension box, the default error display and the help file's
// warning are all checked, over a window shown, a window not yet shown and a
// window near the screen's edge.
#include "viewer/Help.h"
#include "ViewerTestSupport.h"

namespace {

struct TPlaced {
    QRect Frame;
    QString Title;
    bool Shown = false;
};

// Records where the next message box came up and presses its OK button.
std::shared_ptr<TPlaced> WatchNextBox()
{
    auto seen = std::make_shared<TPlaced>();
    OnNextModal<QMessageBox>([seen](QMessageBox* box) {
        seen->Frame = box->frameGeometry();
        seen->Title = box->windowTitle();
        seen->Shown = true;
        box->button(QMessageBox::Ok)->click();
    });
    return seen;
}

QRect ScreenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Centres agree to the pixel that an odd size leaves over.
bool SameCentre(const QRect& a, const QRect& b)
{
    const QPoint d = a.center() - b.center();
    return qAbs(d.x()) <= 1 && qAbs(d.y()) <= 1;
}

QString Describe(const QRect& box, const QRect& over)
{
    return QStringLiteral("box %1,%2 %3x%4 over %5,%6 %7x%8")
        .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())
        .arg(over.x()).arg(over.y()).arg(over.width()).arg(over.height());
}

}  // namespace

class MessageBoxPlacementTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase() { StartViewerOnSizeFiles(); }

    void everyBoxCentredOnShownMainWindow_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("refused extension (ｴﾗｰ)") << "refused";
        QTest::newRow("failed load (default error display)") << "failed";
        QTest::newRow("missing help file") << "help";
    }
    void everyBoxCentredOnShownMainWindow()
    {
        QFETCH(QString, which);
        const QRect area = ScreenArea();
        TF_Main w({SizeFile(dir, "shown.png", 400, 300)});
        w.move(area.topLeft() + QPoint(area.width() / 2 - 150, area.height() / 2 - 100));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        auto box = WatchNextBox();
        if (which == "refused")
            w.LoadImageFromFile(dir.filePath("photo.jpg"));
        else if (which == "failed")
            RunHandler([&] { w.LoadImageFromFile(WriteSizeFile(dir, "broken.png", "bad")); });
        else
            WinHelp(&w, "NOSUCH.hlp", HELP_FINDER, 0);
        QVERIFY(box->Shown);
        QVERIFY2(SameCentre(box->Frame, w.frameGeometry()), qPrintable(Describe(box->Frame, w.frameGeometry())));
        QVERIFY(area.contains(box->Frame));
    }

    void boxBeforeTheWindowIsShownCentredOnScreen()
    {
        // A picture named on the command line fails while the window is
        // being made, before it is shown.
        auto box = WatchNextBox();
        TF_Main w({WriteSizeFile(dir, "first.png", "bad")});
        QVERIFY(box->Shown);
        QVERIFY(!w.isVisible());
        QVERIFY2(SameCentre(box->Frame, ScreenArea()), qPrintable(Describe(box->Frame, ScreenArea())));

        auto refused = WatchNextBox();
        w.LoadImageFromFile(dir.filePath("photo.gif"));
        QVERIFY(refused->Shown);
        QVERIFY2(SameCentre(refused->Frame, ScreenArea()), qPrintable(Describe(refused->Frame, ScreenArea())));
    }

    void boxWithoutMainWindowCentredOnScreen()
    {
        auto box = WatchNextBox();
        ShowErrorDialog(nullptr, QStringLiteral("テスト"));
        QVERIFY(box->Shown);
        QVERIFY2(SameCentre(box->Frame, ScreenArea()), qPrintable(Describe(box->Frame, ScreenArea())));
    }

    void boxStaysInsideScreenNearItsEdge()
    {
        const QRect area = ScreenArea();
        TF_Main w({SizeFile(dir, "corner.png", 20, 20)});
        w.move(area.topLeft());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto box = WatchNextBox();
        w.LoadImageFromFile(dir.filePath("photo.jpg"));
        QVERIFY(box->Shown);
        QVERIFY2(area.contains(box->Frame), qPrintable(Describe(box->Frame, area)));
    }
};

QTEST_MAIN(MessageBoxPlacementTest)
#include "MessageBoxPlacementTest.moc"
