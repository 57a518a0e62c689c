// The graphics layer's objects and their bookkeeping: handle registry,
// logical palettes, device contexts and their selections, device
// capabilities of the (true-colour) screen.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/Gdi.h"
#include "platform/GdiObjects.h"

namespace {

// Never destroyed: graphics held in static objects may free their handles
// after the registry's own turn at program exit.
template <class T>
std::unordered_set<const T*>& Live()
{
    // One set per object type, filled by the constructors and emptied by the destructors. The
    // IsLive functions look a pointer up here without dereferencing it, so a handle can be tested
    // after its object is gone.
    static auto* set = new std::unordered_set<const T*>;
    return *set;
}

bool& ScreenPaletteDevice()
{
    static bool palette = false;
    return palette;
}

// The default selections of a new device context.
TPaletteObject* StockPalette()
{
    // The Stock mark makes DeleteObject refuse it, so device contexts can fall back to this one
    // shared palette at any time.
    static TPaletteObject* stock = [] {
        auto* p = new TPaletteObject;
        p->Stock = true;
        // The twenty static colours: black, dark primaries, greys, white.
        static const uint8_t rgb[20][3] = {
            {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
            {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
            {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
            {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
        for (const auto& c : rgb) p->Entries.push_back(PALETTEENTRY{c[0], c[1], c[2], 0});
        return p;
    }();
    return stock;
}

TBitmapObject* StockBitmap()
{
    static TBitmapObject* stock = [] {
        auto* b = new TBitmapObject;
        b->Stock = true;
        b->Header = UncompressedDIBHeader(1, 1, 1);
        b->Colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
        // One pixel at 1 bit still takes a whole 4-byte row, which matches Stride.
        static uint8_t pixel[4] = {};
        b->Bits = pixel;
        b->Stride = 4;
        return b;
    }();
    return stock;
}

} // namespace

TPaletteObject::TPaletteObject() { Live<TPaletteObject>().insert(this); }
TPaletteObject::~TPaletteObject() { Live<TPaletteObject>().erase(this); }
TBitmapObject::TBitmapObject() { Live<TBitmapObject>().insert(this); }
TBitmapObject::~TBitmapObject() { Live<TBitmapObject>().erase(this); }

// Only a memory context starts with the stock bitmap, so that it has a bitmap before the first
// SelectObject; a screen context is given none.
TDCObject::TDCObject(bool screen) : Screen(screen), Palette(StockPalette())
{
    if (!screen) Bitmap = StockBitmap();
    Live<TDCObject>().insert(this);
}

TDCObject::~TDCObject() { Live<TDCObject>().erase(this); }

bool IsLivePalette(HPALETTE palette) { return palette && Live<TPaletteObject>().count(palette); }
bool IsLiveBitmap(HBITMAP bitmap) { return bitmap && Live<TBitmapObject>().count(bitmap); }
bool IsLiveDC(HDC dc) { return dc && Live<TDCObject>().count(dc); }

HPALETTE CreatePalette(const LOGPALETTE* logPalette)
{
    // palPalEntry must really hold palNumEntries entries. They are copied, and the caller owns the
    // new palette.
    if (!logPalette || logPalette->palVersion != 0x300 || logPalette->palNumEntries == 0) return nullptr;
    auto* p = new TPaletteObject;
    p->Entries.assign(logPalette->palPalEntry, logPalette->palPalEntry + logPalette->palNumEntries);
    return p;
}

// Without a buffer the answer is the size of the palette. Otherwise the count is cut to what is
// left: from 16 entries, start 10 and count 20 copy 6.
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries)
{
    if (!IsLivePalette(palette)) return 0;
    const auto& all = palette->Entries;
    if (!entries) return static_cast<UINT>(all.size());
    if (start >= all.size()) return 0;
    UINT n = std::min<UINT>(count, static_cast<UINT>(all.size()) - start);
    std::copy_n(all.begin() + start, n, entries);
    return n;
}

HPALETTE CopyPalette(HPALETTE palette)
{
    if (!IsLivePalette(palette) || palette->Entries.empty()) return nullptr;
    auto* p = new TPaletteObject;
    p->Entries = palette->Entries;
    return p;
}

bool DeleteObject(HPALETTE palette)
{
    if (!IsLivePalette(palette) || palette->Stock) return false;
    // A palette still selected somewhere is taken out first, so that no
    // device context points at freed memory.
    for (const TDCObject* dc : Live<TDCObject>())
        if (dc->Palette == palette) const_cast<TDCObject*>(dc)->Palette = StockPalette();
    delete palette;
    return true;
}

bool DeleteObject(HBITMAP bitmap)
{
    if (!IsLiveBitmap(bitmap) || bitmap->Stock) return false;
    // As with palettes, the context falls back to the stock object; whoever owns the context has
    // to select a replacement.
    for (const TDCObject* dc : Live<TDCObject>())
        if (dc->Bitmap == bitmap) const_cast<TDCObject*>(dc)->Bitmap = StockBitmap();
    delete bitmap;
    return true;
}

HDC GetDC(void* window)
{
    // Only the screen is reachable: there are no native windows.
    if (window) return nullptr;
    return new TDCObject(true);
}

int ReleaseDC(void*, HDC dc)
{
    // Memory contexts are refused here and belong to DeleteDC.
    if (!IsLiveDC(dc) || !dc->Screen) return 0;
    delete dc;
    return 1;
}

HDC CreateCompatibleDC(HDC) { return new TDCObject(false); }

bool DeleteDC(HDC dc)
{
    if (!IsLiveDC(dc)) return false;
    // Objects still selected are not deleted with the context; their owners free them.
    delete dc;
    return true;
}

// Returns the previous palette so that the caller can put it back; null means that nothing was
// changed. Selecting does not pass ownership, and one palette may be in several contexts.
HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool)
{
    if (!IsLiveDC(dc) || !IsLivePalette(palette)) return nullptr;
    HPALETTE old = dc->Palette;
    dc->Palette = palette;
    return old;
}

UINT RealizePalette(HDC dc)
{
    // A true-colour device maps nothing; a palette device takes the
    // selected entries.
    if (!IsLiveDC(dc) || !ScreenPaletteDevice() || !IsLivePalette(dc->Palette)) return 0;
    return static_cast<UINT>(dc->Palette->Entries.size());
}

// The stock bitmap is exempt from the one-context rule below because each memory context starts
// with it. Null means refusal, and the context keeps the bitmap it had.
HBITMAP SelectObject(HDC dc, HBITMAP bitmap)
{
    if (!IsLiveDC(dc) || dc->Screen || !IsLiveBitmap(bitmap)) return nullptr;
    // A bitmap lives in one memory context at a time.
    for (const TDCObject* other : Live<TDCObject>())
        if (other != dc && other->Bitmap == bitmap && !bitmap->Stock) return nullptr;
    HBITMAP old = dc->Bitmap;
    dc->Bitmap = bitmap;
    return old;
}

int SetStretchBltMode(HDC dc, int mode)
{
    if (!IsLiveDC(dc) || mode < 1 || mode > 4) return 0;
    int old = dc->StretchMode;
    dc->StretchMode = mode;
    return old;
}

int GetDeviceCaps(HDC dc, int index)
{
    // The answers describe the screen even for a memory context. The 20 colours equal the stock
    // palette's entry count, and BITSPIXEL agrees with GetScreenBitsPixel.
    if (!IsLiveDC(dc)) return 0;
    bool palette = ScreenPaletteDevice();
    switch (index) {
    case RASTERCAPS: return palette ? RC_PALETTE : 0;
    case NUMCOLORS: return palette ? 20 : -1;
    case BITSPIXEL: return palette ? 8 : 32;
    default: return 0;
    }
}

int GetScreenBitsPixel() { return ScreenPaletteDevice() ? 8 : 32; }

bool GdiFlush() { return true; }

// Applies to the whole process. Device bitmaps already made keep their depth; the next one created
// for the screen gets 8 bits instead of 32 once this is on.
void SetScreenPaletteDevice(bool palette) { ScreenPaletteDevice() = palette; }
