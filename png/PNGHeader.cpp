/*
 * Turns the start of a PNG stream into a checked description of the picture without inflating
 * pixels. The stream query finds the signature, walks the chunks until IHDR, has its fields
 * parsed, and derives storage sizes from them. Each step reads from where the last one left the
 * stream, so their order matters. Parsing works on a plain byte buffer, apart from the stream
 * reading. No state is kept between calls.
 */
#include "png/PNGHeader.h"

#include <algorithm>
#include <cstring>

#include "imagecore/SStdFunc.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "png/PNGFormat.h"
#include "png/PNGFunc.h"
#include "png/PNGRowOps.h"

namespace {

uint32_t Be32(const uint8_t* p)
{
    // The casts come before the shifts because a byte promotes to signed int, where 0x80 << 24
    // would not fit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

int32_t PNGStorageBitCount(int32_t ColorType, int32_t BitDepth)
{
    const pngrows::TRowFormat* f = pngrows::FindRowFormat(ColorType, BitDepth);
    return f ? f->StorageBits : 0;
}

TPNGIHDR PNGParseIHDR(const uint8_t* Data, size_t Available)
{
    auto need = [&](size_t bytes) {
        if (Available < bytes) RaiseReadError();
    };
    // Ten bytes reach through the colour type. The later bytes are demanded one by one, so a short
    // header with a bad colour type reports that, not a read error.
    need(10);
    TPNGIHDR h{};
    h.Width = Be32(Data);
    h.Height = Be32(Data + 4);
    h.BitDepth = Data[8];
    // The upper five bits are dropped before any check: a byte of 10 (binary 1010) is taken as 2.
    h.ColorType = Data[9] & 7;
    const int32_t t = h.ColorType, d = h.BitDepth;
    if (t == 1 || t == 5 || t == 7) throw EGLDPNG("PNG LoadStream: Error ColorType");
    // Masking off the alpha bit pairs 0 with 4 and 2 with 6; the last branch is left with 3 alone.
    if ((t & 3) == 0) {
        if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16) throw EGLDPNG("PNG LoadStream: Error Bitdepth");
        if (t == 4 && d < 8) throw EGLDPNG("PNG LoadStream: not Use AlphaChannel");
    } else if ((t & 3) == 2) {
        if (d != 8 && d != 16) throw EGLDPNG("PNG LoadStream: Error BitDepth");
    } else if (d != 1 && d != 2 && d != 4 && d != 8) {
        throw EGLDPNG("PNG LoadStream: Error BitDepth");
    }
    need(11);
    h.CompressionMethod = Data[10];
    if (h.CompressionMethod > 1) throw EGLDPNG("PNG LoadStream: not support Compression");
    need(12);
    h.FilterMethod = Data[11];
    if (h.FilterMethod > 1) throw EGLDPNG("PNG LoadStream: not supprt Filter");
    need(13);
    h.InterlaceMethod = Data[12];
    if (h.InterlaceMethod > 1) throw EGLDPNG("PNG LoadStream: not interlace type");
    return h;
}

bool PNGReadSignature(TStream& Stream)
{
    uint8_t sig[8];
    Stream.ReadBuffer(sig, 8);
    if (std::memcmp(sig, kPNGSignature, 8) == 0) return false;
    // 8 bytes are already consumed, so 248 more land on offset 256.
    Stream.Seek(248, TSeekOrigin::soCurrent);
    Stream.ReadBuffer(sig, 8);
    if (std::memcmp(sig, kPNGSignature, 8) != 0) throw EGLDPNG("PNG LoadStream: Not PNG Format");
    return true;
}

TPNGIHDR PNGReadIHDR(TStream& Stream)
{
    uint8_t data[13];
    // The clamp keeps the read within data; bytes past have stay unset, and the parser's length
    // checks keep it off them.
    const size_t have = static_cast<size_t>(std::clamp<int64_t>(Stream.Size() - Stream.Position(), 0, 13));
    Stream.ReadBuffer(data, static_cast<int32_t>(have));
    return PNGParseIHDR(data, have);
}

TPNGHeader PNGReadHeader(TStream& Stream)
{
    const bool skipped = PNGReadSignature(Stream);
    // Other chunks may come first; the decoder passes over them too.
    for (;;) {
        uint8_t head[8];
        Stream.ReadBuffer(head, 8);
        const uint32_t length = Be32(head);
        if (length > 0x7FFFFFFFu) throw EGLDPNG("PNG LoadStream: chunk length over 2^31-1");
        if (std::memcmp(head + 4, "IHDR", 4) != 0) {
            // Steps over the data and the 4-byte CRC; the sum is 64-bit because 0x7FFFFFFF + 4
            // overflows 32 bits.
            Stream.Seek(int64_t(length) + 4, TSeekOrigin::soCurrent);
            continue;
        }
        const TPNGIHDR ihdr = PNGReadIHDR(Stream);
        TPNGHeader h{};
        h.BitDepth = ihdr.BitDepth;
        h.ColorType = ihdr.ColorType;
        h.Interlace = ihdr.InterlaceMethod;
        h.HeaderSkipped = skipped;
        // Sizes of 2^31 and above read as negative numbers.
        if (ihdr.Width > 0x7FFFFFFFu || ihdr.Height > 0x7FFFFFFFu) RaiseIntOverflow();
        h.Width = static_cast<int32_t>(ihdr.Width);
        h.Height = static_cast<int32_t>(ihdr.Height);
        h.StorageBitCount = PNGStorageBitCount(h.ColorType, h.BitDepth);
        // The storage's own arithmetic, so that the answer is what it allocates.
        h.StorageRowBytes = RowBytes(h.Width, h.StorageBitCount);
        h.StorageBytes = ImageBytes(h.Width, h.Height, h.StorageBitCount);
        return h;
    }
}

TPNGHeader PNGReadHeader(const uint8_t* Data, size_t Size)
{
    TReadOnlyMemoryStream s(Data, Size);
    return PNGReadHeader(s);
}
