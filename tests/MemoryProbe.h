// What a test can see of the process's memory: the heap in use and the
// address space (pixel sections are anonymous mappings, so a section that is
// never unmapped shows up in the latter).
#pragma once

#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace memprobe {

// Bytes the heap has handed out, small blocks and mapped ones alike.
inline size_t MallocInUse()
{
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Address space of the process in KiB, or -1 when it cannot be read.
inline long VmSizeKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
    return -1;
}

} // namespace memprobe
