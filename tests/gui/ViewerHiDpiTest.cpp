// On a display scaled by 2, the view and the window are sized in device
// pixels: at 100 % one picture pixel covers one device pixel, and the fit
// rule compares device pixels with the screen's device pixels.
#include "platform/qt/AppImage.h"
#include "ViewerTestSupport.h"

class ViewerHiDpiTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        StartViewerUnits(false);
        RegisterSizeFileGraphic();
        if (qApp->devicePixelRatio() != 2.0) QSKIP("the scale factor was not applied on this platform");
    }

    void viewAndWindowInDevicePixels()
    {
        TF_Main w({SizeFile(dir, "hidpi.png", 200, 120)});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.P_Image->Width(), 200);
        QCOMPARE(w.P_Image->size(), QSize(100, 60));
        QCOMPARE(w.ClientSizeInDevicePixels(), QSize(204, 124));
        w.BMPSize(ZoomRatioOf(50));
        QCOMPARE(w.P_Image->size(), QSize(50, 30));
        QCOMPARE(w.ClientSizeInDevicePixels(), QSize(104, 64));
    }

    void screenLimitInDevicePixels()
    {
        const QSize screen = PrimaryScreenSize();
        QCOMPARE(screen, QGuiApplication::primaryScreen()->size() * 2);
        TF_Main w({SizeFile(dir, "edge.png", screen.width() - 24, screen.height() - 24)});
        QVERIFY(w.isMaximized());
        // Half of that in logical pixels would have fitted: the rule must not
        // mix the two.
        TF_Main small({SizeFile(dir, "half.png", screen.width() / 2, screen.height() / 2)});
        QVERIFY(!small.isMaximized());
    }
};

int main(int argc, char** argv)
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    ViewerHiDpiTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "ViewerHiDpiTest.moc"
