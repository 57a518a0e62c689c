// Drawing DIBs onto a QPainter without copying them: a QImage over the DIB's
// own rows serves for 1, 8, 16, 24 and 32 bits per pixel; bottom-up rows are
// flipped by the painter's transform. 4-bit rows have no QImage format and
// are widened to 8 bits, only the samples that land inside the clip. A 1:1
// copy onto a raster image goes straight into the image's rows. Stretching
// is nearest neighbour, as COLORONCOLOR asks; drawing is opaque.
// A view may ask for more (TDrawOptions): transparent parts over a
// checkerboard and averaged reduction. Those target pixels are computed
// for the visible part only, straight from the DIB's rows.
#include "platform/qt/QtCanvas.h"

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/GdiObjects.h"

namespace {

QVector<QRgb> ColorTable(const TDibView& v, int entries)
{
    QVector<QRgb> table(entries);
    for (int i = 0; i < entries; ++i) table[i] = 0xFF000000u | v.Lut[i];
    return table;
}

QImage::Format FormatOf(const TDibView& v)
{
    switch (v.BitCount) {
    case 1: return QImage::Format_Mono;
    case 8: return QImage::Format_Indexed8;
    case 16:
        if (v.Masks[0] == 0x7C00 && v.Masks[1] == 0x03E0 && v.Masks[2] == 0x001F) return QImage::Format_RGB555;
        if (v.Masks[0] == 0xF800 && v.Masks[1] == 0x07E0 && v.Masks[2] == 0x001F) return QImage::Format_RGB16;
        return QImage::Format_Invalid;
    case 24: return QImage::Format_BGR888;
    case 32: return v.Bitfields ? QImage::Format_Invalid : QImage::Format_RGB32;
    default: return QImage::Format_Invalid;
    }
}

// Blocks of a fixed count let the compiler use vector instructions.
[[gnu::noinline, gnu::target_clones("avx2", "default")]] void OpaqueCopy(const uint32_t* __restrict src, uint32_t* __restrict out, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k) out[i + k] = src[i + k] | 0xFF000000u;
    for (; i < n; ++i) out[i] = src[i] | 0xFF000000u;
}

// One row of pixels as opaque 0xFFRRGGBB, columns x0 .. x0 + n - 1.
void RowToRgb32(const TDibView& v, const uint8_t* row, int x0, int n, uint32_t* out)
{
    switch (v.BitCount) {
    case 1:
        for (int i = 0; i < n; ++i) {
            int x = x0 + i;
            out[i] = 0xFF000000u | v.Lut[(row[x >> 3] >> (7 - (x & 7))) & 1];
        }
        break;
    case 4:
        for (int i = 0; i < n; ++i) {
            int x = x0 + i;
            out[i] = 0xFF000000u | v.Lut[(x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4)];
        }
        break;
    case 8:
        row += x0;
        for (int i = 0; i < n; ++i) out[i] = 0xFF000000u | v.Lut[row[i]];
        break;
    case 16: {
        bool is565 = v.Masks[1] == 0x07E0;
        row += 2 * x0;
        for (int i = 0; i < n; ++i) {
            uint32_t p = row[2 * i] | (uint32_t(row[2 * i + 1]) << 8);
            uint32_t r, g, b = p & 31;
            if (is565) r = p >> 11, g = (p >> 5) & 63, g = (g << 2) | (g >> 4);
            else r = (p >> 10) & 31, g = (p >> 5) & 31, g = (g << 3) | (g >> 2);
            r = (r << 3) | (r >> 2);
            b = (b << 3) | (b >> 2);
            out[i] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
        break;
    }
    case 24:
        row += 3 * x0;
        for (int i = 0; i < n; ++i, row += 3) out[i] = 0xFF000000u | (uint32_t(row[2]) << 16) | (uint32_t(row[1]) << 8) | row[0];
        break;
    default:
        OpaqueCopy(reinterpret_cast<const uint32_t*>(row) + x0, out, n);
        break;
    }
}

// The source indices of one axis and the stretch of target they cover.
struct TAxis {
    std::vector<int> Index;
    qreal From = 0, To = 0;
};

// Shrinking: one sample per visible target pixel (the source pixel under
// its centre). Enlarging: the source pixels that can show, which the
// painter then spreads over the same target stretch as a full drawing would.
bool BuildAxis(int tStart, int tLen, int sStart, int sLen, qreal visLo, qreal visHi, TAxis& axis)
{
    qreal lo = std::max<qreal>(tStart, visLo), hi = std::min<qreal>(qreal(tStart) + tLen, visHi);
    if (!(lo < hi)) return false;
    if (tLen < sLen) {
        int d0 = std::max(0, int(std::floor(lo - tStart))), d1 = std::min(tLen, int(std::ceil(hi - tStart)));
        for (int d = d0; d < d1; ++d)
            axis.Index.push_back(sStart + int(((2 * int64_t(d) + 1) * sLen) / (2 * int64_t(tLen))));
        axis.From = tStart + d0;
        axis.To = tStart + d1;
    } else {
        qreal scale = qreal(sLen) / tLen;
        int c0 = std::max(sStart, int(std::floor(sStart + (lo - tStart) * scale)) - 1);
        int c1 = std::min(sStart + sLen, int(std::ceil(sStart + (hi - tStart) * scale)) + 1);
        for (int c = c0; c < c1; ++c) axis.Index.push_back(c);
        axis.From = tStart + (c0 - sStart) / scale;
        axis.To = tStart + (c1 - sStart) / scale;
    }
    return !axis.Index.empty();
}

// One row as 0xAARRGGBB (not premultiplied), columns x0 .. x0 + n - 1,
// with the alpha the transparency gives (opaque where it gives none).
void RowToArgb(const TDibView& v, const TDibTransparency& t, const uint8_t* row, int x0, int n, uint32_t* out)
{
    using K = TDibTransparency::TKind;
    if (t.Kind == K::IndexAlpha && v.BitCount <= 8) {
        for (int i = 0; i < n; ++i) {
            const int x = x0 + i;
            int index;
            if (v.BitCount == 1) index = (row[x >> 3] >> (7 - (x & 7))) & 1;
            else if (v.BitCount == 4) index = (x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4);
            else index = row[x];
            out[i] = (uint32_t(t.IndexAlpha[index]) << 24) | (v.Lut[index] & 0xFFFFFFu);
        }
        return;
    }
    if (t.Kind == K::AlphaChannel && v.BitCount == 32 && !v.Bitfields) {
        std::memcpy(out, reinterpret_cast<const uint32_t*>(row) + x0, size_t(n) * 4);
        return;
    }
    RowToRgb32(v, row, x0, n, out);
    if (t.Kind == K::ColorKey)
        for (int i = 0; i < n; ++i)
            if ((out[i] & 0xFFFFFFu) == t.KeyColor) out[i] = 0;
}

// The source pixels [From, To) that target pixel d of a stretch takes, and
// the weight of the first and the last: reducing with averaging, every
// source pixel its area covers, the ones at its edges in part (an area
// average, as a photo editor reduces); otherwise the one under its centre,
// as the nearest-neighbour drawing takes it.
struct TSpan {
    int From, To;
    double FirstWeight, LastWeight;
    double Weight(int i) const { return i == From ? FirstWeight : (i == To - 1 ? LastWeight : 1.0); }
};

TSpan SourceSpan(int d, int tLen, int sStart, int sLen, bool average)
{
    if (average && tLen < sLen) {
        const double lo = double(d) * sLen / tLen, hi = double(d + 1) * sLen / tLen;
        const int from = int(std::floor(lo));
        const int to = std::min(sLen, std::max(from + 1, int(std::ceil(hi))));
        const double first = std::min(hi, double(from + 1)) - lo;
        const double last = to - 1 > from ? hi - (to - 1) : first;
        return {sStart + from, sStart + to, first, last};
    }
    const int c = sStart + int(((2 * int64_t(d) + 1) * sLen) / (2 * int64_t(tLen)));
    return {c, c + 1, 1.0, 1.0};
}

inline uint32_t CheckerAt(int x, int y)
{
    return (((x / CheckerSquare) + (y / CheckerSquare)) & 1) ? CheckerDark : CheckerLight;
}

class TQtDC : public TDCObject {
public:
    TQtDC(QPainter& painter, const TDrawOptions& options) : FPainter(painter), FOptions(options) {}
    int StretchDIB(const TStretchArgs& args) override;

private:
    bool ShowsTransparency(const TDibView& v) const;
    void DrawComposed(const TDibView& v, const QRect& target, const QRect& source);
    QRectF VisibleArea() const;
    bool CopyUnscaled(const TDibView& v, const QRect& target, const QRect& source);
    void DrawWidened(const TDibView& v, const QRect& target, const QRect& source);
    void DrawOverRows(const TDibView& v, const QRect& target, const QRect& source);

    QPainter& FPainter;
    TDrawOptions FOptions;
};

bool TQtDC::ShowsTransparency(const TDibView& v) const
{
    using K = TDibTransparency::TKind;
    if (!FOptions.Checkerboard) return false;
    switch (FOptions.Transparency.Kind) {
    case K::AlphaChannel: return v.BitCount == 32 && !v.Bitfields;
    case K::IndexAlpha: return v.BitCount <= 8;
    case K::ColorKey: return true;
    default: return false;
    }
}

// The visible target pixels, each computed from the rows: the source pixels
// it covers (one, or all of them averaged when smooth and reducing), over the
// checkerboard when transparency is shown, else opaque as the plain drawing.
// The checkerboard's squares are counted from the target's corner, so they
// move with the picture when it scrolls.
void TQtDC::DrawComposed(const TDibView& v, const QRect& target, const QRect& source)
{
    QRectF visible = VisibleArea();
    if (visible.isNull()) visible = target;
    const int x0 = std::max(target.left(), int(std::floor(visible.left())));
    const int x1 = std::min(target.left() + target.width(), int(std::ceil(visible.right())));
    const int y0 = std::max(target.top(), int(std::floor(visible.top())));
    const int y1 = std::min(target.top() + target.height(), int(std::ceil(visible.bottom())));
    if (x0 >= x1 || y0 >= y1) return;
    const int w = x1 - x0, h = y1 - y0;
    QImage out(w, h, QImage::Format_RGB32);
    if (out.isNull()) return;

    const bool transparent = ShowsTransparency(v);
    const TDibTransparency opaque;
    const TDibTransparency& trans = transparent ? FOptions.Transparency : opaque;
    const bool smooth = FOptions.Smooth;
    std::vector<TSpan> cols;
    cols.reserve(size_t(w));
    for (int i = 0; i < w; ++i)
        cols.push_back(SourceSpan(x0 + i - target.left(), target.width(), source.left(), source.width(), smooth));
    const int sx0 = cols.front().From, sx1 = cols.back().To;
    // Each column's whole weight, the same in every row.
    std::vector<double> colWeights;
    colWeights.reserve(size_t(w));
    for (const TSpan& col : cols) {
        double weights = 0;
        for (int sx = col.From; sx < col.To; ++sx) weights += col.Weight(sx);
        colWeights.push_back(weights);
    }
    std::vector<uint32_t> pixels(size_t(sx1 - sx0));
    int pixelsRow = -1;  // the source row in Pixels: an enlarged row serves several target rows
    std::vector<double> sum(size_t(w) * 4);

    for (int j = 0; j < h; ++j) {
        const int ty = y0 + j;
        const TSpan rows = SourceSpan(ty - target.top(), target.height(), source.top(), source.height(), smooth);
        std::fill(sum.begin(), sum.end(), 0.0);
        double rowWeights = 0;
        for (int sy = rows.From; sy < rows.To; ++sy) {
            const double wy = rows.Weight(sy);
            rowWeights += wy;
            if (sy != pixelsRow) RowToArgb(v, trans, v.Row(sy), sx0, sx1 - sx0, pixels.data());
            pixelsRow = sy;
            for (int i = 0; i < w; ++i) {
                double* s = &sum[size_t(i) * 4];
                const TSpan& col = cols[size_t(i)];
                for (int sx = col.From; sx < col.To; ++sx) {
                    const uint32_t p = pixels[size_t(sx - sx0)];
                    // Colours weighed by their alpha, so that a transparent
                    // pixel's colour does not bleed into its neighbours.
                    const double a = (transparent ? double(p >> 24) : 255.0) * wy * col.Weight(sx);
                    s[0] += double((p >> 16) & 255) * a;
                    s[1] += double((p >> 8) & 255) * a;
                    s[2] += double(p & 255) * a;
                    s[3] += a;
                }
            }
        }
        auto* line = reinterpret_cast<uint32_t*>(out.scanLine(j));
        for (int i = 0; i < w; ++i) {
            const double* s = &sum[size_t(i) * 4];
            const double full = 255.0 * rowWeights * colWeights[size_t(i)];
            const uint32_t back = transparent ? CheckerAt(x0 + i - target.left(), ty - target.top()) : 0;
            uint32_t c = 0xFF000000u;
            for (int k = 0; k < 3; ++k) {
                // Source over the checkerboard: colour x alpha + back x (1 - alpha).
                const double under = double((back >> (16 - 8 * k)) & 255);
                const double value = (s[k] + under * std::max(0.0, full - s[3])) / full;
                c |= uint32_t(std::clamp(std::lround(value), 0L, 255L)) << (16 - 8 * k);
            }
            line[i] = c;
        }
    }
    FPainter.drawImage(QPoint(x0, y0), out);
}

// The part of the painter's logical space that can receive pixels. A
// widget's painter may be redirected into a window's backing store or a
// grab's pixmap: the device receiving the pixels is then the engine's, and
// the region being painted its system clip, both in that device's pixels.
QRectF TQtDC::VisibleArea() const
{
    QRectF area;
    bool invertible = false;
    const QTransform inverse = FPainter.deviceTransform().inverted(&invertible);
    QPaintEngine* engine = FPainter.paintEngine();
    QPaintDevice* device = engine && engine->paintDevice() ? engine->paintDevice() : FPainter.device();
    if (device && invertible) {
        QRectF target(0, 0, device->width(), device->height());
        if (engine && !engine->systemClip().isEmpty()) target &= QRectF(engine->systemClip().boundingRect());
        area = inverse.mapRect(target);
    }
    if (FPainter.hasClipping()) area = area.isNull() ? FPainter.clipBoundingRect() : area & FPainter.clipBoundingRect();
    return area;
}

// 1:1 onto a raster image under a whole-pixel translation: the rows are
// converted straight into the target image, inside the clip only. An opaque
// copy is what the painter would do there, without the round trip.
bool TQtDC::CopyUnscaled(const TDibView& v, const QRect& target, const QRect& source)
{
    if (target.size() != source.size()) return false;
    QPaintEngine* engine = FPainter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster) return false;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image) return false;
    auto* image = static_cast<QImage*>(device);
    QImage::Format f = image->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
        return false;
    if (FPainter.opacity() != 1.0) return false;
    QPainter::CompositionMode mode = FPainter.compositionMode();
    if (mode != QPainter::CompositionMode_SourceOver && mode != QPainter::CompositionMode_Source) return false;
    if (v.BitCount == 16 && !(v.Masks[1] == 0x07E0 || v.Masks[1] == 0x03E0)) return false;
    if (v.BitCount == 32 && v.Bitfields) return false;
    QTransform t = FPainter.deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
        return false;

    QRect devTarget = target.translated(int(t.dx()), int(t.dy()));
    QRegion clip(QRect(0, 0, image->width(), image->height()));
    QRegion system = engine->systemClip();
    if (!system.isEmpty()) clip &= system;
    if (FPainter.hasClipping()) clip &= FPainter.clipRegion().translated(int(t.dx()), int(t.dy()));
    clip &= devTarget;
    // The engine's own buffer: no detach, the same memory it paints into.
    auto* base = const_cast<uchar*>(image->constBits());
    qsizetype bpl = image->bytesPerLine();
    for (const QRect& r : clip) {
        int sx = source.left() + (r.left() - devTarget.left());
        for (int y = r.top(); y <= r.bottom(); ++y) {
            int sy = source.top() + (y - devTarget.top());
            RowToRgb32(v, v.Row(sy), sx, r.width(), reinterpret_cast<uint32_t*>(base + y * bpl) + r.left());
        }
    }
    return true;
}

// 4 bits: Qt has no such format; widen the visible samples to 8 bits.
void TQtDC::DrawWidened(const TDibView& v, const QRect& target, const QRect& source)
{
    QRectF visible = VisibleArea();
    if (visible.isNull()) visible = target;
    TAxis ax, ay;
    if (!BuildAxis(target.left(), target.width(), source.left(), source.width(), visible.left(), visible.right(), ax) ||
        !BuildAxis(target.top(), target.height(), source.top(), source.height(), visible.top(), visible.bottom(), ay))
        return;
    QImage image(int(ax.Index.size()), int(ay.Index.size()), QImage::Format_Indexed8);
    if (image.isNull()) return;
    image.setColorTable(ColorTable(v, 16));
    for (size_t k = 0; k < ay.Index.size(); ++k) {
        const uint8_t* src = v.Row(ay.Index[k]);
        uchar* dst = image.scanLine(int(k));
        for (size_t j = 0; j < ax.Index.size(); ++j) {
            int x = ax.Index[j];
            dst[j] = (x & 1) ? (src[x >> 1] & 15) : (src[x >> 1] >> 4);
        }
    }
    FPainter.drawImage(QRectF(ax.From, ay.From, ax.To - ax.From, ay.To - ay.From), image);
}

// A QImage over the DIB's own rows; bottom-up rows are flipped by the
// painter's transform.
void TQtDC::DrawOverRows(const TDibView& v, const QRect& target, const QRect& source)
{
    QImage::Format format = FormatOf(v);
    if (format == QImage::Format_Invalid) return;
    // Row 0 of the QImage is the first row in memory: the bottom of a
    // bottom-up DIB.
    QImage image(v.Bits, v.Width, v.Height, v.Stride, format);
    if (image.isNull()) return;
    if (v.BitCount <= 8) image.setColorTable(ColorTable(v, 1 << v.BitCount));
    QRectF imageSource = source;
    if (v.BottomUp) {
        // Flip the target about its own middle; the source rows are then
        // counted in memory order.
        FPainter.translate(0, target.top() + target.top() + target.height());
        FPainter.scale(1, -1);
        imageSource = QRectF(source.left(), v.Height - source.top() - source.height(), source.width(), source.height());
    }
    FPainter.drawImage(QRectF(target), image, imageSource);
}

int TQtDC::StretchDIB(const TStretchArgs& a)
{
    if (a.Rop != SRCCOPY || !FPainter.isActive()) return 0;
    TDibView v;
    if (!MakeDibView(a.Info, a.Bits, a.Usage, v)) return 0;
    // Mirrored targets are not drawn here.
    if (a.DestWidth <= 0 || a.DestHeight <= 0 || a.SrcWidth <= 0 || a.SrcHeight <= 0) return 0;

    // The source rectangle in image rows from the top; a bottom-up DIB
    // counts its source origin from the lower-left corner.
    int64_t srcTop = v.BottomUp ? int64_t(v.Height) - a.YSrc - a.SrcHeight : a.YSrc;
    // Only a source rectangle inside the image is drawn: a part outside
    // would read memory the image does not have.
    if (a.XSrc < 0 || srcTop < 0 || int64_t(a.XSrc) + a.SrcWidth > v.Width || srcTop + a.SrcHeight > v.Height) return 0;
    QRect source(a.XSrc, int(srcTop), a.SrcWidth, a.SrcHeight);
    QRect target(a.XDest, a.YDest, a.DestWidth, a.DestHeight);

    const bool reducing = target.width() < source.width() || target.height() < source.height();
    if (ShowsTransparency(v) || (FOptions.Smooth && reducing)) {
        FPainter.save();
        DrawComposed(v, target, source);
        FPainter.restore();
        return a.SrcHeight;
    }
    if (CopyUnscaled(v, target, source)) return a.SrcHeight;
    FPainter.save();
    FPainter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (v.BitCount == 4)
        DrawWidened(v, target, source);
    else
        DrawOverRows(v, target, source);
    FPainter.restore();
    return a.SrcHeight;
}

} // namespace

TQtCanvas::TQtCanvas(QPainter& painter, const TDrawOptions& options) : FDC(std::make_unique<TQtDC>(painter, options))
{
    FHandle = FDC.get();
}

TQtCanvas::~TQtCanvas() = default;
