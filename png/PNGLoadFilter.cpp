// Undoing the PNG row filters, in place. A scalar path serves every pixel
// size; 3- and 4-byte pixels (8-bit RGB and RGBA, the common photo case)
// have SSE2/SSSE3 paths, and Up is vectorised for every size.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "png/PNGLoadInternal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <tmmintrin.h>
#define LUMET_PNG_X86 1
#endif

namespace {

using pngload::PaethPredictor;

void UnfilterScalar(int type, uint8_t* x, const uint8_t* p, int32_t n, int32_t d)
{
    switch (type) {
    case 1:
        for (int32_t i = d; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - d]);
        break;
    case 2:
        for (int32_t i = 0; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + p[i]);
        break;
    case 3:
        for (int32_t i = 0; i < d && i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + (p[i] >> 1));
        for (int32_t i = d; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + ((x[i - d] + p[i]) >> 1));
        break;
    case 4:
        for (int32_t i = 0; i < n; ++i)
            x[i] = static_cast<uint8_t>(x[i] + PaethPredictor(i >= d ? x[i - d] : 0, p[i], i >= d ? p[i - d] : 0));
        break;
    default:
        break;
    }
}

#ifdef LUMET_PNG_X86

// Pixels of 3 and 4 bytes are moved as 4-byte words. For 3-byte pixels the
// word's fourth byte belongs to the next pixel (or, after the last pixel,
// to what follows the row): it is read, and written back unchanged. Each
// pixel's bytes are read before the pixel before it is stored, so that no
// load waits on a partly overlapping store. Reads reach up to 16 bytes past
// the row; the decoder's buffers have that slack.
inline __m128i Load4(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <int D>
inline void StorePixel(uint8_t* p, __m128i v, __m128i raw)
{
    if (D == 3) {
        const __m128i low3 = _mm_cvtsi32_si128(0x00FFFFFF);
        v = _mm_or_si128(_mm_and_si128(v, low3), _mm_andnot_si128(low3, raw));
    }
    auto t = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &t, 4);
}

void UpSse2(uint8_t* x, const uint8_t* p, int32_t n)
{
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i), _mm_add_epi8(a, b));
    }
    for (; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + p[i]);
}

// Sub is a running sum along the row: each 16-byte block is summed in place
// with shifted copies of itself (log steps), then the last pixel of the block
// before is added to every pixel.
__attribute__((target("ssse3"))) void Sub3Ssse3(uint8_t* x, int32_t n)
{
    const __m128i spread = _mm_setr_epi8(12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, -1);
    const __m128i last = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
    __m128i carry = _mm_setzero_si128();
    int32_t i = 0;
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
    for (; i + 16 <= n; i += 15) {
        __m128i raw = next;
        next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 15));
        __m128i v = _mm_add_epi8(raw, _mm_slli_si128(raw, 3));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 6));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 12));
        v = _mm_add_epi8(v, carry);
        carry = _mm_shuffle_epi8(v, spread);
        // Byte 15 is the next block's first byte: keep it as it was.
        v = _mm_or_si128(_mm_andnot_si128(last, v), _mm_and_si128(last, raw));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i), v);
    }
    for (i = std::max(i, 3); i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - 3]);
}

void Sub4Sse2(uint8_t* x, int32_t n)
{
    __m128i carry = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
        v = _mm_add_epi8(v, carry);
        carry = _mm_shuffle_epi32(v, 0xFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i), v);
    }
    for (i = std::max(i, 4); i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - 4]);
}

template <int D>
void AvgSse2(uint8_t* x, const uint8_t* p, int32_t n)
{
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    __m128i next = Load4(x);
    for (int32_t i = 0; i + D <= n; i += D) {
        __m128i b = Load4(p + i);
        __m128i raw = next;
        next = Load4(x + i + D);  // before the store below: no store forwarding
        // avg_epu8 rounds up; take the carry back for floor((a + b) / 2).
        __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(avg, raw);
        StorePixel<D>(x + i, a, raw);
    }
}

// Paeth in 16-bit lanes. |b - c| does not depend on the pixel to the left,
// so only the rest of the predictor lies on the chain from pixel to pixel.
__attribute__((target("ssse3"))) inline __m128i PaethStep(__m128i a, __m128i b, __m128i c, __m128i x16)
{
    const __m128i low8 = _mm_set1_epi16(0xFF);
    __m128i e = _mm_sub_epi16(b, c);  // q - a
    __m128i pa = _mm_abs_epi16(e);
    __m128i d = _mm_sub_epi16(a, c);  // q - b
    __m128i pb = _mm_abs_epi16(d);
    __m128i pc = _mm_abs_epi16(_mm_add_epi16(d, e));
    __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
    __m128i notB = _mm_cmpgt_epi16(pb, pc);
    __m128i bc = _mm_or_si128(_mm_and_si128(notB, c), _mm_andnot_si128(notB, b));
    __m128i pred = _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
    return _mm_and_si128(_mm_add_epi16(pred, x16), low8);
}

template <int D>
__attribute__((target("ssse3"))) void PaethSsse3(uint8_t* x, const uint8_t* p, int32_t n)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;
    __m128i next = Load4(x);
    for (int32_t i = 0; i + D <= n; i += D) {
        __m128i raw = next;
        next = Load4(x + i + D);  // before the store below: no store forwarding
        __m128i b = _mm_unpacklo_epi8(Load4(p + i), zero);
        a = PaethStep(a, b, c, _mm_unpacklo_epi8(raw, zero));
        StorePixel<D>(x + i, _mm_packus_epi16(a, a), raw);
        c = b;
    }
}

// Two Paeth rows at once: the second row's pixel x needs only pixels x and
// x - 1 of the first, so the second row runs one pixel behind the first and
// both share every vector operation (first row in the low half, second in
// the high half). The chain from pixel to pixel is the decoder's longest;
// this halves its cost per pixel.
template <int D>
__attribute__((target("ssse3"))) void PaethPairSsse3(uint8_t* x0, uint8_t* x1, const uint8_t* p, int32_t n)
{
    const __m128i zero = _mm_setzero_si128();
    const int32_t w = n / D;
    __m128i a = zero, c = zero;
    // In step 0 the second row's lanes work on zeros and come out zero: its
    // left and upper-left neighbours before its first pixel.
    __m128i next0 = Load4(x0), next1 = zero;
    for (int32_t t = 0; t <= w; ++t) {
        __m128i raw0 = next0, raw1 = next1;
        // Both loads come before this step's stores: no store forwarding.
        next0 = Load4(x0 + (t + 1) * D);
        next1 = Load4(x1 + t * D);
        // Above the first row: the prior row. Above the second row's pixel
        // t - 1: the first row's pixel t - 1, finished in the step before.
        __m128i b = _mm_unpacklo_epi64(_mm_unpacklo_epi8(Load4(p + t * D), zero), a);
        a = PaethStep(a, b, c, _mm_unpacklo_epi8(_mm_unpacklo_epi32(raw0, raw1), zero));
        __m128i packed = _mm_packus_epi16(a, a);
        if (t < w) StorePixel<D>(x0 + t * D, packed, raw0);
        if (t > 0) StorePixel<D>(x1 + (t - 1) * D, _mm_srli_si128(packed, 4), raw1);
        c = b;
    }
}

// Four Paeth rows: two pairs as above, the second pair running two pixels
// behind the first, so that two independent chains share the processor.
template <int D>
__attribute__((target("ssse3"))) void PaethQuadSsse3(uint8_t* const x[4], const uint8_t* p, int32_t n)
{
    const __m128i zero = _mm_setzero_si128();
    const int32_t w = n / D;
    __m128i a01 = zero, a23 = zero, c01 = zero, c23 = zero;
    // Row r works on its pixel t - r in step t; before its first pixel it
    // sees zeros.
    auto load = [&](int r, int32_t t) { return t - r >= 0 ? Load4(x[r] + (t - r) * D) : zero; };
    __m128i next[4] = {load(0, 0), zero, zero, zero};
    for (int32_t t = 0; t <= w + 2; ++t) {
        __m128i raw[4] = {next[0], next[1], next[2], next[3]};
        for (int r = 0; r < 4; ++r) next[r] = load(r, t + 1);
        __m128i b01 = _mm_unpacklo_epi64(_mm_unpacklo_epi8(Load4(p + t * D), zero), a01);
        __m128i b23 = _mm_alignr_epi8(a23, a01, 8);
        __m128i x01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(raw[0], raw[1]), zero);
        __m128i x23 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(raw[2], raw[3]), zero);
        a01 = PaethStep(a01, b01, c01, x01);
        a23 = PaethStep(a23, b23, c23, x23);
        c01 = b01;
        c23 = b23;
        __m128i p01 = _mm_packus_epi16(a01, a01), p23 = _mm_packus_epi16(a23, a23);
        if (t < w) StorePixel<D>(x[0] + t * D, p01, raw[0]);
        if (t >= 1 && t <= w) StorePixel<D>(x[1] + (t - 1) * D, _mm_srli_si128(p01, 4), raw[1]);
        if (t >= 2 && t <= w + 1) StorePixel<D>(x[2] + (t - 2) * D, p23, raw[2]);
        if (t >= 3) StorePixel<D>(x[3] + (t - 3) * D, _mm_srli_si128(p23, 4), raw[3]);
    }
}

template <int D>
void UnfilterSimdPixel(int type, uint8_t* x, const uint8_t* p, int32_t n)
{
    switch (type) {
    case 1: D == 3 ? Sub3Ssse3(x, n) : Sub4Sse2(x, n); break;
    case 2: UpSse2(x, p, n); break;
    case 3: AvgSse2<D>(x, p, n); break;
    case 4: PaethSsse3<D>(x, p, n); break;
    default: break;
    }
}

bool DetectSimd()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

#endif

} // namespace

bool PNGUnfilterHasSimd()
{
#ifdef LUMET_PNG_X86
    static const bool has = DetectSimd();
    return has;
#else
    return false;
#endif
}

bool PNGUnfilterPaethQuad(uint8_t* const Rows[4], const uint8_t* Prev, int32_t Length, int32_t Distance)
{
#ifdef LUMET_PNG_X86
    if (!PNGUnfilterHasSimd() || Length <= 0) return false;
    if (Distance == 3 && Length % 3 == 0) {
        PaethQuadSsse3<3>(Rows, Prev, Length);
        return true;
    }
    if (Distance == 4 && Length % 4 == 0) {
        PaethQuadSsse3<4>(Rows, Prev, Length);
        return true;
    }
#else
    (void)Rows; (void)Prev; (void)Length; (void)Distance;
#endif
    return false;
}

bool PNGUnfilterPaethPair(uint8_t* Row0, uint8_t* Row1, const uint8_t* Prev, int32_t Length, int32_t Distance)
{
#ifdef LUMET_PNG_X86
    if (!PNGUnfilterHasSimd() || Length <= 0) return false;
    if (Distance == 3 && Length % 3 == 0) {
        PaethPairSsse3<3>(Row0, Row1, Prev, Length);
        return true;
    }
    if (Distance == 4 && Length % 4 == 0) {
        PaethPairSsse3<4>(Row0, Row1, Prev, Length);
        return true;
    }
#else
    (void)Row0; (void)Row1; (void)Prev; (void)Length; (void)Distance;
#endif
    return false;
}

void PNGUnfilterRow(int FilterType, uint8_t* Row, const uint8_t* Prev, int32_t Length, int32_t Distance, bool Simd)
{
    if (FilterType > 4 || FilterType < 0) pngload::Fail("PNG LoadStream: not support Filter");
    if (FilterType == 0 || Length <= 0) return;
#ifdef LUMET_PNG_X86
    if (Simd && PNGUnfilterHasSimd()) {
        if (Distance == 3 && Length % 3 == 0) return UnfilterSimdPixel<3>(FilterType, Row, Prev, Length);
        if (Distance == 4 && Length % 4 == 0) return UnfilterSimdPixel<4>(FilterType, Row, Prev, Length);
        if (FilterType == 2) return UpSse2(Row, Prev, Length);
    }
#else
    (void)Simd;
#endif
    UnfilterScalar(FilterType, Row, Prev, Length, Distance);
}
