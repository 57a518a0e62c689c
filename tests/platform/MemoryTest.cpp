// Sections (the pixel storage's memory): zeroed, as large as asked, large
// ones on 2 MiB boundaries, and wholly given back when closed.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include "platform/Memory.h"
#include "tests/MemoryProbe.h"

namespace {

bool Mapped(const void* address)
{
    unsigned char v;
    const uintptr_t page = reinterpret_cast<uintptr_t>(address) & ~uintptr_t(4095);
    return mincore(reinterpret_cast<void*>(page), 4096, &v) == 0 || errno != ENOMEM;
}

} // namespace

TEST(Memory, SectionsAreZeroedWritableAndLargeOnesAligned)
{
    constexpr size_t kMiB = size_t(1) << 20;
    for (size_t size : {size_t(100), size_t(64 * 1024 + 1), kMiB - 1, kMiB, kMiB + kMiB / 3, 4 * kMiB + 1}) {
        HANDLE section = CreateFileMapping(size);
        ASSERT_NE(section, nullptr) << size;
        auto* base = static_cast<uint8_t*>(MapViewOfFile(section));
        ASSERT_NE(base, nullptr) << size;
        EXPECT_EQ(SectionSize(section), size);
        if (size >= kMiB) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % (2 * kMiB), 0u) << size;
        }
        bool zero = true;
        for (size_t i = 0; i < size; i += 4093) zero &= base[i] == 0;
        zero &= base[size - 1] == 0;
        EXPECT_TRUE(zero) << size;
        base[0] = 1;
        base[size - 1] = 2;
        UnmapViewOfFile(base);
        const bool mapped = size >= 64 * 1024;
        EXPECT_TRUE(CloseHandle(section));
        if (mapped) {
            EXPECT_FALSE(Mapped(base + size - 1)) << size << ": still mapped after closing";
        }
    }
}

// The rounding up to whole 2 MiB pages, and the alignment's spare head and
// tail, leave nothing mapped behind.
TEST(Memory, ClosedSectionsLeaveNoAddressSpaceBehind)
{
    const long before = memprobe::VmSizeKb();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 40; ++i) {
        HANDLE section = CreateFileMapping((size_t(1) << 20) + (size_t(1) << 18));
        ASSERT_NE(section, nullptr);
        ASSERT_TRUE(CloseHandle(section));
    }
    // Each leaked remainder would be at least 0.75 MiB: 30 MiB in all.
    EXPECT_LT(memprobe::VmSizeKb() - before, 4 * 1024);
}
