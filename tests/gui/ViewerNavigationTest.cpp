// Zoom by steps from the keys and Ctrl with the wheel (the point under the
// mouse or the centre kept in place, ZoomPercent the value the zoom dialog
// then shows), drag to pan, the window kept within the screen's available
// area on open, F6 and zoom, fit to window, full screen in and out. The
// pictures are small "W H" files read by a test graphic.
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "platform/qt/AppImage.h"
#include "viewer/Zoom.h"
#include "ViewerTestSupport.h"

namespace {

void Press(TF_Main& w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QApplication::setActiveWindow(&w);
    if (!QTest::qWaitForWindowActive(&w)) qWarning("the window did not become active");
    QTest::keyClick(&w, key, modifiers);
}

QPoint Scroll(const TF_Main& w)
{
    return QPoint(w.ScrollBox->horizontalScrollBar()->value(), w.ScrollBox->verticalScrollBar()->value());
}

// The picture point (in view pixels at 100 %) under a viewport point.
QPointF PicturePointAt(const TF_Main& w, QPoint at)
{
    const QPoint inView = at - w.P_Image->pos();
    return QPointF(inView.x() * 100.0 / ZoomPercent, inView.y() * 100.0 / ZoomPercent);
}

void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons,
               Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void SendWheel(QWidget* target, QPoint at, int delta, Qt::KeyboardModifiers modifiers)
{
    QWheelEvent event(QPointF(at), QPointF(target->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

QSize AvailableClient(const TF_Main& w)
{
    const QRect area = AvailableScreenArea(&w);
    return area.size() - (w.frameGeometry().size() - w.geometry().size());
}

}  // namespace

class ViewerNavigationTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase() { StartViewerOnSizeFiles(); }

    void keysStepThroughTheZoomsKeepingTheCentre()
    {
        TF_Main w({SizeFile(dir, "keys.png", 1000, 800)});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.SetClientSize(404, 304);
        QTRY_COMPARE(w.ScrollBox->viewport()->size().width() > 300, true);
        w.ScrollBox->horizontalScrollBar()->setValue(200);
        w.ScrollBox->verticalScrollBar()->setValue(100);
        const QSize sizeBefore = w.size();
        // The mouse away from the window: the centre is kept.
        QCursor::setPos(w.mapToGlobal(QPoint(-300, -300)));
        const QPoint centre = w.ScrollBox->viewport()->rect().center();
        const QPointF kept = PicturePointAt(w, centre);

        Press(w, Qt::Key_Plus);
        QCOMPARE(ZoomPercent, 125);
        QCOMPARE(w.P_Image->Width(), 1250);
        QCOMPARE(w.P_Image->Height(), 1000);
        QVERIFY(w.P_Image->Stretch());
        Press(w, Qt::Key_Plus, Qt::KeypadModifier);
        QCOMPARE(ZoomPercent, 150);
        const QPointF now = PicturePointAt(w, centre);
        QVERIFY2(qAbs(now.x() - kept.x()) <= 1 && qAbs(now.y() - kept.y()) <= 1,
                 qPrintable(QString("%1,%2 -> %3,%4").arg(kept.x()).arg(kept.y()).arg(now.x()).arg(now.y())));
        // The window keeps its size while zooming by steps.
        QCOMPARE(w.size(), sizeBefore);

        Press(w, Qt::Key_Minus);
        Press(w, Qt::Key_Minus, Qt::KeypadModifier);
        Press(w, Qt::Key_Minus);
        QCOMPARE(ZoomPercent, 75);
        QCOMPARE(w.P_Image->Width(), 750);
        // 100 % on the way is the design's undo: stretch off.
        Press(w, Qt::Key_Plus);
        QCOMPARE(ZoomPercent, 100);
        QVERIFY(!w.P_Image->Stretch());
        QCOMPARE(w.P_Image->Width(), 1000);

        // The zoom dialog shows the value the keys chose.
        Press(w, Qt::Key_Minus);
        QString shown;
        OnNextModal<TF_Zoom>([&](TF_Zoom* d) {
            shown = d->E_Zoom->text();
            d->B_OK->click();
        });
        w.MI_Zoom->trigger();
        QCOMPARE(shown, QStringLiteral("75"));

        // At the ends of the steps nothing changes.
        for (int i = 0; i < 12; ++i) Press(w, Qt::Key_Minus);
        QCOMPARE(ZoomPercent, 20);
        for (int i = 0; i < 16; ++i) Press(w, Qt::Key_Plus);
        QCOMPARE(ZoomPercent, 1000);
        QCOMPARE(w.P_Image->Width(), 10000);
    }

    void zoomKeysWaitForAPicture()
    {
        TF_Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        ZoomPercent = 100;
        Press(w, Qt::Key_Plus);
        QCOMPARE(ZoomPercent, 100);
    }

    void ctrlWheelZoomsAroundTheMouseAndTheWheelAloneScrolls()
    {
        TF_Main w({SizeFile(dir, "wheel.png", 1200, 900)});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.SetClientSize(504, 404);
        ZoomPercent = 100;
        QWidget* viewport = w.ScrollBox->viewport();
        QTRY_VERIFY(viewport->width() > 400);
        w.ScrollBox->horizontalScrollBar()->setValue(300);
        w.ScrollBox->verticalScrollBar()->setValue(200);
        const QPoint mouse(120, 90);
        const QPointF kept = PicturePointAt(w, mouse);

        SendWheel(viewport, mouse, 120, Qt::ControlModifier);
        QCOMPARE(ZoomPercent, 125);
        SendWheel(viewport, mouse, 240, Qt::ControlModifier);
        QCOMPARE(ZoomPercent, 200);
        QPointF now = PicturePointAt(w, mouse);
        QVERIFY2(qAbs(now.x() - kept.x()) <= 1 && qAbs(now.y() - kept.y()) <= 1,
                 qPrintable(QString("%1,%2 -> %3,%4").arg(kept.x()).arg(kept.y()).arg(now.x()).arg(now.y())));
        // A touchpad's small steps add up to one notch.
        for (int i = 0; i < 3; ++i) SendWheel(viewport, mouse, -40, Qt::ControlModifier);
        QCOMPARE(ZoomPercent, 150);
        now = PicturePointAt(w, mouse);
        QVERIFY(qAbs(now.x() - kept.x()) <= 1 && qAbs(now.y() - kept.y()) <= 1);

        // Without Ctrl the wheel scrolls and the zoom stays.
        const QPoint before = Scroll(w);
        SendWheel(viewport, mouse, -120, Qt::NoModifier);
        QCOMPARE(ZoomPercent, 150);
        QVERIFY(Scroll(w).y() > before.y());
    }

    void dragPansWithAHandCursor()
    {
        TF_Main w({SizeFile(dir, "pan.png", 2000, 1500)});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.SetClientSize(404, 304);
        QWidget* viewport = w.ScrollBox->viewport();
        QTRY_VERIFY(viewport->width() > 300);
        w.ScrollBox->horizontalScrollBar()->setValue(500);
        w.ScrollBox->verticalScrollBar()->setValue(400);
        // Pressed on the picture, moved 60 left and 30 up: the picture follows
        // the mouse.
        SendMouse(w.P_Image, QEvent::MouseButtonPress, w.P_Image->mapFrom(viewport, QPoint(200, 150)), Qt::LeftButton);
        QCOMPARE(viewport->cursor().shape(), Qt::ClosedHandCursor);
        SendMouse(viewport, QEvent::MouseMove, QPoint(140, 120), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(Scroll(w), QPoint(560, 430));
        SendMouse(viewport, QEvent::MouseMove, QPoint(260, 170), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(Scroll(w), QPoint(440, 380));
        SendMouse(viewport, QEvent::MouseButtonRelease, QPoint(260, 170), Qt::NoButton);
        QCOMPARE(viewport->cursor().shape(), Qt::ArrowCursor);
        // A move without the button does nothing.
        SendMouse(viewport, QEvent::MouseMove, QPoint(10, 10), Qt::NoButton, Qt::NoButton);
        QCOMPARE(Scroll(w), QPoint(440, 380));
        QVERIFY(w.isVisible());
    }

    void theWindowStaysWithinTheScreen()
    {
        const QSize screen = PrimaryScreenSize();
        // Wider than the screen, low: no maximising, the width held to the
        // screen; the scroll bar reaches the rest.
        TF_Main wide({SizeFile(dir, "wide.png", screen.width() * 3, 100)});
        wide.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wide));
        QVERIFY(!wide.isMaximized());
        QSize avail = AvailableClient(wide);
        QCOMPARE(wide.size().width(), avail.width());
        QCOMPARE(wide.size().height(), 104);
        QVERIFY(wide.ScrollBox->horizontalScrollBar()->maximum() > 0);
        QVERIFY(AvailableScreenArea(&wide).contains(wide.frameGeometry()));

        // F6 on a view larger than the screen.
        TF_Main w({SizeFile(dir, "f6.png", 300, 200)});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.move(AvailableScreenArea(&w).topLeft() + QPoint(50, 40));
        w.P_Image->SetStretch(true);
        w.P_Image->SetWidth(screen.width() + 100);
        w.P_Image->SetHeight(screen.height() + 100);
        w.SizeFitClick();
        avail = AvailableClient(w);
        QVERIFY(!w.isMaximized());
        QCOMPARE(w.size(), avail);
        QVERIFY(AvailableScreenArea(&w).contains(w.frameGeometry()));

        // A zoom from the dialog that would pass the screen in one direction.
        w.Undo1Click();
        QCOMPARE(w.ClientSizeInDevicePixels(), QSize(304, 204));
        w.BMPSize(ZoomRatioOf(1000));
        QCOMPARE(w.P_Image->Width(), 3000);
        QVERIFY(w.size().width() <= avail.width() && w.size().height() <= avail.height());
        QVERIFY(AvailableScreenArea(&w).contains(w.frameGeometry()));
    }

    void fitToWindowShowsTheWholePicture()
    {
        TF_Main w({SizeFile(dir, "fitw.png", 1000, 800)});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.SetClientSize(404, 304);
        QCOMPARE(w.M_FitToWindow->text(), QStringLiteral("画面に合わせる"));
        Press(w, Qt::Key_F);
        // 400 x 300 inside: 37 % gives 370 x 296, 38 % would be 304 high.
        QCOMPARE(ZoomPercent, 37);
        QCOMPARE(w.P_Image->Width(), 370);
        QCOMPARE(w.P_Image->Height(), 296);
        QCOMPARE(w.size(), QSize(404, 304));
        QTRY_COMPARE(w.ScrollBox->horizontalScrollBar()->maximum(), 0);
        QTRY_COMPARE(w.ScrollBox->verticalScrollBar()->maximum(), 0);

        // A small picture grows to the window.
        TF_Main small({SizeFile(dir, "small.png", 20, 10)});
        small.show();
        small.SetClientSize(404, 304);
        small.FitToWindowClick();
        QCOMPARE(ZoomPercent, 1000);
        QCOMPARE(small.P_Image->Width(), 200);
    }

    void fullScreenInAndOut()
    {
        TF_Main w({SizeFile(dir, "full.png", 200, 100)});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QSize normal = w.size();
        Press(w, Qt::Key_F11);
        QTRY_VERIFY(w.isFullScreen());
        QCOMPARE(w.ScrollBox->frameWidth(), 0);
        QCOMPARE(w.ScrollBox->alignment(), Qt::Alignment(Qt::AlignCenter));
        QCOMPARE(w.ScrollBox->viewport()->palette().color(QPalette::Window), QColor(Qt::black));
        // The picture is centred.
        QTRY_COMPARE(w.P_Image->geometry().center().x(), w.ScrollBox->viewport()->rect().center().x());
        // A load in full screen keeps it.
        QVERIFY(w.LoadImageFromFile(SizeFile(dir, "full2.png", 300, 150)));
        QVERIFY(w.isFullScreen());

        Press(w, Qt::Key_Escape);
        QTRY_VERIFY(!w.isFullScreen());
        QCOMPARE(w.ScrollBox->frameWidth(), 2);
        QCOMPARE(w.ScrollBox->alignment(), Qt::Alignment(Qt::AlignLeft | Qt::AlignTop));

        // F11 leaves it too; Esc outside full screen changes nothing.
        Press(w, Qt::Key_F11);
        QTRY_VERIFY(w.isFullScreen());
        Press(w, Qt::Key_F11);
        QTRY_VERIFY(!w.isFullScreen());
        Press(w, Qt::Key_Escape);
        QVERIFY(w.isVisible());
        QVERIFY(!w.isFullScreen());
        Q_UNUSED(normal);
    }
};

QTEST_MAIN(ViewerNavigationTest)
#include "ViewerNavigationTest.moc"
