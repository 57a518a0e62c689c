// Row filtering for the encoder: one fixed filter, or the adaptive choice
// among all five by the smallest sum of byte magnitudes (ties keep the
// earlier filter in the order None, Sub, Up, Average, Paeth).
//
// The raw rows keep zero bytes in front of their filter-type byte, so "the
// pixel to the left" of the first pixel reads as 0 without a bounds test. All
// four filters are computed in one pass over the row, 16 bytes at a time where
// SSE2 is there; the totals are exact, so the choice is the same as summing
// byte by byte and giving up on a filter once it cannot win.
#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "png/PNGFormat.h"
#include "png/PNGSave.h"

namespace {

inline uint32_t Cost(uint8_t v) { return v < 128 ? v : 256u - v; }

struct TTotals {
    uint64_t None = 0, Sub = 0, Up = 0, Average = 0, Paeth = 0;
};

#if defined(__SSE2__)
inline __m128i CostBytes(__m128i v) { return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v)); }
inline __m128i AddCost(__m128i acc, __m128i v)
{
    return _mm_add_epi64(acc, _mm_sad_epu8(CostBytes(v), _mm_setzero_si128()));
}
inline uint64_t Horizontal(__m128i acc)
{
    return static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
}
inline __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear)
{
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}
inline __m128i AbsDiff(__m128i x, __m128i y) { return _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x)); }
inline __m128i LessEqual(__m128i x, __m128i y) { return _mm_cmpeq_epi8(_mm_min_epu8(x, y), x); }
// Paeth predictor on sixteen bytes without widening: |a + up - 2c| is
// pa + pb when up - c and a - c have the same sign (saturating at 255 keeps
// every comparison right, since it is then the largest of the three), and
// |pa - pb| otherwise.
inline __m128i PaethBytes(__m128i a, __m128i up, __m128i c)
{
    const __m128i pa = AbsDiff(up, c);
    const __m128i pb = AbsDiff(a, c);
    const __m128i upAbove = _mm_cmpeq_epi8(_mm_max_epu8(up, c), up);
    const __m128i aAbove = _mm_cmpeq_epi8(_mm_max_epu8(a, c), a);
    const __m128i differ = _mm_xor_si128(upAbove, aAbove);
    const __m128i pc = Select(differ, AbsDiff(pa, pb), _mm_adds_epu8(pa, pb));
    const __m128i useA = _mm_and_si128(LessEqual(pa, pb), LessEqual(pa, pc));
    return Select(useA, a, Select(LessEqual(pb, pc), up, c));
}
inline __m128i AverageBytes(__m128i a, __m128i up)
{
    // _mm_avg_epu8 rounds up; the filter rounds down.
    return _mm_sub_epi8(_mm_avg_epu8(a, up), _mm_and_si128(_mm_xor_si128(a, up), _mm_set1_epi8(1)));
}
#endif

// Filters x (n bytes, prior row p, b bytes per pixel) with the filters in
// Mask into their buffers; with Sum, also totals every computed row.
template <int32_t Mask, bool Sum>
void FilterRow(const uint8_t* x, const uint8_t* p, int32_t n, int32_t b, uint8_t* sub, uint8_t* up, uint8_t* avg,
               uint8_t* paeth, TTotals& t)
{
    int32_t i = 0;
#if defined(__SSE2__)
    __m128i sNone = _mm_setzero_si128(), sSub = sNone, sUp = sNone, sAvg = sNone, sPaeth = sNone;
    for (; i + 16 <= n; i += 16) {
        const __m128i xi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i xa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i - b));
        const __m128i pi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if constexpr (Sum) sNone = AddCost(sNone, xi);
        if constexpr ((Mask & kFilterMaskSub) != 0) {
            const __m128i v = _mm_sub_epi8(xi, xa);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sub + i), v);
            if constexpr (Sum) sSub = AddCost(sSub, v);
        }
        if constexpr ((Mask & kFilterMaskUp) != 0) {
            const __m128i v = _mm_sub_epi8(xi, pi);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(up + i), v);
            if constexpr (Sum) sUp = AddCost(sUp, v);
        }
        if constexpr ((Mask & kFilterMaskAverage) != 0) {
            const __m128i v = _mm_sub_epi8(xi, AverageBytes(xa, pi));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(avg + i), v);
            if constexpr (Sum) sAvg = AddCost(sAvg, v);
        }
        if constexpr ((Mask & kFilterMaskPaeth) != 0) {
            const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - b));
            const __m128i v = _mm_sub_epi8(xi, PaethBytes(xa, pi, pa));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(paeth + i), v);
            if constexpr (Sum) sPaeth = AddCost(sPaeth, v);
        }
    }
    if constexpr (Sum) {
        t.None += Horizontal(sNone);
        t.Sub += Horizontal(sSub);
        t.Up += Horizontal(sUp);
        t.Average += Horizontal(sAvg);
        t.Paeth += Horizontal(sPaeth);
    }
#endif
    for (; i < n; ++i) {
        const uint8_t xi = x[i], a = x[i - b], u = p[i], c = p[i - b];
        if constexpr (Sum) t.None += Cost(xi);
        if constexpr ((Mask & kFilterMaskSub) != 0) {
            sub[i] = static_cast<uint8_t>(xi - a);
            if constexpr (Sum) t.Sub += Cost(sub[i]);
        }
        if constexpr ((Mask & kFilterMaskUp) != 0) {
            up[i] = static_cast<uint8_t>(xi - u);
            if constexpr (Sum) t.Up += Cost(up[i]);
        }
        if constexpr ((Mask & kFilterMaskAverage) != 0) {
            avg[i] = static_cast<uint8_t>(xi - ((a + u) >> 1));
            if constexpr (Sum) t.Average += Cost(avg[i]);
        }
        if constexpr ((Mask & kFilterMaskPaeth) != 0) {
            paeth[i] = static_cast<uint8_t>(xi - PaethPredictor(a, u, c));
            if constexpr (Sum) t.Paeth += Cost(paeth[i]);
        }
    }
}

} // namespace

uint8_t* ChooseRowFilter(TPNGWriteState& State)
{
    TPNGWriteState& s = State;
    const uint8_t* x = s.CurrentRow + 1;
    const uint8_t* p = s.PriorRow + 1;
    const int32_t n = s.RowSize - 1;
    const int32_t b = (s.BitsPerPixel + 7) / 8;
    uint8_t* sub = s.SubRow ? s.SubRow + 1 : nullptr;
    uint8_t* up = s.UpRow ? s.UpRow + 1 : nullptr;
    uint8_t* avg = s.AverageRow ? s.AverageRow + 1 : nullptr;
    uint8_t* paeth = s.PaethRow ? s.PaethRow + 1 : nullptr;
    TTotals t;
    switch (s.FilterMask) {
    case kFilterMaskNone: return s.CurrentRow;
    case kFilterMaskSub: FilterRow<kFilterMaskSub, false>(x, p, n, b, sub, up, avg, paeth, t); return s.SubRow;
    case kFilterMaskUp: FilterRow<kFilterMaskUp, false>(x, p, n, b, sub, up, avg, paeth, t); return s.UpRow;
    case kFilterMaskAverage:
        FilterRow<kFilterMaskAverage, false>(x, p, n, b, sub, up, avg, paeth, t);
        return s.AverageRow;
    case kFilterMaskPaeth: FilterRow<kFilterMaskPaeth, false>(x, p, n, b, sub, up, avg, paeth, t); return s.PaethRow;
    default: break;
    }
    FilterRow<0xF, true>(x, p, n, b, sub, up, avg, paeth, t);
    uint8_t* best = s.CurrentRow;
    uint64_t bestTotal = t.None;
    const struct {
        uint64_t Total;
        uint8_t* Row;
    } order[] = {{t.Sub, s.SubRow}, {t.Up, s.UpRow}, {t.Average, s.AverageRow}, {t.Paeth, s.PaethRow}};
    for (const auto& o : order)
        if (o.Total < bestTotal) {
            bestTotal = o.Total;
            best = o.Row;
        }
    return best;
}
