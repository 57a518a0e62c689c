// Fuzz target: The CF_DIB clipboard reader over a global block of exactly the input's size.
#include "fuzz/Harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lumet_fuzz::RunClipboard(data, size);
    return 0;
}
