// Memory the image core asks of the platform: page-granular header blocks,
// shareable pixel sections (one mapping that both the storage and a DIB
// section address), and movable global blocks for clipboard data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"

// Zero-filled block; nullptr when refused (size 0 or no memory).
void* VirtualAlloc(size_t size);
void VirtualFree(void* block);

// A zero-filled, shareable pixel section of Size bytes; nullptr when refused
// (a size of 0 is refused). Untouched pages cost nothing.
HANDLE CreateFileMapping(size_t size);
// The section's one writable view; nullptr on failure.
void* MapViewOfFile(HANDLE section);
bool UnmapViewOfFile(void* view);
bool CloseHandle(HANDLE section);
size_t SectionSize(HANDLE section);
// The address of the section's memory, mapped or not; a DIB section made
// over it shows the same bytes as the view.
void* SectionBase(HANDLE section);

// Movable global memory for the clipboard.
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
HGLOBAL GlobalAlloc(UINT flags, size_t size);
void* GlobalLock(HGLOBAL block);
bool GlobalUnlock(HGLOBAL block);
size_t GlobalSize(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);

// Test hook: make the next N allocations of this layer succeed, then refuse
// every one until reset with -1 (the default).
void SetPlatformAllocLimit(int allowed);

// Asks the system to back Size bytes from Address with memory now, without
// changing what they hold, so that the first writes there take no page
// faults. Only a hint: where the system cannot, nothing happens.
void PrefaultForWriting(void* Address, size_t Size);
