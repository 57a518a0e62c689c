// On a scaled display the view is sized in device pixels (at 100 % one
// picture pixel covers one device pixel) and the window fit must agree with
// the scroll box's border, which scales with the rest of the interface: a
// picture that fits is shown whole, without scroll bars, at every scale.
//
// Qt takes the scale factor once, when the application starts, so the
// program runs itself once per scale of kScales (QT_SCALE_FACTOR); each run
// takes the rows of the table that belong to its scale.
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>

#include "platform/qt/AppImage.h"
#include "viewer/Help.h"
#include "ViewerTestSupport.h"

namespace {

const QList<double> kScales = {1.0, 1.25, 1.5, 2.0};
const char* const kScaleVariable = "LUMET_TEST_SCALE";

double RunScale() { return qEnvironmentVariable(kScaleVariable).toDouble(); }

// Everything the design asks of a fitted window: not maximised, no scroll
// bars, the viewport exactly the image control, and the control exactly the
// view rounded up to whole window pixels.
void CheckShownWhole(TF_Main& w, int viewW, int viewH)
{
    const qreal ratio = w.P_Image->DeviceRatio();
    QCOMPARE(w.P_Image->Width(), viewW);
    QCOMPARE(w.P_Image->Height(), viewH);
    QVERIFY(!w.isMaximized());
    QTRY_VERIFY2(!w.ScrollBox->horizontalScrollBar()->isVisible(), "horizontal scroll bar shown");
    QTRY_VERIFY2(!w.ScrollBox->verticalScrollBar()->isVisible(), "vertical scroll bar shown");
    QCOMPARE(w.ScrollBox->viewport()->size(), w.P_Image->size());
    const QSize control = w.P_Image->size();
    QVERIFY2(control.width() * ratio >= viewW - 1e-6 && (control.width() - 1) * ratio < viewW,
             qPrintable(QStringLiteral("control width %1 for a view of %2").arg(control.width()).arg(viewW)));
    QVERIFY2(control.height() * ratio >= viewH - 1e-6 && (control.height() - 1) * ratio < viewH,
             qPrintable(QStringLiteral("control height %1 for a view of %2").arg(control.height()).arg(viewH)));
    // The view plus the border on each side, nothing more.
    const int border = w.ScrollBox->frameWidth();
    QCOMPARE(w.size(), control + QSize(2 * border, 2 * border));
}

}  // namespace

class ViewerHiDpiTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        StartViewerOnSizeFiles();
        QVERIFY2(qFuzzyCompare(qApp->devicePixelRatio(), RunScale()),
                 qPrintable(QStringLiteral("scale factor %1 asked for, %2 applied")
                                .arg(RunScale())
                                .arg(qApp->devicePixelRatio())));
    }

    void fitShowsViewWhole_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("zoom");
        const QSize screen = PrimaryScreenSize();
        const QList<QSize> sizes = {{1, 1}, {7, 5}, {100, 100}, {101, 57}, {333, 250}, {640, 3}};
        const QList<int> zooms = {20, 33, 100, 150, 200, 250};
        for (double scale : kScales) {
            if (!qFuzzyCompare(scale, RunScale())) continue;
            for (const QSize& size : sizes) {
                for (int zoom : zooms) {
                    const long double ratio = ZoomRatioOf(zoom);
                    const int viewW = ScaledSize(size.width(), ratio), viewH = ScaledSize(size.height(), ratio);
                    // A view that maximises the window is the screen rule's case;
                    // one the screen's available area cannot hold (the window
                    // is held to that area, scroll bars show the rest) is
                    // checked with the navigation tests.
                    if (viewW + 24 >= screen.width() && viewH + 24 >= screen.height()) continue;
                    const QSize avail = AvailableScreenArea(nullptr).size() * scale - QSize(24, 24);
                    if (viewW > avail.width() || viewH > avail.height()) continue;
                    QTest::addRow("scale %g, %dx%d at %d%%", scale, size.width(), size.height(), zoom)
                        << size.width() << size.height() << zoom;
                }
            }
        }
    }
    void fitShowsViewWhole()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, zoom);
        const long double ratio = ZoomRatioOf(zoom);
        const int viewW = ScaledSize(w, ratio), viewH = ScaledSize(h, ratio);

        TF_Main win({SizeFile(dir, "fit.png", w, h)});
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        CheckShownWhole(win, w, h);
        if (QTest::currentTestFailed()) return;
        win.BMPSize(ratio);
        CheckShownWhole(win, viewW, viewH);
        if (QTest::currentTestFailed()) return;

        // The fit command after the window was resized by hand.
        win.resize(win.width() + 37, win.height() + 11);
        win.SizeFitClick();
        CheckShownWhole(win, viewW, viewH);
        if (QTest::currentTestFailed()) return;
        win.resize(qMax(1, win.width() / 3), qMax(1, win.height() / 2));
        win.SizeFitClick();
        CheckShownWhole(win, viewW, viewH);
        if (QTest::currentTestFailed()) return;

        // Back to the picture's own size.
        win.Undo1Click();
        CheckShownWhole(win, w, h);
        if (QTest::currentTestFailed()) return;
    }

    // The help window is never larger than the screen (at scale 2 its own
    // 760 x 520 would be).
    void helpWindowFitsTheScreen()
    {
        TF_Main w;
        w.Contents->trigger();
        QVERIFY(HelpWindow());
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(HelpWindow()->width() <= area.width() && HelpWindow()->height() <= area.height(),
                 qPrintable(QStringLiteral("%1 x %2 on %3 x %4")
                                .arg(HelpWindow()->width())
                                .arg(HelpWindow()->height())
                                .arg(area.width())
                                .arg(area.height())));
    }

    void screenLimitInDevicePixels()
    {
        const QSize screen = PrimaryScreenSize();
        const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
        QCOMPARE(screen, QSize(qRound(QGuiApplication::primaryScreen()->size().width() * ratio),
                               qRound(QGuiApplication::primaryScreen()->size().height() * ratio)));
        TF_Main w({SizeFile(dir, "edge.png", screen.width() - 24, screen.height() - 24)});
        QVERIFY(w.isMaximized());
        // At scale 2, half of that in logical pixels would have reached the
        // screen: the rule must not mix the two.
        TF_Main small({SizeFile(dir, "half.png", screen.width() / 2, screen.height() / 2)});
        QVERIFY(!small.isMaximized());
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty(kScaleVariable)) {
        // One run of this program per scale, each with the scale factor set
        // before its application starts.
        QCoreApplication app(argc, argv);
        int failed = 0;
        for (double scale : kScales) {
            QProcess run;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(kScaleVariable), QString::number(scale));
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
            run.setProcessEnvironment(environment);
            run.setProcessChannelMode(QProcess::ForwardedChannels);
            run.start(QCoreApplication::applicationFilePath(), app.arguments().mid(1));
            if (!run.waitForFinished(-1) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
                std::fprintf(stderr, "FAIL at scale %g\n", scale);
                ++failed;
            }
        }
        return failed;
    }
    qputenv("QT_SCALE_FACTOR", qgetenv(kScaleVariable));
    QApplication app(argc, argv);
    ViewerHiDpiTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "ViewerHiDpiTest.moc"
