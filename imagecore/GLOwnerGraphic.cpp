// ZIDURirizeRIV: the image core's graphic. Storage sharing with
// copy-on-write, sizes, palette, drawing, and assignment to and from other
// image-core graphics and the platform bitmap.
#include <cstring>
#include <memory>

#include "imagecore/GLOwner.h"
#include "imagecore/HfTable.h"
#include "platform/Checked.h"
#include "platform/Gdi.h"

namespace {

// Destroys a storage object on every path unless released.
struct StorageGuard {
    TGLDCustomInternalDIB* Storage;
    ~StorageGuard() { delete Storage; }
    TGLDCustomInternalDIB* Release()
    {
        TGLDCustomInternalDIB* s = Storage;
        Storage = nullptr;
        return s;
    }
};

bool AssignFromPlatform(ZIDURirizeRIV&, TGraphic*) { return false; }
bool AssignToPlatform(ZIDURirizeRIV&, TGraphic*) { return false; }

} // namespace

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
    GdiFlush();
    if (!FInternalDIB || !FInternalDIB->FHasImage) throw EGLDCustomDIB(std::string(MethodName) + ": not Image");
}

void ZIDURirizeRIV::FreeCanvasHandle()
{
    if (FInternalDIB) FInternalDIB->DeleteDCHandle();
    // No canvas is ever bound to the storage's device context here; the
    // flag only says so.
    FCanvasHandleSet = false;
}

void ZIDURirizeRIV::ReleaseInternalDIB()
{
    if (!FInternalDIB) return;
    FreeCanvasHandle();
    TGLDCustomInternalDIB* storage = FInternalDIB;
    FInternalDIB = nullptr;
    if (--storage->FRefCount <= 0) delete storage;
}

bool ZIDURirizeRIV::Unshare()
{
    if (FInternalDIB->FRefCount <= 1) return false;
    StorageGuard fresh{CreateInternalDIB()};
    FreeCanvasHandle();
    FInternalDIB->CopyImageTo(fresh.Storage);
    ReleaseInternalDIB();
    FInternalDIB = fresh.Release();
    CheckPaletteChanged();
    return true;
}

void ZIDURirizeRIV::FreeDCHandle()
{
    CheckImage("FreeDCHandle");
    Unshare();
    FreeCanvasHandle();
}

void ZIDURirizeRIV::CheckPaletteChanged()
{
    if (FInternalDIB && FInternalDIB->FPaletteChanged) {
        FInternalDIB->FPaletteChanged = false;
        PaletteModified = true;
    }
}

void ZIDURirizeRIV::InstallInternalDIB(TGLDCustomInternalDIB* NewDIB)
{
    if (!NewDIB || NewDIB == FInternalDIB) return;
    ReleaseInternalDIB();
    FInternalDIB = NewDIB;
    CheckPaletteChanged();
    Changed();
}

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
    Unshare();
    FInternalDIB->ResizeImage(Value, FInternalDIB->GetHeight());
    CheckPaletteChanged();
    Changed();
}

void ZIDURirizeRIV::SetHeight(int32_t Value)
{
    CheckImage("SetHeight");
    Unshare();
    FInternalDIB->ResizeImage(FInternalDIB->GetWidth(), Value);
    CheckPaletteChanged();
    Changed();
}

HPALETTE ZIDURirizeRIV::GetPalette()
{
    CheckImage("GetPalette");
    return FInternalDIB->GetPaletteHandle();
}

void ZIDURirizeRIV::SetPalette(HPALETTE Value)
{
    CheckImage("SetPalette");
    Unshare();
    FInternalDIB->SetPaletteHandle(Value);
    CheckPaletteChanged();
    Changed();
}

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
        StorageGuard fresh{CreateInternalDIB()};
        ReleaseInternalDIB();
        FInternalDIB = fresh.Release();
        CheckPaletteChanged();
        Changed();
        return;
    }
    if (auto* src = dynamic_cast<ZIDURirizeRIV*>(Source)) {
        if (src == this) return;
        src->FreeDCHandle();
        // Both already hold the same storage: nothing to adopt.
        if (src->FInternalDIB != FInternalDIB) {
            ReleaseInternalDIB();
            ++src->FInternalDIB->FRefCount;
            FInternalDIB = src->FInternalDIB;
        }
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
        dst->Assign(this);
        return;
    }
    if (AssignToPlatform(*this, Dest)) return;
    TSSGraphic::AssignTo(Dest);
}

void ZIDURirizeRIV::Draw(TCanvas&, const TRect&) { CheckImage("Draw"); }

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
