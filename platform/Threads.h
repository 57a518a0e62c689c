// How many threads work that can be spread over cores may use: the
// environment variable LUMET_THREADS (1 keeps everything on the calling
// thread), else the number of cores. Read once.
#pragma once

#include <cstdint>

int32_t ConfiguredThreads();
