// The per-bit-count pixel routines of TGLDCustomInternalDIB and their
// installation. Pixel (X, Y), Y = 0 the top row, lies in the row at
// TopLine - Y * Stride; the routines trust their caller with X and Y.
#include <cstddef>

#include "imagecore/GLOwner.h"
#include "imagecore/HfTable.h"

namespace {

// Y is widened to ptrdiff_t before the multiply, so the offset is worked out in pointer width, not
// in 32 bits.
inline uint8_t* RowOf(const TGLDImageData& image, int32_t Y)
{
    return image.TopLine - static_cast<ptrdiff_t>(Y) * image.Stride;
}

inline uint8_t* PixelOf(const TGLDImageData& image, int32_t X, int32_t Y, int32_t bytes)
{
    return RowOf(image, Y) + static_cast<ptrdiff_t>(X) * bytes;
}

} // namespace

// Has to run again whenever FImage takes on another layout; SetImageData calls it right after
// storing the new record. All four pointers are set in each branch, so colour and value access
// cannot end up on different bit counts.
void TGLDCustomInternalDIB::SetPixelAccess()
{
    using T = TGLDCustomInternalDIB;
    switch (FImage.BitCount) {
    case 1:
        FSetPixelColor = &T::SetColor1, FGetPixelColor = &T::GetColor1;
        FSetPixelValue = &T::SetValue1, FGetPixelValue = &T::GetValue1;
        break;
    case 4:
        FSetPixelColor = &T::SetColor4, FGetPixelColor = &T::GetColor4;
        FSetPixelValue = &T::SetValue4, FGetPixelValue = &T::GetValue4;
        break;
    case 8:
        FSetPixelColor = &T::SetColor8, FGetPixelColor = &T::GetColor8;
        FSetPixelValue = &T::SetValue8, FGetPixelValue = &T::GetValue8;
        break;
    case 24:
        FSetPixelColor = &T::SetColor24, FGetPixelColor = &T::GetColor24;
        FSetPixelValue = &T::SetValue24, FGetPixelValue = &T::GetValue24;
        break;
    case 32:
        FSetPixelColor = &T::SetColor32, FGetPixelColor = &T::GetColor32;
        FSetPixelValue = &T::SetValue32, FGetPixelValue = &T::GetValue32;
        break;
    default:
        // Keeping the previous image's routines would address this image's
        // memory in the wrong layout.
        FSetPixelColor = &T::SetColorUnsupported, FGetPixelColor = &T::GetColorUnsupported;
        FSetPixelValue = &T::SetValueUnsupported, FGetPixelValue = &T::GetValueUnsupported;
        break;
    }
}

// Raw values.

uint32_t TGLDCustomInternalDIB::GetValue1(int32_t X, int32_t Y)
{
    // The leftmost pixel is the highest bit of its byte: X = 10 reads byte 1, bit 7 - 2 = 5.
    return (RowOf(FImage, Y)[X >> 3] & BitMask[7 - (X & 7)]) ? 1 : 0;
}

uint32_t TGLDCustomInternalDIB::GetValue4(int32_t X, int32_t Y)
{
    uint8_t b = RowOf(FImage, Y)[X >> 1];
    // The even pixel of a pair is the high nibble: X = 4 and X = 5 share byte 2, and X = 5 takes
    // its low half.
    return (X & 1) ? (b & 0x0F) : (b >> 4);
}

uint32_t TGLDCustomInternalDIB::GetValue8(int32_t X, int32_t Y) { return RowOf(FImage, Y)[X]; }

uint32_t TGLDCustomInternalDIB::GetValue24(int32_t X, int32_t Y)
{
    const uint8_t* p = PixelOf(FImage, X, Y, 3);
    // The first stored byte becomes the lowest, so bytes 10 20 30 (hex) give 0x302010. GetColor24
    // reads the same bytes the other way round, as 0x102030.
    return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
}

uint32_t TGLDCustomInternalDIB::GetValue32(int32_t X, int32_t Y)
{
    const uint8_t* p = PixelOf(FImage, X, Y, 4);
    // Without the cast, p[3] would be shifted as a signed int, where 0x80 and above do not fit.
    return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void TGLDCustomInternalDIB::SetValue1(int32_t X, int32_t Y, uint32_t Value)
{
    uint8_t& b = RowOf(FImage, Y)[X >> 3];
    // Any non-zero Value counts as 1, so 2 sets the bit too; the other seven pixels in the byte
    // keep theirs.
    if (Value != 0)
        b = static_cast<uint8_t>(b | BitMask[7 - (X & 7)]);
    else
        b = static_cast<uint8_t>(b & BitMaskNot[7 - (X & 7)]);
}

void TGLDCustomInternalDIB::SetValue4(int32_t X, int32_t Y, uint32_t Value)
{
    uint8_t& b = RowOf(FImage, Y)[X >> 1];
    // Without the mask a value above 15 would spill into the neighbouring pixel's nibble; 0x13 is
    // stored as 3.
    uint8_t v = static_cast<uint8_t>(Value & 0x0F);
    b = (X & 1) ? static_cast<uint8_t>((b & 0xF0) | v) : static_cast<uint8_t>((b & 0x0F) | (v << 4));
}

void TGLDCustomInternalDIB::SetValue8(int32_t X, int32_t Y, uint32_t Value)
{
    // Only the low eight bits are kept, so 256 is stored as 0.
    RowOf(FImage, Y)[X] = static_cast<uint8_t>(Value);
}

void TGLDCustomInternalDIB::SetValue24(int32_t X, int32_t Y, uint32_t Value)
{
    uint8_t* p = PixelOf(FImage, X, Y, 3);
    // Stored byte by byte because a 32-bit write would run over into the next pixel. The top byte
    // of Value is dropped.
    p[0] = static_cast<uint8_t>(Value);
    p[1] = static_cast<uint8_t>(Value >> 8);
    p[2] = static_cast<uint8_t>(Value >> 16);
}

void TGLDCustomInternalDIB::SetValue32(int32_t X, int32_t Y, uint32_t Value)
{
    uint8_t* p = PixelOf(FImage, X, Y, 4);
    p[0] = static_cast<uint8_t>(Value);
    p[1] = static_cast<uint8_t>(Value >> 8);
    p[2] = static_cast<uint8_t>(Value >> 16);
    p[3] = static_cast<uint8_t>(Value >> 24);
}

// Colours, 0x00BBGGRR. Palette images go through their colour table.

int32_t TGLDCustomInternalDIB::GetColor1(int32_t X, int32_t Y) { return GetColorRef(static_cast<int32_t>(GetValue1(X, Y))); }
int32_t TGLDCustomInternalDIB::GetColor4(int32_t X, int32_t Y) { return GetColorRef(static_cast<int32_t>(GetValue4(X, Y))); }
// With a table of fewer than 256 entries a pixel byte can lie beyond its end; GetColorRef then
// throws.
int32_t TGLDCustomInternalDIB::GetColor8(int32_t X, int32_t Y) { return GetColorRef(static_cast<int32_t>(GetValue8(X, Y))); }

int32_t TGLDCustomInternalDIB::GetColor24(int32_t X, int32_t Y)
{
    const uint8_t* p = PixelOf(FImage, X, Y, 3);
    return p[2] | (p[1] << 8) | (p[0] << 16);
}

int32_t TGLDCustomInternalDIB::GetColor32(int32_t X, int32_t Y)
{
    const uint8_t* p = PixelOf(FImage, X, Y, 4);
    // The fourth byte is left out, so the result stays within 0x00FFFFFF; GetValue32 is the way to
    // read it.
    return p[2] | (p[1] << 8) | (p[0] << 16);
}

void TGLDCustomInternalDIB::SetColor1(int32_t X, int32_t Y, int32_t Color)
{
    // FindNearestColor returns -1 when there is no colour table, and that sets the bit just as
    // index 1 does.
    SetValue1(X, Y, FindNearestColor(FImage, Color) != 0 ? 1 : 0);
}

void TGLDCustomInternalDIB::SetColor4(int32_t X, int32_t Y, int32_t Color)
{
    // An index of -1, for a missing table, is cut down to 15 by the mask in SetValue4.
    SetValue4(X, Y, static_cast<uint32_t>(FindNearestColor(FImage, Color)));
}

void TGLDCustomInternalDIB::SetColor8(int32_t X, int32_t Y, int32_t Color)
{
    SetValue8(X, Y, static_cast<uint32_t>(FindNearestColor(FImage, Color)));
}

void TGLDCustomInternalDIB::SetColor24(int32_t X, int32_t Y, int32_t Color)
{
    uint8_t* p = PixelOf(FImage, X, Y, 3);
    p[0] = static_cast<uint8_t>(Color >> 16);
    p[1] = static_cast<uint8_t>(Color >> 8);
    p[2] = static_cast<uint8_t>(Color);
}

void TGLDCustomInternalDIB::SetColor32(int32_t X, int32_t Y, int32_t Color)
{
    uint8_t* p = PixelOf(FImage, X, Y, 4);
    // Only three bytes are written: p[3], which holds the alpha in an image with per-pixel alpha,
    // keeps its value. SetValue32 replaces it.
    p[0] = static_cast<uint8_t>(Color >> 16);
    p[1] = static_cast<uint8_t>(Color >> 8);
    p[2] = static_cast<uint8_t>(Color);
}

void TGLDCustomInternalDIB::SetColorUnsupported(int32_t, int32_t, int32_t)
{
    // AllocImageData does not refuse other bit counts such as 16, so such an image can be
    // installed, and the failure comes only at the first pixel access.
    throw EGLDCustomDIB("SetPixelColor: not support bitcount");
}

int32_t TGLDCustomInternalDIB::GetColorUnsupported(int32_t, int32_t)
{
    throw EGLDCustomDIB("GetPixelColor: not support bitcount");
}

void TGLDCustomInternalDIB::SetValueUnsupported(int32_t, int32_t, uint32_t)
{
    throw EGLDCustomDIB("SetPixelValue: not support bitcount");
}

uint32_t TGLDCustomInternalDIB::GetValueUnsupported(int32_t, int32_t)
{
    throw EGLDCustomDIB("GetPixelValue: not support bitcount");
}
