#include "platform/Memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
int gAllocLimit = -1;

bool allocAllowed()
{
    if (gAllocLimit < 0) return true;
    if (gAllocLimit == 0) return false;
    --gAllocLimit;
    return true;
}

void* mapZeroed(size_t size)
{
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // A picture of several megabytes is written whole right after it is
    // made; with 4 KiB pages its first touch costs a fault per page.
    if (size >= (size_t(2) << 20)) madvise(p, size, MADV_HUGEPAGE);
    return p;
}
} // namespace

struct TSectionObject {
    void* base;
    size_t size;
    bool mapped;
    bool heap;  // a small section lives on the heap: a mapping of its own costs more than the picture
};

namespace {
constexpr size_t kHeapSectionBelow = 64 * 1024;
}

struct TGlobalObject {
    void* data;
    size_t size;
    int locks;
};

void SetPlatformAllocLimit(int allowed) { gAllocLimit = allowed; }

void* VirtualAlloc(size_t size)
{
    if (size == 0 || !allocAllowed()) return nullptr;
    return std::calloc(1, size);
}

void VirtualFree(void* block) { std::free(block); }

HANDLE CreateFileMapping(size_t size)
{
    if (size == 0 || !allocAllowed()) return nullptr;
    const bool heap = size < kHeapSectionBelow;
    void* base = heap ? std::calloc(1, size) : mapZeroed(size);
    if (!base) return nullptr;
    auto* s = new (std::nothrow) TSectionObject{base, size, false, heap};
    if (!s) {
        if (heap)
            std::free(base);
        else
            munmap(base, size);
    }
    return s;
}

void* MapViewOfFile(HANDLE section)
{
    if (!section || section->mapped) return nullptr;
    section->mapped = true;
    return section->base;
}

bool UnmapViewOfFile(void* view)
{
    // The view is released together with its section; nothing to do here
    // beyond accepting the address.
    return view != nullptr;
}

bool CloseHandle(HANDLE section)
{
    if (!section) return false;
    if (section->heap)
        std::free(section->base);
    else
        munmap(section->base, section->size);
    delete section;
    return true;
}

size_t SectionSize(HANDLE section) { return section ? section->size : 0; }

void* SectionBase(HANDLE section) { return section ? section->base : nullptr; }

HGLOBAL GlobalAlloc(UINT flags, size_t size)
{
    if (!allocAllowed()) return nullptr;
    void* data = (flags & GMEM_ZEROINIT) ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (!data) return nullptr;
    auto* g = new (std::nothrow) TGlobalObject{data, size, 0};
    if (!g) std::free(data);
    return g;
}

void* GlobalLock(HGLOBAL block)
{
    if (!block) return nullptr;
    ++block->locks;
    return block->data;
}

bool GlobalUnlock(HGLOBAL block)
{
    if (!block || block->locks == 0) return false;
    return --block->locks > 0;
}

size_t GlobalSize(HGLOBAL block) { return block ? block->size : 0; }

HGLOBAL GlobalFree(HGLOBAL block)
{
    if (block) {
        std::free(block->data);
        delete block;
    }
    return nullptr;
}

void PrefaultForWriting(void* Address, size_t Size)
{
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = 4096;
    const uintptr_t from = reinterpret_cast<uintptr_t>(Address) & ~(page - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(Address) + Size;
    if (Size > 0) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)Address;
    (void)Size;
#endif
}
