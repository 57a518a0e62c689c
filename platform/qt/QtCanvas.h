// TQtCanvas: a canvas whose device context paints onto a QPainter, so that
// any graphic draws itself into a widget or a QImage:
//     TQtCanvas canvas(painter);
//     graphic->Draw(canvas, rect);
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Canvas.h"

class QPainter;

// What of a picture is transparent, for drawing it over a checkerboard: the
// alpha byte of 32-bit pixels, an alpha per palette index, or one colour.
struct TDibTransparency {
    enum class TKind { None, AlphaChannel, IndexAlpha, ColorKey };
    TKind Kind = TKind::None;
    uint8_t IndexAlpha[256] = {};  // IndexAlpha: 0 transparent .. 255 opaque
    uint32_t KeyColor = 0;         // ColorKey: 0xRRGGBB
};

// How a view draws beyond the plain opaque, nearest-neighbour copy.
struct TDrawOptions {
    // Transparent parts over a grey checkerboard (only where Transparency
    // says the picture has any).
    bool Checkerboard = false;
    // Reduced pictures averaged over the pixels each target pixel covers.
    bool Smooth = false;
    TDibTransparency Transparency;
};

// The checkerboard's two greys and the side of one square, in target pixels.
constexpr uint32_t CheckerLight = 0xFFCCCCCCu;
constexpr uint32_t CheckerDark = 0xFF999999u;
constexpr int CheckerSquare = 8;

class TQtCanvas : public TCanvas {
public:
    explicit TQtCanvas(QPainter& painter, const TDrawOptions& options = {});
    ~TQtCanvas() override;

private:
    std::unique_ptr<TDCObject> FDC;
};
