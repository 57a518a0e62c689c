/*
 * Probes the x86 vector extensions on the first call and hands out that same result afterwards; on
 * other processors all flags stay false.
 */
#include "platform/CpuFeatures.h"

namespace {

TCpuFeatures Detect()
{
    TCpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    f.Sse2 = __builtin_cpu_supports("sse2");
    f.Ssse3 = __builtin_cpu_supports("ssse3");
    f.Sse41 = __builtin_cpu_supports("sse4.1");
    f.Avx2 = __builtin_cpu_supports("avx2");
#endif
    return f;
}

} // namespace

const TCpuFeatures& CpuFeatures()
{
    static const TCpuFeatures features = Detect();
    return features;
}
