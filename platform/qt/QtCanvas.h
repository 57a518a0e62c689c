// TQtCanvas: a canvas whose device context paints onto a QPainter, so that
// any graphic draws itself into a widget or a QImage:
//     TQtCanvas canvas(painter);
//     graphic->Draw(canvas, rect);
#pragma once

#include <memory>

#include "platform/Canvas.h"

class QPainter;

class TQtCanvas : public TCanvas {
public:
    explicit TQtCanvas(QPainter& painter);
    ~TQtCanvas() override;

private:
    std::unique_ptr<TDCObject> FDC;
};
