// The viewer's plain rules: zoom ratio and scaled sizes in extended
// precision, the two window-fit rules (at scale 1 and on scaled displays),
// file-name helpers, the error display's full stop and the About box's
// version line.
#include <QTest>

#include "platform/Exceptions.h"
#include "platform/qt/AppApplication.h"
#include "platform/qt/DeviceScale.h"
#include "viewer/ViewRules.h"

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
        QTest::newRow("120% of 100") << 120 << 100 << 119;
        QTest::newRow("50% of 100") << 50 << 100 << 50;
        QTest::newRow("110% of 100") << 110 << 100 << 110;
        QTest::newRow("150% of 101") << 150 << 101 << 151;
        QTest::newRow("1000% of 640") << 1000 << 640 << 6400;
        QTest::newRow("200% of 100") << 200 << 100 << 200;
        QTest::newRow("20% of 4") << 20 << 4 << 0;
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
        QVERIFY(ZoomRatioOf(20) < 0.2L);
        QVERIFY(ZoomRatioOf(99) != 1.0L);
    }

    void scaledSizeTooLargeRaisesOverflow()
    {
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
        QTest::newRow("exactly screen - 24") << 1000 << 744 << 1024 << 768 << true << 0 << 0;
        QTest::newRow("larger than screen") << 2000 << 2000 << 1024 << 768 << true << 0 << 0;
        QTest::newRow("one less wide") << 999 << 744 << 1024 << 768 << false << 1003 << 748;
        QTest::newRow("one less high") << 1000 << 743 << 1024 << 768 << false << 1004 << 747;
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
        if (!maximize) {
            QCOMPARE(fit.ClientWidth, clientW);
            QCOMPARE(fit.ClientHeight, clientH);
        }
    }

    void sizeFitNeverMaximises()
    {
        QCOMPARE(SizeFitRule(3000, 3000), (TFitResult{false, 3004, 3004}));
        QCOMPARE(SizeFitRule(19, 0), (TFitResult{false, 23, 4}));
    }

    void logicalSpan_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("expected");
        QTest::newRow("scale 1") << 101 << 1.0 << 101;
        QTest::newRow("2: even") << 100 << 2.0 << 50;
        QTest::newRow("2: odd rounds up") << 101 << 2.0 << 51;
        QTest::newRow("1.25: whole") << 100 << 1.25 << 80;
        QTest::newRow("1.25: rounds up") << 101 << 1.25 << 81;
        QTest::newRow("1.5: whole") << 3 << 1.5 << 2;
        QTest::newRow("1.5: rounds up") << 4 << 1.5 << 3;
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
        QCOMPARE(FitWindowRule(w, h, 3000, 3000, ratio, 2), (TFitResult{false, clientW, clientH}));
        // The screen rule stays in device pixels whatever the scale.
        QCOMPARE(FitWindowRule(w, h, w + 24, h + 24, ratio, 2).Maximize, true);
    }

    void fitArithmeticIsChecked()
    {
        QVERIFY_THROWS_EXCEPTION(EIntOverflow, FitWindowRule(INT32_MAX - 10, 10, 1024, 768));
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
        QTest::newRow("dot in folder only") << "/a.png/photo" << "";
        QTest::newRow("last dot wins") << "/a/photo.png.jpg" << ".jpg";
        QTest::newRow("japanese name") << "/写真/画像.PNG" << ".png";
    }
    void fileExtension()
    {
        QFETCH(QString, name);
        QFETCH(QString, ext);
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
        QCOMPARE(ParseCommaText(" a , b ,c"), (std::vector<std::string>{"a", "b", "c"}));
        QCOMPARE(ParseCommaText("\"x,y\",z"), (std::vector<std::string>{"x,y", "z"}));
        QCOMPARE(ParseCommaText("a,,b"), (std::vector<std::string>{"a", "", "b"}));
    }

    void versionLine()
    {
        QCOMPARE(VersionLine("1.0.1.1", "Release1"), std::string("Ver.1.0.1 [build : 1] (Release1)"));
        QCOMPARE(VersionLine("2.5.0.17.9", "Beta"), std::string("Ver.2.5.0 [build : 17] (Beta)"));
        try {
            VersionLine("2.5", "Release1");
            QFAIL("a two-part version must fail");
        } catch (const EListError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("List index out of bounds (2)"));
        }
    }
};

QTEST_GUILESS_MAIN(ZoomRulesTest)
#include "ZoomRulesTest.moc"
