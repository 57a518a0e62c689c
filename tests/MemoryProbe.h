// What a test can see of the process's memory and threads: the heap in
// use, the threads and the address space (pixel sections are anonymous mappings, so a section that is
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

// A number of /proc/self/status (sizes in KiB), or -1 when it cannot be read.
inline long StatusField(const std::string& name)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
    return -1;
}

// Address space of the process in KiB, or -1 when it cannot be read.
inline long VmSizeKb() { return StatusField("VmSize:"); }

// Threads of this process, from the kernel's count.
inline int ProcessThreads() { return static_cast<int>(StatusField("Threads:")); }

} // namespace memprobe
