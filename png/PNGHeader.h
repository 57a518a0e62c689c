// What a PNG stream's header says, without decoding anything: the picture's
// size and format as IHDR gives them, and the size of the storage the
// decoder makes for it, computed with the checked arithmetic the storage
// itself uses. The one place where a header's claim becomes bytes.
#pragma once

#include <cstddef>
#include <cstdint>

class TStream;

struct TPNGHeader {
    int32_t Width;
    int32_t Height;
    int32_t ColorType;  // as in the file: 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    int32_t BitDepth;
    int32_t Interlace;  // 0 none, 1 Adam7
    bool HeaderSkipped; // the signature followed a 256-byte prefix
    // The decoder's storage: bits of a pixel (32 where the picture has an
    // alpha channel), bytes of a row (4-byte aligned) and of all rows.
    int32_t StorageBitCount;
    int32_t StorageRowBytes;
    int32_t StorageBytes;
};

// The bits a pixel of the storage takes for this colour type (with its alpha
// bit) and depth, as the decoder lays pixels out; 0 for a combination the
// decoder refuses.
int32_t PNGStorageBitCount(int32_t ColorType, int32_t BitDepth);

// Reads the 13 bytes of IHDR's data: refuses what the decoder refuses, with
// its messages, and sizes the storage. A width or height of 2^31 or more,
// or a storage past 32 bits, raises EIntOverflow.
TPNGHeader PNGParseIHDR(const uint8_t* Data, bool HeaderSkipped);

// Reads the signature (at the stream's position, or 256 bytes on) and the
// chunks up to the first IHDR, from the stream's position; nothing after
// IHDR is read, nothing is decoded. Errors are exceptions: EReadError for a
// stream that ends first.
TPNGHeader PNGReadHeader(TStream& Stream);
TPNGHeader PNGReadHeader(const uint8_t* Data, size_t Size);
