// Row filtering for the encoder: one fixed filter, or the adaptive choice
// among all five by the smallest sum of byte magnitudes (ties keep the
// earlier filter in the order None, Sub, Up, Average, Paeth). The scalar
// loop, and the choice of implementation, made once per image.
#include <cstdint>

#include "platform/CpuFeatures.h"
#include "png/PNGSaveFilterRow.h"
#include "png/PNGSaveInternal.h"

namespace {

template <int32_t Mask, bool Sum>
struct ScalarLoop {
    static void Run(const uint8_t* x, const uint8_t* p, int32_t n, int32_t b, uint8_t* sub, uint8_t* up,
                    uint8_t* avg, uint8_t* paeth, pngsave::TTotals& t)
    {
        pngsave::FilterBytesScalar<Mask, Sum>(0, x, p, n, b, sub, up, avg, paeth, t);
    }
};

uint8_t* FilterRowScalar(TPNGWriteState& State) { return pngsave::FilterAndChoose<ScalarLoop>(State); }

} // namespace

TPNGFilterRowProc SelectFilterRow()
{
#if defined(__x86_64__) || defined(__i386__)
    if (CpuFeatures().Sse2) return FilterRowSse2;
#endif
    return FilterRowScalar;
}

uint8_t* ChooseRowFilter(TPNGWriteState& State)
{
    if (!State.FilterRowProc) State.FilterRowProc = SelectFilterRow();
    return State.FilterRowProc(State);
}
