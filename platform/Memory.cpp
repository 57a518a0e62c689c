#include "platform/Memory.h"

#include <sys/mman.h>

#include <cstdint>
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

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kWholeHugePagesFrom = size_t(1) << 20;

// A picture of a megabyte and more is written whole right after it is made.
// It is mapped in whole 2 MiB pages, aligned, so that its first touch costs
// a fault per 2 MiB instead of one per 4 KiB (on some virtual machines each
// of those costs microseconds); the rounding adds less than one such page.
bool wholeHugePages(size_t size) { return size >= kWholeHugePagesFrom && size <= SIZE_MAX - 2 * kHugePage; }

// The length mapped for a section of Size bytes: what is unmapped again.
size_t mappedLength(size_t size) { return wholeHugePages(size) ? (size + kHugePage - 1) & ~(kHugePage - 1) : size; }

void* mapZeroed(size_t size)
{
    const int prot = PROT_READ | PROT_WRITE, flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    const size_t length = mappedLength(size);
    if (!wholeHugePages(size)) {
        void* p = mmap(nullptr, length, prot, flags, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    // One page more than needed, then the unaligned head and the rest of
    // that page cut off again.
    void* p = mmap(nullptr, length + kHugePage, prot, flags, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > start) munmap(p, aligned - start);
    munmap(reinterpret_cast<void*>(aligned + length), start + kHugePage - aligned);
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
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
            munmap(base, mappedLength(size));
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
        munmap(section->base, mappedLength(section->size));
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
