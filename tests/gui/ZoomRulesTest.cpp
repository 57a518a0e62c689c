// The viewer's plain rules: zoom ratio and scaled sizes in extended
// precision, the two window-fit rules (at scale 1 and on scaled displays),
// file-name helpers, the error display's full stop and the About box's
// version line; the zoom steps of keys and wheel, the point kept in place,
// the fit-to-window zoom, the window kept within the screen and the recent
// files.
#include <QTest>

#include "platform/Exceptions.h"
#include "platform/qt/AppApplication.h"
#include "platform/qt/DeviceScale.h"
#include "viewer/Settings.h"
#include "viewer/ViewRules.h"

// Checks the rules as plain functions: numbers or strings go in, a result or an exception comes
// out, and no window is created. The tests share no state, and most pair a table of rows with a
// short body that calls one rule.
class ZoomRulesTest : public QObject {
    Q_OBJECT
private slots:
    void scaledSize_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("expected");
        // The ratio lies a hair below the quotient unless the percentage is a
        // multiple of 25, so a whole product often comes out one less.
        QTest::newRow("20% of 100") << 20 << 100 << 19;
        QTest::newRow("30% of 100") << 30 << 100 << 29;
        QTest::newRow("80% of 100") << 80 << 100 << 79;
        QTest::newRow("99% of 100") << 99 << 100 << 98;
        // 120 % loses one while 110 % below does not, though neither is a multiple of 25. Whether
        // a product comes out whole can't be told from the percentage alone, so these rows pin the
        // values one by one.
        QTest::newRow("120% of 100") << 120 << 100 << 119;
        QTest::newRow("50% of 100") << 50 << 100 << 50;
        QTest::newRow("110% of 100") << 110 << 100 << 110;
        QTest::newRow("150% of 101") << 150 << 101 << 151;
        QTest::newRow("1000% of 640") << 1000 << 640 << 6400;
        QTest::newRow("200% of 100") << 200 << 100 << 200;
        QTest::newRow("20% of 4") << 20 << 4 << 0;
        // 1.75 is cut to 1, not rounded to 2; this ratio is exact, so the loss comes from the
        // cutting alone.
        QTest::newRow("25% of 7") << 25 << 7 << 1;
        QTest::newRow("100% of 333") << 100 << 333 << 333;
    }
    void scaledSize()
    {
        QFETCH(int, percent);
        QFETCH(int, size);
        QFETCH(int, expected);
        QCOMPARE(ScaledSize(size, ZoomRatioOf(percent)), expected);
    }

    void ratioIsExactOnlyForMultiplesOf25()
    {
        QVERIFY(ZoomRatioOf(100) == 1.0L);
        QVERIFY(ZoomRatioOf(25) == 0.25L);
        QVERIFY(ZoomRatioOf(1000) == 10.0L);
        // Compared with the long double literal: an ratio computed in plain double or rounded to
        // nearest could land on or above 0.2 and turn the 19 of the table into 20.
        QVERIFY(ZoomRatioOf(20) < 0.2L);
        QVERIFY(ZoomRatioOf(99) != 1.0L);
    }

    void scaledSizeTooLargeRaisesOverflow()
    {
        // Ten times 300000000 is 3000000000, above the 32-bit limit of 2147483647; the result must
        // raise and not wrap to a negative size.
        QVERIFY_THROWS_EXCEPTION(EIntOverflow, ScaledSize(300000000, ZoomRatioOf(1000)));
    }

    void fitWindow_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("screenW");
        QTest::addColumn<int>("screenH");
        QTest::addColumn<bool>("maximize");
        QTest::addColumn<int>("clientW");
        QTest::addColumn<int>("clientH");
        QTest::newRow("small picture") << 100 << 50 << 1024 << 768 << false << 104 << 54;
        // 1000 + 24 is 1024 and 744 + 24 is 768: reaching the screen size exactly already
        // maximises. One pixel less in either direction, as in the rows below, does not.
        QTest::newRow("exactly screen - 24") << 1000 << 744 << 1024 << 768 << true << 0 << 0;
        QTest::newRow("larger than screen") << 2000 << 2000 << 1024 << 768 << true << 0 << 0;
        QTest::newRow("one less wide") << 999 << 744 << 1024 << 768 << false << 1003 << 748;
        QTest::newRow("one less high") << 1000 << 743 << 1024 << 768 << false << 1004 << 747;
        // Only the width reaches the screen, so the window is not maximised and the rule asks for
        // 3004, wider than the screen. Cutting that down is the separate job of WithinScreen.
        QTest::newRow("wide and low") << 3000 << 100 << 1024 << 768 << false << 3004 << 104;
        QTest::newRow("narrow and tall") << 100 << 3000 << 1024 << 768 << false << 104 << 3004;
        QTest::newRow("empty view") << 0 << 0 << 1024 << 768 << false << 4 << 4;
    }
    void fitWindow()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, screenW);
        QFETCH(int, screenH);
        QFETCH(bool, maximize);
        QFETCH(int, clientW);
        QFETCH(int, clientH);
        const TFitResult fit = FitWindowRule(w, h, screenW, screenH);
        QCOMPARE(fit.Maximize, maximize);
        // The client size counts only for a window that is not maximised, so the zeros in the
        // maximising rows are not compared.
        if (!maximize) {
            QCOMPARE(fit.ClientWidth, clientW);
            QCOMPARE(fit.ClientHeight, clientH);
        }
    }

    void sizeFitNeverMaximises()
    {
        QCOMPARE(SizeFitRule(3000, 3000), (TFitResult{false, 3004, 3004}));
        // A height of 0 is valid input, as a low picture at 20 % produces it; only the border of 4
        // remains.
        QCOMPARE(SizeFitRule(19, 0), (TFitResult{false, 23, 4}));
    }

    void logicalSpan_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("expected");
        QTest::newRow("scale 1") << 101 << 1.0 << 101;
        QTest::newRow("2: even") << 100 << 2.0 << 50;
        // 50.5 goes up to 51, since 50 window pixels would cover only 100 of the 101 device
        // pixels.
        QTest::newRow("2: odd rounds up") << 101 << 2.0 << 51;
        QTest::newRow("1.25: whole") << 100 << 1.25 << 80;
        QTest::newRow("1.25: rounds up") << 101 << 1.25 << 81;
        QTest::newRow("1.5: whole") << 3 << 1.5 << 2;
        QTest::newRow("1.5: rounds up") << 4 << 1.5 << 3;
        // 1.1 has no exact binary form, so the quotient may miss 100 by a tiny amount; the result
        // must still be 100, neither 99 nor 101.
        QTest::newRow("1.1: whole but for the division") << 110 << 1.1 << 100;
        QTest::newRow("nothing") << 0 << 2.0 << 0;
    }
    void logicalSpan()
    {
        QFETCH(int, device);
        QFETCH(double, ratio);
        QFETCH(int, expected);
        QCOMPARE(LogicalSpan(device, ratio), expected);
    }

    void sizeFitOnScaledDisplays_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("clientW");
        QTest::addColumn<int>("clientH");
        // The view in window pixels plus the border of 2 window pixels a side.
        QTest::newRow("scale 1") << 100 << 100 << 1.0 << 104 << 104;
        QTest::newRow("scale 2") << 100 << 100 << 2.0 << 54 << 54;
        // The view is converted first and the border added afterwards: 101 / 2 goes up to 51, plus
        // 4 is 55; 57 / 2 goes up to 29, plus 4 is 33. Adding the border before dividing would
        // give 53 and 31.
        QTest::newRow("scale 2, odd") << 101 << 57 << 2.0 << 55 << 33;
        QTest::newRow("scale 1.25") << 101 << 57 << 1.25 << 85 << 50;
        QTest::newRow("scale 1.5") << 300 << 4 << 1.5 << 204 << 7;
    }
    void sizeFitOnScaledDisplays()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(double, ratio);
        QFETCH(int, clientW);
        QFETCH(int, clientH);
        QCOMPARE(SizeFitRule(w, h, ratio, 2), (TFitResult{false, clientW, clientH}));
        // A 3000 x 3000 screen is far larger than any view in the table, so the screen rule can't
        // maximise and must give the same size as SizeFitRule.
        QCOMPARE(FitWindowRule(w, h, 3000, 3000, ratio, 2), (TFitResult{false, clientW, clientH}));
        // The screen rule stays in device pixels whatever the scale.
        QCOMPARE(FitWindowRule(w, h, w + 24, h + 24, ratio, 2).Maximize, true);
    }

    void fitArithmeticIsChecked()
    {
        // Adding the border of 4 would still fit in 32 bits here; only the 24 of the screen test
        // goes past the limit, so that sum must be checked too.
        QVERIFY_THROWS_EXCEPTION(EIntOverflow, FitWindowRule(INT32_MAX - 10, 10, 1024, 768));
        // Here it is the border that overflows: INT32_MAX - 2 + 4 is two above the limit.
        QVERIFY_THROWS_EXCEPTION(EIntOverflow, SizeFitRule(10, INT32_MAX - 2));
    }

    void fileExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");
        QTest::newRow("lower") << "/a/photo.png" << ".png";
        QTest::newRow("upper") << "/a/photo.PNG" << ".png";
        QTest::newRow("mixed") << "photo.Png" << ".png";
        QTest::newRow("bmp") << "x.BmP" << ".bmp";
        QTest::newRow("none") << "/a/photo" << "";
        // The dot belongs to a folder, so the search for the extension has to stop at the last
        // slash.
        QTest::newRow("dot in folder only") << "/a.png/photo" << "";
        QTest::newRow("last dot wins") << "/a/photo.png.jpg" << ".jpg";
        QTest::newRow("japanese name") << "/写真/画像.PNG" << ".png";
    }
    void fileExtension()
    {
        QFETCH(QString, name);
        QFETCH(QString, ext);
        // The extension keeps its dot and is lowered after being cut off. The names pass through
        // as UTF-8, and the Japanese row shows that bytes outside ASCII before the dot do no harm.
        QCOMPARE(QString::fromStdString(AsciiLowerCase(ExtractFileExt(name.toStdString()))), ext);
    }

    void fileNameWithoutFolder()
    {
        QCOMPARE(ExtractFileName("/tmp/dir.x/写真.png"), std::string("写真.png"));
        QCOMPARE(ExtractFileName("plain.bmp"), std::string("plain.bmp"));
    }

    void fullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Stream read error" << "Stream read error.";
        QTest::newRow("digit") << "List index out of bounds 3" << "List index out of bounds 3.";
        // A closing bracket gets no stop, while letters, digits and Japanese characters do. An
        // empty message stays empty, so the rule must not look at a last character before checking
        // that there is one.
        QTest::newRow("bracket") << "Assertion failed (About.cpp, line 9)" << "Assertion failed (About.cpp, line 9)";
        QTest::newRow("full stop") << "Done." << "Done.";
        QTest::newRow("japanese") << "エラー" << "エラー.";
        QTest::newRow("empty") << "" << "";
    }
    void fullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(MessageWithFullStop(message.toStdString())), shown);
    }

    void commaText()
    {
        QCOMPARE(ParseCommaText("1,0,1,1"), (std::vector<std::string>{"1", "0", "1", "1"}));
        // Spaces around an item are dropped. The next two lines add that a comma inside quotes
        // does not split, and that two commas in a row keep an empty item, so later items hold
        // their index.
        QCOMPARE(ParseCommaText(" a , b ,c"), (std::vector<std::string>{"a", "b", "c"}));
        QCOMPARE(ParseCommaText("\"x,y\",z"), (std::vector<std::string>{"x,y", "z"}));
        QCOMPARE(ParseCommaText("a,,b"), (std::vector<std::string>{"a", "", "b"}));
    }

    void versionLine()
    {
        QCOMPARE(VersionLine("1.0.1.1", "Release1"), std::string("Ver.1.0.1 [build : 1] (Release1)"));
        // The first three parts form the version and the fourth is the build; a fifth part, here
        // 9, is ignored.
        QCOMPARE(VersionLine("2.5.0.17.9", "Beta"), std::string("Ver.2.5.0 [build : 17] (Beta)"));
        try {
            // "2.5" has parts 0 and 1 only, so reading the third part fails at index 2. The
            // message is compared to make sure that it was this access that raised the error.
            VersionLine("2.5", "Release1");
            QFAIL("a two-part version must fail");
        } catch (const EListError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("List index out of bounds (2)"));
        }
    }

    void zoomSteps_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("up");
        QTest::addColumn<int>("down");
        QTest::newRow("100") << 100 << 125 << 75;
        // A percentage between two steps moves to the nearest step on the chosen side: 110 goes up
        // to 125 and down to 100.
        QTest::newRow("from the dialog's 110") << 110 << 125 << 100;
        QTest::newRow("from the dialog's 21") << 21 << 25 << 20;
        QTest::newRow("20, the first") << 20 << 25 << 20;
        // At an end the function returns the percentage it was given, and callers can recognise
        // the end by that.
        QTest::newRow("1000, the last") << 1000 << 1000 << 800;
        QTest::newRow("33") << 33 << 50 << 25;
        QTest::newRow("67") << 67 << 75 << 50;
        QTest::newRow("999") << 999 << 1000 << 800;
    }
    void zoomSteps()
    {
        QFETCH(int, percent);
        QFETCH(int, up);
        QFETCH(int, down);
        QCOMPARE(NextZoomStep(percent, 1), up);
        QCOMPARE(NextZoomStep(percent, -1), down);
    }

    void everyStepUpAndBackDown()
    {
        QList<int> walked{20};
        // Walks up until a step returns its own input; without that rule at 1000 the loop would
        // not end. p is assigned inside the append, so the list holds the values just reached.
        for (int p = 20; NextZoomStep(p, 1) != p;) walked << (p = NextZoomStep(p, 1));
        QCOMPARE(walked, QList<int>({20, 25, 33, 50, 67, 75, 100, 125, 150, 200, 300, 400, 600, 800, 1000}));
        int p = 1000;
        // Fifteen steps have fourteen gaps, so fourteen moves down from 1000 arrive exactly at 20.
        for (int i = 0; i < 14; ++i) p = NextZoomStep(p, -1);
        QCOMPARE(p, 20);
    }

    void pointKeptInPlace_data()
    {
        QTest::addColumn<int>("scroll");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("oldSpan");
        QTest::addColumn<int>("newSpan");
        QTest::addColumn<int>("visible");
        QTest::addColumn<int>("expected");
        // Point 300 of 1000 under the mouse at 100: at 2000 it is point 600.
        QTest::newRow("doubled") << 200 << 100 << 1000 << 2000 << 500 << 500;
        // (400 + 100) * 1000 / 2000 is point 250 of the new view; less the anchor at 100 this
        // scrolls to 150.
        QTest::newRow("halved") << 400 << 100 << 2000 << 1000 << 500 << 150;
        QTest::newRow("centre of an unscrolled view") << 0 << 250 << 500 << 1000 << 500 << 250;
        // Kept within the view: no scrolling before the start or past the end.
        QTest::newRow("clamped at the start") << 0 << 10 << 1000 << 500 << 400 << 0;
        // (600 + 400) * 1250 / 1000 - 400 is 850, which is also the largest scroll allowed, 1250 -
        // 400.
        QTest::newRow("the far end stays the far end") << 600 << 400 << 1000 << 1250 << 400 << 850;
        // The formula gives 20, but a 300 wide view fits in 400 and leaves nothing to scroll. The
        // upper limit of 300 - 400 is negative here, so the lower limit of 0 has to win.
        QTest::newRow("smaller than the viewport") << 300 << 100 << 1000 << 300 << 400 << 0;
        // A view centred in full screen: its corner lies inside the viewport.
        QTest::newRow("inset view") << -100 << 300 << 400 << 800 << 600 << 100;
        // An old span of 0 has no proportion to keep and must not be divided by.
        QTest::newRow("empty view") << 0 << 10 << 0 << 100 << 50 << 0;
    }
    void pointKeptInPlace()
    {
        QFETCH(int, scroll);
        QFETCH(int, anchor);
        QFETCH(int, oldSpan);
        QFETCH(int, newSpan);
        QFETCH(int, visible);
        QFETCH(int, expected);
        QCOMPARE(ScrollKeepingPoint(scroll, anchor, oldSpan, newSpan, visible), expected);
    }

    void fitToWindow_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("areaW");
        QTest::addColumn<int>("areaH");
        QTest::addColumn<int>("percent");
        // 6000 x 4000 in 1916 x 1000: height decides; 25 % gives exactly 1000.
        QTest::newRow("tall area") << 6000 << 4000 << 1916 << 1000 << 25;
        // The width decides: 31 % of 6000 is about 1860 and fits, 32 % is about 1920 and exceeds
        // 1916.
        QTest::newRow("wide area") << 6000 << 4000 << 1916 << 2000 << 31;
        QTest::newRow("exact fit at 100") << 640 << 480 << 640 << 480 << 100;
        QTest::newRow("one pixel short") << 640 << 480 << 639 << 480 << 99;
        // The area would allow 2000 %, but the result stops at the upper limit of 1000.
        QTest::newRow("small picture enlarged") << 10 << 10 << 200 << 200 << 1000;
        // 20 % of 60000 is still about 12000, far above 500. The lower limit is returned although
        // the picture does not fit, which is why the check in the test body leaves 20 out.
        QTest::newRow("even 20 % too large") << 60000 << 100 << 500 << 500 << 20;
    }
    void fitToWindow()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, areaW);
        QFETCH(int, areaH);
        QFETCH(int, percent);
        QCOMPARE(FitZoomPercent(w, h, areaW, areaH), percent);
        // The chosen zoom fits, the next percentage does not (unless at an end).
        const long double r = ZoomRatioOf(percent);
        if (percent > 20) {
            QVERIFY(ScaledSize(w, r) <= areaW && ScaledSize(h, r) <= areaH);
        }
        if (percent < 1000 && percent > 20) {
            const long double next = ZoomRatioOf(percent + 1);
            QVERIFY(ScaledSize(w, next) > areaW || ScaledSize(h, next) > areaH);
        }
    }

    void withinScreen()
    {
        // F6 on 6000 x 4000 asked for 6004 x 4004.
        QCOMPARE(WithinScreen(TFitResult{false, 6004, 4004}, 1920, 1040), (TFitResult{false, 1920, 1040}));
        // Each direction is cut on its own, so the height of 104 stays when the width is cut to
        // 1024.
        QCOMPARE(WithinScreen(TFitResult{false, 3004, 104}, 1024, 740), (TFitResult{false, 1024, 104}));
        QCOMPARE(WithinScreen(TFitResult{false, 304, 204}, 1024, 740), (TFitResult{false, 304, 204}));
        QCOMPARE(WithinScreen(TFitResult{true, 0, 0}, 1024, 740), (TFitResult{true, 0, 0}));
    }

    void placeWithin()
    {
        QCOMPARE(PlaceWithin(100, 300, 0, 1920), 100);
        // The arguments are position, size, start of the area and its length. 1920 - 300 is 1620,
        // the last position at which the far edge is still inside.
        QCOMPARE(PlaceWithin(1800, 300, 0, 1920), 1620);
        QCOMPARE(PlaceWithin(-50, 300, 0, 1920), 0);
        // When the window is larger than the area both edges can't be inside; the near edge wins,
        // which keeps the start of the window in view.
        QCOMPARE(PlaceWithin(500, 3000, 0, 1920), 0);
        // A second screen to the right, a panel at the top.
        QCOMPARE(PlaceWithin(1900, 300, 1920, 1280), 1920);
        QCOMPARE(PlaceWithin(10, 200, 32, 1048), 32);
    }

    void recentFiles()
    {
        QStringList recent;
        for (int i = 1; i <= 9; ++i) recent = WithRecentFile(recent, QStringLiteral("/p/%1.png").arg(i));
        // Nine files were added and eight are kept, newest first, so the first one added has
        // dropped out.
        QCOMPARE(recent.size(), 8);
        QCOMPARE(recent.first(), QStringLiteral("/p/9.png"));
        QCOMPARE(recent.last(), QStringLiteral("/p/2.png"));
        // Opened again: it moves to the top, each file once.
        recent = WithRecentFile(recent, QStringLiteral("/p/5.png"));
        // Still eight: the old entry must be removed before the list is cut to length. Cutting
        // first would drop file 2 and then the duplicate, leaving seven.
        QCOMPARE(recent.size(), 8);
        QCOMPARE(recent.mid(0, 3), QStringList({"/p/5.png", "/p/9.png", "/p/8.png"}));
        QCOMPARE(recent.count(QStringLiteral("/p/5.png")), 1);
    }
};

// Runs without a GUI application object, so the rules tested here must not come to depend on
// windows, screens or fonts.
QTEST_GUILESS_MAIN(ZoomRulesTest)
#include "ZoomRulesTest.moc"
