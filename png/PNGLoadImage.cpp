// The image data: the storage format and colour table, and the creation of
// the storage with the hand-over of the ancillary values; the rows are read
// by the row reader.
#include <algorithm>
#include <cstring>

#include "imagecore/HfTable.h"
#include "png/PNGLoadInternal.h"
#include "png/PNGRowOps.h"
#include "platform/Checked.h"

namespace pngload {

namespace {

void BuildColorTable(TPNGLoadContext& C)
{
    if (C.Gray && C.StorageBitCount <= 8) {
        // Grey ramp: the grey value of a pixel is its index.
        int32_t n = C.BitDepth == 1 ? 2 : C.BitDepth == 2 ? 4 : C.BitDepth == 4 ? 16 : 256;
        int32_t step = 255 / (n - 1);
        for (int32_t i = 0; i < n; ++i) {
            auto level = static_cast<uint8_t>(i * step);
            C.PaletteData[i] = RGBQUAD{level, level, level, 0};
        }
        C.ColorCount = n;
    } else if (C.StorageBitCount == 24) {
        if (C.PaletteCount == 0) {
            SetDefaultPalette256(C.PaletteData);
            C.PaletteCount = 256;
        }
        C.ColorCount = C.PaletteCount;
    } else {
        if (!C.HasPLTE || C.PaletteCount < 1 || C.PaletteCount > 256) Fail("PNG Loadstream: error palette length");
        C.ColorCount = C.PaletteCount;
    }
}

// The size of a row buffer (a converted row, or a filtered one where that
// is wider, with room to spare), computed before the colour table is looked
// at: a row too wide for the arithmetic is an overflow whatever else is
// wrong with the picture.
void CheckRowSize(const TPNGLoadContext& C, const pngrows::TRowFormat& Format)
{
    // Sizes of 2^31 and above were read as negative numbers.
    if (C.Width < 0 || C.Height < 0) RaiseIntOverflow();
    const int32_t bits = std::max(C.BitsPerPixel, C.Alpha ? 32 : Format.StorageBitCount);
    static_cast<void>(checked::add(checked::add(checked::mul(C.Width, bits), 7) / 8, 12 + 3));
}

void CreateStorage(TPNGLoadContext& C)
{
    if (C.Alpha)
        C.SourceBitCount = C.Gray ? C.BitsPerPixel / 2 : C.BitsPerPixel / 4 * 3;
    else
        C.SourceBitCount = C.BitsPerPixel;
    C.GrayFlag = C.Gray ? 1 : 0;
    BuildColorTable(C);

    TGLDImageData fresh;
    // An image with an alpha channel gets its 32-bit storage directly: asked
    // with the alpha flag, the storage would first paint every pixel opaque
    // black, and the decoder writes every pixel anyway. Format, colour table
    // and flags come out the same.
    if (C.Alpha) {
        C.Target->AllocImageData(fresh, C.Width, C.Height, 32, C.ColorCount, C.PaletteData, false);
        fresh.Flags = (fresh.Flags & ~0x70) | (2 << 4);
    } else {
        C.Target->AllocImageData(fresh, C.Width, C.Height, C.StorageBitCount, C.ColorCount, C.PaletteData, false);
    }
    // From here Desc owns the storage; the caller releases it on failure.
    TGLDImageData& d = C.Desc;
    d.Allocated = fresh.Allocated;
    d.Width = fresh.Width;
    d.Height = fresh.Height;
    d.BitCount = fresh.BitCount;
    d.ColorCount = fresh.ColorCount;
    d.BitmapInfo = fresh.BitmapInfo;
    d.Palette = fresh.Palette;
    d.HeaderBlock = fresh.HeaderBlock;
    d.Bits = fresh.Bits;
    d.TopLine = fresh.TopLine;
    d.Stride = fresh.Stride;
    d.Section = fresh.Section;
    if (d.AlphaCount > 0)
        std::memcpy(d.HeaderBlock + kAlphaTableOffset, C.AlphaValues, static_cast<size_t>(std::min(d.AlphaCount, 256)));
    d.UnitSpecifier = C.UnitSpecifier;
    d.WidthSpecific = C.WidthSpecific;
    d.HeightSpecific = C.HeightSpecific;
    d.Flags = C.Alpha ? ((fresh.Flags & 0xF0) | (C.TransFlags & 0x0F)) : C.TransFlags;
}

} // namespace

void ReadImageData(TPNGLoadContext& C, const TPNGDecodeOptions& O)
{
    const int32_t colorType = C.ColorType | (C.Alpha ? 4 : 0);
    const pngrows::TRowFormat* format = pngrows::FindRowFormat(colorType, C.BitDepth);
    // Only image data before the header gets here without a format: every
    // header field is still 0, and a colour table is what it lacks first.
    if (!format) Fail("PNG Loadstream: error palette length");
    static const int32_t kSamples[7] = {1, 0, 3, 1, 2, 0, 4};
    C.BitsPerPixel = C.BitDepth * kSamples[colorType];
    C.StorageBitCount = format->StorageBitCount;
    CheckRowSize(C, *format);
    CreateStorage(C);
    ReadImageRows(C, O, *format);
}

} // namespace pngload
