// Playing an animated PNG: each frame in turn at its delay, a delay under
// 10 ms shown for 100 ms, the last frame staying after the plays, pause and
// step, and browsing away stopping the animation.
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include "PngFixture.h"
#include "ViewerTestSupport.h"
#include "platform/qt/AppImage.h"
#include "png/PNGAnimation.h"
#include "viewer/Info.h"
#include "viewer/Playback.h"

namespace {

using namespace pngfixture;

// 4 x 4, three frames of one colour each: red 150 ms, green 300 ms, blue
// with a delay of 5 ms.
QString WriteAnimation(const QTemporaryDir& dir, const QString& name, uint32_t plays)
{
    const uint8_t colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    auto rows = [](const uint8_t* c) {
        Bytes b;
        for (int y = 0; y < 4; ++y) {
            b.push_back(0);
            for (int x = 0; x < 4; ++x) b.insert(b.end(), c, c + 3);
        }
        return b;
    };
    uint32_t seq = 0;
    PngWriter w;
    w.Signature().IHDR(4, 4, 8, 2).acTL(3, plays);
    w.fcTL(seq++, 4, 4, 0, 0, 15, 100, kDisposeNone, kBlendSource).IDAT(rows(colours[0]));
    w.fcTL(seq++, 4, 4, 0, 0, 300, 1000, kDisposeNone, kBlendSource).fdAT(seq, rows(colours[1]));
    w.fcTL(seq++, 4, 4, 0, 0, 5, 1000, kDisposeNone, kBlendSource).fdAT(seq, rows(colours[2]));
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    const Bytes& data = w.IEND().Data;
    f.write(reinterpret_cast<const char*>(data.data()), qint64(data.size()));
    return path;
}

// The shown frame's top-left pixel as 0xRRGGBB.
int ShownColour(TF_Main& w)
{
    auto* g = dynamic_cast<ZIDURirizeRIV*>(w.P_Image->ShownGraphic());
    if (!g || !g->FInternalDIB) return -1;
    const TGLDImageData& d = *g->FInternalDIB->GetImageData();
    return d.TopLine[2] << 16 | d.TopLine[1] << 8 | d.TopLine[0];
}

struct TShown {
    int Frame, Colour;
    qint64 At;
};

}  // namespace

class ViewerPlaybackTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase() { StartViewerUnits(); }

    void playsEachFrameAtItsDelayThenPausesAndSteps()
    {
        TF_Main w({WriteAnimation(dir, "loop.png", 0)});
        w.show();
        QVERIFY(w.Player->Active());
        QCOMPARE(w.Player->Frame(), 0);
        QCOMPARE(ShownColour(w), 0xFF0000);
        QElapsedTimer clock;
        clock.start();
        std::vector<TShown> shown;
        connect(w.Player, &TAnimationPlayer::FrameShown, &w,
                [&](int i) { shown.push_back({i, ShownColour(w), clock.elapsed()}); });
        QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 4, 10000);
        QCOMPARE(shown[0].Frame, 1);
        QCOMPARE(shown[1].Frame, 2);
        QCOMPARE(shown[2].Frame, 0);
        QCOMPARE(shown[3].Frame, 1);
        QCOMPARE(shown[0].Colour, 0x00FF00);
        QCOMPARE(shown[1].Colour, 0x0000FF);
        QCOMPARE(shown[2].Colour, 0xFF0000);
        // Each at its delay (bounds generous for a busy machine): 150 ms
        // for red, 300 ms for green, 100 ms for the 5 ms of blue.
        const qint64 green = shown[1].At - shown[0].At, blue = shown[2].At - shown[1].At, red = shown[3].At - shown[2].At;
        QVERIFY2(red >= 140 && red < 2000, qPrintable(QString::number(red)));
        QVERIFY2(green >= 290 && green < 2500, qPrintable(QString::number(green)));
        QVERIFY2(blue >= 90 && blue < 2000, qPrintable(QString::number(blue)));

        // P pauses: nothing moves; ',' and '.' step round the ends.
        QTest::keyClick(&w, Qt::Key_P);
        QVERIFY(w.Player->Paused());
        const int at = w.Player->Frame();
        const size_t seen = shown.size();
        QTest::qWait(700);
        QCOMPARE(shown.size(), seen);
        QCOMPARE(w.Player->Frame(), at);
        QTest::keyClick(&w, Qt::Key_Period);
        QCOMPARE(w.Player->Frame(), (at + 1) % 3);
        QTest::keyClick(&w, Qt::Key_Comma);
        QTest::keyClick(&w, Qt::Key_Comma);
        QCOMPARE(w.Player->Frame(), (at + 2) % 3);
        QCOMPARE(ShownColour(w), (at + 2) % 3 == 0 ? 0xFF0000 : (at + 2) % 3 == 1 ? 0x00FF00 : 0x0000FF);
        // Ctrl+C copies the frame shown, not the still image (red).
        if (w.Player->Frame() == 0) QTest::keyClick(&w, Qt::Key_Period);
        QVERIFY(ShownColour(w) != 0xFF0000);
        w.CopyClick();
        const QImage copied = QImage::fromData(QGuiApplication::clipboard()->mimeData()->data("image/png"));
        QCOMPARE(copied.pixel(0, 0) & 0xFFFFFF, QRgb(ShownColour(w)));
        // P again plays on.
        QTest::keyClick(&w, Qt::Key_P);
        QVERIFY(!w.Player->Paused());
        const size_t before = shown.size();
        QTRY_VERIFY_WITH_TIMEOUT(shown.size() > before, 3000);
    }

    void lastFrameStaysAfterThePlays()
    {
        TF_Main w({WriteAnimation(dir, "once.png", 1)});
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(w.Player->Frame(), 2, 5000);
        QTest::qWait(800);
        QCOMPARE(w.Player->Frame(), 2);
        QCOMPARE(ShownColour(w), 0x0000FF);
        // The information gives frames and plays; saving and the
        // information read the still image, not the frame shown.
        const QStringList info = GraphicsInfoLines(w.P_Image->Graphic(), ".png");
        QVERIFY2(info.contains("Frames : 3") && info.contains("Plays : 1"), qPrintable(info.join('|')));
        // Keys that step do nothing while it is not paused.
        QTest::keyClick(&w, Qt::Key_Period);
        QCOMPARE(w.Player->Frame(), 2);
    }

    // An RGB animation (no transparency in its still image) whose first
    // frame clears itself: the next frame leaves most of the canvas
    // transparent, drawn over the checkerboard when that is on.
    void framesDrawTheirOwnTransparency()
    {
        Bytes red, green;
        for (int y = 0; y < 4; ++y) {
            red.push_back(0);
            for (int x = 0; x < 4; ++x) red.insert(red.end(), {255, 0, 0});
        }
        for (int y = 0; y < 2; ++y) {
            green.push_back(0);
            for (int x = 0; x < 2; ++x) green.insert(green.end(), {0, 255, 0});
        }
        uint32_t seq = 0;
        PngWriter p;
        p.Signature().IHDR(4, 4, 8, 2).acTL(2, 0);
        p.fcTL(seq++, 4, 4, 0, 0, 1, 10, kDisposeBackground, kBlendSource).IDAT(red);
        p.fcTL(seq++, 2, 2, 2, 2, 1, 10, kDisposeNone, kBlendSource).fdAT(seq, green);
        const QString path = dir.filePath("clears.png");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const Bytes& data = p.IEND().Data;
        f.write(reinterpret_cast<const char*>(data.data()), qint64(data.size()));
        f.close();

        TF_Main w({path});
        w.show();
        w.M_Checkerboard->trigger();
        QVERIFY(w.M_Checkerboard->isChecked());
        w.PauseClick();
        QVERIFY(w.Player->Paused());
        if (w.Player->Frame() != 1) w.StepForwardClick();
        QCOMPARE(w.Player->Frame(), 1);
        const QImage shown = w.P_Image->grab().toImage();
        QCOMPARE(shown.pixel(0, 0) & 0xFFFFFF, CheckerLight & 0xFFFFFF);
        QCOMPARE(shown.pixel(3, 3) & 0xFFFFFF, QRgb(0x00FF00));
    }

    void openingAnotherPictureStopsTheAnimation()
    {
        TF_Main w({WriteAnimation(dir, "first.png", 0)});
        w.show();
        QVERIFY(w.Player->Active());
        QVERIFY(w.P_Image->ShownGraphic() != w.P_Image->Graphic());
        QImage still(3, 2, QImage::Format_RGB888);
        still.fill(Qt::white);
        QVERIFY(w.LoadImageFromFile(WritePicture(dir, "still.png", still)));
        QVERIFY(!w.Player->Active());
        QCOMPARE(w.P_Image->ShownGraphic(), w.P_Image->Graphic());
        QCOMPARE(w.P_Image->Width(), 3);
    }
};

QTEST_MAIN(ViewerPlaybackTest)
#include "ViewerPlaybackTest.moc"
