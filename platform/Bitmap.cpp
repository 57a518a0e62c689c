// TBitmap: sizes, pixel formats and handle types (converting the pixels on
// every change), palette ownership, the canvas, drawing and BMP writing.
#include "platform/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/GdiObjects.h"
#include "platform/Stream.h"

namespace {

// pfDevice and pfCustom have no depth of their own and yield 0. The 15- and 16-bit formats share a
// depth and differ only in their masks, which NewBitmap picks through masks565.
int BitsOf(TPixelFormat f)
{
    switch (f) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
    }
}

// The colour table a new palette-format bitmap starts with.
std::vector<RGBQUAD> DefaultColors(int bits)
{
    static const uint8_t vga[16][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                       {0, 0, 128},   {128, 0, 128}, {0, 128, 128}, {128, 128, 128},
                                       {192, 192, 192}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                       {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    std::vector<RGBQUAD> c;
    if (bits == 1) return {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    for (const auto& v : vga) c.push_back(RGBQUAD{v[2], v[1], v[0], 0});
    if (bits == 4) return c;
    // 8 bits: the sixteen colours, a 6 x 6 x 6 cube and a grey ramp.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) c.push_back(RGBQUAD{uint8_t(b * 51), uint8_t(g * 51), uint8_t(r * 51), 0});
    // 16 + 216 entries leave 24 for the ramp, so v runs from 8 to 238 in steps of 10. Cube entry
    // r, g, b sits at index 16 + 36r + 6g + b: pure red (5, 0, 0) is 196.
    for (int i = 0; c.size() < 256; ++i) {
        uint8_t v = uint8_t(8 + i * 10);
        c.push_back(RGBQUAD{v, v, v, 0});
    }
    return c;
}

// A BITMAPINFO of a bitmap object: header, then masks or colour table.
std::vector<uint8_t> InfoOf(const TBitmapObject& b)
{
    // Callers cast this buffer to BITMAPINFO and must keep the vector alive while they use that
    // pointer.
    std::vector<uint8_t> info(40 + 256 * 4);
    BITMAPINFOHEADER h = b.Header;
    h.biSize = 40;
    if (h.biBitCount <= 8) {
        h.biClrUsed = static_cast<DWORD>(b.Colors.size());
        if (!b.Colors.empty())
            std::memcpy(info.data() + 40, b.Colors.data(), b.Colors.size() * 4);
    } else if (h.biBitCount == 16 || h.biBitCount == 32) {
        h.biCompression = BI_BITFIELDS;
        std::memcpy(info.data() + 40, b.Masks, 12);
    }
    std::memcpy(info.data(), &h, 40);
    return info;
}

// A device bitmap takes the screen's depth, so bits, colors and masks565 count only for a section.
// Returns null when creation fails; the caller owns the handle.
HBITMAP NewBitmap(int32_t width, int32_t height, int bits, bool section, const std::vector<RGBQUAD>& colors,
                  bool masks565)
{
    if (!section) {
        HDC screen = GetDC(nullptr);
        HBITMAP b = CreateCompatibleBitmap(screen, width, height);
        ReleaseDC(nullptr, screen);
        return b;
    }
    std::vector<uint8_t> buf(40 + 256 * 4);
    auto* info = reinterpret_cast<BITMAPINFO*>(buf.data());
    BITMAPINFOHEADER& h = info->bmiHeader;
    h = UncompressedDIBHeader(width, height, bits);
    if (bits <= 8) {
        // A longer palette is cut to what the format can index: 256 entries become 16 at 4 bits.
        // With no entries biClrUsed is 0, which CreateDIBSection reads as a full table, here all
        // black.
        size_t n = std::min<size_t>(colors.size(), size_t(1) << bits);
        h.biClrUsed = static_cast<DWORD>(n);
        if (n > 0)
            std::memcpy(buf.data() + 40, colors.data(), n * 4);
    } else if (bits == 16 && masks565) {
        // Without masks a 16-bit section is 5-5-5, which is what pf15bit wants; pf16bit needs
        // 5-6-5 spelled out.
        h.biCompression = BI_BITFIELDS;
        const uint32_t m[3] = {0xF800, 0x07E0, 0x001F};
        std::memcpy(buf.data() + 40, m, 12);
    }
    return CreateDIBSection(nullptr, info, DIB_RGB_COLORS, nullptr, nullptr, 0);
}

} // namespace

TBitmap::TBitmap() : FFormat(pf24bit) {}

TBitmap::~TBitmap()
{
    if (FDC) DeleteDC(FDC);
    if (FHandle) DeleteObject(FHandle);
    if (FPalette) DeleteObject(FPalette);
}

// SetSize, SetPixelFormat and SetHandleType all come through here. The new bitmap is created and
// filled before the old one is released, so a negative size or a failed creation throws with the
// object unchanged. A zero side leaves it empty.
void TBitmap::Rebuild(int32_t width, int32_t height, TPixelFormat format, TBitmapHandleType type)
{
    if (width < 0 || height < 0) throw EInvalidGraphic("Bitmap: negative size");
    HBITMAP fresh = nullptr;
    if (width > 0 && height > 0) {
        int bits = BitsOf(format);
        bool section = type == bmDIB;
        std::vector<RGBQUAD> colors;
        if (section && bits <= 8) {
            // Same bit count: keep the table; otherwise the palette's entries
            // or the format's default table.
            if (FHandle && FHandle->BitCount() == bits && !FHandle->Colors.empty()) {
                colors = FHandle->Colors;
            } else if (FPalette) {
                for (const PALETTEENTRY& e : FPalette->Entries)
                    colors.push_back(RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0});
            } else {
                colors = DefaultColors(bits);
            }
        }
        fresh = NewBitmap(width, height, bits, section, colors, format == pf16bit);
        if (!fresh) RaiseOutOfMemory();
        if (FHandle) {
            // The old pixels, anchored at the top-left corner.
            TDibView view;
            if (MakeDibView(*FHandle, view)) {
                std::vector<uint8_t> info = InfoOf(*FHandle);
                // Only the overlap is copied, unscaled. The source y counts from the bottom row:
                // shrinking 100 rows to 60 gives h = 60 and y = 40, which skips the 40 lowest rows
                // and keeps the top. Added area stays zero, as new pixels are allocated cleared.
                int32_t w = std::min(width, FWidth), h = std::min(height, FHeight);
                TStretchArgs a{0, 0, w, h, 0, FHeight - h, w, h, FHandle->Bits,
                               reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS, SRCCOPY};
                StretchIntoBitmap(*fresh, view, a);
            }
        }
    }
    if (FHandle) DeleteObject(FHandle);
    FHandle = fresh;
    // DeleteObject has put the stock bitmap into the context; without this step the canvas would
    // no longer draw into the bitmap.
    if (FDC && FHandle) SelectObject(FDC, FHandle);
    FWidth = fresh ? width : 0;
    FHeight = fresh ? height : 0;
    FFormat = format;
    FHandleType = type;
}

// The copy is deep: palette, colour table and pixels get objects of their own, so either bitmap
// can change or go away without the other.
void TBitmap::Assign(TGraphic* source)
{
    if (!source) {
        Rebuild(0, 0, FFormat, FHandleType);
        Changed();
        return;
    }
    if (auto* src = dynamic_cast<TBitmap*>(source)) {
        // The release below would destroy the source's pixels before they are copied.
        if (src == this) return;
        HPALETTE palette = src->FPalette ? CopyPalette(src->FPalette) : nullptr;
        if (FHandle) DeleteObject(FHandle);
        // Cleared at once, so that a failed creation below leaves an empty bitmap rather than a
        // dangling handle.
        FHandle = nullptr;
        FWidth = FHeight = 0;
        if (FPalette) DeleteObject(FPalette);
        FPalette = palette;
        FFormat = src->FFormat;
        FHandleType = src->FHandleType;
        if (src->FHandle) {
            HBITMAP b = NewBitmap(src->FWidth, src->FHeight, src->FHandle->BitCount(), src->FHandleType == bmDIB,
                                  src->FHandle->Colors, src->FFormat == pf16bit);
            if (!b) RaiseOutOfMemory();
            b->Colors = src->FHandle->Colors;
            std::memcpy(b->Bits, src->FHandle->Bits, size_t(src->FHandle->Stride) * size_t(src->FHeight));
            FHandle = b;
            FWidth = src->FWidth;
            FHeight = src->FHeight;
            if (FDC) SelectObject(FDC, FHandle);
        }
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect)
{
    if (!FHandle) return;
    std::vector<uint8_t> info = InfoOf(*FHandle);
    StretchDIBits(canvas.Handle(), rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top, 0, 0,
                  FWidth, FHeight, FHandle->Bits, reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS,
                  canvas.CopyMode);
}

// Emptiness follows the handle, not the size: with only the width set, GetWidth returns it while
// this is still true.
bool TBitmap::GetEmpty() { return FHandle == nullptr; }
int32_t TBitmap::GetHeight() { return FHeight; }
int32_t TBitmap::GetWidth() { return FWidth; }

void TBitmap::SetWidth(int32_t value) { SetSize(value, FHeight); }
void TBitmap::SetHeight(int32_t value) { SetSize(FWidth, value); }

void TBitmap::SetSize(int32_t width, int32_t height)
{
    if (width == FWidth && height == FHeight) return;
    // A bitmap exists only with both sides set; until then the size waits.
    if (width <= 0 || height <= 0) {
        // The parameters are copies, so they survive Rebuild's zeroing of FWidth and FHeight. On
        // an empty bitmap SetWidth(10) stores 10 x 0, and SetHeight(5) then creates 10 x 5.
        // Setting a side to 0 later drops the pixels.
        Rebuild(0, 0, FFormat, FHandleType);
        FWidth = std::max(width, 0);
        FHeight = std::max(height, 0);
    } else {
        if (!FHandle) FWidth = FHeight = 0;
        Rebuild(width, height, FFormat, FHandleType);
    }
    Changed();
}

// Made on the first request and kept, so later calls return the same handle until SetPalette or
// Assign replaces it. Above 8 bits the result is null unless a palette was set.
HPALETTE TBitmap::GetPalette()
{
    if (!FPalette && FHandle && FHandle->BitCount() <= 8 && !FHandle->Colors.empty()) {
        std::vector<uint8_t> block(4 + 256 * sizeof(PALETTEENTRY));
        auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
        // CreatePalette refuses any other version.
        lp->palVersion = 0x300;
        lp->palNumEntries = static_cast<WORD>(FHandle->Colors.size());
        for (size_t i = 0; i < FHandle->Colors.size(); ++i) {
            const RGBQUAD& q = FHandle->Colors[i];
            lp->palPalEntry[i] = PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
        }
        FPalette = CreatePalette(lp);
    }
    return FPalette;
}

void TBitmap::SetPalette(HPALETTE value)
{
    if (value == FPalette) return;
    if (FPalette) DeleteObject(FPalette);
    FPalette = value;
    if (value && FHandle && FHandle->IsSection && FHandle->BitCount() <= 8) {
        std::vector<PALETTEENTRY> e(256);
        // Takes at most what the depth can index: 2 entries at 1 bit, 16 at 4, 256 at 8. A shorter
        // palette shrinks the table. Pixel values are not remapped, so the picture changes colour.
        UINT n = GetPaletteEntries(value, 0, 1u << FHandle->BitCount(), e.data());
        if (n > 0) {
            FHandle->Colors.resize(n);
            for (UINT i = 0; i < n; ++i) FHandle->Colors[i] = RGBQUAD{e[i].peBlue, e[i].peGreen, e[i].peRed, 0};
            FHandle->Header.biClrUsed = n;
        }
    }
    PaletteModified = true;
    Changed();
}

void TBitmap::LoadFromStream(TStream&)
{
    throw EInvalidGraphic("Bitmap: BMP files are read by the image core's graphic, not by the platform bitmap");
}

void TBitmap::SaveToStream(TStream& stream)
{
    if (!FHandle) throw EInvalidGraphic("Bitmap: cannot save an empty bitmap");
    const TBitmapObject& b = *FHandle;
    BITMAPINFOHEADER h = UncompressedDIBHeader(FWidth, FHeight, b.BitCount());
    std::vector<uint8_t> extra;
    if (b.BitCount() <= 8) {
        h.biClrUsed = static_cast<DWORD>(b.Colors.size());
        extra.resize(b.Colors.size() * 4);
        if (!extra.empty())
            std::memcpy(extra.data(), b.Colors.data(), extra.size());
    } else if (b.BitCount() == 16 && b.Masks[1] != 0x03E0) {
        // 5-6-5 pixels cannot be told as plain RGB: give the masks.
        h.biCompression = BI_BITFIELDS;
        extra.resize(12);
        std::memcpy(extra.data(), b.Masks, 12);
    }
    uint64_t image = uint64_t(b.Stride) * uint64_t(FHeight);
    // File header (14) and info header (40) come before the table or masks. A 3 x 2 bitmap at 24
    // bits has a stride of 12, so its 24 pixel bytes start at 54 and the file is 78 bytes long.
    uint64_t offBits = 14 + 40 + extra.size();
    uint64_t total = offBits + image;
    // The file header's size and offset are 32-bit fields, so the sum is made in 64 bits and
    // checked before anything is written.
    if (total > UINT32_MAX) throw EInvalidGraphic("Bitmap: too large for a BMP file");
    h.biSizeImage = static_cast<DWORD>(image);
    BITMAPFILEHEADER f{};
    f.bfType = 0x4D42;
    f.bfSize = static_cast<DWORD>(total);
    f.bfOffBits = static_cast<DWORD>(offBits);
    stream.WriteBuffer(&f, sizeof(f));
    stream.WriteBuffer(&h, sizeof(h));
    if (!extra.empty()) stream.WriteBuffer(extra.data(), static_cast<int32_t>(extra.size()));
    // Bottom row first, as stored.
    for (int32_t y = FHeight - 1; y >= 0; --y) stream.WriteBuffer(b.Row(y), b.Stride);
}

void TBitmap::LoadFromClipboardFormat(WORD, HGLOBAL, HPALETTE)
{
    throw EInvalidGraphic("Bitmap: clipboard formats are not supported");
}

void TBitmap::SaveToClipboardFormat(WORD&, HGLOBAL&, HPALETTE&)
{
    throw EInvalidGraphic("Bitmap: clipboard formats are not supported");
}

TPixelFormat TBitmap::GetPixelFormat() const { return FHandleType == bmDDB ? pfDevice : FFormat; }

// A device bitmap reports pfDevice, so asking for its former format still converts it to a DIB.
// pfDevice itself keeps FFormat, which lets SetHandleType(bmDIB) return to that format.
void TBitmap::SetPixelFormat(TPixelFormat value)
{
    if (value == pfCustom) throw EInvalidGraphic("Bitmap: unsupported pixel format");
    if (value == GetPixelFormat()) return;
    if (value == pfDevice)
        Rebuild(FWidth, FHeight, FFormat, bmDDB);
    else
        Rebuild(FWidth, FHeight, value, bmDIB);
    Changed();
}

TBitmapHandleType TBitmap::GetHandleType() const { return FHandleType; }

void TBitmap::SetHandleType(TBitmapHandleType value)
{
    if (value == FHandleType) return;
    Rebuild(FWidth, FHeight, FFormat, value);
    Changed();
}

HBITMAP TBitmap::Handle() { return FHandle; }

// The pointer leads straight into the pixel memory and dies with the handle: a change of size,
// format or type, or an Assign, frees it.
void* TBitmap::ScanLine(int32_t row)
{
    if (!FHandle || row < 0 || row >= FHeight) throw EInvalidGraphic("Scan line index out of range");
    return FHandle->Row(row);
}

// Created on first use and kept for the bitmap's life. It refers to the context, not to a bitmap,
// so Rebuild and Assign can swap bitmaps by selecting the new one into FDC.
TCanvas& TBitmap::Canvas()
{
    if (!FCanvas) {
        FDC = CreateCompatibleDC(nullptr);
        if (FHandle) SelectObject(FDC, FHandle);
        FCanvas = std::make_unique<TCanvas>(FDC);
    }
    return *FCanvas;
}
