/*
 * Both init calls put the same malloc and free hooks on the stream before zlib starts it, since
 * zlib allocates its state through them during initialisation.
 */
#include "png/VxZLIB.h"

#include <cstdlib>

voidpf VxZAlloc(voidpf, uInt Items, uInt Size)
{
    size_t bytes;
    if (__builtin_mul_overflow(static_cast<size_t>(Items), static_cast<size_t>(Size), &bytes)) return Z_NULL;
    // malloc(0) may return null, which zlib would take for a failed allocation.
    if (bytes == 0) bytes = 1;
    return std::malloc(bytes);
}

void VxZFree(voidpf, voidpf Address) { std::free(Address); }

int VxInflateInit(z_stream& Stream)
{
    Stream.zalloc = VxZAlloc;
    Stream.zfree = VxZFree;
    Stream.opaque = Z_NULL;
    // zlib checks the version and record size passed here and returns Z_VERSION_ERROR on a
    // mismatch.
    return inflateInit_(&Stream, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
}

int VxDeflateInit(z_stream& Stream, int Level)
{
    Stream.zalloc = VxZAlloc;
    Stream.zfree = VxZFree;
    Stream.opaque = Z_NULL;
    return deflateInit2_(&Stream, Level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                         static_cast<int>(sizeof(z_stream)));
}
