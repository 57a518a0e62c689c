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

// IHDR's fields as the file gives them (the colour type's low three bits).
struct TPNGIHDR {
    uint32_t Width, Height;
    int32_t BitDepth, ColorType, CompressionMethod, FilterMethod, InterlaceMethod;
};

// IHDR's 13 bytes, of which the stream held Available: refuses what the
// decoder refuses, in its order (the colour type, the depth for it, the
// compression, filter and interlace methods), with its messages. A field
// beyond Available is the stream's read error, met where it is needed.
// Shared by the decoder and the header query.
TPNGIHDR PNGParseIHDR(const uint8_t* Data, size_t Available);

// The signature at the stream's position, or 256 bytes on; true when it
// followed such a prefix. Anything else is "PNG LoadStream: Not PNG Format".
bool PNGReadSignature(TStream& Stream);

// IHDR's data read from the stream's position (the chunk's length and type
// read) and parsed: as many of its 13 bytes as the stream holds.
TPNGIHDR PNGReadIHDR(TStream& Stream);

// Reads the signature (at the stream's position, or 256 bytes on) and the
// chunks up to the first IHDR, from the stream's position; nothing after
// IHDR is read, nothing is decoded. Errors are exceptions: EReadError for a
// stream that ends first.
TPNGHeader PNGReadHeader(TStream& Stream);
TPNGHeader PNGReadHeader(const uint8_t* Data, size_t Size);
