// What the viewer remembers, in a settings file of the test's own (never the
// user's): the drawing toggles (off on first start) and how they draw a
// transparent picture in the window, the recent files (newest first, at most
// eight, a missing file dropped when chosen) and the window's size and
// place. Without a settings place nothing is read.
#include <QScrollArea>
#include <QStandardPaths>

#include "platform/qt/AppImage.h"
#include "viewer/Settings.h"
#include "ViewerTestSupport.h"

namespace {

// The window's picture as drawn, in device pixels.
QImage Drawn(TF_Main& w)
{
    // RGB32 makes pixel() return opaque values, which compare directly with qRgb().
    return w.P_Image->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// Most tests open several TF_Main windows in turn: what an earlier one stored is checked in the
// next. The inner braces matter, since they end one window's life before the following window
// reads the settings.
class ViewerSettingsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString settingsFile;

private slots:
    void initTestCase()
    {
        // Set before the start-up, so that standard locations asked for from then on are Qt's test
        // folders.
        QStandardPaths::setTestModeEnabled(true);
        StartViewerUnits();
        settingsFile = dir.filePath("config/lumet.conf");
        UseSettingsFile(settingsFile);
    }

    // Runs before each test function and each data row, so every one begins as a first start. The
    // file may not exist yet, so the result of the removal is ignored.
    void init() { QFile::remove(settingsFile); }

    void togglesOffAtFirstStartThenRemembered()
    {
        {
            TF_Main w;
            QCOMPARE(w.M_Checkerboard->text(), QStringLiteral("透明部分を市松模様で表示"));
            QCOMPARE(w.M_Smooth->text(), QStringLiteral("縮小時になめらかに表示"));
            QVERIFY(w.M_Checkerboard->isCheckable() && !w.M_Checkerboard->isChecked());
            QVERIFY(w.M_Smooth->isCheckable() && !w.M_Smooth->isChecked());
            QVERIFY(!w.P_Image->DrawOptions().Checkerboard && !w.P_Image->DrawOptions().Smooth);
            // A disabled QAction ignores trigger(), so the item and its menu are enabled by hand
            // while no picture is open.
            w.M_Checkerboard->setEnabled(true);
            w.M_Graphic->menuAction()->setEnabled(true);
            w.M_Checkerboard->trigger();
            QVERIFY(w.P_Image->DrawOptions().Checkerboard);
        }
        {
            TF_Main w;
            QVERIFY(w.M_Checkerboard->isChecked());
            QVERIFY(!w.M_Smooth->isChecked());
            QVERIFY(w.P_Image->DrawOptions().Checkerboard);
            w.M_Graphic->menuAction()->setEnabled(true);
            w.M_Smooth->trigger();
            // Switches the checkerboard off again, so the third window must find the reverse of
            // the first save: a toggle turned off has to be remembered as well as one turned on.
            w.M_Checkerboard->trigger();
        }
        TF_Main w;
        QVERIFY(!w.M_Checkerboard->isChecked());
        QVERIFY(w.M_Smooth->isChecked());
        QVERIFY(w.P_Image->DrawOptions().Smooth);
    }

    void transparentPicturesOverTheCheckerboard_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("alpha channel") << "rgba";
        QTest::newRow("palette with a transparent entry") << "palette";
    }
    void transparentPicturesOverTheCheckerboard()
    {
        QFETCH(QString, kind);
        // Left half fully transparent, right half opaque red.
        QImage picture(32, 16, QImage::Format_ARGB32);
        picture.fill(qRgba(255, 0, 0, 255));
        // The invisible pixels hold blue, a colour found nowhere else in the picture, so the
        // opaque drawing can be told from the red half and from the checkerboard.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) picture.setPixel(x, y, qRgba(0, 0, 255, 0));
        if (kind == "palette") {
            // The two-entry colour table keeps the same colours and carries the transparency in
            // entry 0 instead of in an alpha channel.
            picture = picture.convertToFormat(QImage::Format_Indexed8, {qRgba(0, 0, 255, 0), qRgba(255, 0, 0, 255)});
        }
        const QString path = WritePicture(dir, kind + ".png", picture, "PNG");
        TF_Main w({path});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Off (the first start): the design's opaque drawing, the stored
        // colour where it is transparent.
        QImage off = Drawn(w);
        QCOMPARE(off.pixel(2, 2), qRgb(0, 0, 255));
        QCOMPARE(off.pixel(20, 2), qRgb(255, 0, 0));

        w.M_Checkerboard->trigger();
        QImage on = Drawn(w);
        // The three samples lie 8 pixels apart: one step right changes light to dark, one step
        // down changes it back. The sample at x = 20 is in the opaque half and must stay red.
        QCOMPARE(on.pixel(2, 2), CheckerLight);
        QCOMPARE(on.pixel(10, 2), CheckerDark);
        QCOMPARE(on.pixel(10, 10), CheckerLight);
        QCOMPARE(on.pixel(20, 2), qRgb(255, 0, 0));
    }

    void opaquePicturesAreNotCheckered()
    {
        TF_Main w({WritePicture(dir, "opaque.png", PatternImage(20, 10), "PNG")});
        w.M_Checkerboard->trigger();
        QVERIFY(w.P_Image->DrawOptions().Checkerboard);
        // The option stays on as the user's choice; it is the picture's own transparency kind that
        // keeps the squares away.
        QCOMPARE(w.P_Image->DrawOptions().Transparency.Kind, TDibTransparency::TKind::None);
        QCOMPARE(Drawn(w).pixel(3, 4), PatternImage(20, 10).pixel(3, 4));
    }

    void smoothReductionInTheWindow()
    {
        // One-pixel black and white stripes at 50 %: every other stripe
        // without smoothing, grey with it.
        QImage stripes(200, 40, QImage::Format_RGB888);
        // Even columns are black and odd ones white, so every pair of neighbours averages to mid
        // grey.
        for (int x = 0; x < 200; ++x)
            for (int y = 0; y < 40; ++y) stripes.setPixelColor(x, y, (x & 1) ? Qt::white : Qt::black);
        TF_Main w({WritePicture(dir, "stripes.png", stripes, "PNG")});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.BMPSize(ZoomRatioOf(50));
        QImage plain = Drawn(w);
        const QRgb first = plain.pixel(0, 5);
        // Either colour is accepted, since which column of a pair gets picked does not matter.
        // Steps of two columns always meet the same colour, so the whole row must match the first
        // pixel.
        QVERIFY(first == qRgb(0, 0, 0) || first == qRgb(255, 255, 255));
        for (int x = 0; x < 100; ++x) QCOMPARE(plain.pixel(x, 5), first);

        w.M_Smooth->trigger();
        QImage smooth = Drawn(w);
        // The mean of 0 and 255 is 127.5; the tolerance of 1 allows for rounding either way.
        for (int x = 0; x < 100; ++x) QVERIFY(qAbs(qGray(smooth.pixel(x, 5)) - 128) <= 1);
    }

    void recentFilesNewestFirstAndRemembered()
    {
        QStringList files;
        // Nine files for a list of eight. Number i is at index i - 1, so r9 is files.last() and r2
        // is files.at(1).
        for (int i = 1; i <= 9; ++i)
            files << WritePicture(dir, QStringLiteral("r%1.png").arg(i), PatternImage(10 + i, 10), "PNG");
        {
            TF_Main w;
            QCOMPARE(w.M_Recent->title(), QStringLiteral("最近使ったファイル"));
            QVERIFY(!w.M_Recent->menuAction()->isEnabled());
            for (const QString& f : files) w.WMDropFiles({f});
            QCOMPARE(w.RecentFiles().size(), 8);
            QCOMPARE(w.RecentFiles().first(), QFileInfo(files.last()).absoluteFilePath());
            // The ninth opening pushed out r1, which leaves r2 as the oldest.
            QCOMPARE(w.RecentFiles().last(), QFileInfo(files.at(1)).absoluteFilePath());
            QCOMPARE(w.M_Recent->actions().size(), 8);
            QVERIFY(w.M_Recent->actions().first()->text().endsWith("r9.png"));
            // Browsing does not count as opening.
            QVERIFY(w.ShowNeighbour(-1));
            QCOMPARE(w.RecentFiles().first(), QFileInfo(files.last()).absoluteFilePath());
        }
        TF_Main w;
        QCOMPARE(w.RecentFiles().size(), 8);
        QVERIFY(w.M_Recent->menuAction()->isEnabled());
        // Chosen: it loads and moves to the top.
        QAction* third = w.M_Recent->actions().at(2);
        QVERIFY(third->text().endsWith("r7.png"));
        third->trigger();
        QCOMPARE(w.windowTitle(), QStringLiteral("CVN-PNG Viewer[r7.png]"));
        QCOMPARE(w.RecentFiles().first(), QFileInfo(files.at(6)).absoluteFilePath());

        // A file that is gone: reported, dropped from the list and the menu.
        QVERIFY(QFile::remove(files.at(7)));
        // Armed before the trigger, since the message box blocks until its OK button is pressed.
        auto box = ExpectMessageBox();
        QAction* gone = nullptr;
        // Looked up by name, because choosing r7 has changed the order of the menu.
        for (QAction* a : w.M_Recent->actions())
            if (a->text().endsWith("r8.png")) gone = a;
        QVERIFY(gone);
        gone->trigger();
        QVERIFY(box->Shown);
        QVERIFY(box->Text.contains("r8.png"));
        QCOMPARE(w.RecentFiles().size(), 7);
        QCOMPARE(w.M_Recent->actions().size(), 7);
        // The failed opening leaves the picture shown before in place.
        QCOMPARE(w.windowTitle(), QStringLiteral("CVN-PNG Viewer[r7.png]"));
        // The window w is still open here, so the shortened list must already have been stored
        // without waiting for it to close.
        TF_Main again;
        QCOMPARE(again.RecentFiles().size(), 7);
    }

    void windowSizeAndPlaceRestored()
    {
        const QRect area = AvailableScreenArea(nullptr);
        // Counted from the usable screen area, so that a panel at the top or left edge does not
        // cover the place.
        const QPoint place = area.topLeft() + QPoint(60, 50);
        {
            TF_Main w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.move(place);
            w.SetClientSize(420, 310);
            // A window manager may carry out the move later, so the place is waited for before the
            // window closes.
            QTRY_COMPARE(w.pos(), place);
            w.close();
        }
        {
            // Without a picture: size and place as left.
            TF_Main w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QCOMPARE(w.size(), QSize(420, 310));
            QCOMPARE(w.pos(), place);
        }
        // With a picture: the place kept, the size fitted to it.
        TF_Main w({WritePicture(dir, "placed.png", PatternImage(100, 60), "PNG")});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.pos(), place);
        // The 100 x 60 picture plus 4 pixels each way, not the 420 x 310 left by the first window.
        QCOMPARE(w.ClientSizeInDevicePixels(), QSize(104, 64));
    }

    void firstStartKeepsTheDesignSize()
    {
        TF_Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // init() has removed the settings file, so no stored size applies. The measure includes
        // the window frame.
        QCOMPARE(w.frameGeometry().size(), QSize(375, 225));
    }

    void nothingReadWithoutASettingsPlace()
    {
        // Stored first, so that a window that did read the file would show the toggle checked.
        SaveToggles(true, true);
        UseNoSettings();
        TF_Main w;
        QVERIFY(!w.M_Checkerboard->isChecked());
        QVERIFY(w.RecentFiles().isEmpty());
        // Puts the file back for whatever runs next. The second window then finds the stored
        // toggle, which shows that the first one saw none because it did not read, not because the
        // save had failed.
        UseSettingsFile(settingsFile);
        TF_Main remembered;
        QVERIFY(remembered.M_Checkerboard->isChecked());
    }
};

QTEST_MAIN(ViewerSettingsTest)
#include "ViewerSettingsTest.moc"
