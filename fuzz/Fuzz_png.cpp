// Fuzz target: The PNG decoder over a memory stream, reading rows whole and
// in segments.
#include "fuzz/Harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lumet_fuzz::RunPng(data, size);
    lumet_fuzz::CheckPngRowModes(data, size);
    return 0;
}
