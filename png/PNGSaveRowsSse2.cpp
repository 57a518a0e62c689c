// The encoder's row routines with SSE2: the four filters and their totals on
// sixteen bytes at a time, and the red-blue exchange of 32-bit rows. Picked
// once per image where the processor has SSE2.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "png/PNGSaveFilterRow.h"
#include "png/PNGSaveInternal.h"

namespace {

// Distance of each byte from zero modulo 256, the smaller of v and 256 - v: 0xFF costs 1, 0x03
// costs 3. The minimum must be unsigned, so that 0x80 counts as 128.
inline __m128i CostBytes(__m128i v) { return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v)); }
// The sum of absolute differences against zero adds eight costs into each 64-bit half. A step adds
// at most 8 * 128 = 1024 to a half, so the halves can't overflow over a row.
inline __m128i AddCost(__m128i acc, __m128i v)
{
    return _mm_add_epi64(acc, _mm_sad_epu8(CostBytes(v), _mm_setzero_si128()));
}
inline uint64_t Horizontal(__m128i acc)
{
    return static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
}
// Each mask byte must be 0x00 or 0xFF, as the byte compares give; other values would mix the bits
// of both inputs.
inline __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear)
{
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}
// The saturating subtraction in the wrong direction gives zero, so the OR keeps the true
// difference: for 3 and 10, 0 | 7 = 7.
inline __m128i AbsDiff(__m128i x, __m128i y) { return _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x)); }
// SSE2 compares bytes only as signed for order, so unsigned x <= y is tested as min(x, y) == x.
inline __m128i LessEqual(__m128i x, __m128i y) { return _mm_cmpeq_epi8(_mm_min_epu8(x, y), x); }
// Paeth predictor on sixteen bytes without widening: |a + up - 2c| is
// pa + pb when up - c and a - c have the same sign (saturating at 255 keeps
// every comparison right, since it is then the largest of the three), and
// |pa - pb| otherwise.
inline __m128i PaethBytes(__m128i a, __m128i up, __m128i c)
{
    const __m128i pa = AbsDiff(up, c);
    const __m128i pb = AbsDiff(a, c);
    // Equality counts as above. This does no harm: with up == c, pa is 0, and both the sum and the
    // difference below give pb.
    const __m128i upAbove = _mm_cmpeq_epi8(_mm_max_epu8(up, c), up);
    const __m128i aAbove = _mm_cmpeq_epi8(_mm_max_epu8(a, c), a);
    const __m128i differ = _mm_xor_si128(upAbove, aAbove);
    // For a = 10, up = 20, c = 15, pa and pb are 5 and the signs differ, so pc is 0 and c is
    // chosen.
    const __m128i pc = Select(differ, AbsDiff(pa, pb), _mm_adds_epu8(pa, pb));
    // Ties go to a, then up, then c. A decoder repeats this choice, so the order of the tests is
    // part of the format.
    const __m128i useA = _mm_and_si128(LessEqual(pa, pb), LessEqual(pa, pc));
    return Select(useA, a, Select(LessEqual(pb, pc), up, c));
}
// The low bit of a ^ up is set just where the rounded average is one too high: 3 and 4 average to
// 4, less 1 is 3. No ninth bit is needed.
inline __m128i AverageBytes(__m128i a, __m128i up)
{
    // _mm_avg_epu8 rounds up; the filter rounds down.
    return _mm_sub_epi8(_mm_avg_epu8(a, up), _mm_and_si128(_mm_xor_si128(a, up), _mm_set1_epi8(1)));
}

template <int32_t Mask, bool Sum>
struct Sse2Loop {
    // Every prediction reads unfiltered bytes, not results, so sixteen bytes have no dependence on
    // one another. Filters outside Mask are compiled out, and their output pointers are not
    // touched by the vector loop.
    static void Run(const uint8_t* x, const uint8_t* p, int32_t n, int32_t b, uint8_t* sub, uint8_t* up,
                    uint8_t* avg, uint8_t* paeth, pngsave::TTotals& t)
    {
        int32_t i = 0;
        __m128i sNone = _mm_setzero_si128(), sSub = sNone, sUp = sNone, sAvg = sNone, sPaeth = sNone;
        for (; i + 16 <= n; i += 16) {
            const __m128i xi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
            // At i = 0 this reads the b bytes before x, which must be readable; the Paeth branch
            // asks the same of p.
            const __m128i xa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i - b));
            const __m128i pi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // None is counted whatever Mask holds; it needs no output, since its bytes are the row
            // itself.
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
        // Totals are added to t, not assigned. A filter outside Mask adds zero here, which doesn't
        // mean that it was measured as cheap.
        if constexpr (Sum) {
            t.None += Horizontal(sNone);
            t.Sub += Horizontal(sSub);
            t.Up += Horizontal(sUp);
            t.Average += Horizontal(sAvg);
            t.Paeth += Horizontal(sPaeth);
        }
        // The scalar routine takes over at i: with n = 35 the vector loop stops at 32 and three
        // bytes are left.
        pngsave::FilterBytesScalar<Mask, Sum>(i, x, p, n, b, sub, up, avg, paeth, t);
    }
};

} // namespace

uint8_t* FilterRowSse2(TPNGWriteState& State) { return pngsave::FilterAndChoose<Sse2Loop>(State); }

void ExtractRow32Sse2(const TPNGWriteState& State, int32_t Left)
{
    // Left counts pixels; widening before the multiplication keeps the byte offset from
    // overflowing 32 bits.
    const uint8_t* src = State.SourceRow + static_cast<ptrdiff_t>(Left) * 4;
    // The first byte of the row is left for the PNG filter type.
    uint8_t* dst = State.CurrentRow + 1;
    const int32_t n = State.PassWidth;
    const __m128i ag = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4));
        // Bytes 1 and 3 stay while 0 and 2 change places: 0x44332211 becomes 0x44002200 | 0x33 |
        // 0x00110000 = 0x44112233.
        const __m128i r = _mm_or_si128(_mm_and_si128(v, ag),
                                       _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                                    _mm_slli_epi32(_mm_and_si128(v, low), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), r);
    }
    // Up to three pixels remain, done one by one so that nothing past the row is read or written.
    // The memcpy calls allow for unaligned addresses, as dst starts one byte into its row.
    for (; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, src + i * 4, 4);
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        std::memcpy(dst + i * 4, &v, 4);
    }
}
