// TCanvas: a drawing surface reached through its device context. The canvas
// of a bitmap draws into the bitmap's pixels; a Qt canvas draws onto a
// QPainter (platform/qt/QtCanvas.h).
#pragma once

#include "platform/Gdi.h"

class TCanvas {
public:
    TCanvas() = default;
    // Draws through a device context that the caller keeps alive.
    explicit TCanvas(HDC handle) : FHandle(handle) {}
    virtual ~TCanvas() = default;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    HDC Handle() const { return FHandle; }
    void SetHandle(HDC handle) { FHandle = handle; }

    // Raster operation for copies onto this canvas.
    DWORD CopyMode = SRCCOPY;

protected:
    HDC FHandle = nullptr;
};
