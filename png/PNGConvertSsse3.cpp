// PNG pixels to the storage's layout with SSSE3 byte shuffles: RGB and RGBA
// swapped to BGR(A), and 16-bit samples cut to their high byte. Compiled for
// SSSE3; called only where the processor has it. Each converter writes
// exactly the bytes of its pixels and finishes a row's last pixels with the
// scalar converter it replaces.
#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstring>

#include "png/PNGRowOps.h"

namespace pngrows {

namespace {

// A shuffle that takes output byte j (of Count, from Base on) from input
// byte Source(j) when that lies in the 16 input bytes from 16 x Part.
template <class F>
__m128i PickMask(F source, int base, int count, int part)
{
    alignas(16) int8_t m[16];
    for (int j = 0; j < 16; ++j) {
        const int s = j < count ? source(base + j) - 16 * part : -1;
        m[j] = static_cast<int8_t>(s >= 0 && s < 16 ? s : -1);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The scalar converter of a format, for a row's last pixels.
template <int ColorType, int Depth>
TConvertProc Scalar()
{
    static const TConvertProc scalar = FindRowFormat(ColorType, Depth)->Convert;
    return scalar;
}

// Reads up to 4 bytes past the last pixel (the row buffers have slack).
void Rgb8(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, -1, -1, -1, -1);
    int32_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        __m128i v = _mm_shuffle_epi8(Load(s + 3 * i), swap);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 3 * i), v);
        auto hi = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
        std::memcpy(d + 3 * i + 8, &hi, 4);
    }
    Scalar<2, 8>()(s + 3 * i, d + 3 * i, pixels - i);
}

void Rgba8(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int32_t i = 0;
    for (; i + 4 <= pixels; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), _mm_shuffle_epi8(Load(s + 4 * i), swap));
    Scalar<6, 8>()(s + 4 * i, d + 4 * i, pixels - i);
}

// Eight pixels (48 bytes) to 24.
void Rgb16(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    auto source = [](int j) { return 6 * (j / 3) + 4 - 2 * (j % 3); };
    const __m128i lo0 = PickMask(source, 0, 16, 0), lo1 = PickMask(source, 0, 16, 1), lo2 = PickMask(source, 0, 16, 2);
    const __m128i hi1 = PickMask(source, 16, 8, 1), hi2 = PickMask(source, 16, 8, 2);
    int32_t i = 0;
    for (; i + 8 <= pixels; i += 8) {
        const __m128i v0 = Load(s + 6 * i), v1 = Load(s + 6 * i + 16), v2 = Load(s + 6 * i + 32);
        const __m128i lo = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, lo0), _mm_shuffle_epi8(v1, lo1)),
                                        _mm_shuffle_epi8(v2, lo2));
        const __m128i hi = _mm_or_si128(_mm_shuffle_epi8(v1, hi1), _mm_shuffle_epi8(v2, hi2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * i), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 3 * i + 16), hi);
    }
    Scalar<2, 16>()(s + 6 * i, d + 3 * i, pixels - i);
}

// Four pixels (32 bytes) to 16.
void Rgba16(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    auto source = [](int j) {
        static const int kOrder[4] = {4, 2, 0, 6};
        return 8 * (j / 4) + kOrder[j % 4];
    };
    const __m128i m0 = PickMask(source, 0, 16, 0), m1 = PickMask(source, 0, 16, 1);
    int32_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        const __m128i v = _mm_or_si128(_mm_shuffle_epi8(Load(s + 8 * i), m0), _mm_shuffle_epi8(Load(s + 8 * i + 16), m1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), v);
    }
    Scalar<6, 16>()(s + 8 * i, d + 4 * i, pixels - i);
}

// Sixteen samples (32 bytes) to 16: the high byte comes first in the stream.
void Gray16(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    const __m128i low = _mm_set1_epi16(0xFF);
    int32_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const __m128i a = _mm_and_si128(Load(s + 2 * i), low), b = _mm_and_si128(Load(s + 2 * i + 16), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(a, b));
    }
    Scalar<0, 16>()(s + 2 * i, d + i, pixels - i);
}

} // namespace

TConvertProc Ssse3Convert(const TRowFormat& Format, TConvertProc ScalarProc)
{
    switch (Format.ColorType * 100 + Format.BitDepth) {
    case 208: return Rgb8;
    case 608: return Rgba8;
    case 216: return Rgb16;
    case 616: return Rgba16;
    case 16: return Gray16;
    default: return ScalarProc;
    }
}

} // namespace pngrows
