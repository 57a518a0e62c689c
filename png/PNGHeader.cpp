#include "png/PNGHeader.h"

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
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

int32_t PNGStorageBitCount(int32_t ColorType, int32_t BitDepth)
{
    const pngrows::TRowFormat* f = pngrows::FindRowFormat(ColorType, BitDepth);
    return f ? f->StorageBits : 0;
}

TPNGHeader PNGParseIHDR(const uint8_t* Data, bool HeaderSkipped)
{
    TPNGHeader h{};
    const uint32_t w = Be32(Data), hgt = Be32(Data + 4);
    h.BitDepth = Data[8];
    // The decoder reads the low three bits of the type.
    h.ColorType = Data[9] & 7;
    h.Interlace = Data[12];
    h.HeaderSkipped = HeaderSkipped;
    const int32_t t = h.ColorType, d = h.BitDepth;
    if (t == 1 || t == 5 || t == 7) throw EGLDPNG("PNG LoadStream: Error ColorType");
    if ((t & 3) == 0) {
        if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16) throw EGLDPNG("PNG LoadStream: Error Bitdepth");
        if (t == 4 && d < 8) throw EGLDPNG("PNG LoadStream: not Use AlphaChannel");
    } else if ((t & 3) == 2) {
        if (d != 8 && d != 16) throw EGLDPNG("PNG LoadStream: Error BitDepth");
    } else if (d != 1 && d != 2 && d != 4 && d != 8) {
        throw EGLDPNG("PNG LoadStream: Error BitDepth");
    }
    if (Data[10] > 1) throw EGLDPNG("PNG LoadStream: not support Compression");
    if (Data[11] > 1) throw EGLDPNG("PNG LoadStream: not supprt Filter");
    if (h.Interlace > 1) throw EGLDPNG("PNG LoadStream: not interlace type");

    // Sizes of 2^31 and above read as negative numbers.
    if (w > 0x7FFFFFFFu || hgt > 0x7FFFFFFFu) RaiseIntOverflow();
    h.Width = static_cast<int32_t>(w);
    h.Height = static_cast<int32_t>(hgt);
    h.StorageBitCount = PNGStorageBitCount(t, d);
    // The storage's own arithmetic, so that the answer is what it allocates.
    h.StorageRowBytes = RowBytes(h.Width, h.StorageBitCount);
    h.StorageBytes = ImageBytes(h.Width, h.Height, h.StorageBitCount);
    return h;
}

TPNGHeader PNGReadHeader(TStream& Stream)
{
    uint8_t sig[8];
    Stream.ReadBuffer(sig, 8);
    bool skipped = false;
    if (std::memcmp(sig, kPNGSignature, 8) != 0) {
        Stream.Seek(248, TSeekOrigin::soCurrent);
        Stream.ReadBuffer(sig, 8);
        if (std::memcmp(sig, kPNGSignature, 8) != 0) throw EGLDPNG("PNG LoadStream: Not PNG Format");
        skipped = true;
    }
    // Other chunks may come first; the decoder passes over them too.
    for (;;) {
        uint8_t head[8];
        Stream.ReadBuffer(head, 8);
        const uint32_t length = Be32(head);
        if (length > 0x7FFFFFFFu) throw EGLDPNG("PNG LoadStream: chunk length over 2^31-1");
        if (std::memcmp(head + 4, "IHDR", 4) == 0) {
            uint8_t data[13];
            Stream.ReadBuffer(data, 13);
            return PNGParseIHDR(data, skipped);
        }
        Stream.Seek(int64_t(length) + 4, TSeekOrigin::soCurrent);
    }
}

TPNGHeader PNGReadHeader(const uint8_t* Data, size_t Size)
{
    TReadOnlyMemoryStream s(Data, Size);
    return PNGReadHeader(s);
}
