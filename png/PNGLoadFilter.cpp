// Undoing the PNG row filters, in place. A scalar path serves every pixel
// size; 3- and 4-byte pixels (8-bit RGB and RGBA, the common photo case)
// have SSE2/SSSE3 paths, and Up is vectorised for every size.
#include <cstdlib>
#include <cstring>

#include "png/PNGLoadInternal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <tmmintrin.h>
#define LUMET_PNG_X86 1
#endif

namespace {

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
        for (int32_t i = 0; i < n; ++i) {
            int a = i >= d ? x[i - d] : 0;
            int b = p[i];
            int c = i >= d ? p[i - d] : 0;
            int q = a + b - c;
            int pa = std::abs(q - a), pb = std::abs(q - b), pc = std::abs(q - c);
            int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            x[i] = static_cast<uint8_t>(x[i] + pred);
        }
        break;
    default:
        break;
    }
}

#ifdef LUMET_PNG_X86

template <int D>
inline __m128i LoadPixel(const uint8_t* p)
{
    uint32_t v = 0;
    std::memcpy(&v, p, D);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <int D>
inline void StorePixel(uint8_t* p, __m128i v)
{
    auto t = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &t, D);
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

template <int D>
void SubSse2(uint8_t* x, int32_t n)
{
    __m128i a = _mm_setzero_si128();
    for (int32_t i = 0; i + D <= n; i += D) {
        a = _mm_add_epi8(a, LoadPixel<D>(x + i));
        StorePixel<D>(x + i, a);
    }
}

template <int D>
void AvgSse2(uint8_t* x, const uint8_t* p, int32_t n)
{
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (int32_t i = 0; i + D <= n; i += D) {
        __m128i b = LoadPixel<D>(p + i);
        // avg_epu8 rounds up; take the carry back for floor((a + b) / 2).
        __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(avg, LoadPixel<D>(x + i));
        StorePixel<D>(x + i, a);
    }
}

template <int D>
__attribute__((target("ssse3"))) void PaethSsse3(uint8_t* x, const uint8_t* p, int32_t n)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;  // 16-bit lanes
    for (int32_t i = 0; i + D <= n; i += D) {
        __m128i b = _mm_unpacklo_epi8(LoadPixel<D>(p + i), zero);
        __m128i pbRaw = _mm_sub_epi16(a, c);  // q - b
        __m128i paRaw = _mm_sub_epi16(b, c);  // q - a
        __m128i pa = _mm_abs_epi16(paRaw);
        __m128i pb = _mm_abs_epi16(pbRaw);
        __m128i pc = _mm_abs_epi16(_mm_add_epi16(paRaw, pbRaw));
        __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        __m128i useA = _mm_cmpeq_epi16(pa, smallest);
        __m128i useB = _mm_cmpeq_epi16(pb, smallest);
        __m128i pred = _mm_or_si128(_mm_and_si128(useB, b), _mm_andnot_si128(useB, c));
        pred = _mm_or_si128(_mm_and_si128(useA, a), _mm_andnot_si128(useA, pred));
        __m128i out = _mm_add_epi8(_mm_packus_epi16(pred, pred), LoadPixel<D>(x + i));
        StorePixel<D>(x + i, out);
        a = _mm_unpacklo_epi8(out, zero);
        c = b;
    }
}

template <int D>
void UnfilterSimdPixel(int type, uint8_t* x, const uint8_t* p, int32_t n)
{
    switch (type) {
    case 1: SubSse2<D>(x, n); break;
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
