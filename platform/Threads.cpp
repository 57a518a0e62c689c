#include "platform/Threads.h"

#include <cstdlib>
#include <thread>

int32_t ConfiguredThreads()
{
    static const int32_t threads = [] {
        if (const char* env = std::getenv("LUMET_THREADS")) {
            char* end = nullptr;
            long n = std::strtol(env, &end, 10);
            if (end != env && *end == '\0' && n >= 1) return static_cast<int32_t>(n > 256 ? 256 : n);
        }
        unsigned cores = std::thread::hardware_concurrency();
        return static_cast<int32_t>(cores == 0 ? 1 : cores > 256 ? 256 : cores);
    }();
    return threads;
}
