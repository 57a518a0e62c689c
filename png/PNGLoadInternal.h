// Shared between the decoder's source files; not for other callers.
#pragma once

#include <cstdint>

#include "png/PNGFormat.h"
#include "png/PNGFunc.h"
#include "platform/Stream.h"

namespace pngrows {
struct TRowFormat;
}

namespace pngload {

// PNG chunk types as big-endian numbers.
constexpr uint32_t ChunkType(const char (&n)[5]) { return PNGChunkType(n); }

inline uint8_t ReadByte(TPNGLoadContext& C)
{
    uint8_t b;
    C.Stream->ReadBuffer(&b, 1);
    return b;
}

inline uint32_t ReadWord(TPNGLoadContext& C)
{
    uint8_t b[2];
    C.Stream->ReadBuffer(b, 2);
    return (uint32_t(b[0]) << 8) | b[1];
}

inline uint32_t ReadLong(TPNGLoadContext& C)
{
    uint8_t b[4];
    C.Stream->ReadBuffer(b, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

inline void SkipBytes(TPNGLoadContext& C, int32_t Count)
{
    if (Count > 0) C.Stream->Seek(Count, TSeekOrigin::soCurrent);
}

// A chunk length as read; 2^31 and above is not a PNG length.
int32_t ReadChunkLength(TPNGLoadContext& C);

// The one source of image-data bytes, for the row reader and the chunk loop.
// FeedImageData gives the image's inflater the next piece of the current
// IDAT chunk (at most InBuffer's size) and returns its size, 0 when the chunk
// is used up. NextImageDataChunk passes over the used-up chunk's CRC and
// reads the next chunk's length and type: anything but IDAT is "not next
// IDAT Chunk".
int32_t FeedImageData(TPNGLoadContext& C);
void NextImageDataChunk(TPNGLoadContext& C);

[[noreturn]] inline void Fail(const char* Message) { throw EGLDPNG(Message); }

// Image data (the first IDAT chunk's length and type have been read):
// chooses the storage format, creates the storage and reads every row.
void ReadImageData(TPNGLoadContext& C, const TPNGDecodeOptions& O);

// Reads every row of every pass into the created storage and leaves the
// stream at the CRC of the IDAT chunk in which the image ended.
void ReadImageRows(TPNGLoadContext& C, const TPNGDecodeOptions& O, const pngrows::TRowFormat& Format);

} // namespace pngload
