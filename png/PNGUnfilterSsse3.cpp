// The row filters undone with SSSE3. Compiled for SSSE3; called only where
// the processor has it.
//
// Sub is a running sum along the row, done a block at a time with shifted
// copies of itself. Average and Paeth depend on the finished pixel to the
// left, so one row is a chain of dependent steps: pixels of 3 to 8 bytes
// take one step each in 16-bit lanes; several rows run side by side where
// that breaks the chain (each row a pixel behind the row above it, which is
// all it needs of that row).
#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstring>

#include "png/PNGRowOps.h"

namespace pngrows {

namespace {

// ---- Pixels moved as 4- or 8-byte words ----
//
// For 3- and 6-byte pixels the word's last bytes belong to the next pixel
// (or, after the last pixel, to what follows the row): they are read, and
// written back unchanged. Each pixel's bytes are read before the pixel
// before it is stored, so that no load waits on a partly overlapping store.
template <int W>
inline __m128i LoadWord(const uint8_t* p)
{
    if (W == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(static_cast<int>(v));
    }
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

template <int D, int W>
inline void StorePixel(uint8_t* p, __m128i v, __m128i raw)
{
    if (D < W) {
        const __m128i keep = W == 4 ? _mm_cvtsi32_si128(0x00FFFFFF) : _mm_set_epi32(0, 0, 0x0000FFFF, -1);
        v = _mm_or_si128(_mm_and_si128(v, keep), _mm_andnot_si128(keep, raw));
    }
    if (W == 4) {
        auto t = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
        std::memcpy(p, &t, 4);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    }
}

template <int D>
constexpr int WordOf()
{
    return D <= 4 ? 4 : 8;
}

void UpSsse3(uint8_t* x, const uint8_t* p, int32_t n, const TLeft&)
{
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i), _mm_add_epi8(a, b));
    }
    for (; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + p[i]);
}

// A block of S = (16 / D) x D bytes is summed with shifted copies of itself,
// then the last pixel of the block before is added to each pixel. Bytes S
// to 15 belong to the next block and are written back as they were.
template <int D>
void SubSsse3(uint8_t* x, const uint8_t*, int32_t n, const TLeft& left)
{
    constexpr int S = 16 / D * D;
    alignas(16) int8_t spread[16], tail[16], first[16];
    for (int k = 0; k < 16; ++k) {
        spread[k] = static_cast<int8_t>(k < S ? S - D + k % D : -1);
        tail[k] = static_cast<int8_t>(k < S ? 0 : -1);
        first[k] = static_cast<int8_t>(k < S ? k % D : -1);
    }
    const __m128i spreadV = _mm_load_si128(reinterpret_cast<const __m128i*>(spread));
    const __m128i tailV = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
    __m128i carry = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left.Row)),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(first)));
    int32_t i = 0;
    if (n >= 16) {
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
        for (; i + 16 <= n; i += S) {
            __m128i raw = next;
            if (i + S + 16 <= n) next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + S));
            __m128i v = raw;
            for (int shift = D; shift < S; shift *= 2) {
                // Immediate shifts: the loop unrolls to constants.
                switch (shift) {
                case 1: v = _mm_add_epi8(v, _mm_slli_si128(v, 1)); break;
                case 2: v = _mm_add_epi8(v, _mm_slli_si128(v, 2)); break;
                case 3: v = _mm_add_epi8(v, _mm_slli_si128(v, 3)); break;
                case 4: v = _mm_add_epi8(v, _mm_slli_si128(v, 4)); break;
                case 6: v = _mm_add_epi8(v, _mm_slli_si128(v, 6)); break;
                case 8: v = _mm_add_epi8(v, _mm_slli_si128(v, 8)); break;
                case 12: v = _mm_add_epi8(v, _mm_slli_si128(v, 12)); break;
                default: break;
                }
            }
            v = _mm_add_epi8(v, carry);
            carry = _mm_shuffle_epi8(v, spreadV);
            if (S < 16) v = _mm_or_si128(_mm_andnot_si128(tailV, v), _mm_and_si128(tailV, raw));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i), v);
        }
    }
    for (; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + (i >= D ? x[i - D] : left.Row[i]));
}

template <int D>
void AvgSsse3(uint8_t* x, const uint8_t* p, int32_t n, const TLeft& left)
{
    constexpr int W = WordOf<D>();
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = LoadWord<W>(left.Row);
    __m128i next = LoadWord<W>(x);
    for (int32_t i = 0; i + D <= n; i += D) {
        __m128i b = LoadWord<W>(p + i);
        __m128i raw = next;
        next = LoadWord<W>(x + i + D);  // before the store below: no store forwarding
        // avg_epu8 rounds up; take the carry back for floor((a + b) / 2).
        __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(avg, raw);
        StorePixel<D, W>(x + i, a, raw);
    }
}

// Paeth in 16-bit lanes. |b - c| does not depend on the pixel to the left,
// so only the rest of the predictor lies on the chain from pixel to pixel.
inline __m128i PaethPredict(__m128i a, __m128i b, __m128i c)
{
    __m128i e = _mm_sub_epi16(b, c);  // q - a
    __m128i pa = _mm_abs_epi16(e);
    __m128i d = _mm_sub_epi16(a, c);  // q - b
    __m128i pb = _mm_abs_epi16(d);
    __m128i pc = _mm_abs_epi16(_mm_add_epi16(d, e));
    __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
    __m128i notB = _mm_cmpgt_epi16(pb, pc);
    __m128i bc = _mm_or_si128(_mm_and_si128(notB, c), _mm_andnot_si128(notB, b));
    return _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
}

// Lanes hold 0 to 255: a byte-wise add wraps the low byte and leaves the
// high byte zero.
inline __m128i PaethStep(__m128i a, __m128i b, __m128i c, __m128i x16)
{
    return _mm_add_epi8(PaethPredict(a, b, c), x16);
}

template <int D>
void PaethSsse3(uint8_t* x, const uint8_t* p, int32_t n, const TLeft& left)
{
    constexpr int W = WordOf<D>();
    const __m128i zero = _mm_setzero_si128();
    __m128i a = _mm_unpacklo_epi8(LoadWord<W>(left.Row), zero);
    __m128i c = _mm_unpacklo_epi8(LoadWord<W>(left.Prior), zero);
    __m128i next = LoadWord<W>(x);
    for (int32_t i = 0; i + D <= n; i += D) {
        __m128i raw = next;
        next = LoadWord<W>(x + i + D);  // before the store below: no store forwarding
        __m128i b = _mm_unpacklo_epi8(LoadWord<W>(p + i), zero);
        a = PaethStep(a, b, c, _mm_unpacklo_epi8(raw, zero));
        StorePixel<D, W>(x + i, _mm_packus_epi16(a, a), raw);
        c = b;
    }
}

// ---- Several rows of 3- or 4-byte pixels, any filters ----
//
// Each row takes its own filter by mask: a lane's prediction is the left
// pixel (Sub), the one above (Up), their mean (Average), the Paeth choice,
// or zero (None).
struct TFilterMasks {
    __m128i Sub, Up, Avg, Paeth;
};

// Masks for two rows, the first in the low four lanes, the second in the high.
inline TFilterMasks MasksOf(uint8_t t0, uint8_t t1)
{
    auto pick = [&](uint8_t type) {
        return _mm_set_epi64x(t1 == type ? -1 : 0, t0 == type ? -1 : 0);
    };
    return {pick(1), pick(2), pick(3), pick(4)};
}

// Kind: 3 or 4 when every row is Average or every row Paeth, 5 for a mix.
template <int Kind>
inline __m128i FilterStep(const TFilterMasks& m, __m128i a, __m128i b, __m128i c, __m128i x16)
{
    if (Kind == 4) return _mm_add_epi8(PaethPredict(a, b, c), x16);
    if (Kind == 3) return _mm_add_epi8(_mm_srli_epi16(_mm_add_epi16(a, b), 1), x16);
    __m128i pred = _mm_or_si128(_mm_and_si128(m.Sub, a), _mm_and_si128(m.Up, b));
    pred = _mm_or_si128(pred, _mm_and_si128(m.Avg, _mm_srli_epi16(_mm_add_epi16(a, b), 1)));
    pred = _mm_or_si128(pred, _mm_and_si128(m.Paeth, PaethPredict(a, b, c)));
    return _mm_add_epi8(pred, x16);
}

// Two rows at once: the second row's pixel x needs only pixels x and x - 1
// of the first, so the second row runs one pixel behind the first and both
// share every vector operation (first row in the low half, second in the
// high half).
template <int D, int Kind>
void RowPair(uint8_t* x0, uint8_t* x1, const TFilterMasks& m, const uint8_t* p, int32_t n)
{
    const __m128i zero = _mm_setzero_si128();
    const int32_t w = n / D;
    __m128i a = zero, c = zero;
    // In step 0 the second row's lanes work on zeros and come out zero: its
    // left and upper-left neighbours before its first pixel.
    __m128i next0 = LoadWord<4>(x0), next1 = zero;
    for (int32_t t = 0; t <= w; ++t) {
        __m128i raw0 = next0, raw1 = next1;
        // Both loads come before this step's stores: no store forwarding.
        next0 = LoadWord<4>(x0 + (t + 1) * D);
        next1 = LoadWord<4>(x1 + t * D);
        // Above the first row: the prior row. Above the second row's pixel
        // t - 1: the first row's pixel t - 1, finished in the step before.
        __m128i b = _mm_unpacklo_epi64(_mm_unpacklo_epi8(LoadWord<4>(p + t * D), zero), a);
        a = FilterStep<Kind>(m, a, b, c, _mm_unpacklo_epi8(_mm_unpacklo_epi32(raw0, raw1), zero));
        __m128i packed = _mm_packus_epi16(a, a);
        if (t < w) StorePixel<D, 4>(x0 + t * D, packed, raw0);
        if (t > 0) StorePixel<D, 4>(x1 + (t - 1) * D, _mm_srli_si128(packed, 4), raw1);
        c = b;
    }
}

// Four rows: two pairs as above, the second pair two pixels behind the
// first, so that two independent chains share the processor.
template <int D, int Kind>
void RowQuad(uint8_t* const x[4], const TFilterMasks& m01, const TFilterMasks& m23, const uint8_t* p, int32_t n)
{
    const __m128i zero = _mm_setzero_si128();
    const int32_t w = n / D;
    __m128i a01 = zero, a23 = zero, c01 = zero, c23 = zero;
    // Row r works on its pixel t - r in step t; before its first pixel it
    // sees zeros.
    auto load = [&](int r, int32_t t) { return t - r >= 0 ? LoadWord<4>(x[r] + (t - r) * D) : zero; };
    __m128i next[4] = {load(0, 0), zero, zero, zero};
    for (int32_t t = 0; t <= w + 2; ++t) {
        __m128i raw[4] = {next[0], next[1], next[2], next[3]};
        for (int r = 0; r < 4; ++r) next[r] = load(r, t + 1);
        __m128i b01 = _mm_unpacklo_epi64(_mm_unpacklo_epi8(LoadWord<4>(p + t * D), zero), a01);
        __m128i b23 = _mm_alignr_epi8(a23, a01, 8);
        __m128i x01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(raw[0], raw[1]), zero);
        __m128i x23 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(raw[2], raw[3]), zero);
        a01 = FilterStep<Kind>(m01, a01, b01, c01, x01);
        a23 = FilterStep<Kind>(m23, a23, b23, c23, x23);
        c01 = b01;
        c23 = b23;
        __m128i p01 = _mm_packus_epi16(a01, a01), p23 = _mm_packus_epi16(a23, a23);
        if (t < w) StorePixel<D, 4>(x[0] + t * D, p01, raw[0]);
        if (t >= 1 && t <= w) StorePixel<D, 4>(x[1] + (t - 1) * D, _mm_srli_si128(p01, 4), raw[1]);
        if (t >= 2 && t <= w + 1) StorePixel<D, 4>(x[2] + (t - 2) * D, p23, raw[2]);
        if (t >= 3) StorePixel<D, 4>(x[3] + (t - 3) * D, _mm_srli_si128(p23, 4), raw[3]);
    }
}

// Average and Paeth make a row a chain from pixel to pixel; None, Sub and
// Up have faster paths of their own. Rows are taken together where the
// chains are worth sharing.
template <int D>
int32_t ChainRows(uint8_t* first, ptrdiff_t stride, int32_t count, const uint8_t* prior, int32_t n)
{
    if (n <= 0 || count < 2) return 0;
    uint8_t type[4] = {};
    int chains = 0, rows = 0;
    for (; rows < 4 && rows < count; ++rows) {
        type[rows] = first[rows * stride - 1];
        if (type[rows] > 4) break;
        chains += type[rows] >= 3;
    }
    auto same = [&](int k) {
        for (int r = 1; r < k; ++r)
            if (type[r] != type[0]) return false;
        return true;
    };
    if (rows == 4 && chains >= 2) {
        uint8_t* const x[4] = {first, first + stride, first + 2 * stride, first + 3 * stride};
        const TFilterMasks m01 = MasksOf(type[0], type[1]), m23 = MasksOf(type[2], type[3]);
        if (same(4) && type[0] == 4)
            RowQuad<D, 4>(x, m01, m23, prior, n);
        else if (same(4) && type[0] == 3)
            RowQuad<D, 3>(x, m01, m23, prior, n);
        else
            RowQuad<D, 5>(x, m01, m23, prior, n);
        return 4;
    }
    if (rows >= 2 && type[0] >= 3 && type[1] >= 3) {
        const TFilterMasks m = MasksOf(type[0], type[1]);
        if (same(2))
            type[0] == 4 ? RowPair<D, 4>(first, first + stride, m, prior, n) : RowPair<D, 3>(first, first + stride, m, prior, n);
        else
            RowPair<D, 5>(first, first + stride, m, prior, n);
        return 2;
    }
    return 0;
}

// ---- Eight rows of 1-byte pixels, any filters ----
//
// Row r works on its byte t - r in step t, one 16-bit lane per row: the
// byte above it (row r - 1's byte t - r) was finished in the step before,
// in the next lane down. Each lane takes its row's filter by mask. Sixteen
// steps at a time, the rows' bytes are turned into steps and back by
// transposition; where a block reaches past either end of a row, its bytes
// go through a staging area, so that nothing outside the rows is touched.
constexpr int kLanes = 8;

// Rows of 16 bytes (one a lane) to 16 steps of 8 lanes, and back.
inline void TransposeIn(const __m128i rows[kLanes], __m128i steps[16])
{
    const __m128i zero = _mm_setzero_si128();
    __m128i b[8], w[8];
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = _mm_unpacklo_epi8(rows[2 * i], rows[2 * i + 1]);
        b[2 * i + 1] = _mm_unpackhi_epi8(rows[2 * i], rows[2 * i + 1]);
    }
    // b[2i] holds bytes 0-7 of rows 2i and 2i+1 interleaved, b[2i+1] bytes 8-15.
    for (int h = 0; h < 2; ++h) {
        w[4 * h + 0] = _mm_unpacklo_epi16(b[h], b[2 + h]);
        w[4 * h + 1] = _mm_unpackhi_epi16(b[h], b[2 + h]);
        w[4 * h + 2] = _mm_unpacklo_epi16(b[4 + h], b[6 + h]);
        w[4 * h + 3] = _mm_unpackhi_epi16(b[4 + h], b[6 + h]);
    }
    // w[4h + q] (q 0, 1): rows 0-3, bytes 8h + 4q .. +3; (q 2, 3): rows 4-7.
    for (int h = 0; h < 2; ++h)
        for (int q = 0; q < 2; ++q) {
            __m128i lo = _mm_unpacklo_epi32(w[4 * h + q], w[4 * h + q + 2]);
            __m128i hi = _mm_unpackhi_epi32(w[4 * h + q], w[4 * h + q + 2]);
            const int k = 8 * h + 4 * q;
            steps[k + 0] = _mm_unpacklo_epi8(lo, zero);
            steps[k + 1] = _mm_unpackhi_epi8(lo, zero);
            steps[k + 2] = _mm_unpacklo_epi8(hi, zero);
            steps[k + 3] = _mm_unpackhi_epi8(hi, zero);
        }
}

inline void Transpose8x8Words(const __m128i in[8], __m128i out[8])
{
    __m128i a[8], b[8];
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm_unpacklo_epi16(in[2 * i], in[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi16(in[2 * i], in[2 * i + 1]);
    }
    for (int i = 0; i < 2; ++i) {
        b[4 * i + 0] = _mm_unpacklo_epi32(a[4 * i], a[4 * i + 2]);
        b[4 * i + 1] = _mm_unpackhi_epi32(a[4 * i], a[4 * i + 2]);
        b[4 * i + 2] = _mm_unpacklo_epi32(a[4 * i + 1], a[4 * i + 3]);
        b[4 * i + 3] = _mm_unpackhi_epi32(a[4 * i + 1], a[4 * i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = _mm_unpacklo_epi64(b[i], b[4 + i]);
        out[2 * i + 1] = _mm_unpackhi_epi64(b[i], b[4 + i]);
    }
}

inline void TransposeOut(const __m128i steps[16], __m128i rows[kLanes])
{
    __m128i lo[8], hi[8];
    Transpose8x8Words(steps, lo);
    Transpose8x8Words(steps + 8, hi);
    for (int r = 0; r < kLanes; ++r) rows[r] = _mm_packus_epi16(lo[r], hi[r]);
}

// Kind: 3 or 4 when every row is Average or every row Paeth, 5 for a mix.
template <int Kind>
void Rows1(uint8_t* const x[kLanes], const uint8_t types[kLanes], const uint8_t* prior, int32_t n)
{
    alignas(16) uint16_t sub[kLanes], up[kLanes], avg[kLanes], paeth[kLanes];
    for (int r = 0; r < kLanes; ++r) {
        sub[r] = types[r] == 1 ? 0xFFFF : 0;
        up[r] = types[r] == 2 ? 0xFFFF : 0;
        avg[r] = types[r] == 3 ? 0xFFFF : 0;
        paeth[r] = types[r] == 4 ? 0xFFFF : 0;
    }
    const __m128i mSub = _mm_load_si128(reinterpret_cast<const __m128i*>(sub));
    const __m128i mUp = _mm_load_si128(reinterpret_cast<const __m128i*>(up));
    const __m128i mAvg = _mm_load_si128(reinterpret_cast<const __m128i*>(avg));
    const __m128i mPaeth = _mm_load_si128(reinterpret_cast<const __m128i*>(paeth));
    const __m128i zero = _mm_setzero_si128();

    __m128i out = zero, bPrev = zero;
    const int32_t steps = n + kLanes - 1;
    for (int32_t t0 = 0; t0 < steps; t0 += 16) {
        const bool inside = t0 >= kLanes - 1 && t0 + 16 <= n;
        __m128i rows[kLanes], in[16], res[16];
        alignas(16) uint8_t stage[kLanes][16];
        alignas(16) uint8_t above[16];
        if (inside) {
            for (int r = 0; r < kLanes; ++r)
                rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x[r] + t0 - r));
            std::memcpy(above, prior + t0, 16);
        } else {
            // Bytes before a row's start are its left neighbours (zero);
            // bytes after its end are never used.
            for (int r = 0; r < kLanes; ++r) {
                for (int k = 0; k < 16; ++k) {
                    const int32_t col = t0 + k - r;
                    stage[r][k] = col >= 0 && col < n ? x[r][col] : 0;
                }
                rows[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(stage[r]));
            }
            for (int k = 0; k < 16; ++k) above[k] = t0 + k < n ? prior[t0 + k] : 0;
        }
        TransposeIn(rows, in);
        const __m128i aboveV = _mm_load_si128(reinterpret_cast<const __m128i*>(above));
        const __m128i aboveLo = _mm_unpacklo_epi8(aboveV, zero), aboveHi = _mm_unpackhi_epi8(aboveV, zero);
        // Step k: lane 0's upper neighbour is the prior row's byte t0 + k,
        // brought to the top lane so that one alignr makes b.
#define LUMET_ROWS1_STEP(k)                                                                                   \
    {                                                                                                         \
        const __m128i top = _mm_slli_si128((k) < 8 ? aboveLo : aboveHi, 2 * (7 - (k) % 8));                  \
        const __m128i b = _mm_alignr_epi8(out, top, 14);                                                     \
        const __m128i a = out, c = bPrev;                                                                    \
        __m128i pred;                                                                                        \
        if (Kind == 4) {                                                                                     \
            pred = PaethPredict(a, b, c);                                                                    \
        } else if (Kind == 3) {                                                                              \
            pred = _mm_srli_epi16(_mm_add_epi16(a, b), 1);                                                   \
        } else {                                                                                             \
            pred = _mm_or_si128(_mm_and_si128(mSub, a), _mm_and_si128(mUp, b));                              \
            pred = _mm_or_si128(pred, _mm_and_si128(mAvg, _mm_srli_epi16(_mm_add_epi16(a, b), 1)));          \
            pred = _mm_or_si128(pred, _mm_and_si128(mPaeth, PaethPredict(a, b, c)));                         \
        }                                                                                                    \
        out = _mm_add_epi8(pred, in[k]);                                                                     \
        bPrev = b;                                                                                           \
        res[k] = out;                                                                                        \
    }
        LUMET_ROWS1_STEP(0) LUMET_ROWS1_STEP(1) LUMET_ROWS1_STEP(2) LUMET_ROWS1_STEP(3)
        LUMET_ROWS1_STEP(4) LUMET_ROWS1_STEP(5) LUMET_ROWS1_STEP(6) LUMET_ROWS1_STEP(7)
        LUMET_ROWS1_STEP(8) LUMET_ROWS1_STEP(9) LUMET_ROWS1_STEP(10) LUMET_ROWS1_STEP(11)
        LUMET_ROWS1_STEP(12) LUMET_ROWS1_STEP(13) LUMET_ROWS1_STEP(14) LUMET_ROWS1_STEP(15)
#undef LUMET_ROWS1_STEP
        TransposeOut(res, rows);
        if (inside) {
            for (int r = 0; r < kLanes; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(x[r] + t0 - r), rows[r]);
        } else {
            for (int r = 0; r < kLanes; ++r) {
                _mm_store_si128(reinterpret_cast<__m128i*>(stage[r]), rows[r]);
                for (int k = 0; k < 16; ++k) {
                    const int32_t col = t0 + k - r;
                    if (col >= 0 && col < n) x[r][col] = stage[r][k];
                }
            }
        }
    }
}

// Rows of only None, Sub or Up are left to the one-row paths, which have
// no chain to break.
int32_t Rows1Ssse3(uint8_t* first, ptrdiff_t stride, int32_t count, const uint8_t* prior, int32_t n)
{
    if (count < kLanes || n < 32) return 0;
    uint8_t* x[kLanes];
    uint8_t types[kLanes];
    bool chains = false, same = true;
    for (int r = 0; r < kLanes; ++r) {
        x[r] = first + r * stride;
        types[r] = x[r][-1];
        if (types[r] > 4) return 0;
        chains |= types[r] >= 3;
        same &= types[r] == types[0];
    }
    if (!chains) return 0;
    if (same && types[0] == 4)
        Rows1<4>(x, types, prior, n);
    else if (same)
        Rows1<3>(x, types, prior, n);
    else
        Rows1<5>(x, types, prior, n);
    return kLanes;
}

} // namespace

// The one-row paths of a pixel size with a vector Average and Paeth.
template <int D>
void SetChainFilters(TUnfilterSet& set)
{
    set.Filter[1] = SubSsse3<D>;
    set.Filter[3] = AvgSsse3<D>;
    set.Filter[4] = PaethSsse3<D>;
}

TUnfilterSet Ssse3Unfilter(int32_t BytesPerPixel, const TUnfilterSet& Scalar)
{
    TUnfilterSet set = Scalar;
    set.Filter[2] = UpSsse3;
    switch (BytesPerPixel) {
    case 1:
        set.Filter[1] = SubSsse3<1>;
        set.Rows = Rows1Ssse3;
        break;
    case 2: set.Filter[1] = SubSsse3<2>; break;
    case 3:
        SetChainFilters<3>(set);
        set.Rows = ChainRows<3>;
        break;
    case 4:
        SetChainFilters<4>(set);
        set.Rows = ChainRows<4>;
        break;
    case 6: SetChainFilters<6>(set); break;
    case 8: SetChainFilters<8>(set); break;
    default: break;
    }
    return set;
}

} // namespace pngrows
