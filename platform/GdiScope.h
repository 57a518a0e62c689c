// Owners for the device layer's resources, so that each is given back on
// every path: the screen's device context, a palette selected into a
// context, a context's stretch mode, and a palette not yet handed on.
#pragma once

#include "platform/Gdi.h"

// The screen's device context for the life of the object (Handle may be null).
struct ScreenDC {
    HDC Handle = GetDC(nullptr);
    ScreenDC() = default;
    ~ScreenDC()
    {
        if (Handle) ReleaseDC(nullptr, Handle);
    }
    ScreenDC(const ScreenDC&) = delete;
    ScreenDC& operator=(const ScreenDC&) = delete;
};

// Selects a palette into a device context as a background palette and
// realises it; the previous palette is selected back if there was one. A
// selection that fails, or a context that held none, leaves nothing to put
// back.
class PaletteSelection {
public:
    PaletteSelection(HDC dc, HPALETTE palette) : FDC(dc)
    {
        if (dc && palette) {
            FOld = SelectPalette(dc, palette, true);
            FSelected = FOld != nullptr;
            RealizePalette(dc);
        }
    }
    ~PaletteSelection()
    {
        if (FSelected) SelectPalette(FDC, FOld, true);
    }
    PaletteSelection(const PaletteSelection&) = delete;
    PaletteSelection& operator=(const PaletteSelection&) = delete;

private:
    HDC FDC;
    HPALETTE FOld = nullptr;
    bool FSelected = false;
};

// COLORONCOLOR on a device context for the life of the object.
class StretchModeScope {
public:
    explicit StretchModeScope(HDC dc) : FDC(dc), FOld(SetStretchBltMode(dc, COLORONCOLOR)) {}
    ~StretchModeScope()
    {
        if (FOld) SetStretchBltMode(FDC, FOld);
    }
    StretchModeScope(const StretchModeScope&) = delete;
    StretchModeScope& operator=(const StretchModeScope&) = delete;

private:
    HDC FDC;
    int FOld;
};

// A palette of ours, deleted unless Release hands it on to a new owner.
class TOwnedPalette {
public:
    explicit TOwnedPalette(HPALETTE palette) : FPalette(palette) {}
    ~TOwnedPalette()
    {
        if (FPalette) DeleteObject(FPalette);
    }
    TOwnedPalette(const TOwnedPalette&) = delete;
    TOwnedPalette& operator=(const TOwnedPalette&) = delete;
    HPALETTE Get() const { return FPalette; }
    HPALETTE Release()
    {
        HPALETTE p = FPalette;
        FPalette = nullptr;
        return p;
    }

private:
    HPALETTE FPalette;
};
