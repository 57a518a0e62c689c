// The zoom dialog and the zoom, undo and fit commands of the main window.
// Pictures are "W H" files read by a test graphic.
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include "platform/qt/AppControls.h"
#include "platform/qt/AppImage.h"
#include "viewer/Zoom.h"
#include "ViewerTestSupport.h"

namespace {

// Zooms through the dialog: sets the up-down control and presses OK.
// Returns the percentage the dialog opened with.
int ZoomVia(TF_Main& w, int percent)
{
    // Stays at -1 if no dialog opens, which no caller's expected percentage matches, so a
    // comparison with the result fails as well as the warning being printed.
    int openedWith = -1;
    bool done = false;
    // The handler has to be registered before the menu command is triggered: done and openedWith
    // are read straight after the trigger, so the dialog must have been handled and closed by
    // then.
    OnNextModal<TF_Zoom>(
        [&](TF_Zoom* d) {
            openedWith = d->UD_ZOOM->Position();
            QCOMPARE(d->SB_Zoom->value(), openedWith);
            d->UD_ZOOM->SetPosition(percent);
            d->B_OK->click();
        },
        &done);
    w.MI_Zoom->trigger();
    if (!done) qWarning("the zoom dialog did not open");
    return openedWith;
}

}  // namespace

// Drives real main windows and the zoom dialog. ZoomPercent is shared by the whole program and
// outlives a window, so a test that compares it must first set it through the dialog. The picture
// files go into dir, under a separate name for each test.
class ZoomDialogTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase() { StartViewerOnSizeFiles(); }

    void controlsKeptInStep()
    {
        // The dialog is never shown here; its controls are driven directly, and each of the three
        // (edit, up-down, scroll bar) must follow whichever one was moved.
        TF_Zoom d(nullptr);
        QCOMPARE(d.windowTitle(), QStringLiteral("倍率の選択"));
        QCOMPARE(d.size(), QSize(209, 94));
        QCOMPARE(d.E_Zoom->text(), QStringLiteral("100"));
        QVERIFY(d.E_Zoom->isReadOnly());
        QCOMPARE(d.SB_Zoom->value(), 100);
        QCOMPARE(d.Label1->text(), QStringLiteral("20～1000までの数値を入力して下さい"));
        QCOMPARE(d.Label2->text(), QStringLiteral("パーセント"));

        auto* up = d.UD_ZOOM->findChild<QToolButton*>("Up");
        auto* down = d.UD_ZOOM->findChild<QToolButton*>("Down");
        up->click();
        QCOMPARE(d.E_Zoom->text(), QStringLiteral("101"));
        QCOMPARE(d.SB_Zoom->value(), 101);

        // Scroll bar: a click beside the thumb moves by 20, the edit follows.
        d.SB_Zoom->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(d.SB_Zoom->value(), 121);
        QCOMPARE(d.UD_ZOOM->Position(), 121);
        QCOMPARE(d.E_Zoom->text(), QStringLiteral("121"));

        // Up and Down keys in the read-only edit box step by 1; typing does nothing.
        QTest::keyClick(d.E_Zoom, Qt::Key_Down);
        QTest::keyClick(d.E_Zoom, Qt::Key_Down);
        QTest::keyClicks(d.E_Zoom, "5");
        // 121 less two key steps is 119; a "5" that got through would have changed the text.
        QCOMPARE(d.E_Zoom->text(), QStringLiteral("119"));
        QCOMPARE(d.SB_Zoom->value(), 119);

        // No wrap-around at either end.
        d.UD_ZOOM->SetPosition(1000);
        up->click();
        QCOMPARE(d.UD_ZOOM->Position(), 1000);
        QCOMPARE(d.SB_Zoom->value(), 1000);
        // The limit 20 is set through the scroll bar and tried with the Down button, so this also
        // shows that the up-down control takes over the scroll bar's value.
        d.SB_Zoom->setValue(20);
        down->click();
        QCOMPARE(d.E_Zoom->text(), QStringLiteral("20"));
    }

    void enterAndEscapeBothApplyTheValue_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }
    void enterAndEscapeBothApplyTheValue()
    {
        QFETCH(int, key);
        TF_Main w({SizeFile(dir, "keys.png", 100, 100)});
        w.show();
        // A QPointer turns null when its object is destroyed, so it can tell after closing whether
        // the dialog was released without touching freed memory.
        QPointer<TF_Zoom> seen;
        OnNextModal<TF_Zoom>([&](TF_Zoom* d) {
            seen = d;
            d->UD_ZOOM->SetPosition(300);
            // The key goes to the read-only edit box, so it has to pass from there to the dialog
            // to close it.
            QTest::keyClick(d->E_Zoom, Qt::Key(key));
        });
        w.MI_Zoom->trigger();
        // No Cancel: whatever closed it, the value shown is applied.
        QCOMPARE(ZoomPercent, 300);
        QCOMPARE(w.P_Image->Width(), 300);
        QTRY_VERIFY(seen.isNull());  // released after closing
    }

    void zoomTable_data()
    {
        QTest::addColumn<int>("picW");
        QTest::addColumn<int>("picH");
        QTest::addColumn<QList<int>>("zooms");
        QTest::addColumn<int>("viewW");
        QTest::addColumn<int>("viewH");
        QTest::addColumn<bool>("stretch");
        // The ratio for 20 % is slightly below 0.2, so 100 gives 19.99..., cut to 19.
        QTest::newRow("20% of 100") << 100 << 100 << QList<int>{20} << 19 << 19 << true;
        QTest::newRow("150% of 101") << 101 << 101 << QList<int>{150} << 151 << 151 << true;
        QTest::newRow("1000% of 640") << 640 << 48 << QList<int>{1000} << 6400 << 480 << true;
        // A height of 4 gives 0.79..., cut to 0: a view without height is accepted and not raised
        // to 1.
        QTest::newRow("20% of 4 high") << 50 << 4 << QList<int>{20} << 9 << 0 << true;
        // Each zoom starts from the picture's own size: 50 % of 100 is 50, where zooming the 200
        // wide view again would give 100.
        QTest::newRow("200 then 50") << 100 << 60 << QList<int>{200, 50} << 50 << 30 << true;
        QTest::newRow("300 then 100 is undo") << 100 << 60 << QList<int>{300, 100} << 100 << 60 << false;
    }
    void zoomTable()
    {
        QFETCH(int, picW);
        QFETCH(int, picH);
        QFETCH(QList<int>, zooms);
        QFETCH(int, viewW);
        QFETCH(int, viewH);
        QFETCH(bool, stretch);
        TF_Main w({SizeFile(dir, "zoom.png", picW, picH)});
        w.show();
        // Every row expects a new window's first dialog to open at 100, even though the row before
        // left another percentage in ZoomPercent.
        int expectedOpen = 100;
        for (int percent : zooms) {
            QCOMPARE(ZoomVia(w, percent), expectedOpen);
            expectedOpen = percent;
        }
        QCOMPARE(ZoomPercent, zooms.last());
        QCOMPARE(w.P_Image->Width(), viewW);
        QCOMPARE(w.P_Image->Height(), viewH);
        QCOMPARE(w.P_Image->Stretch(), stretch);
        const QSize screen = PrimaryScreenSize();
        // Within the screen's available area, less the window's frame.
        const QSize avail = AvailableScreenArea(&w).size() - (w.frameGeometry().size() - w.geometry().size());
        // Both directions must come within 24 pixels of the screen to maximise. On a 1920 x 1080
        // screen the 6400 x 480 view passes in width only, so the window stays normal and its
        // client width of 6404 is cut to the available area.
        if (viewW + 24 >= screen.width() && viewH + 24 >= screen.height())
            QVERIFY(w.isMaximized());
        else
            QCOMPARE(w.ClientSizeInDevicePixels(), QSize(viewW + 4, viewH + 4).boundedTo(avail));
    }

    void zoomToScreenSizeMaximises()
    {
        const QSize screen = PrimaryScreenSize();
        // Half the screen at 250 % is one and a quarter screens in both directions, so the window
        // maximises whatever screen the test runs on.
        TF_Main w({SizeFile(dir, "max.png", screen.width() / 2, screen.height() / 2)});
        w.show();
        ZoomVia(w, 250);
        QVERIFY(w.isMaximized());
    }

    void loadAfterZoomShowsOwnSizeAndKeepsPercentage()
    {
        TF_Main w({SizeFile(dir, "one.png", 80, 40)});
        w.show();
        ZoomVia(w, 150);
        QCOMPARE(w.P_Image->Width(), 120);
        w.LoadImageFromFile(SizeFile(dir, "two.png", 30, 20));
        QVERIFY(!w.P_Image->Stretch());
        QCOMPARE(w.P_Image->Width(), 30);
        QCOMPARE(w.ClientSizeInDevicePixels(), QSize(34, 24));
        // The dialog opens with the kept 150 although the picture stands at its own size.
        // Confirming the unchanged number must still zoom, 30 to 45, so an equal percentage is no
        // reason to do nothing.
        QCOMPARE(ZoomVia(w, 150), 150);
        QCOMPARE(w.P_Image->Width(), 45);
    }

    void undoReturnsToOwnSize()
    {
        TF_Main w({SizeFile(dir, "undo.png", 90, 50)});
        w.show();
        ZoomVia(w, 33);
        // 33 % of 90 is 29.7, cut to 29.
        QCOMPARE(w.P_Image->Width(), 29);
        w.Undo1->trigger();
        QVERIFY(!w.P_Image->Stretch());
        QCOMPARE(w.P_Image->Width(), 90);
        QCOMPARE(w.ClientSizeInDevicePixels(), QSize(94, 54));
        // Undo restores the view but leaves the percentage alone, unlike choosing 100 in the
        // dialog, which sets it to 100.
        QCOMPARE(ZoomPercent, 33);
    }
};

QTEST_MAIN(ZoomDialogTest)
#include "ZoomDialogTest.moc"
