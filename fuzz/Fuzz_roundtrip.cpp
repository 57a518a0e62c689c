// Fuzz target: Decode, encode and decode again; the two pictures must agree.
#include "fuzz/Harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lumet_fuzz::RunRoundTrip(data, size);
    return 0;
}
