// draw: an 8000 x 6000 picture at 1, 4, 8, 24 and 32 bits per pixel drawn
// through the image-core graphic onto an 800 x 600 QImage at 10 %, 100 % and
// 400 % (a window-sized part), against the floor of QPainter::drawImage from
// a ready QImage of the same format and size (Indexed8 stands in for 4 bits,
// which Qt has no format for).
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/Bench.h"
#include "imagecore/GLOwner.h"
#include "platform/qt/QtCanvas.h"

namespace {

// Times the same picture drawn by two routes: the graphic's Draw through a TQtCanvas, and
// QPainter::drawImage. For each bit depth RunDraw fills the graphic's pixel storage, copies
// palette and rows into a QImage, and only then times both routes at three scales onto one shared
// view. The copy comes first because both routes must show the same pixels for their ratio to mean
// anything. Missed targets are printed but leave the return value at 0.
constexpr int kWidth = 8000, kHeight = 6000, kViewW = 800, kViewH = 600;

QImage::Format FloorFormat(int bits)
{
    switch (bits) {
    case 1: return QImage::Format_Mono;
    case 4:
    case 8: return QImage::Format_Indexed8;
    // The 24-bit rows hold blue first, so BGR888 lets RunDraw copy them byte for byte.
    case 24: return QImage::Format_BGR888;
    default: return QImage::Format_RGB32;
    }
}

void Fill(uint8_t* p, size_t n, std::mt19937& rng)
{
    // Random rows repeated with a shift: quick to make, not uniform.
    std::vector<uint8_t> block(65536 + 4096);
    for (auto& b : block) b = static_cast<uint8_t>(rng());
    // Chunk k copies from offset k * 61 mod 4096: chunk 1 starts at 61, chunk 68 at 52. The offset
    // is at most 4095, so the 4096 spare bytes keep the read inside the block, and the min cuts
    // the last chunk to what is left of n.
    for (size_t i = 0, k = 0; i < n; i += 65536, ++k)
        std::memcpy(p + i, block.data() + (k * 61) % 4096, std::min<size_t>(65536, n - i));
}

int RunDraw(const std::vector<std::string>&)
{
    std::printf("draw: %d x %d picture onto a %d x %d QImage (ms, best of runs)\n", kWidth, kHeight, kViewW, kViewH);
    std::printf("%5s %6s %10s %10s %7s %7s\n", "bits", "scale", "ours", "floor", "ratio", "target");
    // The fixed seed gives the same pixels in each run of the program, so timings can be compared.
    std::mt19937 rng(1234);
    double worst = 0;
    bool allMet = true;
    QImage view(kViewW, kViewH, QImage::Format_RGB32);
    for (int bits : {1, 4, 8, 24, 32}) {
        ZIDURirizeRIV graphic;
        graphic.FInternalDIB->CreateImage(kWidth, kHeight, bits, 0, nullptr, false);
        TGLDImageData& img = *graphic.FInternalDIB->GetImageData();
        for (int i = 0; i < img.ColorCount; ++i)
            img.Palette[i] = RGBQUAD{uint8_t(i * 7), uint8_t(i * 13), uint8_t(i * 29), 0};
        Fill(img.Bits, size_t(img.Stride) * img.Height, rng);

        QImage floor(kWidth, kHeight, FloorFormat(bits));
        if (bits <= 8) {
            QVector<QRgb> table(bits == 1 ? 2 : 256);
            // The remainder repeats a palette shorter than the table, so each index has a colour.
            for (int i = 0; i < table.size(); ++i) table[i] = 0xFF000000u | img.Palette[i % img.ColorCount].rgbRed << 16 |
                                                              img.Palette[i % img.ColorCount].rgbGreen << 8 |
                                                              img.Palette[i % img.ColorCount].rgbBlue;
            floor.setColorTable(table);
        }
        for (int y = 0; y < kHeight; ++y) {
            // TopLine is the picture's top row and later rows lie Stride bytes lower in memory,
            // while scanLine counts down from the top.
            const uint8_t* src = img.TopLine - ptrdiff_t(y) * img.Stride;
            uchar* dst = floor.scanLine(y);
            if (bits == 4) {
                // The high nibble is the left pixel: a byte 0xA3 becomes the indices 10 and 3.
                for (int x = 0; x < kWidth; ++x) dst[x] = (x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4;
            } else {
                std::memcpy(dst, src, std::min<size_t>(floor.bytesPerLine(), img.Stride));
            }
        }

        struct Case {
            const char* Name;
            int Scale;  // percent
        };
        for (Case c : {Case{"10%", 10}, Case{"100%", 100}, Case{"400%", 400}}) {
            // The picture's rectangle in view coordinates; at 100 % and 400 %
            // a part near the middle fills the view.
            int w = kWidth * c.Scale / 100, h = kHeight * c.Scale / 100;
            // At 100 % this gives left -3600 and top -2700, at 400 % -15600 and -11700; at 10 %
            // the picture is exactly 800 x 600.
            int left = c.Scale == 10 ? 0 : -(w / 2 - kViewW / 2), top = c.Scale == 10 ? 0 : -(h / 2 - kViewH / 2);
            TRect rect{left, top, left + w, top + h};
            int runs = 40;
            double ours = BestOf(runs, [&] {
                QPainter p(&view);
                TQtCanvas canvas(p);
                graphic.Draw(canvas, rect);
            });
            double base = BestOf(runs, [&] {
                QPainter p(&view);
                p.drawImage(QRectF(left, top, w, h), floor);
            });
            double ratio = ours / base;
            double target = bits <= 4 ? 2.0 : 1.2;
            if (ratio > target) allMet = false;
            // Dividing by the target makes depths comparable: a ratio of 1.5 scores 0.75 at 4 bits
            // but 1.25 at 24.
            worst = std::max(worst, ratio / target);
            std::printf("%5d %6s %10.3f %10.3f %7.2f %7.1f\n", bits, c.Name, ours * 1e3, base * 1e3, ratio, target);
        }
    }
    std::printf("draw: %s (worst ratio/target %.2f)\n", allMet ? "all targets met" : "some targets missed", worst);
    return 0;
}

} // namespace

LUMET_BENCH_SECTION(draw, "draw", RunDraw);
