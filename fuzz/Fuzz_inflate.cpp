// Fuzz target: the PNG decoder with each of its two inflaters (ISA-L and
// zlib); any difference in verdict, message or pixels is a finding.
#include "fuzz/Harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lumet_fuzz::CheckPngInflaters(data, size);
    return 0;
}
