// TGLDCustomInternalDIB: the graphics-device handles made on demand from
// the stored image (logical palette, DIB section over the storage's own
// pixels, an optional device context) and the import of a platform bitmap.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imagecore/GLOwner.h"
#include "imagecore/GLOwnerGuard.h"
#include "platform/Gdi.h"
#include "platform/GdiScope.h"
#include "platform/Memory.h"

// The constant initialiser takes effect before any constructor runs, so it cannot overwrite what
// paletteDeviceInit stores at start-up.
bool PaletteDevice = false;

void InitPaletteDevice()
{
    ScreenDC screen;
    // RC_PALETTE has to be tested as well, because NUMCOLORS gives -1 for deeper displays and
    // would pass the comparison alone. Without a screen context the flag is false.
    PaletteDevice = screen.Handle && (GetDeviceCaps(screen.Handle, RASTERCAPS) & RC_PALETTE) != 0 &&
                    GetDeviceCaps(screen.Handle, NUMCOLORS) <= 256;
}

namespace {

// The flag is set once when the image core starts.
struct PaletteDeviceInit {
    PaletteDeviceInit() { InitPaletteDevice(); }
} paletteDeviceInit;

struct DCDeleter {
    void operator()(TDCObject* dc) const { DeleteDC(dc); }
};

} // namespace

// Copies the bitmap's pixels into a new image record and installs it. Neither handle is kept, so
// both remain the caller's.
void TGLDCustomInternalDIB::InportBitmap(HBITMAP Bitmap, HPALETTE Palette)
{
    // Room for a DIBSECTION: BITMAP (24), BITMAPINFOHEADER (40), masks and
    // section fields (20).
    alignas(8) uint8_t desc[84] = {};
    int got = GetObject(Bitmap, sizeof(desc), desc);
    int32_t width, height, bits, unit, xRes, yRes;
    // The number of bytes GetObject fills tells the kinds apart: 24 for a device bitmap, 84 for a
    // DIB section. Any other answer, including 0 for a bad handle, is refused.
    if (got == 24) {
        BITMAP bm;
        std::memcpy(&bm, desc, 24);
        width = bm.bmWidth;
        height = std::abs(bm.bmHeight);
        bits = bm.bmPlanes * bm.bmBitsPixel;
        unit = 0;
        xRes = 0;
        yRes = 0;
    } else if (got == 84) {
        BITMAPINFOHEADER bih;
        std::memcpy(&bih, desc + 24, sizeof(bih));
        width = bih.biWidth;
        // A top-down DIB has a negative height. The new record uses the positive one, so GetDIBits
        // delivers its rows bottom-up.
        height = std::abs(bih.biHeight);
        bits = bih.biBitCount;
        // A resolution counts only when both axes have one; otherwise unit 0 with 1 and 1 records
        // a plain square ratio.
        if (bih.biXPelsPerMeter == 0 || bih.biYPelsPerMeter == 0) {
            unit = 0;
            xRes = 1;
            yRes = 1;
        } else {
            unit = 1;
            xRes = bih.biXPelsPerMeter;
            yRes = bih.biYPelsPerMeter;
        }
    } else {
        throw EGLDCustomDIB("InportBitmap: BitmapHandle Error!");
    }
    // Depths of 1, 4 and 8 are kept, while 16 and 32 both become 24, so a fourth byte per pixel is
    // not carried over.
    int32_t bitCount = bits > 8 ? 24 : bits;

    TGLDImageData local;
    AllocImageData(local, width, height, bitCount, 0, nullptr, false);
    TLocalImageGuard guard(*this, local);
    {
        std::unique_ptr<TDCObject, DCDeleter> dc(CreateCompatibleDC(nullptr));
        if (!dc) throw EGLDCustomDIB("InportBitmap: BitmapHandle Error!");
        // Declared after dc, so it is destroyed first, while the device context still exists.
        PaletteSelection selection(dc.get(), Palette);
        int rows = GetDIBits(dc.get(), Bitmap, 0, static_cast<UINT>(local.Height), local.Bits, local.BitmapInfo,
                             DIB_RGB_COLORS);
        // A bitmap whose rows cannot be converted to this format is refused
        // rather than installed blank.
        if (rows <= 0) throw EGLDCustomDIB("InportBitmap: BitmapHandle Error!");
    }
    local.UnitSpecifier = unit;
    local.WidthSpecific = xRes;
    local.HeightSpecific = yRes;
    local.BitmapInfo->bmiHeader.biXPelsPerMeter = xRes;
    local.BitmapInfo->bmiHeader.biYPelsPerMeter = yRes;
    // GetDIBits may have narrowed the colour table it filled.
    if (bitCount <= 8) local.BitmapInfo->bmiHeader.biClrUsed = static_cast<DWORD>(local.ColorCount);
    SetImageData(local);
    guard.Release();
}

// Makes the handle once and caches it. The bitmap lies over FImage.Section, so drawing into it
// changes the stored pixels directly, and the address returned in bits is not needed.
// GetPaletteHandle throws if there is no image.
HBITMAP TGLDCustomInternalDIB::CreateBMPHandle()
{
    if (FBitmapHandle) return FBitmapHandle;
    ScreenDC screen;
    if (!screen.Handle) throw EGLDCustomDIB("CreateBMPHandle: Cannot Create Memory DC");
    HBITMAP bitmap;
    {
        PaletteSelection selection(screen.Handle, GetPaletteHandle());
        void* bits = nullptr;
        bitmap = CreateDIBSection(screen.Handle, FImage.BitmapInfo, DIB_RGB_COLORS, &bits, FImage.Section, 0);
    }
    if (!bitmap) throw EGLDCustomDIB("CreateBMPHandle: not Create Bitmap Handle");
    FBitmapHandle = bitmap;
    GdiFlush();
    return FBitmapHandle;
}

void TGLDCustomInternalDIB::FreeBMPHandle()
{
    if (!FBitmapHandle) return;
    // GDI will not delete a bitmap that is still selected into a device context. The pixels
    // survive the deletion because they live in the storage's section.
    SelectBitmapIntoDC(false);
    DeleteObject(FBitmapHandle);
    FBitmapHandle = nullptr;
}

// Builds a new handle from the colour table, at most 256 entries. Images without a table give
// null, which GetPaletteHandle passes on to its callers.
HPALETTE TGLDCustomInternalDIB::CreatePaletteHandle()
{
    if (FImage.ColorCount <= 0 || !FImage.Palette) return nullptr;
    int32_t count = FImage.ColorCount > 256 ? 256 : FImage.ColorCount;
    // LOGPALETTE with room for 256 entries.
    std::vector<uint8_t> block(4 + 256 * sizeof(PALETTEENTRY));
    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = static_cast<WORD>(count);
    const uint8_t* flags = GetPaletteFlags();
    for (int32_t i = 0; i < count; ++i) {
        PALETTEENTRY& e = lp->palPalEntry[i];
        e.peRed = FImage.Palette[i].rgbRed;
        e.peGreen = FImage.Palette[i].rgbGreen;
        e.peBlue = FImage.Palette[i].rgbBlue;
        e.peFlags = flags ? flags[i] : 0;
    }
    return CreatePalette(lp);
}

HPALETTE TGLDCustomInternalDIB::GetPaletteHandle()
{
    if (!FHasImage) throw EGLDCustomDIB("GetPaletteHandle: not Image Data!");
    if (!FPaletteHandle) FPaletteHandle = CreatePaletteHandle();
    return FPaletteHandle;
}

// Copies the palette's colours into the table and then takes the handle over. If it is refused as
// invalid, nothing has changed and the caller still owns it.
void TGLDCustomInternalDIB::SetPaletteHandle(HPALETTE Palette)
{
    if (!FHasImage) throw EGLDCustomDIB("SetPaletteHandle: not Image Data!");
    if (!Palette) {
        FreePaletteHandle();
        return;
    }
    std::vector<PALETTEENTRY> entries(256);
    // Entries past the first 256 are ignored, since the table has no room for more.
    UINT n = GetPaletteEntries(Palette, 0, 256, entries.data());
    if (n == 0) throw EGLDCustomDIB("SetPaletteHandle: Invalid Palette");
    FImage.ColorCount = static_cast<int32_t>(n);
    FImage.BitmapInfo->bmiHeader.biClrUsed = n;
    uint8_t* flags = GetPaletteFlags();
    for (UINT i = 0; i < n; ++i) {
        FImage.Palette[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
        flags[i] = entries[i].peFlags;
    }
    // Setting the handle already held must not delete it, as it is stored again on the next line.
    if (Palette != FPaletteHandle) FreePaletteHandle();
    FPaletteHandle = Palette;
    SelectPaletteIntoDC(true);
    // A DIB section takes its colours from the header when it is created, so it is rebuilt to show
    // the new table. The pixels stay in the section. Reselecting does nothing without a device
    // context.
    if (FBitmapHandle) {
        FreeBMPHandle();
        CreateBMPHandle();
        SelectBitmapIntoDC(true);
    }
}

void TGLDCustomInternalDIB::FreePaletteHandle()
{
    if (!FPaletteHandle) return;
    // The palette must leave the device context before it is deleted.
    SelectPaletteIntoDC(false);
    DeleteObject(FPaletteHandle);
    FPaletteHandle = nullptr;
}

// Calling this twice with the same value is harmless: FPaletteSelected keeps FOldPalette from
// being overwritten by the storage's own palette, which would lose the one to restore.
void TGLDCustomInternalDIB::SelectPaletteIntoDC(bool Select)
{
    if (Select) {
        if (FPaletteSelected || !FDC) return;
        HPALETTE palette = GetPaletteHandle();
        if (!palette) return;
        FOldPalette = SelectPalette(FDC, palette, true);
        RealizePalette(FDC);
        FPaletteSelected = true;
    } else if (FPaletteSelected) {
        SelectPalette(FDC, FOldPalette, true);
        FOldPalette = nullptr;
        FPaletteSelected = false;
    }
}

// Works like SelectPaletteIntoDC, but creates the bitmap if there is none yet.
void TGLDCustomInternalDIB::SelectBitmapIntoDC(bool Select)
{
    if (Select) {
        if (FBitmapSelected || !FDC) return;
        HBITMAP bitmap = CreateBMPHandle();
        FOldBitmap = SelectObject(FDC, bitmap);
        FBitmapSelected = true;
    } else if (FBitmapSelected) {
        SelectObject(FDC, FOldBitmap);
        FOldBitmap = nullptr;
        FBitmapSelected = false;
    }
}

void TGLDCustomInternalDIB::DeleteDCHandle()
{
    if (!FDC) return;
    // Both objects are swapped out before the context goes, so their handles stay valid and cached
    // for later use.
    SelectBitmapIntoDC(false);
    SelectPaletteIntoDC(false);
    DeleteDC(FDC);
    FDC = nullptr;
}
