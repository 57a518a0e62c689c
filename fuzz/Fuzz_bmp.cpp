// Fuzz target: The BMP stream reader of the image core.
#include "fuzz/Harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lumet_fuzz::RunBmp(data, size);
    return 0;
}
