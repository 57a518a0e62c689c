// The binding to zlib: allocation hooks that take items x size bytes from the
// program's heap, and the initialisation calls of both directions.
#pragma once

#include <zlib.h>

#include <cstddef>

// zlib's allocation callbacks. The product items x size is overflow-checked:
// an overflow, like a refused allocation, gives Z_NULL, which zlib reports
// as Z_MEM_ERROR (no exception may cross zlib's C frames).
voidpf VxZAlloc(voidpf Opaque, uInt Items, uInt Size);
void VxZFree(voidpf Opaque, voidpf Address);

// Installs the hooks on Stream (whose other fields the caller has set) and
// starts it. Return zlib's code.
int VxInflateInit(z_stream& Stream);
// zlib format, 15 window bits, memory level 8, default strategy.
int VxDeflateInit(z_stream& Stream, int Level);
