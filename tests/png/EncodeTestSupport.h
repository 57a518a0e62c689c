// Helpers of the encoder tests: building a graphic with a given image,
// saving it, and taking the written stream apart again.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Stream.h"
#include "png/PNGChunk.h"
#include "png/PNGFunc.h"
#include "png/VxPNG.h"

namespace enc {

using Bytes = std::vector<uint8_t>;

// Installs a fresh image in G and lets Fill complete the record (pixels,
// palette, extras) before the storage takes it over.
inline void MakeImage(TVxPNG& G, int32_t W, int32_t H, int32_t BitCount, int32_t ColorCount,
                      const std::function<void(TGLDImageData&)>& Fill = {}, bool Alpha = false)
{
    TGLDImageData d;
    G.FInternalDIB->AllocImageData(d, W, H, BitCount, ColorCount, nullptr, Alpha);
    try {
        if (Fill) Fill(d);
    } catch (...) {
        G.FInternalDIB->FreeImageData(d);
        throw;
    }
    G.FInternalDIB->SetImageData(d);
}

// Image row y (0 = top).
inline uint8_t* Row(TGLDImageData& d, int32_t y) { return d.TopLine - static_cast<ptrdiff_t>(y) * d.Stride; }

inline Bytes Save(TVxPNG& G, int32_t X = 0, int32_t Y = 0, int32_t W = 0, int32_t H = 0)
{
    TMemoryStream s;
    if (X == 0 && Y == 0 && W == 0 && H == 0)
        G.SaveToStream(s);
    else
        G.RectSaveToStream(s, X, Y, W, H);
    return s.Data();
}

// Saves the whole image through the encoder with the given spread over
// threads (0 in a field: the default), as the graphic's own save does.
inline void SaveWith(TVxPNG& G, TStream& S, const TPNGSaveParallel& Parallel)
{
    auto context = std::make_unique<TPNGSaveContext>();
    context->Graphic = &G;
    context->Stream = &S;
    context->Image = G.FInternalDIB->GetImageData();
    context->Parallel = Parallel;
    PNGSaveStream(*context, 0, 0, 0, 0, G.FOptions);
}

inline Bytes SaveWith(TVxPNG& G, const TPNGSaveParallel& Parallel)
{
    TMemoryStream s;
    SaveWith(G, s, Parallel);
    return s.Data();
}

inline TPNGSaveParallel Threads(int32_t N, int32_t BlockSize = 0) { return TPNGSaveParallel{N, BlockSize, nullptr, nullptr}; }

struct Chunk {
    std::string Type;
    Bytes Data;
};

inline uint32_t Be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The chunks of a PNG stream; fails the test on a bad signature, a bad CRC
// or bytes left over.
inline std::vector<Chunk> Chunks(const Bytes& png)
{
    std::vector<Chunk> out;
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_GE(png.size(), 8u);
    if (png.size() < 8 || std::memcmp(png.data(), sig, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return out;
    }
    size_t i = 8;
    while (i + 12 <= png.size()) {
        const uint32_t len = Be32(&png[i]);
        if (i + 12 + len > png.size()) break;
        Chunk c{std::string(reinterpret_cast<const char*>(&png[i + 4]), 4),
                Bytes(png.begin() + static_cast<ptrdiff_t>(i + 8), png.begin() + static_cast<ptrdiff_t>(i + 8 + len))};
        const uint32_t crc = static_cast<uint32_t>(crc32(0, &png[i + 4], 4 + len));
        EXPECT_EQ(crc, Be32(&png[i + 8 + len])) << "CRC of " << c.Type;
        out.push_back(std::move(c));
        i += 12 + len;
    }
    EXPECT_EQ(i, png.size()) << "bytes after the last chunk";
    return out;
}

inline std::vector<std::string> Types(const std::vector<Chunk>& cs)
{
    std::vector<std::string> t;
    for (auto& c : cs) t.push_back(c.Type);
    return t;
}

inline const Chunk* Find(const std::vector<Chunk>& cs, const std::string& type)
{
    for (auto& c : cs)
        if (c.Type == type) return &c;
    return nullptr;
}

// The inflated image data: the filtered rows as deflate was fed them.
inline Bytes Inflated(const std::vector<Chunk>& cs)
{
    Bytes z;
    for (auto& c : cs)
        if (c.Type == "IDAT") z.insert(z.end(), c.Data.begin(), c.Data.end());
    Bytes out;
    z_stream s{};
    EXPECT_EQ(inflateInit(&s), Z_OK);
    s.next_in = z.data();
    s.avail_in = static_cast<uInt>(z.size());
    uint8_t buf[65536];
    int r;
    do {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        r = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    } while (r == Z_OK);
    EXPECT_EQ(r, Z_STREAM_END);
    inflateEnd(&s);
    return out;
}

inline Bytes B(std::initializer_list<int> v)
{
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}

} // namespace enc
