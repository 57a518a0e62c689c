// TGLDCustomInternalDIB: allocation, installation, copying and resizing of
// the stored image, and its palette and transparency metadata.
#include <cstdlib>
#include <cstring>

#include "imagecore/GLOwner.h"
#include "imagecore/GLOwnerGuard.h"
#include "imagecore/SStdFunc.h"
#include "platform/Checked.h"
#include "platform/Memory.h"

TGLDCustomInternalDIB::TGLDCustomInternalDIB()
{
    // Starting with a small monochrome image instead of none means that the methods which throw
    // without FHasImage work at once.
    CreateImage(8, 8, 1, 0, nullptr, false);
}

TGLDCustomInternalDIB::~TGLDCustomInternalDIB()
{
    // FreeImage still works on the DC when it deselects the palette and bitmap, so the DC handle
    // goes last.
    FreeImage();
    DeleteDCHandle();
}

// Builds a complete image record in Data or throws. Headers and tables share one block, while the
// pixels lie in a mapped section of their own. On return the caller owns both and must pass them
// to SetImageData or FreeImageData.
void TGLDCustomInternalDIB::AllocImageData(TGLDImageData& Data, int32_t Width, int32_t Height, int32_t BitCount,
                                           int32_t ColorCount, const void* Palette, bool Alpha)
{
    // The zeroed pointers tell FreeImageData what has not been allocated yet, should a later step
    // fail.
    std::memset(&Data, 0, sizeof(Data));
    // Per-pixel alpha needs a fourth byte, so a 24-bit request with Alpha yields a 32-bit image.
    if (BitCount == 24 && Alpha) BitCount = 32;

    auto* block = static_cast<uint8_t*>(VirtualAlloc(kHeaderBlockSize));
    if (!block) RaiseOutOfMemory();
    Data.HeaderBlock = block;
    // Frees what is allocated so far if a later step fails.
    TLocalImageGuard partial(*this, Data);
    // All 256 entries start at 255, the value LoneTransparentEntry counts as opaque.
    std::memset(block + kAlphaTableOffset, 255, 256);
    Data.BitmapInfo = reinterpret_cast<BITMAPINFO*>(block + kBitmapInfoOffset);

    int32_t colors;
    if (BitCount < 8) {
        // Below 8 bits ColorCount is ignored and the table has its full size: 4 bits give 16
        // entries.
        colors = (BitCount >= 0) ? (1 << BitCount) : 256;
    } else if (ColorCount == 0) {
        colors = BitCount == 8 ? 256 : 0;
    } else if (ColorCount >= 2 && ColorCount <= 256) {
        colors = ColorCount;
    } else {
        // A count of 1, a negative one or one above 256 falls back to a full table.
        colors = 256;
    }

    Height = checked::abs(Height);
    BITMAPINFOHEADER& h = Data.BitmapInfo->bmiHeader;
    h = UncompressedDIBHeader(Width, Height, BitCount);
    h.biClrUsed = static_cast<DWORD>(colors);
    Data.Palette = reinterpret_cast<RGBQUAD*>(block + kColorTableOffset);
    // Palette must hold the number of entries settled on above, which can be more than ColorCount:
    // a count of 1 at 8 bits reads 256 entries, 1024 bytes.
    if (Palette) std::memcpy(Data.Palette, Palette, static_cast<size_t>(colors) * 4);

    // A negative width has no pixel block, like a width of 0.
    if (Width < 0) RaiseOutOfMemory();
    int32_t bytes = ImageBytes(Width, Height, BitCount);
    int32_t stride = RowBytes(Width, BitCount);
    HANDLE section = CreateFileMapping(static_cast<size_t>(bytes));
    if (!section) RaiseOutOfMemory();
    void* view = MapViewOfFile(section);
    // The section is closed by hand here because Data.Section is not set yet, and FreeImageData
    // closes a section only when Bits is set.
    if (!view) {
        CloseHandle(section);
        RaiseOutOfMemory();
    }
    Data.Section = section;
    Data.Bits = static_cast<uint8_t*>(view);

    Data.Allocated = 1;
    Data.Width = Width;
    Data.Height = Height;
    Data.ColorCount = colors;
    Data.BitCount = BitCount;
    Data.UnitSpecifier = 0;
    Data.WidthSpecific = 1;
    Data.HeightSpecific = 1;
    Data.Stride = stride;
    // Rows are stored bottom up, so the top row is the last one. An 8 by 8 image at 1 bit has a
    // stride of 4, which puts TopLine at Bits + 28.
    Data.TopLine = Data.Bits + checked::mul(stride, Height - 1);

    if (Alpha) {
        // Bits 4 to 6 of Flags hold the alpha kind: 1 means the alpha table beside the palette, 2
        // the alpha byte in each pixel.
        if (BitCount != 32) {
            Data.AlphaCount = colors;
            Data.Flags = (Data.Flags & ~0x70) | (1 << 4);
        } else {
            Data.Flags = (Data.Flags & ~0x70) | (2 << 4);
            auto* p = reinterpret_cast<uint32_t*>(Data.Bits);
            size_t words = static_cast<size_t>(bytes) / 4;
            // Makes every pixel opaque black; left at 0, the alpha byte would mean fully
            // transparent.
            for (size_t i = 0; i < words; ++i) p[i] = 0xFF000000u;
        }
    }
    partial.Release();
}

// Each of the two parts is tested by its pointer and nulled once freed, so a second call on the
// same record does nothing. Sizes, counts and TopLine keep their old values.
void TGLDCustomInternalDIB::FreeImageData(TGLDImageData& Data)
{
    if (Data.HeaderBlock) {
        VirtualFree(Data.HeaderBlock);
        Data.BitmapInfo = nullptr;
        Data.HeaderBlock = nullptr;
        Data.Palette = nullptr;
    }
    if (Data.Bits) {
        UnmapViewOfFile(Data.Bits);
        CloseHandle(Data.Section);
        Data.Section = nullptr;
        Data.Bits = nullptr;
    }
}

void TGLDCustomInternalDIB::CreateImage(int32_t Width, int32_t Height, int32_t BitCount, int32_t ColorCount,
                                        const void* Palette, bool Alpha)
{
    TGLDImageData local;
    // The new image is finished in a local record first, so a failed allocation leaves the
    // installed image as it was.
    AllocImageData(local, Width, Height, BitCount, ColorCount, Palette, Alpha);
    TLocalImageGuard guard(*this, local);
    SetImageData(local);
    guard.Release();
}

void TGLDCustomInternalDIB::FreeImage()
{
    // Bitmap and palette leave the DC before their handles are freed, as GDI does not delete a
    // bitmap that is still selected. The pixel memory goes after the handles.
    SelectPaletteIntoDC(false);
    SelectBitmapIntoDC(false);
    FreeBMPHandle();
    FreePaletteHandle();
    FreeImageData(FImage);
    FHasImage = false;
}

namespace {

// The index that SimplifyAlpha makes the transparent one: the only entry of
// the alpha table with alpha 0 while all others are 255; -1 when the table
// does not have that shape or is not in use.
int32_t LoneTransparentEntry(const TGLDImageData& Data)
{
    if (Data.BitCount > 8 || AlphaKindOf(Data.Flags) != 1 || !Data.HeaderBlock) return -1;
    const uint8_t* alpha = Data.HeaderBlock + kAlphaTableOffset;
    int32_t count = Data.ColorCount;
    // The alpha table has 256 entries, so a larger count must not steer the loop past it.
    if (count > 256) count = 256;
    int32_t zeros = 0, opaque = 0, lastZero = -1;
    for (int32_t i = 0; i < count; ++i) {
        if (alpha[i] == 0) {
            ++zeros;
            lastZero = i;
        } else if (alpha[i] == 255) {
            ++opaque;
        }
    }
    // One partly transparent entry is enough to rule the table out: 255, 0, 255, 255 gives index
    // 1, but 255, 0, 128, 255 has only two opaque entries where three are needed and gives -1.
    return zeros == 1 && opaque == count - 1 ? lastZero : -1;
}

// A transparent or background index beyond the colour table makes the
// colour lookup of the installation fail. Refusing the record before the
// storage takes it over keeps the installed image, and leaves the record
// with the caller, who frees it once and only once.
void CheckPaletteIndices(const TGLDImageData& Data)
{
    auto over = [&](int32_t kind, int32_t index) {
        // Kind 2 holds a colour, not an index, and without a table GetPaletteColor returns 0 for
        // any index, so neither case can fail later.
        return kind == 1 && Data.ColorCount != 0 && (index < 0 || index >= Data.ColorCount);
    };
    // An alpha table that SimplifyAlpha turns into a transparent index
    // replaces whatever index the record held.
    const bool transOver = LoneTransparentEntry(Data) < 0 && over(TransKindOf(Data.Flags), Data.TransValue);
    if (transOver || over(BGKindOf(Data.Flags), Data.BGValue))
        throw EGLDCustomDIB("GetPaletteColor: Palette Index Over");
}

} // namespace

// Installs Data and takes over its memory blocks, so after a normal return the caller must not
// free them; callers release their guard right after the call.
void TGLDCustomInternalDIB::SetImageData(const TGLDImageData& Data)
{
    CheckPaletteIndices(Data);
    TGLDImageData copy = Data;
    FreeImage();
    FImage = copy;
    FPaletteChanged = true;
    // Must be set before the two colour updates below, since GetPaletteColor and
    // GetNearestPaletteIndex throw without it.
    FHasImage = true;
    SetPixelAccess();
    // Has to come before UpdateTransColor, which reads the Flags and TransValue that this call may
    // rewrite.
    SimplifyAlpha();
    UpdateBGColor();
    UpdateTransColor();
    SelectPaletteIntoDC(true);
    SelectBitmapIntoDC(true);
}

void TGLDCustomInternalDIB::SimplifyAlpha()
{
    const int32_t lone = LoneTransparentEntry(FImage);
    if (lone < 0) return;
    // Bits 2 and 3 survive, the alpha kind drops to 0 and the low bits become 1: 0x18 turns into
    // 0x09. From then on GetAlphaTable returns null.
    FImage.Flags = (FImage.Flags & 0x0C) | 1;
    FImage.TransValue = lone;
    FImage.TransReserved = 0;
}

// The index and colour that a transparency or background record stands for:
// kind 1 an entry of the colour table, kind 2 a colour (and the nearest
// entry, for a picture with a table), otherwise none (-1). An entry beyond
// the table raises before anything is changed.
void TGLDCustomInternalDIB::ResolveColorRecord(int32_t Kind, int32_t Value, int32_t& Index, int32_t& Color)
{
    switch (Kind) {
    case 1:
        Color = GetPaletteColor(Value);
        Index = Value;
        break;
    case 2:
        // The bit count decides, not the table: a 24-bit image that carries a colour table still
        // gets -1.
        Index = FImage.BitCount > 8 ? -1 : GetNearestPaletteIndex(Value);
        Color = Value;
        break;
    default:
        Index = -1;
        Color = -1;
        break;
    }
}

void TGLDCustomInternalDIB::UpdateTransColor()
{
    ResolveColorRecord(TransKindOf(FImage.Flags), FImage.TransValue, FTransIndex, FTransColor);
}

void TGLDCustomInternalDIB::UpdateBGColor()
{
    ResolveColorRecord(BGKindOf(FImage.Flags), FImage.BGValue, FBGIndex, FBGColor);
}

void TGLDCustomInternalDIB::CopyImageTo(TGLDCustomInternalDIB* Dest)
{
    TGLDImageData local;
    // Alpha is passed as false because the alpha kind comes over with the flags in
    // CopyImageExtras, and the alpha bytes with the pixels.
    Dest->AllocImageData(local, FImage.Width, FImage.Height, FImage.BitCount, FImage.ColorCount, FImage.Palette,
                         false);
    TLocalImageGuard guard(*Dest, local);
    CopyResolution(local, FImage);
    std::memcpy(local.HeaderBlock, FImage.HeaderBlock, 512);
    // A single copy of the whole block relies on both images having the same stride and row order;
    // ResizeImage has to go row by row.
    std::memcpy(local.Bits, FImage.Bits, static_cast<size_t>(checked::mul(FImage.Stride, FImage.Height)));
    // The flags and indices must be in place before SetImageData, which checks them and derives
    // the transparent and background colours from them.
    CopyImageExtras(local, FImage);
    Dest->SetImageData(local);
    guard.Release();
}

// Crops or extends at the right and bottom edges without scaling. Pixels gained are not written
// here, nor made opaque in a 32-bit image.
void TGLDCustomInternalDIB::ResizeImage(int32_t NewWidth, int32_t NewHeight)
{
    FreeBMPHandle();
    TGLDImageData local;
    AllocImageData(local, NewWidth, NewHeight, FImage.BitCount, FImage.ColorCount, FImage.Palette, false);
    TLocalImageGuard guard(*this, local);
    CopyResolution(local, FImage);
    std::memcpy(local.HeaderBlock, FImage.HeaderBlock, 512);
    CopyImageExtras(local, FImage);
    // Takes the shorter of the two strides so that neither row is overrun: going from 10 to 5
    // pixels at 8 bits, the strides are 12 and 8, and 8 bytes are copied.
    int32_t rowLen = NewWidth <= FImage.Width ? local.Stride : FImage.Stride;
    int32_t rows = FImage.Height < local.Height ? FImage.Height : local.Height;
    // Both pointers start at the top row and step down in memory, which keeps the top left corner
    // in place; starting from Bits would keep the bottom left one.
    const uint8_t* src = FImage.TopLine;
    uint8_t* dst = local.TopLine;
    for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(dst, src, static_cast<size_t>(rowLen));
        src -= FImage.Stride;
        dst -= local.Stride;
    }
    SetImageData(local);
    guard.Release();
}

int32_t TGLDCustomInternalDIB::GetAlphaMode() const { return AlphaKindOf(FImage.Flags); }

void TGLDCustomInternalDIB::SetAlphaMode(uint8_t Mode)
{
    // Changes the mark only, and leaves the alpha table and the pixels as they are. Modes are cut
    // to three bits, so 9 becomes 1.
    FImage.Flags = (FImage.Flags & ~0x70) | ((Mode & 7) << 4);
}

uint8_t* TGLDCustomInternalDIB::GetAlphaTable() const
{
    // The block has room for the table in every mode, but with mode 0 it is not in use and null is
    // returned. The pointer ends with the current image.
    if (GetAlphaMode() == 0 || !FImage.HeaderBlock) return nullptr;
    return FImage.HeaderBlock + kAlphaTableOffset;
}

uint8_t* TGLDCustomInternalDIB::GetPaletteFlags() const
{
    return FImage.HeaderBlock ? FImage.HeaderBlock + kPaletteFlagsOffset : nullptr;
}

// Leaves out the pointers, sizes and Section, so Dest goes on owning its own memory.
void TGLDCustomInternalDIB::CopyImageExtras(TGLDImageData& Dest, const TGLDImageData& Source)
{
    Dest.Gamma = Source.Gamma;
    Dest.Flags = Source.Flags;
    Dest.TransValue = Source.TransValue;
    Dest.TransReserved = Source.TransReserved;
    Dest.BGValue = Source.BGValue;
    Dest.BGReserved = Source.BGReserved;
    Dest.AlphaCount = Source.AlphaCount;
}

static int32_t EntryColor(const RGBQUAD& q)
{
    // Red 1, green 2, blue 3 give 1 + 512 + 196608 = 0x030201.
    return q.rgbRed + q.rgbGreen * 256 + q.rgbBlue * 65536;
}

int32_t TGLDCustomInternalDIB::GetPaletteColor(int32_t Index) const
{
    if (!FHasImage) throw EGLDCustomDIB("GetPaletteColor: not Image Data!");
    if (FImage.ColorCount == 0) return 0;
    if (Index < 0 || Index >= FImage.ColorCount) throw EGLDCustomDIB("GetPaletteColor: Palette Index Over");
    return EntryColor(FImage.Palette[Index]);
}

int32_t TGLDCustomInternalDIB::GetNearestPaletteIndex(int32_t Color) const
{
    if (!FHasImage) throw EGLDCustomDIB("GetNearestPaletteIndex: not Image Data!");
    if (FImage.ColorCount <= 0) return -1;
    return FindNearestColor(FImage, Color);
}

int32_t TGLDCustomInternalDIB::GetColorRef(int32_t Index) const
{
    // Stricter than GetPaletteColor: an image without a table fails here for every index instead
    // of yielding 0.
    if (Index < 0 || Index >= FImage.ColorCount) throw EGLDCustomDIB("GetColorRef: over PaletteIndex");
    return EntryColor(FImage.Palette[Index]);
}

int32_t FindNearestColor(const TGLDImageData& Data, int32_t Color)
{
    if (Data.ColorCount == 0 || !Data.Palette) return -1;
    int red = Color & 0xFF, green = (Color >> 8) & 0xFF, blue = (Color >> 16) & 0xFF;
    // Larger than the greatest possible distance, 3 * 255 = 765, so the first entry always
    // replaces it.
    int32_t best = 16777216, bestIndex = 0;
    int32_t count = Data.ColorCount > 256 ? 256 : Data.ColorCount;
    for (int32_t i = 0; i < count; ++i) {
        const RGBQUAD& q = Data.Palette[i];
        int32_t d = std::abs(q.rgbBlue - blue) + std::abs(q.rgbRed - red) + std::abs(q.rgbGreen - green);
        if (d == 0) return i;
        // The strict comparison lets the lowest index win among equally near entries.
        if (d < best) {
            best = d;
            bestIndex = i;
        }
    }
    return bestIndex;
}

void CopyResolution(TGLDImageData& Dest, const TGLDImageData& Source)
{
    Dest.UnitSpecifier = Source.UnitSpecifier;
    Dest.WidthSpecific = Source.WidthSpecific;
    Dest.HeightSpecific = Source.HeightSpecific;
    // A record without headers still gets the three resolution fields.
    if (!Dest.BitmapInfo) return;
    BITMAPINFOHEADER& h = Dest.BitmapInfo->bmiHeader;
    switch (Dest.UnitSpecifier) {
    case 0:
        h.biXPelsPerMeter = 0;
        h.biYPelsPerMeter = 0;
        break;
    case 1:
        h.biXPelsPerMeter = Dest.WidthSpecific;
        h.biYPelsPerMeter = Dest.HeightSpecific;
        break;
    case 2:
        // The header counts pixels per metre, so unit 2 values are converted: 96 becomes 3779.
        h.biXPelsPerMeter = DPIToPPM(Dest.WidthSpecific);
        h.biYPelsPerMeter = DPIToPPM(Dest.HeightSpecific);
        break;
    default:
        // With any other unit the header keeps the resolution it already had.
        break;
    }
}
