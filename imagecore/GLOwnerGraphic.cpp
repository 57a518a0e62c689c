// ZIDURirizeRIV: the image core's graphic. Storage sharing with
// copy-on-write, sizes, palette, drawing, and assignment to and from other
// image-core graphics and the platform bitmap.
#include <cstring>
#include <memory>

#include "imagecore/GLOwner.h"
#include "imagecore/HfTable.h"
#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/Checked.h"
#include "platform/Gdi.h"
#include "platform/GdiScope.h"

namespace {

// A result of 0 marks a format the image has no layout for, which sends AssignFromPlatform down
// the device route.
int32_t BitCountOfFormat(TPixelFormat f)
{
    switch (f) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
    }
}

// Assignment from the platform bitmap: its rows (the DIB route, row by row)
// or whatever the device converts it to (the device route, for device
// bitmaps and formats the image has no layout for).
bool AssignFromPlatform(ZIDURirizeRIV& self, TGraphic* source)
{
    // A false result is not an error: it lets Assign pass the source on to the base class.
    auto* bitmap = dynamic_cast<TBitmap*>(source);
    if (!bitmap) return false;
    int32_t width = bitmap->Width(), height = bitmap->Height();
    int32_t bitCount = BitCountOfFormat(bitmap->GetPixelFormat());
    bool deviceRoute = bitmap->GetHandleType() == bmDDB || bitCount == 0;
    if (deviceRoute && bitmap->Handle()) {
        BITMAP bm{};
        if (GetObject(bitmap->Handle(), sizeof(bm), &bm) < 24) throw EGLDCustomDIB("Assign: BitmapHandle Error!");
        // Planes times bits gives the true depth, so 4 planes of 1 bit count as 4. Depths of 16
        // and 32 are raised or cut to 24, and GetDIBits converts the pixels to match.
        bitCount = bm.bmPlanes * bm.bmBitsPixel;
        if (bitCount == 16 || bitCount == 32) bitCount = 24;
    }

    // The new image is complete before the old one is let go, so that a
    // failure (an empty bitmap, no memory) leaves the graphic as it was.
    std::unique_ptr<TGLDCustomInternalDIB> fresh(self.CreateInternalDIB());
    TGLDCustomInternalDIB& dib = *fresh;
    dib.CreateImage(width, height, bitCount, 0, nullptr, false);
    TGLDImageData& img = *dib.GetImageData();
    if (deviceRoute) {
        ScreenDC screen;
        if (!screen.Handle) throw EGLDCustomDIB("Assign: BitmapHandle Error!");
        PaletteSelection selection(screen.Handle, bitmap->GetPalette());
        // BitmapInfo works both ways: its header tells GetDIBits which format to deliver, and for
        // palette formats the colour table behind it is filled in. The result is the number of
        // rows copied, so 0 means failure.
        if (GetDIBits(screen.Handle, bitmap->Handle(), 0, static_cast<UINT>(img.Height), img.Bits, img.BitmapInfo,
                      DIB_RGB_COLORS) <= 0)
            throw EGLDCustomDIB("Assign: BitmapHandle Error!");
        // GetDIBits may have changed this header field, so it is set back to agree with
        // ColorCount.
        img.BitmapInfo->bmiHeader.biClrUsed = static_cast<DWORD>(img.ColorCount);
    } else {
        // The stored rows run bottom-up while ScanLine counts from the top: with a height of 3,
        // stored row 0 comes from ScanLine(2). A whole Stride is copied, which needs the bitmap's
        // rows to be padded to the same length.
        for (int32_t y = 0; y < img.Height; ++y)
            std::memcpy(img.Bits + static_cast<size_t>(y) * img.Stride, bitmap->ScanLine(img.Height - 1 - y),
                        static_cast<size_t>(img.Stride));
    }
    // The storage owns the palette once it has taken it.
    HPALETTE given = bitmap->GetPalette();
    // The bitmap keeps its own palette, so the storage is given a copy. Without one, only images
    // above 8 bits on a palette device get the default palette; the rest keep what CreateImage set
    // up.
    if (given || (img.BitCount > 8 && PaletteDevice)) {
        TOwnedPalette palette(given ? CopyPalette(given) : CreateDefaultPalette256());
        dib.SetPaletteHandle(palette.Get());
        palette.Release();
    }
    self.TakeInternalDIB(std::move(fresh));
    self.Changed();
    return true;
}

bool AssignToPlatform(ZIDURirizeRIV& self, TGraphic* dest)
{
    auto* bitmap = dynamic_cast<TBitmap*>(dest);
    if (!bitmap) return false;
    TGLDCustomInternalDIB& dib = *self.FInternalDIB;
    const TGLDImageData& img = *dib.GetImageData();
    // The bitmap is only 1 x 1 while its handle type and pixel format change; the real size
    // follows once the format is settled.
    bitmap->SetHeight(1);
    bitmap->SetWidth(1);
    bitmap->SetHandleType(bmDIB);
    switch (img.BitCount) {
    case 1: bitmap->SetPixelFormat(pf1bit); break;
    case 4: bitmap->SetPixelFormat(pf4bit); break;
    case 8: bitmap->SetPixelFormat(pf8bit); break;
    default: bitmap->SetPixelFormat(pf24bit); break;  // 32 bits lose their alpha
    }
    bitmap->SetHeight(img.Height);
    bitmap->SetWidth(img.Width);
    HPALETTE own = self.GetPalette();
    // The storage deletes its own palette handle when it is done with it, so the bitmap must not
    // be handed that one.
    HPALETTE copy = own ? CopyPalette(own) : nullptr;
    bitmap->SetPalette(copy);
    HDC dc = bitmap->Canvas().Handle();
    PaletteSelection selection(dc, copy);
    StretchModeScope mode(dc);
    // Source and target have the same size, so nothing is scaled. Going through StretchDIBits
    // rather than copying rows lets GDI convert the depth, such as 32 bits to 24.
    StretchDIBits(dc, 0, 0, img.Width, img.Height, 0, 0, img.Width, img.Height, img.Bits, img.BitmapInfo,
                  DIB_RGB_COLORS, SRCCOPY);
    return true;
}

} // namespace

// From here until destruction FInternalDIB is never left null between calls: whatever releases the
// storage puts another in its place at once. Members that use it without a null test rely on that.
ZIDURirizeRIV::ZIDURirizeRIV()
{
    FInternalDIB = CreateInternalDIB();
    CheckPaletteChanged();
}

ZIDURirizeRIV::~ZIDURirizeRIV()
{
    ReleaseInternalDIB();
    delete FCanvas;
}

TGLDCustomInternalDIB* ZIDURirizeRIV::CreateInternalDIB() { return new TGLDCustomInternalDIB(); }

void ZIDURirizeRIV::CheckImage(const char* MethodName)
{
    // GDI batches its drawing calls. Flushing makes pending drawing into the storage's DIB section
    // reach the pixels before a caller reads them.
    GdiFlush();
    if (!FInternalDIB || !FInternalDIB->FHasImage) throw EGLDCustomDIB(std::string(MethodName) + ": not Image");
}

// The device context belongs to the storage, so this removes it for every graphic that shares the
// storage. The bitmap and palette handles stay cached.
void ZIDURirizeRIV::FreeCanvasHandle()
{
    if (FInternalDIB) FInternalDIB->DeleteDCHandle();
    // No canvas is ever bound to the storage's device context here; the
    // flag only says so.
    FCanvasHandleSet = false;
}

// Gives up this graphic's hold and deletes the storage with the last one. With two holders the
// count falls from 2 to 1 and the other graphic keeps the pixels.
void ZIDURirizeRIV::ReleaseInternalDIB()
{
    if (!FInternalDIB) return;
    FreeCanvasHandle();
    TGLDCustomInternalDIB* storage = FInternalDIB;
    FInternalDIB = nullptr;
    if (--storage->FRefCount <= 0) delete storage;
}

// Does not call Changed, so callers notify once their own state is complete. Fresh must not be the
// storage already held, since that could be deleted before it is taken.
void ZIDURirizeRIV::TakeInternalDIB(std::unique_ptr<TGLDCustomInternalDIB> Fresh)
{
    ReleaseInternalDIB();
    FInternalDIB = Fresh.release();
    CheckPaletteChanged();
}

// Adopts the storage without copying pixels; a later Unshare by either side makes the copy. The
// palette flag is not looked at here, so Assign sets PaletteModified itself.
void ZIDURirizeRIV::ShareInternalDIB(ZIDURirizeRIV& Source)
{
    // Both already holding the same storage, there is nothing to adopt.
    if (Source.FInternalDIB == FInternalDIB) return;
    ReleaseInternalDIB();
    FInternalDIB = Source.FInternalDIB;
    ++FInternalDIB->FRefCount;
}

// Must run before anything alters the storage, or the other holders would see the change. Returns
// true if a copy was made; pointers taken from the storage earlier then no longer belong to this
// graphic.
bool ZIDURirizeRIV::Unshare()
{
    if (FInternalDIB->FRefCount <= 1) return false;
    // The copy is complete before the shared storage is let go, so that a
    // failure leaves this graphic sharing as before.
    std::unique_ptr<TGLDCustomInternalDIB> fresh(CreateInternalDIB());
    FreeCanvasHandle();
    FInternalDIB->CopyImageTo(fresh.get());
    TakeInternalDIB(std::move(fresh));
    return true;
}

// The change is handed the storage as a parameter because Unshare may just have replaced it.
// PaletteModified is brought up to date before Changed tells listeners. If Change throws, nobody
// is notified, but the graphic stays unshared.
void ZIDURirizeRIV::ChangeImage(const std::function<void(TGLDCustomInternalDIB&)>& Change)
{
    Unshare();
    Change(*FInternalDIB);
    CheckPaletteChanged();
    Changed();
}

// Unsharing comes first so that only this graphic's storage loses its device context. When A and B
// share and C is assigned from A, A first gets its own copy, C then shares that copy, and B keeps
// the old storage.
void ZIDURirizeRIV::FreeDCHandle()
{
    CheckImage("FreeDCHandle");
    Unshare();
    FreeCanvasHandle();
}

// Moves a one-time flag from the storage to the graphic. Once cleared, other graphics on the same
// storage will not see it.
void ZIDURirizeRIV::CheckPaletteChanged()
{
    if (FInternalDIB && FInternalDIB->FPaletteChanged) {
        FInternalDIB->FPaletteChanged = false;
        PaletteModified = true;
    }
}

// Takes ownership of NewDIB. Null and the storage already held are ignored without a notification.
void ZIDURirizeRIV::InstallInternalDIB(TGLDCustomInternalDIB* NewDIB)
{
    if (!NewDIB || NewDIB == FInternalDIB) return;
    TakeInternalDIB(std::unique_ptr<TGLDCustomInternalDIB>(NewDIB));
    Changed();
}

// Gives the byte that holds the pixel, counting rows in memory order. With 4 bits, a Stride of 12,
// X = 5 and Y = 2, the offset is 24 + (20 >> 3) = 26, a byte shared by pixels 4 and 5. X and Y
// must lie inside the image, and writes reach every graphic sharing the storage.
uint8_t* ZIDURirizeRIV::GetPixelPointer(int32_t X, int32_t Y)
{
    const TGLDImageData& img = *FInternalDIB->GetImageData();
    int32_t offset = checked::add(checked::mul(Y, img.Stride), checked::mul(X, img.BitCount) >> 3);
    return img.Bits + offset;
}

bool ZIDURirizeRIV::GetEmpty() { return !FInternalDIB || !FInternalDIB->FHasImage; }

int32_t ZIDURirizeRIV::GetWidth()
{
    CheckImage("GetWidth");
    return FInternalDIB->GetWidth();
}

int32_t ZIDURirizeRIV::GetHeight()
{
    CheckImage("GetHeight");
    return FInternalDIB->GetHeight();
}

void ZIDURirizeRIV::SetWidth(int32_t Value)
{
    CheckImage("SetWidth");
    ChangeImage([Value](TGLDCustomInternalDIB& dib) { dib.ResizeImage(Value, dib.GetHeight()); });
}

void ZIDURirizeRIV::SetHeight(int32_t Value)
{
    CheckImage("SetHeight");
    ChangeImage([Value](TGLDCustomInternalDIB& dib) { dib.ResizeImage(dib.GetWidth(), Value); });
}

HPALETTE ZIDURirizeRIV::GetPalette()
{
    CheckImage("GetPalette");
    return FInternalDIB->GetPaletteHandle();
}

// On success the storage owns Value. Null only drops the cached handle; the colour table stays,
// and the next GetPalette builds a handle from it.
void ZIDURirizeRIV::SetPalette(HPALETTE Value)
{
    CheckImage("SetPalette");
    ChangeImage([Value](TGLDCustomInternalDIB& dib) { dib.SetPaletteHandle(Value); });
}

// Copies what the graphic itself holds about its source. Sharing storage does not carry these
// fields over, so Assign needs this as a separate step.
void ZIDURirizeRIV::CopyInfoTo(ZIDURirizeRIV* Dest)
{
    if (!Dest || Dest == this) return;
    Dest->FOffsetX = FOffsetX;
    Dest->FOffsetY = FOffsetY;
    Dest->FHeaderSkipped = FHeaderSkipped;
    Dest->FFormatCode = FFormatCode;
    Dest->FInterlace = FInterlace;
    Dest->FSourceWidth = FSourceWidth;
    Dest->FSourceHeight = FSourceHeight;
    Dest->FSourceBitCount = FSourceBitCount;
    Dest->FGrayscale = FGrayscale;
    Dest->FComment = FComment;
    Dest->FExtra1 = FExtra1;
    Dest->FExtra2 = FExtra2;
}

void ZIDURirizeRIV::Assign(TGraphic* Source)
{
    if (!Source) {
        TakeInternalDIB(std::unique_ptr<TGLDCustomInternalDIB>(CreateInternalDIB()));
        Changed();
        return;
    }
    if (auto* src = dynamic_cast<ZIDURirizeRIV*>(Source)) {
        if (src == this) return;
        // An empty source throws here, before this graphic has changed.
        src->FreeDCHandle();
        ShareInternalDIB(*src);
        src->CopyInfoTo(this);
        PaletteModified = true;
        Changed();
        return;
    }
    if (AssignFromPlatform(*this, Source)) return;
    TSSGraphic::Assign(Source);
}

void ZIDURirizeRIV::AssignTo(TGraphic* Dest)
{
    CheckImage("AssignTo");
    if (auto* dst = dynamic_cast<ZIDURirizeRIV*>(Dest)) {
        // Turned round into Assign, so the two graphics end up sharing one storage.
        dst->Assign(this);
        return;
    }
    if (AssignToPlatform(*this, Dest)) return;
    TSSGraphic::AssignTo(Dest);
}

// Scales the whole image to Rect and combines it with the canvas by its CopyMode. The palette is
// selected before drawing so that colours match on palette devices.
void ZIDURirizeRIV::Draw(TCanvas& Canvas, const TRect& Rect)
{
    CheckImage("Draw");
    HDC dc = Canvas.Handle();
    PaletteSelection selection(dc, GetPalette());
    StretchModeScope mode(dc);
    const TGLDImageData& img = *FInternalDIB->GetImageData();
    StretchDIBits(dc, Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top, 0, 0, img.Width,
                  img.Height, img.Bits, img.BitmapInfo, DIB_RGB_COLORS, Canvas.CopyMode);
}

bool ZIDURirizeRIV::GetAlphaFlag()
{
    CheckImage("GetAlphaFlag");
    return FInternalDIB->GetAlphaMode() != 0;
}

int32_t ZIDURirizeRIV::GetUnitSpecifier()
{
    CheckImage("GetUnitSpecifier");
    return FInternalDIB->GetImageData()->UnitSpecifier;
}

int32_t ZIDURirizeRIV::GetWidthSpecific()
{
    CheckImage("GetWidthSpecific");
    return FInternalDIB->GetImageData()->WidthSpecific;
}

int32_t ZIDURirizeRIV::GetHeightSpecific()
{
    CheckImage("GetHeightSpecific");
    return FInternalDIB->GetImageData()->HeightSpecific;
}

int32_t ZIDURirizeRIV::GetTransColor()
{
    CheckImage("GetTransColor");
    return FInternalDIB->FTransColor;
}

int32_t ZIDURirizeRIV::GetBGColor()
{
    CheckImage("GetBGColor");
    return FInternalDIB->FBGColor;
}

int32_t ZIDURirizeRIV::GetBitCount()
{
    CheckImage("GetBitCount");
    return FInternalDIB->GetBitCount();
}
