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
    // Animation chunks: acTL, fcTL, and fdAT chunks that number themselves
    // from `seq` on (the compressed data split as IDAT splits it).
    PngWriter& acTL(uint32_t frames, uint32_t plays)
    {
        Bytes b;
        Put32(b, frames);
        Put32(b, plays);
        return Chunk("acTL", b);
    }
    PngWriter& fcTL(uint32_t seq, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint16_t delayNum,
                    uint16_t delayDen, uint8_t dispose, uint8_t blend)
    {
        Bytes b;
        for (uint32_t v : {seq, w, h, x, y}) Put32(b, v);
        for (uint16_t v : {delayNum, delayDen}) {
            b.push_back(static_cast<uint8_t>(v >> 8));
            b.push_back(static_cast<uint8_t>(v));
        }
        b.push_back(dispose);
        b.push_back(blend);
        return Chunk("fcTL", b);
    }
    PngWriter& fdAT(uint32_t& seq, const Bytes& filteredRows, size_t piece = 0, int level = 6)
    {
        Bytes z = Deflate(filteredRows, level);
        if (piece == 0) piece = z.size();
        for (size_t i = 0; i < z.size(); i += piece) {
            Bytes b;
            Put32(b, seq++);
            b.insert(b.end(), z.begin() + static_cast<long>(i), z.begin() + static_cast<long>(std::min(z.size(), i + piece)));
            Chunk("fdAT", b);
        }
        return *this;
    }
    // Unfiltered rows (filter byte 0 each) of random samples for a picture
    // of the given colour type and depth; palette indices stay below
    // `paletteSize`.
    // With binaryAlpha every alpha sample is 0 or its maximum; sampleMask
    // limits the other samples of 8-bit pictures (so that a tRNS colour
    // comes up often).
    static Bytes RandomRows(uint32_t w, uint32_t h, int colorType, int depth, uint32_t& seed, int paletteSize = 256,
                            int interlace = 0, bool binaryAlpha = false, uint8_t sampleMask = 0xFF)
    {
        const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return static_cast<uint8_t>(seed >> 16);
        };
        Bytes rows;
        auto pass = [&](uint32_t pw, uint32_t ph) {
            if (pw == 0 || ph == 0) return;
            const size_t bits = size_t(pw) * size_t(channels[colorType]) * size_t(depth);
            for (uint32_t y = 0; y < ph; ++y) {
                rows.push_back(0);
                Bytes row((bits + 7) / 8);
                if (colorType == 3) {
                    for (uint32_t x = 0; x < pw; ++x) {
                        uint32_t v = next() % uint32_t(std::min(paletteSize, 1 << depth));
                        size_t bit = size_t(x) * size_t(depth);
                        row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | (v << (8 - depth - bit % 8)));
                    }
                } else {
                    const size_t sampleBytes = size_t(depth) / 8 > 0 ? size_t(depth) / 8 : 1;
                    const size_t pixelBytes = sampleBytes * size_t(channels[colorType]);
                    for (size_t i = 0; i < row.size(); ++i) {
                        const bool alpha = (colorType & 4) && depth >= 8 && i % pixelBytes >= pixelBytes - sampleBytes;
                        row[i] = next();
                        if (alpha && binaryAlpha) row[i] = (seed >> 28) & 1 ? 0xFF : 0;
                        if (!alpha && depth == 8) row[i] &= sampleMask;
                    }
                }
                rows.insert(rows.end(), row.begin(), row.end());
            }
        };
        if (interlace == 0) {
            pass(w, h);
        } else {
            const uint32_t sx[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
            const uint32_t sy[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
            for (int p = 0; p < 7; ++p)
                pass(w > sx[p] ? (w - sx[p] - 1) / dx[p] + 1 : 0, h > sy[p] ? (h - sy[p] - 1) / dy[p] + 1 : 0);
        }
        return rows;
    }
    // The same pixels as Adam7 pass rows: `rows` are w x h unfiltered rows
    // (filter byte 0 each), and so are the passes' rows.
    static Bytes Adam7(const Bytes& rows, uint32_t w, uint32_t h, int colorType, int depth)
    {
        const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
        const size_t bits = size_t(channels[colorType]) * size_t(depth);
        const size_t rowBytes = (size_t(w) * bits + 7) / 8 + 1;
        const uint32_t sx[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
        const uint32_t sy[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
        Bytes out;
        for (int p = 0; p < 7; ++p) {
            if (w <= sx[p] || h <= sy[p]) continue;
            const uint32_t pw = (w - sx[p] - 1) / dx[p] + 1;
            for (uint32_t y = sy[p]; y < h; y += dy[p]) {
                out.push_back(0);
                Bytes row((size_t(pw) * bits + 7) / 8);
                const uint8_t* src = rows.data() + size_t(y) * rowBytes + 1;
                for (uint32_t k = 0, x = sx[p]; x < w; x += dx[p], ++k) {
                    if (bits >= 8) {
                        std::copy_n(src + x * bits / 8, bits / 8, row.begin() + long(k * bits / 8));
                    } else {
                        const size_t from = size_t(x) * bits, to = size_t(k) * bits;
                        const unsigned v = (src[from / 8] >> (8 - bits - from % 8)) & ((1u << bits) - 1);
                        row[to / 8] = static_cast<uint8_t>(row[to / 8] | (v << (8 - bits - to % 8)));
                    }
                }
                out.insert(out.end(), row.begin(), row.end());
            }
        }
        return out;
    }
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
