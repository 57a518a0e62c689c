// Drawing image-core graphics onto a QPainter through TQtCanvas: every bit
// count, enlarged, shrunk and 1:1, nearest neighbour only, within the clip
// only, the right way up; with a view's options, transparent parts over the
// checkerboard and reductions averaged.
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <QtTest>
#include <functional>

#include "imagecore/GLOwner.h"
#include "platform/Gdi.h"
#include "platform/qt/QtCanvas.h"

namespace {

// The tests fill a bitmap with MakeImage, draw it through a TQtCanvas onto a QImage flooded with
// this marker colour, and compare single pixels. The expected colours come from ColorAt, which
// decodes the bitmap's own memory, so they do not depend on the drawing code. A pixel that still
// has the marker was not painted, which is how the tests check clipping and refused calls. Both
// helpers step down the picture by subtracting Stride from TopLine, so an upside-down drawing
// shows as wrong colours.
constexpr QRgb kSentinel = 0xFF123456;

// Reads a pixel straight from the bitmap and returns it opaque; the fourth byte of a 32-bit pixel
// is ignored. Coordinates are not checked, so they must lie inside the image.
QRgb ColorAt(const TGLDImageData& d, int x, int y)
{
    const uint8_t* row = d.TopLine - ptrdiff_t(y) * d.Stride;
    auto fromIndex = [&](int i) { return qRgb(d.Palette[i].rgbRed, d.Palette[i].rgbGreen, d.Palette[i].rgbBlue); };
    switch (d.BitCount) {
    // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 7 - 2 = 5.
    case 1: return fromIndex((row[x >> 3] >> (7 - (x & 7))) & 1);
    // Two pixels share a byte, the even x in the high half: in 0x12 pixel 0 is 1 and pixel 1 is 2.
    case 4: return fromIndex((x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4);
    case 8: return fromIndex(row[x]);
    case 24: return qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    default: return qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    }
}

// Pixel (x, y) gets value v(x, y): an index for palette formats (taken
// modulo the table), a colour spread over the channels otherwise.
void MakeImage(ZIDURirizeRIV& g, int w, int h, int bits, const std::function<int(int, int)>& v)
{
    g.FInternalDIB->CreateImage(w, h, bits, 0, nullptr, false);
    TGLDImageData& d = *g.FInternalDIB->GetImageData();
    // The factor 37 is odd, so the first byte differs for each of up to 256 entries and a wrong
    // index shows as a wrong colour. Entry 1 gets 37, 244 and 45.
    for (int i = 0; i < d.ColorCount; ++i) d.Palette[i] = RGBQUAD{uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5 + 40), 0};
    for (int y = 0; y < h; ++y) {
        uint8_t* row = d.TopLine - ptrdiff_t(y) * d.Stride;
        for (int x = 0; x < w; ++x) {
            int c = v(x, y);
            switch (bits) {
            // Pixels of 1 and 4 bits are ORed into their byte, which gives the right value only
            // where the row starts out as zero.
            case 1: if (c & 1) row[x >> 3] |= 0x80 >> (x & 7); break;
            case 4: row[x >> 1] |= (x & 1) ? (c & 15) : (c & 15) << 4; break;
            case 8: row[x] = uint8_t(c); break;
            // Stored as blue, green, red, the order ColorAt reads. Value 3 gives 87, 183 and 39,
            // so swapped channels are noticed.
            case 24: row[3 * x] = uint8_t(c * 29), row[3 * x + 1] = uint8_t(c * 61), row[3 * x + 2] = uint8_t(c * 13); break;
            default:
                row[4 * x] = uint8_t(c * 29), row[4 * x + 1] = uint8_t(c * 61), row[4 * x + 2] = uint8_t(c * 13);
                row[4 * x + 3] = uint8_t(c);  // alpha: drawn opaque all the same
                break;
            }
        }
    }
}

// Gives a target on which each pixel starts as the marker. The marker is opaque, so it reads back
// the same from a premultiplied format.
QImage Canvas(int w, int h, QImage::Format format = QImage::Format_RGB32)
{
    QImage img(w, h, format);
    img.fill(kSentinel);
    return img;
}

} // namespace

class DrawTest : public QObject {
    Q_OBJECT

private slots:
    void enlargesEveryBitCount_data()
    {
        QTest::addColumn<int>("bits");
        for (int b : {1, 4, 8, 24, 32}) QTest::newRow(QByteArray::number(b)) << b;
    }
    void enlargesEveryBitCount()
    {
        QFETCH(int, bits);
        ZIDURirizeRIV g;
        // The values change along both axes, so a swapped or mirrored axis gives other colours.
        MakeImage(g, 5, 4, bits, [](int x, int y) { return x * 3 + y * 7 + 1; });
        QImage out = Canvas(30, 20);
        {
            // The scope ends the painter before the image is read.
            QPainter p(&out);
            TQtCanvas canvas(p);
            // 15 x 12 for a 5 x 4 picture is exactly three times the size. The right and bottom
            // edges, 17 and 13, are not painted.
            g.Draw(canvas, TRect{2, 1, 2 + 15, 1 + 12});
        }
        const TGLDImageData& d = *g.FInternalDIB->GetImageData();
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x) {
                bool inside = x >= 2 && x < 17 && y >= 1 && y < 13;
                // Each source pixel fills a 3 x 3 block: target x = 7 gives (7 - 2) / 3 = 1, the
                // second column.
                QRgb want = inside ? ColorAt(d, (x - 2) / 3, (y - 1) / 3) : kSentinel;
                QCOMPARE_EQ(out.pixel(x, y), want);
            }
    }

    void shrinksByDroppingPixels_data() { enlargesEveryBitCount_data(); }
    void shrinksByDroppingPixels()
    {
        QFETCH(int, bits);
        // 2 x 2 blocks of one value: any pixel of a block stands for it.
        ZIDURirizeRIV g;
        // Halving 16 x 12 to 8 x 6 maps each block to one target pixel, so the result does not
        // depend on which of the four pixels is kept.
        MakeImage(g, 16, 12, bits, [](int x, int y) { return (x / 2) * 5 + (y / 2) * 3 + 2; });
        QImage out = Canvas(10, 8);
        {
            QPainter p(&out);
            TQtCanvas canvas(p);
            g.Draw(canvas, TRect{1, 1, 9, 7});
        }
        const TGLDImageData& d = *g.FInternalDIB->GetImageData();
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) QCOMPARE_EQ(out.pixel(1 + x, 1 + y), ColorAt(d, 2 * x, 2 * y));
        // The two pixels diagonally next to the target's corners must stay untouched.
        QCOMPARE_EQ(out.pixel(0, 0), kSentinel);
        QCOMPARE_EQ(out.pixel(9, 7), kSentinel);
    }

    void copiesOneToOneThroughAnyPainterState_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("scaled");
        for (int b : {1, 4, 8, 24, 32}) {
            QTest::newRow(qPrintable(QString("%1 rgb32").arg(b))) << b << int(QImage::Format_RGB32) << false;
            QTest::newRow(qPrintable(QString("%1 premultiplied").arg(b))) << b << int(QImage::Format_ARGB32_Premultiplied) << false;
            QTest::newRow(qPrintable(QString("%1 rgb888").arg(b))) << b << int(QImage::Format_RGB888) << false;
            QTest::newRow(qPrintable(QString("%1 painter x2").arg(b))) << b << int(QImage::Format_RGB32) << true;
        }
    }
    void copiesOneToOneThroughAnyPainterState()
    {
        QFETCH(int, bits);
        QFETCH(int, format);
        QFETCH(bool, scaled);
        ZIDURirizeRIV g;
        MakeImage(g, 37, 23, bits, [](int x, int y) { return x * 7 + y * 13; });
        QImage out = Canvas(80, 60, QImage::Format(format));
        {
            QPainter p(&out);
            p.translate(3, 2);
            // Applied after the translation and before the clip, so the clip below is in scaled
            // units: 20 x 10 logical pixels become 40 x 20 on the device.
            if (scaled) p.scale(2, 2);
            // Only a part of the picture lies inside the clip.
            p.setClipRect(QRect(4, 3, 20, 10));
            TQtCanvas canvas(p);
            // The rectangle is 37 x 23, the picture's own size. It starts at (-5, -4), so logical
            // pixel (4, 3) shows source pixel (9, 7).
            g.Draw(canvas, TRect{-5, -4, 32, 19});
        }
        const TGLDImageData& d = *g.FInternalDIB->GetImageData();
        int k = scaled ? 2 : 1;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x) {
                // Logical position of the device pixel's centre.
                double lx = (x + 0.5 - 3) / k, ly = (y + 0.5 - 2) / k;
                bool inside = lx >= 4 && lx < 24 && ly >= 3 && ly < 13;
                QRgb want = inside ? ColorAt(d, int(lx) + 5, int(ly) + 4) : kSentinel;
                // Alpha is forced to opaque so that just the colour is compared across the
                // formats.
                QCOMPARE_EQ(out.pixel(x, y) | 0xFF000000, want);
            }
    }

    void refusesWhatItCannotRead()
    {
        QImage out = Canvas(8, 8);
        QPainter p(&out);
        TQtCanvas canvas(p);
        uint8_t pixels[64] = {0xFF};
        BITMAPINFO info{};
        // At 64 bits a 4 x 4 image would need 128 bytes and the buffer has 64, so the refusal must
        // come before any pixel is read.
        for (WORD bits : {WORD(2), WORD(7), WORD(64)}) {
            info.bmiHeader = BITMAPINFOHEADER{40, 4, 4, 1, bits, BI_RGB, 0, 0, 0, 0, 0};
            QCOMPARE(StretchDIBits(canvas.Handle(), 0, 0, 8, 8, 0, 0, 4, 4, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 0);
        }
        // A source rectangle reaching outside the image.
        info.bmiHeader = BITMAPINFOHEADER{40, 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        // Columns 1 to 4 are asked of an image two wide. The whole call is refused with 0; the
        // part that does exist is not drawn either.
        QCOMPARE(StretchDIBits(canvas.Handle(), 0, 0, 8, 8, 1, 1, 4, 4, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 0);
        // Ended by hand, because the painter shares its scope with the checks that read the image.
        p.end();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) QCOMPARE_EQ(out.pixel(x, y), kSentinel);
    }

    void widgetRepaintStaysInsideTheExposedRegion()
    {
        // paintEvent draws the full 30 x 20 picture whatever the exposed region is, so the limit
        // has to come from the painter's clip reaching the canvas.
        struct TView : QWidget {
            ZIDURirizeRIV Graphic;
            void paintEvent(QPaintEvent*) override
            {
                QPainter p(this);
                TQtCanvas canvas(p);
                Graphic.Draw(canvas, TRect{0, 0, 30, 20});
            }
        } view;
        MakeImage(view.Graphic, 30, 20, 24, [](int x, int y) { return x + y * 3 + 1; });
        view.resize(30, 20);
        QImage out = Canvas(30, 20);
        // No background fill: only the widget's own painting reaches the image.
        // The region's corner lands at the target offset.
        view.render(&out, QPoint(5, 4), QRegion(5, 4, 10, 6), QWidget::RenderFlags());
        const TGLDImageData& d = *view.Graphic.FInternalDIB->GetImageData();
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x) {
                bool inside = x >= 5 && x < 15 && y >= 4 && y < 10;
                QCOMPARE_EQ(out.pixel(x, y), inside ? ColorAt(d, x, y) : kSentinel);
            }
    }

    void drawsOnlyTheVisiblePartOfAHugeFourBitPicture()
    {
        // 20000 x 20000 at 4 bits is 200 MB of pixels, untouched but for the
        // few rows that show; widening all of it would take seconds.
        ZIDURirizeRIV g;
        g.FInternalDIB->CreateImage(20000, 20000, 4, 0, nullptr, false);
        TGLDImageData& d = *g.FInternalDIB->GetImageData();
        for (int i = 0; i < 16; ++i) d.Palette[i] = RGBQUAD{uint8_t(i * 16), uint8_t(i), uint8_t(255 - i), 0};
        uint8_t* top = d.TopLine;
        top[0] = 0x12;  // pixels (0,0) = 1 and (1,0) = 2
        QImage out = Canvas(40, 40);
        QElapsedTimer timer;
        // Started after the bitmap is made, so its allocation does not count against the limit.
        timer.start();
        {
            QPainter p(&out);
            // Each source pixel covers 4 x 4 device pixels, so the 40 x 40 target shows just the
            // top left 10 x 10 of the picture.
            p.scale(4, 4);
            TQtCanvas canvas(p);
            g.Draw(canvas, TRect{0, 0, 20000, 20000});
        }
        QVERIFY(timer.elapsed() < 2000);
        QCOMPARE_EQ(out.pixel(1, 1), ColorAt(d, 0, 0));
        // Device x = 5 lies in source column 5 / 4 = 1, the low half of the first byte.
        QCOMPARE_EQ(out.pixel(5, 1), ColorAt(d, 1, 0));
        QCOMPARE_EQ(out.pixel(9, 9), ColorAt(d, 2, 2));
    }

    void drawsInAChildWidgetAwayFromTheWindowCorner_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("smooth");
        // The two rows take different ways through the canvas: nearest neighbour from a palette,
        // and averaging of true colour.
        QTest::newRow("4 bits, widened") << 4 << false;
        QTest::newRow("24 bits, averaged") << 24 << true;
    }
    void drawsInAChildWidgetAwayFromTheWindowCorner()
    {
        // Painted into the parent's grab (a redirected painter), far from its
        // corner, reduced: every pixel of the child shows the picture.
        QFETCH(int, bits);
        QFETCH(bool, smooth);
        struct TView : QWidget {
            ZIDURirizeRIV Graphic;
            TDrawOptions Options;
            void paintEvent(QPaintEvent*) override
            {
                QPainter p(this);
                TQtCanvas canvas(p, Options);
                Graphic.Draw(canvas, TRect{0, 0, 100, 60});
            }
        };
        QWidget parent;
        parent.resize(400, 300);
        // A black parent makes any part of the child that is left unpainted stand out.
        parent.setAutoFillBackground(true);
        QPalette black = parent.palette();
        black.setColor(QPalette::Window, Qt::black);
        parent.setPalette(black);
        auto* view = new TView;
        // The parent owns the view from here and deletes it, so there is no delete in the test.
        view->setParent(&parent);
        view->setGeometry(250, 200, 100, 60);
        view->Options.Smooth = smooth;
        // One value everywhere, so halving gives the same colour with or without averaging, and a
        // mismatch means that the drawing is misplaced or incomplete.
        MakeImage(view->Graphic, 200, 120, bits, [](int, int) { return 3; });
        const QRgb want = ColorAt(*view->Graphic.FInternalDIB->GetImageData(), 0, 0);
        const QImage out = parent.grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 200; y < 260; ++y)
            for (int x = 250; x < 350; ++x) QCOMPARE_EQ(out.pixel(x, y), want);
        // The parent's pixel just outside the child's corner must still be black.
        QCOMPARE_EQ(out.pixel(249, 199), qRgb(0, 0, 0));
    }

    void transparencyOverTheCheckerboard_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("kind");
        QTest::newRow("32-bit alpha") << 32 << int(TDibTransparency::TKind::AlphaChannel);
        QTest::newRow("8-bit index alpha") << 8 << int(TDibTransparency::TKind::IndexAlpha);
        QTest::newRow("4-bit index alpha") << 4 << int(TDibTransparency::TKind::IndexAlpha);
        QTest::newRow("1-bit index alpha") << 1 << int(TDibTransparency::TKind::IndexAlpha);
        QTest::newRow("24-bit colour key") << 24 << int(TDibTransparency::TKind::ColorKey);
    }
    void transparencyOverTheCheckerboard()
    {
        QFETCH(int, bits);
        QFETCH(int, kind);
        // Value 0 is transparent; for 32 bits alpha = value, so 128 is half.
        ZIDURirizeRIV g;
        // For 32 bits the columns form three bands of eight with alpha 0, 128 and 255. The other
        // formats have value 0 in the first eight columns and 1 in the rest.
        auto value = [bits](int x, int y) { return bits == 32 ? ((x < 8) ? 0 : (x < 16 ? 128 : 255)) : ((x < 8) ? 0 : 1 + (y & 0)); };
        MakeImage(g, 24, 20, bits, value);
        const TGLDImageData& d = *g.FInternalDIB->GetImageData();
        TDrawOptions options;
        options.Checkerboard = true;
        options.Transparency.Kind = TDibTransparency::TKind(kind);
        // All indices start opaque and just index 0 is then made transparent. The table is filled
        // for each kind, though Kind names the one being tested.
        std::fill(std::begin(options.Transparency.IndexAlpha), std::end(options.Transparency.IndexAlpha), uint8_t(255));
        options.Transparency.IndexAlpha[0] = 0;
        // ColorAt returns an opaque colour, so its alpha byte is masked off for the key. At 24
        // bits value 0 is black and value 1 is not, so the key matches the first eight columns
        // alone.
        options.Transparency.KeyColor = ColorAt(d, 0, 0) & 0xFFFFFF;
        // Drawn at an offset, so the squares count from the picture's corner.
        QImage out = Canvas(40, 30);
        {
            QPainter p(&out);
            TQtCanvas canvas(p, options);
            g.Draw(canvas, TRect{3, 2, 27, 22});
        }
        // The first eight columns are fully transparent, so the bare squares must show, counted
        // from (3, 2) on the target.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 8; ++x) {
                const QRgb checker = ((x / CheckerSquare + y / CheckerSquare) & 1) ? CheckerDark : CheckerLight;
                QCOMPARE_EQ(out.pixel(3 + x, 2 + y), checker);
            }
        // Column 20 is opaque in each format and must keep its exact colour.
        QCOMPARE_EQ(out.pixel(3 + 20, 2 + 5), ColorAt(d, 20, 5));
        QCOMPARE_EQ(out.pixel(0, 0), kSentinel);
        if (bits == 32) {
            // Half transparent: half its colour, half the square under it.
            const QRgb c = ColorAt(d, 10, 1), back = CheckerDark;
            const QRgb got = out.pixel(3 + 10, 2 + 1);
            // Alpha 128 weighs the picture by 128 and the square by 127 out of 255; one step of
            // difference is allowed for rounding.
            QVERIFY(qAbs(qRed(got) - (qRed(c) * 128 + qRed(back) * 127) / 255) <= 1);
            QVERIFY(qAbs(qBlue(got) - (qBlue(c) * 128 + qBlue(back) * 127) / 255) <= 1);
        }
        // Without the checkerboard the same options draw as before: opaque.
        options.Checkerboard = false;
        QImage plain = Canvas(40, 30);
        {
            QPainter p(&plain);
            TQtCanvas canvas(p, options);
            g.Draw(canvas, TRect{3, 2, 27, 22});
        }
        QCOMPARE_EQ(plain.pixel(3, 2), ColorAt(d, 0, 0));
    }

    void smoothReductionAveragesStripes_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("percent");
        // 81% is the hard case: a target pixel covers little more than one stripe. At 50% it
        // covers exactly two.
        for (int b : {1, 8, 24, 32})
            for (int pct : {81, 50, 33}) QTest::newRow(qPrintable(QString("%1 bits %2%").arg(b).arg(pct))) << b << pct;
    }
    void smoothReductionAveragesStripes()
    {
        QFETCH(int, bits);
        QFETCH(int, percent);
        // One-pixel stripes of two values; palette formats get black and white.
        ZIDURirizeRIV g;
        MakeImage(g, 300, 60, bits, [](int x, int) { return x & 1; });
        TGLDImageData& d = *g.FInternalDIB->GetImageData();
        if (bits <= 8) {
            d.Palette[0] = RGBQUAD{0, 0, 0, 0};
            d.Palette[1] = RGBQUAD{255, 255, 255, 0};
        }
        const QRgb c0 = ColorAt(d, 0, 0), c1 = ColorAt(d, 1, 0);
        // Whole-number division rounds down: 81% gives 243 x 48, 33% gives 99 x 19.
        const int w = 300 * percent / 100, h = 60 * percent / 100;
        auto draw = [&](bool smooth) {
            TDrawOptions options;
            options.Smooth = smooth;
            QImage out = Canvas(w, h);
            QPainter p(&out);
            TQtCanvas canvas(p, options);
            g.Draw(canvas, TRect{0, 0, w, h});
            return out;
        };
        // Nearest neighbour: only the two colours, in a beat pattern.
        const QImage plain = draw(false);
        // The stripes are vertical, so one row stands for them all.
        for (int x = 0; x < w; ++x) QVERIFY(plain.pixel(x, 3) == c0 || plain.pixel(x, 3) == c1);
        // Averaged over the area each pixel covers: never one of the two
        // colours, and any eight neighbours together close to their mean (no
        // beat pattern).
        const QImage smooth = draw(true);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x + 8 <= w; ++x) {
                // Blue, green and red are checked apart, each against its own two end values.
                for (int shift : {0, 8, 16}) {
                    const int a = (c0 >> shift) & 255, b = (c1 >> shift) & 255;
                    // Equal end values leave no room for a value strictly between them.
                    if (a == b) continue;
                    int total = 0;
                    for (int k = 0; k < 8; ++k) {
                        const int v = (smooth.pixel(x + k, y) >> shift) & 255;
                        // At 81% a pixel covers 300 / 243 = 1.23 columns. That is more than one,
                        // so it always touches both colours and cannot equal either.
                        QVERIFY2(v > std::min(a, b) && v < std::max(a, b), qPrintable(QString("%1,%2").arg(x + k).arg(y)));
                        total += v;
                    }
                    // The allowance is a tenth of the difference: for black and white the mean of
                    // eight must be within 25.5 of 127.5.
                    QVERIFY2(qAbs(total / 8.0 - (a + b) / 2.0) <= qAbs(a - b) / 10.0,
                             qPrintable(QString("%1,%2: %3").arg(x).arg(y).arg(total / 8.0)));
                }
            }
        // Enlarging is never averaged.
        TDrawOptions options;
        options.Smooth = true;
        QImage big = Canvas(600, 120);
        {
            QPainter p(&big);
            TQtCanvas canvas(p, options);
            g.Draw(canvas, TRect{0, 0, 600, 120});
        }
        QCOMPARE_EQ(big.pixel(0, 0), c0);
        // At twice the size target columns 0 and 1 show source column 0, and column 2 is the first
        // of source column 1. With Smooth set they must still be the pure colours.
        QCOMPARE_EQ(big.pixel(2, 0), c1);
    }
};

// Supplies main() with the application object that the widget tests need.
QTEST_MAIN(DrawTest)
#include "DrawTest.moc"
