// What the BMP and clipboard files share: the DIB reader over a byte source
// (so that stream and clipboard block differ only in where bytes come from,
// how the header is left and which messages they use), and the check that
// the installed record is fit to be written out.
#pragma once

#include <cstdint>

class TGLDCustomInternalDIB;
struct TGLDImageData;

namespace gldbmp {

// Where the reader's bytes come from. Read and Skip take exactly the count
// asked for or raise: the stream the platform's read error, the clipboard
// block a message of its own (it never reads past the block).
class TDibSource {
public:
    virtual ~TDibSource() = default;
    virtual void Read(void* buffer, int32_t count) = 0;
    virtual void Skip(int64_t count) = 0;
    // Called once the 40 bytes of an info header have been read; HeaderSize
    // is the size field. The stream skips what lies beyond 40 bytes; the
    // clipboard block places the masks at the header-size offset.
    virtual void EndOfInfoHeader(uint32_t HeaderSize) = 0;

    uint8_t ReadByte()
    {
        uint8_t b;
        Read(&b, 1);
        return b;
    }
};

struct TDibMessages {
    const char* InvalidSize;
    const char* InvalidMasks;
};

// Reads one DIB (from the header-size field on) into Target, which must be a
// fresh storage object. Raises on any failure; Target then holds whatever
// part was built and is to be thrown away by the caller.
void ReadDib(TDibSource& Source, TGLDCustomInternalDIB& Target, const TDibMessages& Messages);

// Run-length decoders: read commands up to the end-of-bitmap command and
// place the pixels into Image, rows counted from the bottom. Positions
// outside the image are dropped pixel by pixel.
// Both return how many rows, from the bottom, hold decoded pixels; the rows
// above are untouched.
int32_t DecodeRle8(TDibSource& Source, TGLDImageData& Image);
int32_t DecodeRle4(TDibSource& Source, TGLDImageData& Image);

// The installed record, after checking that its colour count and row size
// match its memory; raises "<MethodName>: Invalid Image Data" otherwise.
const TGLDImageData& CheckedImageData(const TGLDCustomInternalDIB& Dib, const char* MethodName);

} // namespace gldbmp
