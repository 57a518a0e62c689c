// Hand-made PNG streams for the tests: a writer that builds a file chunk by
// chunk (CRCs computed, unless a chunk asks for another length), so that a
// test can make exactly the stream that shows a fault.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace pngfixture {

using Bytes = std::vector<uint8_t>;

inline Bytes Deflate(const Bytes& raw, int level = 6)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level), Z_OK);
    out.resize(size);
    return out;
}

inline void Put32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// Builds a PNG stream chunk by chunk; CRCs are computed unless a chunk asks
// for a given length or CRC.
struct PngWriter {
    Bytes Data;

    PngWriter& Signature()
    {
        // Byte by byte: g++ 12 warns of an overflow that is not there when
        // eight bytes are inserted into an empty vector at once.
        for (uint8_t b : {137, 80, 78, 71, 13, 10, 26, 10}) Data.push_back(b);
        return *this;
    }
    PngWriter& Chunk(const char* type, const Bytes& body)
    {
        return RawChunk(static_cast<uint32_t>(body.size()), type, body);
    }
    PngWriter& RawChunk(uint32_t length, const char* type, const Bytes& body)
    {
        Put32(Data, length);
        size_t start = Data.size();
        Data.insert(Data.end(), type, type + 4);
        Data.insert(Data.end(), body.begin(), body.end());
        Put32(Data, static_cast<uint32_t>(crc32(0, Data.data() + start, static_cast<uInt>(Data.size() - start))));
        return *this;
    }
    PngWriter& IHDR(uint32_t w, uint32_t h, int depth, int colorType, int interlace = 0, int compression = 0,
                    int filter = 0)
    {
        Bytes b;
        Put32(b, w);
        Put32(b, h);
        b.push_back(static_cast<uint8_t>(depth));
        b.push_back(static_cast<uint8_t>(colorType));
        b.push_back(static_cast<uint8_t>(compression));
        b.push_back(static_cast<uint8_t>(filter));
        b.push_back(static_cast<uint8_t>(interlace));
        return Chunk("IHDR", b);
    }
    // The compressed data of filtered rows, split into chunks of at most
    // `piece` bytes (0: one chunk).
    PngWriter& IDAT(const Bytes& filteredRows, size_t piece = 0, int level = 6)
    {
        Bytes z = Deflate(filteredRows, level);
        if (piece == 0) piece = z.size();
        for (size_t i = 0; i < z.size(); i += piece)
            Chunk("IDAT", Bytes(z.begin() + static_cast<long>(i),
                                z.begin() + static_cast<long>(std::min(z.size(), i + piece))));
        return *this;
    }
    PngWriter& Text(const std::string& keyword, const std::string& text)
    {
        Bytes b(keyword.begin(), keyword.end());
        b.push_back(0);
        b.insert(b.end(), text.begin(), text.end());
        return Chunk("tEXt", b);
    }
    PngWriter& ZText(const std::string& keyword, const std::string& text, int method = 0)
    {
        Bytes b(keyword.begin(), keyword.end());
        b.push_back(0);
        b.push_back(static_cast<uint8_t>(method));
        Bytes z = Deflate(Bytes(text.begin(), text.end()), text.size() > 65536 ? 1 : 6);
        b.insert(b.end(), z.begin(), z.end());
        return Chunk("zTXt", b);
    }
    PngWriter& IEND() { return Chunk("IEND", {}); }
    // An 8-bit image of any colour type from unfiltered rows (each gets
    // filter byte 0): IHDR, IDAT and IEND after the signature.
    static Bytes Simple(uint32_t w, uint32_t h, int colorType, const Bytes& pixels)
    {
        const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
        const size_t rowBytes = size_t(w) * size_t(channels[colorType]);
        Bytes rows;
        for (uint32_t y = 0; y < h; ++y) {
            rows.push_back(0);
            rows.insert(rows.end(), pixels.begin() + long(y * rowBytes), pixels.begin() + long((y + 1) * rowBytes));
        }
        return PngWriter().Signature().IHDR(w, h, 8, colorType).IDAT(rows).IEND().Data;
    }
};

} // namespace pngfixture
