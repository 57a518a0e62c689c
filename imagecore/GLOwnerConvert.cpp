// ConvertImage: replaces the installed image by a copy with another bit
// count, in one pass from the old pixel memory into the new. Palette sources
// map every index through a 256-entry lookup built once; direct-colour
// sources map each pixel. The row loops are instantiated per pair of formats
// so the inner loop does not branch on the format.
#include <cstring>

#include "imagecore/GLOwner.h"
#include "imagecore/GLOwnerGuard.h"
#include "imagecore/HfTable.h"
#include "imagecore/SStdFunc.h"

namespace {

bool Supported(int32_t bitCount)
{
    return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24 || bitCount == 32;
}

// (77 R + 150 G + 29 B + 128) / 256 of 128 or more.
inline uint32_t Bright(uint32_t blue, uint32_t green, uint32_t red)
{
    return ((77 * red + 150 * green + 29 * blue + 128) >> 8) >= 128 ? 1 : 0;
}

// A destination value: an index for 1, 4 and 8 bits, blue | green << 8 |
// red << 16 | alpha << 24 for 24 and 32 bits.
template <int Bits>
inline void PutPixel(uint8_t* row, int32_t x, uint32_t v)
{
    if constexpr (Bits == 1) {
        // The first pixel of a byte starts it afresh, the others add to it.
        int shift = 7 - (x & 7);
        uint8_t bit = static_cast<uint8_t>((v & 1) << shift);
        row[x >> 3] = shift == 7 ? bit : static_cast<uint8_t>(row[x >> 3] | bit);
    } else if constexpr (Bits == 4) {
        if (x & 1)
            row[x >> 1] = static_cast<uint8_t>(row[x >> 1] | (v & 0x0F));
        else
            row[x >> 1] = static_cast<uint8_t>((v & 0x0F) << 4);
    } else if constexpr (Bits == 8) {
        row[x] = static_cast<uint8_t>(v);
    } else if constexpr (Bits == 24) {
        uint8_t* p = row + static_cast<ptrdiff_t>(x) * 3;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
    } else {
        static_assert(Bits == 32);
        uint8_t* p = row + static_cast<ptrdiff_t>(x) * 4;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
    }
}

template <int Bits>
inline uint32_t GetIndex(const uint8_t* row, int32_t x)
{
    if constexpr (Bits == 1)
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    else if constexpr (Bits == 4)
        return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    else
        return row[x];
}

// Rows are walked in memory order, each image by its own stride.
template <int SrcBits, int DstBits>
void MapIndexedRows(const TGLDImageData& src, TGLDImageData& dst, const uint32_t (&lut)[256])
{
    const uint8_t* s = src.Bits;
    uint8_t* d = dst.Bits;
    for (int32_t y = 0; y < src.Height; ++y, s += src.Stride, d += dst.Stride)
        for (int32_t x = 0; x < src.Width; ++x) PutPixel<DstBits>(d, x, lut[GetIndex<SrcBits>(s, x)]);
}

template <int SrcBits>
void MapIndexed(const TGLDImageData& src, TGLDImageData& dst, const uint32_t (&lut)[256])
{
    switch (dst.BitCount) {
    case 1: MapIndexedRows<SrcBits, 1>(src, dst, lut); break;
    case 4: MapIndexedRows<SrcBits, 4>(src, dst, lut); break;
    case 8: MapIndexedRows<SrcBits, 8>(src, dst, lut); break;
    case 24: MapIndexedRows<SrcBits, 24>(src, dst, lut); break;
    case 32: MapIndexedRows<SrcBits, 32>(src, dst, lut); break;
    }
}

// Map takes blue, green, red and gives the destination value.
template <int SrcBytes, int DstBits, class Map>
void MapDirectRows(const TGLDImageData& src, TGLDImageData& dst, Map map)
{
    const uint8_t* s = src.Bits;
    uint8_t* d = dst.Bits;
    for (int32_t y = 0; y < src.Height; ++y, s += src.Stride, d += dst.Stride) {
        const uint8_t* p = s;
        for (int32_t x = 0; x < src.Width; ++x, p += SrcBytes) PutPixel<DstBits>(d, x, map(p[0], p[1], p[2]));
    }
}

template <int SrcBytes>
void MapDirect(const TGLDImageData& src, TGLDImageData& dst)
{
    switch (dst.BitCount) {
    case 1:
        MapDirectRows<SrcBytes, 1>(src, dst, [](uint32_t b, uint32_t g, uint32_t r) { return Bright(b, g, r); });
        break;
    case 4:
        MapDirectRows<SrcBytes, 4>(src, dst, [&dst](uint32_t b, uint32_t g, uint32_t r) {
            return static_cast<uint32_t>(FindNearestColor(dst, static_cast<int32_t>(r | (g << 8) | (b << 16))));
        });
        break;
    case 8:
        MapDirectRows<SrcBytes, 8>(src, dst, [](uint32_t b, uint32_t g, uint32_t r) {
            return static_cast<uint32_t>(HalftoneMap(static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                                     static_cast<uint8_t>(b)));
        });
        break;
    case 24:
        MapDirectRows<SrcBytes, 24>(src, dst, [](uint32_t b, uint32_t g, uint32_t r) { return b | (g << 8) | (r << 16); });
        break;
    case 32:
        MapDirectRows<SrcBytes, 32>(src, dst,
                                    [](uint32_t b, uint32_t g, uint32_t r) { return b | (g << 8) | (r << 16) | 0xFF000000u; });
        break;
    }
}

// The reduced formats get a default colour table of their own.
void InstallDefaultTable(TGLDImageData& dst, int32_t count)
{
    if (count == 2) SetDefaultPalette2(dst.Palette);
    else if (count == 16) SetDefaultPalette16(dst.Palette);
    else SetDefaultPalette256(dst.Palette);
    dst.ColorCount = count;
    dst.BitmapInfo->bmiHeader.biClrUsed = static_cast<DWORD>(count);
}

// One lookup per source index. The colour table always has room for 256
// entries; indices at or beyond the source's ColorCount map through
// whatever that room holds, so a stray index stays inside the table.
void BuildIndexLookup(const TGLDImageData& src, TGLDImageData& dst, uint32_t (&lut)[256])
{
    const RGBQUAD* pal = src.Palette;
    const uint8_t* alpha = src.HeaderBlock + kAlphaTableOffset;
    switch (dst.BitCount) {
    case 1:
        InstallDefaultTable(dst, 2);
        for (int i = 0; i < 256; ++i) lut[i] = Bright(pal[i].rgbBlue, pal[i].rgbGreen, pal[i].rgbRed);
        break;
    case 4:
    case 8:
        if (src.BitCount < dst.BitCount) {
            // Widening keeps every index and the copied colour table.
            for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint32_t>(i);
        } else {
            // 8 bits down to 4: nearest of the default 16 colours.
            InstallDefaultTable(dst, 16);
            for (int i = 0; i < 256; ++i) {
                int32_t entry = pal[i].rgbBlue | (pal[i].rgbGreen << 8) | (pal[i].rgbRed << 16);
                lut[i] = static_cast<uint32_t>(FindNearestColor(dst, SwapRB(entry)));
            }
        }
        break;
    default:
        // 24 bits ignore the fourth byte; 32 bits take the index's alpha.
        for (int i = 0; i < 256; ++i)
            lut[i] = pal[i].rgbBlue | (pal[i].rgbGreen << 8) | (pal[i].rgbRed << 16) |
                     (static_cast<uint32_t>(alpha[i]) << 24);
        break;
    }
}

} // namespace

void TGLDCustomInternalDIB::ConvertFrom1(TGLDImageData& Dest, int32_t)
{
    uint32_t lut[256];
    BuildIndexLookup(FImage, Dest, lut);
    MapIndexed<1>(FImage, Dest, lut);
}

void TGLDCustomInternalDIB::ConvertFrom4(TGLDImageData& Dest, int32_t)
{
    uint32_t lut[256];
    BuildIndexLookup(FImage, Dest, lut);
    MapIndexed<4>(FImage, Dest, lut);
}

void TGLDCustomInternalDIB::ConvertFrom8(TGLDImageData& Dest, int32_t)
{
    uint32_t lut[256];
    BuildIndexLookup(FImage, Dest, lut);
    MapIndexed<8>(FImage, Dest, lut);
}

// Also serves 32-bit sources.
void TGLDCustomInternalDIB::ConvertFrom24(TGLDImageData& Dest, int32_t BitCount)
{
    if (BitCount <= 8) InstallDefaultTable(Dest, BitCount == 1 ? 2 : BitCount == 4 ? 16 : 256);
    if (FImage.BitCount == 32)
        MapDirect<4>(FImage, Dest);
    else
        MapDirect<3>(FImage, Dest);
}

void TGLDCustomInternalDIB::ConvertImage(const TGLDConvertParams& Params)
{
    const int32_t to = Params.BitCount;
    if (!Supported(to)) throw EGLDCustomDIB("ConvertImage: not support bitcount");
    if (!FHasImage) throw EGLDCustomDIB("ConvertImage: not Image");
    const int32_t from = FImage.BitCount;
    if (to == from) return;
    // A source in a layout the workers do not know (a BMP can carry 2 or 16
    // bits) is refused before anything is read or allocated.
    if (!Supported(from)) throw EGLDCustomDIB("ConvertImage: not support bitcount");

    TGLDImageData local;
    AllocImageData(local, FImage.Width, FImage.Height, to, to > from ? FImage.ColorCount : 0, FImage.Palette, false);
    TLocalImageGuard guard(*this, local);
    std::memcpy(local.HeaderBlock, FImage.HeaderBlock, kBitmapInfoOffset);

    switch (from) {
    case 1: ConvertFrom1(local, to); break;
    case 4: ConvertFrom4(local, to); break;
    case 8: ConvertFrom8(local, to); break;
    default: ConvertFrom24(local, to); break;
    }

    CopyImageExtras(local, FImage);
    if (to == 32 && from <= 8) {
        // The alpha table went into the pixels; Flags and AlphaCount stay.
    } else if (to == 32) {
        local.Flags = (local.Flags & ~0x70) | (2 << 4);
        local.AlphaCount = 0;
    } else if (!(from <= 8 && to <= 8 && to > from)) {
        // Only widening between palette formats keeps the indices the
        // alpha table is keyed by.
        local.Flags &= ~0x70;
        local.AlphaCount = 0;
    }

    SetImageData(local);
    guard.Release();
}
