// The several-row filter paths with AVX2. Compiled for AVX2; called only
// where the processor has it. Single rows keep the SSSE3 paths, whose chains
// a wider vector does not shorten.
//
// Rows of 1-byte pixels: sixteen rows side by side, one 16-bit lane a row
// (as the SSSE3 path does with eight): twice the bytes for each step of the
// chain from pixel to pixel.
#include <immintrin.h>

#include <cstring>
#include <type_traits>

#include "png/PNGRowOps.h"

namespace pngrows {

namespace {

constexpr int kLanes = 16;
// Row r works on its byte t - Lag1(r) in step t: a byte behind the row
// above within a half of the register, two across the halves.
constexpr int32_t Lag1(int r) { return r < 8 ? r : r + 1; }

// Paeth in 16-bit lanes, as in the SSSE3 file.
inline __m256i PaethPredict(__m256i a, __m256i b, __m256i c)
{
    const __m256i e = _mm256_sub_epi16(b, c);
    const __m256i pa = _mm256_abs_epi16(e);
    const __m256i d = _mm256_sub_epi16(a, c);
    const __m256i pb = _mm256_abs_epi16(d);
    const __m256i pc = _mm256_abs_epi16(_mm256_add_epi16(d, e));
    const __m256i notA = _mm256_cmpgt_epi16(pa, _mm256_min_epi16(pb, pc));
    const __m256i notB = _mm256_cmpgt_epi16(pb, pc);
    const __m256i bc = _mm256_blendv_epi8(b, c, notB);
    return _mm256_blendv_epi8(a, bc, notA);
}

// Masks selecting the lanes of each row's filter type. Lanes: 16-bit lanes
// a row (16 rows), or 64-bit lanes a row (4 rows).
struct TRowMasks {
    __m256i Sub, Up, Avg, Paeth;
};

template <int Lanes>
inline TRowMasks MasksOf(const uint8_t* types)
{
    static_assert(Lanes == 16 || Lanes == 4);
    auto pick = [&](uint8_t type) {
        alignas(32) uint8_t m[32];
        for (int i = 0; i < 32; ++i) m[i] = types[i / (32 / Lanes)] == type ? 0xFF : 0;
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
    };
    return {pick(1), pick(2), pick(3), pick(4)};
}

// Kind: 3 or 4 when every row is Average or every row Paeth, 5 for a mix,
// each lane then taking its row's filter by mask.
template <int Kind>
inline __m256i Predict(const TRowMasks& m, __m256i a, __m256i b, __m256i c)
{
    if (Kind == 4) return PaethPredict(a, b, c);
    if (Kind == 3) return _mm256_srli_epi16(_mm256_add_epi16(a, b), 1);
    __m256i pred = _mm256_or_si256(_mm256_and_si256(m.Sub, a), _mm256_and_si256(m.Up, b));
    pred = _mm256_or_si256(pred, _mm256_and_si256(m.Avg, _mm256_srli_epi16(_mm256_add_epi16(a, b), 1)));
    return _mm256_or_si256(pred, _mm256_and_si256(m.Paeth, PaethPredict(a, b, c)));
}

// The rows a several-row path would take: their places and filter types;
// how many are chains (Average or Paeth), or -1 where a type is invalid.
template <int Rows>
inline int ReadRows(uint8_t* first, ptrdiff_t stride, uint8_t* x[Rows], uint8_t types[Rows])
{
    int chains = 0;
    for (int r = 0; r < Rows; ++r) {
        x[r] = first + r * stride;
        types[r] = x[r][-1];
        if (types[r] > 4) return -1;
        chains += types[r] >= 3;
    }
    return chains;
}

// Runs Path<Kind> for the rows' kind: every row Paeth, every row Average,
// or a mix (where there are chains, rows of one type are Average or Paeth).
template <int Rows, class F>
inline void ByKind(const uint8_t types[Rows], F&& path)
{
    bool same = true;
    for (int r = 1; r < Rows; ++r) same &= types[r] == types[0];
    if (same && types[0] == 4)
        path(std::integral_constant<int, 4>{});
    else if (same)
        path(std::integral_constant<int, 3>{});
    else
        path(std::integral_constant<int, 5>{});
}

// A 16 x 16 byte matrix transposed in place: four rounds of the same
// interleave, each moving one bit of the row index into the byte index.
inline void Interleave(const __m128i in[16], __m128i out[16])
{
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = _mm_unpacklo_epi8(in[i], in[i + 8]);
        out[2 * i + 1] = _mm_unpackhi_epi8(in[i], in[i + 8]);
    }
}

inline void Transpose16(__m128i m[16])
{
    __m128i t[16];
    Interleave(m, t);
    Interleave(t, m);
    Interleave(m, t);
    Interleave(t, m);
}

// Lane r holds row r. The byte above row r's byte was finished one lane
// down in the step before (within a half) or the step before that (row 8,
// whose upper neighbour lies in the other half: no cross-half move on the
// chain from step to step); lane 0 takes the prior row's byte. Sixteen
// steps at a time the rows' bytes are turned into steps and back by
// transposition; where a block reaches past either end of a row, its bytes
// go through a staging area, so that nothing outside the rows is touched.
template <int Kind>
void Rows1(uint8_t* const x[kLanes], const uint8_t types[kLanes], const uint8_t* prior, int32_t n)
{
    const TRowMasks masks = MasksOf<kLanes>(types);
    __m256i out = _mm256_setzero_si256(), prev = out, bPrev = out;  // steps t - 1, t - 2
    const int32_t steps = n + Lag1(kLanes - 1);
    for (int32_t t0 = 0; t0 < steps; t0 += 16) {
        const bool inside = t0 >= Lag1(kLanes - 1) && t0 + 16 <= n;
        __m128i m[16];
        alignas(16) uint8_t above[16];
        if (inside) {
            for (int r = 0; r < kLanes; ++r)
                m[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x[r] + t0 - Lag1(r)));
            std::memcpy(above, prior + t0, 16);
        } else {
            // Bytes before a row's start are its left neighbours (zero);
            // bytes after its end are never used.
            alignas(16) uint8_t stage[16];
            for (int r = 0; r < kLanes; ++r) {
                for (int k = 0; k < 16; ++k) {
                    const int32_t col = t0 + k - Lag1(r);
                    stage[k] = col >= 0 && col < n ? x[r][col] : 0;
                }
                m[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(stage));
            }
            for (int k = 0; k < 16; ++k) above[k] = t0 + k < n ? prior[t0 + k] : 0;
        }
        Transpose16(m);  // m[k]: step k, lane r's byte in byte r
        const __m128i aboveV = _mm_load_si128(reinterpret_cast<const __m128i*>(above));
        const __m128i zero = _mm_setzero_si128();
        const __m128i aboveLo = _mm_unpacklo_epi8(aboveV, zero), aboveHi = _mm_unpackhi_epi8(aboveV, zero);
        // Step k: lane 0's upper neighbour is the prior row's byte t0 + k,
        // brought to the top word of a low half; lane 8's is lane 7 of step
        // t - 2. One alignr puts them below the shifted lanes.
#define LUMET_ROWS1_STEP(k)                                                                                      \
    {                                                                                                            \
        const __m128i top = _mm_slli_si128((k) < 8 ? aboveLo : aboveHi, 2 * (7 - (k) % 8));                     \
        const __m256i below = _mm256_permute2x128_si256(_mm256_castsi128_si256(top), prev, 0x20);              \
        const __m256i b = _mm256_alignr_epi8(out, below, 14);                                                   \
        const __m256i a = out, c = bPrev;                                                                       \
        const __m256i raw = _mm256_cvtepu8_epi16(m[k]);                                                         \
        const __m256i pred = Predict<Kind>(masks, a, b, c);                                                      \
        prev = out;                                                                                             \
        out = _mm256_add_epi8(pred, raw);                                                                       \
        bPrev = b;                                                                                              \
        m[k] = _mm_packus_epi16(_mm256_castsi256_si128(out), _mm256_extracti128_si256(out, 1));                 \
    }
        LUMET_ROWS1_STEP(0) LUMET_ROWS1_STEP(1) LUMET_ROWS1_STEP(2) LUMET_ROWS1_STEP(3)
        LUMET_ROWS1_STEP(4) LUMET_ROWS1_STEP(5) LUMET_ROWS1_STEP(6) LUMET_ROWS1_STEP(7)
        LUMET_ROWS1_STEP(8) LUMET_ROWS1_STEP(9) LUMET_ROWS1_STEP(10) LUMET_ROWS1_STEP(11)
        LUMET_ROWS1_STEP(12) LUMET_ROWS1_STEP(13) LUMET_ROWS1_STEP(14) LUMET_ROWS1_STEP(15)
#undef LUMET_ROWS1_STEP
        Transpose16(m);  // back: m[r] holds row r's sixteen bytes
        if (inside) {
            for (int r = 0; r < kLanes; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(x[r] + t0 - Lag1(r)), m[r]);
        } else {
            alignas(16) uint8_t stage[16];
            for (int r = 0; r < kLanes; ++r) {
                _mm_store_si128(reinterpret_cast<__m128i*>(stage), m[r]);
                for (int k = 0; k < 16; ++k) {
                    const int32_t col = t0 + k - Lag1(r);
                    if (col >= 0 && col < n) x[r][col] = stage[k];
                }
            }
        }
    }
}

// Fewer rows than the lanes, or rows of only None, Sub or Up: the SSSE3
// paths, which take eight rows or one.
int32_t Rows1Avx2(uint8_t* first, ptrdiff_t stride, int32_t count, const uint8_t* prior, int32_t n)
{
    static const TUnfilterRowsProc narrower = Ssse3Unfilter(1, ScalarUnfilter(1)).Rows;
    if (count < kLanes || n < 32) return narrower(first, stride, count, prior, n);
    uint8_t* x[kLanes];
    uint8_t types[kLanes];
    const int chains = ReadRows<kLanes>(first, stride, x, types);
    if (chains < 0) return narrower(first, stride, count, prior, n);
    if (chains == 0) return 0;
    ByKind<kLanes>(types, [&](auto kind) { Rows1<decltype(kind)::value>(x, types, prior, n); });
    return kLanes;
}

// ---- Eight rows of 3- or 4-byte pixels, any filters ----
//
// A pixel takes four 16-bit lanes (a 3-byte pixel with a spare fourth
// byte), a half of a register a row: rows 0 to 3 in one register, 4 to 7 in
// another. Row r works on its pixel t - Skew[r] in step t. Within a half the
// row below runs one step behind and takes the pixel above from the step
// before; across halves it runs two steps behind and takes it from the step
// before that, so that no cross-half move lies on the chain from step to
// step. Four steps at a time the rows' pixels are turned into steps and
// back by a 4 x 4 transposition of 4-byte words.
constexpr int kRows = 8;
constexpr int kSkew[kRows] = {0, 1, 3, 4, 6, 7, 9, 10};

inline void Transpose4x4(__m128i& m0, __m128i& m1, __m128i& m2, __m128i& m3)
{
    const __m128i t0 = _mm_unpacklo_epi32(m0, m1), t1 = _mm_unpackhi_epi32(m0, m1);
    const __m128i t2 = _mm_unpacklo_epi32(m2, m3), t3 = _mm_unpackhi_epi32(m2, m3);
    m0 = _mm_unpacklo_epi64(t0, t2);
    m1 = _mm_unpackhi_epi64(t0, t2);
    m2 = _mm_unpacklo_epi64(t1, t3);
    m3 = _mm_unpackhi_epi64(t1, t3);
}

// Four pixels of D bytes as four 4-byte words, and back (the spare byte
// of a 3-byte pixel dropped, the four bytes after the pixels kept as read).
template <int D>
inline __m128i Spread(__m128i v)
{
    if (D == 4) return v;
    return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
}

template <int D>
inline __m128i Gather(__m128i v, __m128i raw)
{
    if (D == 4) return v;
    const __m128i packed = _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    return _mm_blend_epi16(packed, raw, 0xC0);
}

// The state carried from block to block.
struct TWideState {
    __m256i Out0, Out1;      // step t - 1, rows 0 to 3 and 4 to 7
    __m256i Prev0, Prev1;    // step t - 2
    __m256i BPrev0, BPrev1;  // the pixels above, in step t - 1
};

// Steps t0 to t0 + 3. Inside: every row's four pixels lie in the row and
// 16 bytes are readable from the first; else the bytes go through a
// staging area, so that nothing outside the rows is touched.
template <int D, int Kind, bool Inside>
inline void WideBlock(uint8_t* const x[kRows], const TRowMasks& m0, const TRowMasks& m1, const uint8_t* prior,
                      int32_t n, int32_t t0, TWideState& st)
{
    const int32_t w = n / D;
    __m128i m[kRows], raw[kRows];
    alignas(16) uint8_t stage[16];
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) {
        const int32_t first = t0 - kSkew[r];
        if (Inside) {
            raw[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x[r] + first * D));
        } else {
            // Pixels before a row's start are its left neighbours (zero);
            // pixels after its end are never used.
            for (int k = 0; k < 16; ++k) {
                const int32_t col = first * D + k;
                stage[k] = col >= 0 && col < n && k < 4 * D ? x[r][col] : 0;
            }
            raw[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(stage));
        }
        m[r] = Spread<D>(raw[r]);
    }
    Transpose4x4(m[0], m[1], m[2], m[3]);
    Transpose4x4(m[4], m[5], m[6], m[7]);
    // m[k]: step k of rows 0 to 3; m[4 + k]: of rows 4 to 7.
    __m128i above;
    if (Inside || t0 + 4 <= w) {
        above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + t0 * D));
    } else {
        for (int k = 0; k < 16; ++k) stage[k] = t0 * D + k < n && k < 4 * D ? prior[t0 * D + k] : 0;
        above = _mm_load_si128(reinterpret_cast<const __m128i*>(stage));
    }
    const __m256i above01 = _mm256_cvtepu8_epi16(Spread<D>(above));  // pixels t0, t0 + 1 | t0 + 2, t0 + 3
    __m256i out0 = st.Out0, out1 = st.Out1, prev0 = st.Prev0, prev1 = st.Prev1, bPrev0 = st.BPrev0,
            bPrev1 = st.BPrev1;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        // Above row 0: the prior row's pixel t0 + k, in the upper half of
        // a low half.
        const __m128i half = k < 2 ? _mm256_castsi256_si128(above01) : _mm256_extracti128_si256(above01, 1);
        const __m128i top = (k & 1) ? half : _mm_slli_si128(half, 8);
        const __m256i below0 = _mm256_permute2x128_si256(_mm256_castsi128_si256(top), prev0, 0x20);
        const __m256i below1 = _mm256_permute2x128_si256(prev0, prev1, 0x21);
        const __m256i b0 = _mm256_alignr_epi8(out0, below0, 8), b1 = _mm256_alignr_epi8(out1, below1, 8);
        prev0 = out0;
        prev1 = out1;
        out0 = _mm256_add_epi8(Predict<Kind>(m0, out0, b0, bPrev0), _mm256_cvtepu8_epi16(m[k]));
        out1 = _mm256_add_epi8(Predict<Kind>(m1, out1, b1, bPrev1), _mm256_cvtepu8_epi16(m[4 + k]));
        bPrev0 = b0;
        bPrev1 = b1;
        m[k] = _mm_packus_epi16(_mm256_castsi256_si128(out0), _mm256_extracti128_si256(out0, 1));
        m[4 + k] = _mm_packus_epi16(_mm256_castsi256_si128(out1), _mm256_extracti128_si256(out1, 1));
    }
    st = {out0, out1, prev0, prev1, bPrev0, bPrev1};
    Transpose4x4(m[0], m[1], m[2], m[3]);
    Transpose4x4(m[4], m[5], m[6], m[7]);
#pragma GCC unroll 8
    for (int r = 0; r < kRows; ++r) {
        const int32_t first = t0 - kSkew[r];
        const __m128i v = Gather<D>(m[r], raw[r]);
        if (Inside) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(x[r] + first * D), v);
        } else {
            _mm_store_si128(reinterpret_cast<__m128i*>(stage), v);
            for (int k = 0; k < 4 * D; ++k) {
                const int32_t col = first * D + k;
                if (col >= 0 && col < n) x[r][col] = stage[k];
            }
        }
    }
}

template <int D, int Kind>
void RowsWide(uint8_t* const x[kRows], const uint8_t types[kRows], const uint8_t* prior, int32_t n)
{
    const int32_t w = n / D;  // pixels a row
    const TRowMasks m0 = MasksOf<4>(types), m1 = MasksOf<4>(types + 4);
    const __m256i zero = _mm256_setzero_si256();
    TWideState st = {zero, zero, zero, zero, zero, zero};
    const int32_t steps = w + kSkew[kRows - 1];
    for (int32_t t0 = 0; t0 < steps; t0 += 4) {
        if (t0 >= kSkew[kRows - 1] && t0 + 4 <= w)
            WideBlock<D, Kind, true>(x, m0, m1, prior, n, t0, st);
        else
            WideBlock<D, Kind, false>(x, m0, m1, prior, n, t0, st);
    }
}

template <int D>
int32_t RowsWideAvx2(uint8_t* first, ptrdiff_t stride, int32_t count, const uint8_t* prior, int32_t n)
{
    static const TUnfilterRowsProc narrower = Ssse3Unfilter(D, ScalarUnfilter(D)).Rows;
    if (count < kRows || n < 4 * D) return narrower(first, stride, count, prior, n);
    uint8_t* x[kRows];
    uint8_t types[kRows];
    const int chains = ReadRows<kRows>(first, stride, x, types);
    if (chains < 2) return narrower(first, stride, count, prior, n);
    ByKind<kRows>(types, [&](auto kind) { RowsWide<D, decltype(kind)::value>(x, types, prior, n); });
    return kRows;
}

} // namespace

TUnfilterSet Avx2Unfilter(int32_t BytesPerPixel, const TUnfilterSet& Ssse3)
{
    TUnfilterSet set = Ssse3;
    switch (BytesPerPixel) {
    case 1: set.Rows = Rows1Avx2; break;
    case 3: set.Rows = RowsWideAvx2<3>; break;
    case 4: set.Rows = RowsWideAvx2<4>; break;
    default: break;
    }
    return set;
}

} // namespace pngrows
