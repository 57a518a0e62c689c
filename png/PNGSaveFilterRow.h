// The encoder's row filtering, shared by its scalar and vector files: the
// four filters computed in one pass over the row (with the totals when the
// choice is adaptive), and the choice itself. The totals are exact, so the
// choice is the same as summing byte by byte and giving up on a filter once
// it cannot win.
//
// The raw rows keep zero bytes in front of their filter-type byte, so "the
// pixel to the left" of the first pixel reads as 0 without a bounds test.
#pragma once

#include <cstdint>

#include "png/PNGFormat.h"
#include "png/PNGSave.h"

namespace pngsave {

inline uint32_t Cost(uint8_t v) { return v < 128 ? v : 256u - v; }

struct TTotals {
    uint64_t None = 0, Sub = 0, Up = 0, Average = 0, Paeth = 0;
};

// Bytes i to n - 1 of raw row x (prior row p, b bytes per pixel) filtered
// with the filters in Mask into their buffers; with Sum, also totalled.
template <int32_t Mask, bool Sum>
inline void FilterBytesScalar(int32_t i, const uint8_t* x, const uint8_t* p, int32_t n, int32_t b, uint8_t* sub,
                              uint8_t* up, uint8_t* avg, uint8_t* paeth, TTotals& t)
{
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

// ChooseRowFilter with the filter loop Impl, a class template with a static
// Run<Mask, Sum>(x, p, n, b, sub, up, avg, paeth, totals).
template <template <int32_t, bool> class Impl>
uint8_t* FilterAndChoose(TPNGWriteState& s)
{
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
    case kFilterMaskSub: Impl<kFilterMaskSub, false>::Run(x, p, n, b, sub, up, avg, paeth, t); return s.SubRow;
    case kFilterMaskUp: Impl<kFilterMaskUp, false>::Run(x, p, n, b, sub, up, avg, paeth, t); return s.UpRow;
    case kFilterMaskAverage:
        Impl<kFilterMaskAverage, false>::Run(x, p, n, b, sub, up, avg, paeth, t);
        return s.AverageRow;
    case kFilterMaskPaeth: Impl<kFilterMaskPaeth, false>::Run(x, p, n, b, sub, up, avg, paeth, t); return s.PaethRow;
    default: break;
    }
    Impl<0xF, true>::Run(x, p, n, b, sub, up, avg, paeth, t);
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

} // namespace pngsave
