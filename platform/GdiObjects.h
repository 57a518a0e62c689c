// The objects behind the graphics layer's handles. Only the graphics layer
// itself (platform/Gdi*.cpp, platform/Bitmap.cpp, platform/qt/) looks
// inside them; everybody else holds opaque handles.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Gdi.h"

constexpr int BLACKONWHITE = 1;

// Every object registers itself while alive, so that a stale or foreign
// handle is refused instead of followed.
struct TPaletteObject {
    TPaletteObject();
    ~TPaletteObject();
    TPaletteObject(const TPaletteObject&) = delete;
    TPaletteObject& operator=(const TPaletteObject&) = delete;

    std::vector<PALETTEENTRY> Entries;
    bool Stock = false;  // the device context's default palette; never deleted
};

// Pixels of a DIB section or a device bitmap. Both keep the DIB layout:
// rows padded to 4 bytes, bottom-up when Header.biHeight is positive.
struct TBitmapObject {
    TBitmapObject();
    ~TBitmapObject();
    TBitmapObject(const TBitmapObject&) = delete;
    TBitmapObject& operator=(const TBitmapObject&) = delete;

    bool IsSection = false;  // a DIB section: GetObject describes it in 84 bytes
    bool Stock = false;      // a memory device context's initial 1 x 1 bitmap
    BITMAPINFOHEADER Header{};
    uint32_t Masks[3]{};     // 16 and 32 bits: red, green, blue masks
    std::vector<RGBQUAD> Colors;
    uint8_t* Bits = nullptr;  // the first row in memory
    int32_t Stride = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> Own{nullptr, nullptr};  // memory not over a section

    int32_t Width() const { return Header.biWidth; }
    int32_t Height() const { return Header.biHeight < 0 ? -Header.biHeight : Header.biHeight; }
    int BitCount() const { return Header.biBitCount; }
    // Image row y (0 = top).
    uint8_t* Row(int32_t y) const
    {
        int32_t memRow = Header.biHeight > 0 ? Height() - 1 - y : y;
        return Bits + static_cast<ptrdiff_t>(memRow) * Stride;
    }
};

// The arguments of one StretchDIBits call.
struct TStretchArgs {
    int XDest, YDest, DestWidth, DestHeight;
    int XSrc, YSrc, SrcWidth, SrcHeight;
    const void* Bits;
    const BITMAPINFO* Info;
    UINT Usage;
    DWORD Rop;
};

struct TDCObject {
    explicit TDCObject(bool screen = false);
    virtual ~TDCObject();
    TDCObject(const TDCObject&) = delete;
    TDCObject& operator=(const TDCObject&) = delete;

    // Draws a DIB onto this context's target. A memory context draws into
    // its selected bitmap; a screen context has nothing to draw on.
    virtual int StretchDIB(const TStretchArgs& args);

    bool Screen = false;
    HPALETTE Palette = nullptr;
    HBITMAP Bitmap = nullptr;
    int StretchMode = BLACKONWHITE;
};

// Depth of the screen's device bitmaps: 32, or 8 on a palette device.
int GetScreenBitsPixel();

bool IsLivePalette(HPALETTE palette);
bool IsLiveBitmap(HBITMAP bitmap);
bool IsLiveDC(HDC dc);

// A validated view of a DIB handed in by a caller: a format the layer can
// read, sizes that do not overflow, and a colour lookup padded to 256
// entries so that any index in the pixels reads defined memory.
struct TDibView {
    int32_t Width = 0;
    int32_t Height = 0;
    bool BottomUp = true;
    int BitCount = 0;
    const uint8_t* Bits = nullptr;
    int32_t Stride = 0;
    int ColorCount = 0;          // entries of the colour table in use
    uint32_t Lut[256] = {};      // 0xAARRGGBB per index (alpha 0xFF); black beyond ColorCount
    RGBQUAD Colors[256] = {};    // the table as given, zero beyond ColorCount
    uint32_t Masks[3] = {};      // 16 and 32 bits
    bool Bitfields = false;      // masks other than the plain layout

    const uint8_t* Row(int32_t y) const
    {
        int32_t memRow = BottomUp ? Height - 1 - y : y;
        return Bits + static_cast<ptrdiff_t>(memRow) * Stride;
    }
};

// False for anything the layer cannot read (unknown bit count, compressed
// rows, zero or overflowing sizes, missing bits).
bool MakeDibView(const BITMAPINFO* info, const void* bits, UINT usage, TDibView& view);
// The same over a bitmap object.
bool MakeDibView(const TBitmapObject& bitmap, TDibView& view);

// Row bytes of a DIB, or -1 when it does not fit 32 bits.
int32_t DibStride(int64_t width, int bitCount);

// Nearest-neighbour copy of a DIB's source rectangle into a bitmap object,
// clipped to the bitmap. Returns the number of destination rows touched
// (0 when nothing could be drawn).
int StretchIntoBitmap(TBitmapObject& dest, const TDibView& src, const TStretchArgs& args);
