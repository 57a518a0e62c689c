// The scalar row operations, the table of PNG pixel formats, and the choice
// of operations for an image.
//
// Storage layout: blue-green-red order, 16-bit samples cut to their high
// byte, 2-bit pixels widened to 4 bits, grey with alpha widened to 32-bit
// colour.
#include "png/PNGRowOps.h"

#include <cstring>

#include "platform/CpuFeatures.h"
#include "png/PNGFormat.h"

namespace pngrows {

// Eight zero bytes in each half cover the widest pixel, 16-bit RGBA.
const TLeft kNoLeft = {};

namespace {

// ---- Converters (and their reverse) ----

// The same layout on both sides: Bits per pixel.
template <int Bits>
void ConvertCopy(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    // Rounding up takes in the part-filled last byte, padding bits included: 5 pixels of 4 bits
    // copy (20 + 7) / 8 = 3 bytes.
    std::memcpy(d, s, static_cast<size_t>((int64_t(pixels) * Bits + 7) / 8));
}

// Each 2-bit pixel becomes the low bits of a 4-bit one, its value unscaled, so palette indices
// stay valid. For example 0x1B, pixels 0, 1, 2, 3, gives the bytes 0x01 and 0x23.
struct TExpand2Table {
    uint16_t Bytes[256];  // two 4-bit-pixel bytes, first in the low byte
    TExpand2Table()
    {
        for (int b = 0; b < 256; ++b) {
            int hi = (((b >> 6) & 3) << 4) | ((b >> 4) & 3);
            int lo = (((b >> 2) & 3) << 4) | (b & 3);
            Bytes[b] = static_cast<uint16_t>(hi | (lo << 8));
        }
    }
};
const TExpand2Table kExpand2;

void ConvertExpand2(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    // Works in whole source bytes, so padding pixels are widened as well: 5 pixels read 2 bytes
    // and write 4, although 3 would hold them. The destination needs that room.
    int32_t bytes = (pixels + 3) / 4;
    // The entry is copied as it lies in memory, which puts its low byte first on a little-endian
    // machine.
    for (int32_t i = 0; i < bytes; ++i) std::memcpy(d + 2 * i, &kExpand2.Bytes[s[i]], 2);
}

// Reads exactly the storage bytes that hold the pixels.
void Compress2(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    int32_t full = pixels / 4;
    for (int32_t i = 0; i < full; ++i)
        d[i] = static_cast<uint8_t>(((s[2 * i] >> 4) << 6) | ((s[2 * i] & 3) << 4) | ((s[2 * i + 1] >> 4) << 2) |
                                    (s[2 * i + 1] & 3));
    // One to three pixels are left over; reading a full group for them would touch storage past
    // the last pixel. For 5 pixels only s[2] is read here.
    int32_t rest = pixels - full * 4;
    if (rest > 0) {
        uint8_t v = 0;
        for (int32_t k = 0; k < rest; ++k) {
            uint8_t b = s[2 * full + k / 2];
            // Pixel k goes 2 * k bits below the top of the byte, and unused low bits stay zero.
            v = static_cast<uint8_t>(v | (((k & 1) ? b & 3 : (b >> 4) & 3) << (6 - 2 * k)));
        }
        d[full] = v;
    }
}

// PNG stores the high byte of a 16-bit sample first, hence the even offsets.
void ConvertGray16(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i) d[i] = s[2 * i];
}

// The low byte is lost in storage, and zero can stand in for it: row filters combine a byte only
// with the same byte of neighbouring pixels, so a wrong low byte never reaches a high one. 0x1234
// is stored as 0x12 and comes back as 0x1200.
void UnconvertGray16(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i) {
        d[2 * i] = s[i];
        d[2 * i + 1] = 0;
    }
}

// Grey with alpha, 8 or 16 bits a sample (Step bytes apart).
template <int Step>
void ConvertGrayAlpha(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i) {
        uint32_t g = s[2 * Step * i], a = s[2 * Step * i + Step];
        // Grey 0x40 with alpha 0x80 makes 0x80404040, which a little-endian machine stores as
        // blue, green, red, alpha.
        uint32_t v = g | (g << 8) | (g << 16) | (a << 24);
        std::memcpy(d + 4 * i, &v, 4);
    }
}

template <int Step>
void UnconvertGrayAlpha(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i) {
        std::memset(d + 2 * Step * i, 0, 2 * Step);
        // The three colour bytes of a stored pixel are equal, so the first one serves as the grey.
        d[2 * Step * i] = s[4 * i];
        d[2 * Step * i + Step] = s[4 * i + 3];
    }
}

// RGB(A) with 8 or 16 bits a sample to BGR(A) 8-bit, and back. The 8-bit
// swap undoes itself.
template <int Channels, int Step>
void ConvertColor(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i, s += Channels * Step, d += Channels) {
        // d[0] is written before s[0] is read, so source and destination must not be the same
        // buffer.
        d[0] = s[2 * Step];
        d[1] = s[Step];
        d[2] = s[0];
        if (Channels == 4) d[3] = s[3 * Step];
    }
}

template <int Channels>
void UnconvertColor16(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i, s += Channels, d += 2 * Channels) {
        // Clears the low bytes; the assignments below fill only the high ones, at even offsets.
        std::memset(d, 0, 2 * Channels);
        d[0] = s[2];
        d[2] = s[1];
        d[4] = s[0];
        if (Channels == 4) d[6] = s[3];
    }
}

// ---- Placing and picking Adam7 pass rows ----

void PlaceBits1(const uint8_t* r, uint8_t* d, int32_t x, int32_t step, int32_t pixels)
{
    for (int32_t k = 0; k < pixels; ++k, x += step) {
        int bit = (r[k >> 3] >> (7 - (k & 7))) & 1;
        // The leftmost pixel is the top bit: column 10 is mask 0x20 in byte 1. A 0 pixel clears
        // its bit, so the result does not depend on what the row held.
        uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
        if (bit)
            d[x >> 3] |= mask;
        else
            d[x >> 3] &= static_cast<uint8_t>(~mask);
    }
}

void PickBits1(const uint8_t* s, uint8_t* d, int32_t x, int32_t step, int32_t pixels)
{
    // The loop only sets bits, so the bytes must start at zero.
    std::memset(d, 0, static_cast<size_t>((pixels + 7) / 8));
    for (int32_t k = 0; k < pixels; ++k, x += step)
        if ((s[x >> 3] >> (7 - (x & 7))) & 1) d[k >> 3] |= static_cast<uint8_t>(0x80 >> (k & 7));
}

void PlaceBits4(const uint8_t* r, uint8_t* d, int32_t x, int32_t step, int32_t pixels)
{
    for (int32_t k = 0; k < pixels; ++k, x += step) {
        int v = (k & 1) ? (r[k >> 1] & 0x0F) : (r[k >> 1] >> 4);
        uint8_t& t = d[x >> 1];
        // The other half of the byte is a neighbouring column, possibly placed by an earlier pass,
        // and must survive.
        t = (x & 1) ? static_cast<uint8_t>((t & 0xF0) | v) : static_cast<uint8_t>((t & 0x0F) | (v << 4));
    }
}

void PickBits4(const uint8_t* s, uint8_t* d, int32_t x, int32_t step, int32_t pixels)
{
    std::memset(d, 0, static_cast<size_t>((pixels + 1) / 2));
    for (int32_t k = 0; k < pixels; ++k, x += step) {
        int v = (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4);
        d[k >> 1] |= static_cast<uint8_t>((k & 1) ? v : v << 4);
    }
}

// Whole-byte pixels of N bytes.
template <int N>
void PlaceBytes(const uint8_t* r, uint8_t* d, int32_t x, int32_t step, int32_t pixels)
{
    // Adjacent columns, as in the last Adam7 pass, need one copy only.
    if (step == 1) return std::memcpy(d + N * x, r, static_cast<size_t>(N) * pixels), void();
    for (int32_t k = 0; k < pixels; ++k, x += step) std::memcpy(d + N * x, r + N * k, N);
}

template <int N>
void PickBytes(const uint8_t* s, uint8_t* d, int32_t x, int32_t step, int32_t pixels)
{
    if (step == 1) return std::memcpy(d, s + N * x, static_cast<size_t>(N) * pixels), void();
    for (int32_t k = 0; k < pixels; ++k, x += step) std::memcpy(d + N * k, s + N * x, N);
}

// ---- The filters, one pixel size at a time ----

void UnfilterNone(uint8_t*, const uint8_t*, int32_t, const TLeft&) {}

template <int D>
void UnfilterSub(uint8_t* x, const uint8_t*, int32_t n, const TLeft& left)
{
    // The first pixel has no left neighbour inside the run, so it comes from left; the second test
    // covers a run shorter than a pixel.
    for (int32_t i = 0; i < D && i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + left.Row[i]);
    // x[i - D] must already be unfiltered, so the bytes go strictly left to right.
    for (int32_t i = D; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - D]);
}

void UnfilterUp(uint8_t* x, const uint8_t* p, int32_t n, const TLeft&)
{
    for (int32_t i = 0; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + p[i]);
}

template <int D>
void UnfilterAvg(uint8_t* x, const uint8_t* p, int32_t n, const TLeft& left)
{
    // The sum is an int and keeps its ninth bit: 200 and 100 average to 150, where a byte sum
    // would wrap to 44 and give 22.
    for (int32_t i = 0; i < D && i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + ((left.Row[i] + p[i]) >> 1));
    for (int32_t i = D; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + ((x[i - D] + p[i]) >> 1));
}

template <int D>
void UnfilterPaeth(uint8_t* x, const uint8_t* p, int32_t n, const TLeft& left)
{
    // At the run's start both the left and the upper-left pixel lie outside it, so Row and Prior
    // are both needed.
    for (int32_t i = 0; i < D && i < n; ++i)
        x[i] = static_cast<uint8_t>(x[i] + PaethPredictor(left.Row[i], p[i], left.Prior[i]));
    for (int32_t i = D; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + PaethPredictor(x[i - D], p[i], p[i - D]));
}

template <int D>
TUnfilterSet ScalarSet()
{
    // The order is that of PNG's filter types 0 to 4, since the filter byte is used as the index;
    // callers must refuse larger values first.
    return {{UnfilterNone, UnfilterSub<D>, UnfilterUp, UnfilterAvg<D>, UnfilterPaeth<D>}, NoRows};
}

// ---- The formats ----

const TRowFormat kFormats[] = {
    // grey
    {0, 1, 1, 1, ConvertCopy<1>, ConvertCopy<1>},
    {0, 2, 4, 4, ConvertExpand2, Compress2},
    {0, 4, 4, 4, ConvertCopy<4>, ConvertCopy<4>},
    {0, 8, 8, 8, ConvertCopy<8>, ConvertCopy<8>},
    {0, 16, 8, 8, ConvertGray16, UnconvertGray16},
    // RGB
    {2, 8, 24, 24, ConvertColor<3, 1>, ConvertColor<3, 1>},
    {2, 16, 24, 24, ConvertColor<3, 2>, UnconvertColor16<3>},
    // palette
    {3, 1, 1, 1, ConvertCopy<1>, ConvertCopy<1>},
    {3, 2, 4, 4, ConvertExpand2, Compress2},
    {3, 4, 4, 4, ConvertCopy<4>, ConvertCopy<4>},
    {3, 8, 8, 8, ConvertCopy<8>, ConvertCopy<8>},
    // grey with alpha
    {4, 8, 24, 32, ConvertGrayAlpha<1>, UnconvertGrayAlpha<1>},
    {4, 16, 24, 32, ConvertGrayAlpha<2>, UnconvertGrayAlpha<2>},
    // RGBA
    {6, 8, 24, 32, ConvertColor<4, 1>, ConvertColor<4, 1>},
    {6, 16, 24, 32, ConvertColor<4, 2>, UnconvertColor16<4>},
};

} // namespace

// Returning 0 sends the caller to the one-row filters.
int32_t NoRows(uint8_t*, ptrdiff_t, int32_t, const uint8_t*, int32_t) { return 0; }

TUnfilterSet ScalarUnfilter(int32_t BytesPerPixel)
{
    switch (BytesPerPixel) {
    case 1: return ScalarSet<1>();
    case 2: return ScalarSet<2>();
    case 3: return ScalarSet<3>();
    case 4: return ScalarSet<4>();
    case 6: return ScalarSet<6>();
    // 8 bytes, 16-bit RGBA; an unexpected size would land here too.
    default: return ScalarSet<8>();
    }
}

// The result points into a static table, so it stays valid and is not to be freed. Callers must
// test for nullptr before passing it on.
const TRowFormat* FindRowFormat(int32_t ColorType, int32_t BitDepth)
{
    for (const auto& f : kFormats)
        if (f.ColorType == ColorType && f.BitDepth == BitDepth) return &f;
    return nullptr;
}

TVectorLevel MachineVectorLevel()
{
    const TCpuFeatures& f = CpuFeatures();
    // AVX2 also requires SSSE3, because SelectRowOps builds the AVX2 set on top of the SSSE3 one.
    return f.Avx2 && f.Ssse3 ? TVectorLevel::Avx2 : f.Ssse3 ? TVectorLevel::Ssse3 : TVectorLevel::None;
}

TRowOps SelectRowOps(const TRowFormat& Format, int32_t BytesPerPixel, TVectorLevel Level)
{
    TRowOps ops;
    ops.Convert = Format.Convert;
    // Scalar: a storage row has no slack for a vector's reads past its end.
    ops.Unconvert = Format.Unconvert;
    // Filters go by the PNG pixel size, placing by the storage size: 16-bit RGBA is 8 bytes here
    // but 32 bits below.
    ops.Unfilter = ScalarUnfilter(BytesPerPixel);
    switch (Format.StorageBits) {
    case 1: ops.Place = PlaceBits1, ops.Pick = PickBits1; break;
    case 4: ops.Place = PlaceBits4, ops.Pick = PickBits4; break;
    case 8: ops.Place = PlaceBytes<1>, ops.Pick = PickBytes<1>; break;
    case 24: ops.Place = PlaceBytes<3>, ops.Pick = PickBytes<3>; break;
    default: ops.Place = PlaceBytes<4>, ops.Pick = PickBytes<4>; break;
    }
#if defined(__x86_64__) || defined(__i386__)
    // Each level receives the set chosen so far as its fallback, so the scalar entries must be
    // filled in first and AVX2 applied last. Converters stop at SSSE3.
    if (Level != TVectorLevel::None) {
        ops.Convert = Ssse3Convert(Format, ops.Convert);
        ops.Unfilter = Ssse3Unfilter(BytesPerPixel, ops.Unfilter);
    }
    if (Level == TVectorLevel::Avx2) ops.Unfilter = Avx2Unfilter(BytesPerPixel, ops.Unfilter);
#else
    (void)Level;
#endif
    return ops;
}

} // namespace pngrows
