// Shared between the decoder's source files; not for other callers.
#pragma once

#include <cstdint>

#include "png/PNGFunc.h"
#include "platform/Stream.h"

namespace pngload {

// PNG chunk types as big-endian numbers.
constexpr uint32_t ChunkType(const char (&n)[5])
{
    return (uint32_t(uint8_t(n[0])) << 24) | (uint32_t(uint8_t(n[1])) << 16) | (uint32_t(uint8_t(n[2])) << 8) |
           uint32_t(uint8_t(n[3]));
}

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

// Of a (left), b (above) and c (above left), the one nearest a + b - c; ties
// go to a, then b.
inline int PaethPredictor(int a, int b, int c)
{
    int q = a + b - c;
    int pa = q > a ? q - a : a - q, pb = q > b ? q - b : b - q, pc = q > c ? q - c : c - q;
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

[[noreturn]] inline void Fail(const char* Message) { throw EGLDPNG(Message); }

// Image data (the first IDAT chunk's length and type have been read).
void ReadImageData(TPNGLoadContext& C);

// Chooses BitsPerPixel, StorageBitCount, LastPass, ConvertRow (nullptr: the
// row is already in storage layout) and PlaceRow for the image from its
// colour type, bit depth and interlace method. Returns the bits per pixel of
// a converted row (BitsPerPixel when there is no converter).
int32_t SelectRowOps(TPNGLoadContext& C);

} // namespace pngload
