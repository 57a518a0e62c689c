// Small BMP and DIB builders and pixel readers for the BMP and clipboard
// tests. The builders write the published layout byte by byte, so that a
// test states exactly which header fields and bytes the reader sees.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imagecore/GLOwner.h"
#include "platform/Memory.h"
#include "platform/Stream.h"

namespace bmptest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

struct TDib {
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bitCount = 8;
    uint32_t compression = 0;
    uint32_t headerSize = 40;  // 12: core header; above 40: padded with zeros
    int32_t xPels = 0, yPels = 0;
    std::optional<int32_t> clrUsed;  // default: the number of palette entries given
    std::vector<uint32_t> masks;   // written after the header when not empty
    std::vector<uint32_t> palette; // 0x00RRGGBB each; RGBQUADs, or RGBTRIPLEs for a core header
    Bytes pixels;              // exactly as they stand in the file
};

// The DIB as a clipboard block holds it: header, masks, colour table, pixels.
inline Bytes DibBytes(const TDib& d)
{
    Bytes b;
    Put32(b, d.headerSize);
    if (d.headerSize == 12) {
        Put16(b, uint32_t(d.width));
        Put16(b, uint32_t(d.height));
        Put16(b, 1);
        Put16(b, d.bitCount);
    } else {
        Put32(b, uint32_t(d.width));
        Put32(b, uint32_t(d.height));
        Put16(b, 1);
        Put16(b, d.bitCount);
        Put32(b, d.compression);
        Put32(b, 0);
        Put32(b, uint32_t(d.xPels));
        Put32(b, uint32_t(d.yPels));
        Put32(b, uint32_t(d.clrUsed.value_or(int32_t(d.palette.size()))));
        Put32(b, 0);
        while (b.size() < d.headerSize) b.push_back(0);
    }
    for (uint32_t m : d.masks) Put32(b, m);
    for (uint32_t c : d.palette) {
        b.push_back(uint8_t(c));
        b.push_back(uint8_t(c >> 8));
        b.push_back(uint8_t(c >> 16));
        if (d.headerSize != 12) b.push_back(0);
    }
    b.insert(b.end(), d.pixels.begin(), d.pixels.end());
    return b;
}

inline Bytes BmpBytes(const TDib& d)
{
    Bytes dib = DibBytes(d);
    Bytes b{'B', 'M'};
    Put32(b, uint32_t(14 + dib.size()));
    Put32(b, 0);
    Put32(b, uint32_t(14 + dib.size() - d.pixels.size()));
    b.insert(b.end(), dib.begin(), dib.end());
    return b;
}

inline void LoadBmp(ZIDURirizeRIV& g, const Bytes& bytes)
{
    TReadOnlyMemoryStream s(bytes.data(), bytes.size());
    g.LoadFromStream(s);
}

// A global block holding exactly these bytes; the caller frees it.
inline HGLOBAL BlockOf(const Bytes& bytes)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!bytes.empty()) std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    else GlobalLock(h);
    GlobalUnlock(h);
    return h;
}

inline const TGLDImageData& Image(ZIDURirizeRIV& g) { return *g.FInternalDIB->GetImageData(); }

// Raw value of pixel (x, y), y = 0 the top row: a palette index up to 8 bits,
// else the bytes Blue, Green, Red (and the fourth) as 0xAARRGGBB.
inline uint32_t RawAt(const TGLDImageData& img, int32_t x, int32_t y)
{
    const uint8_t* row = img.TopLine - ptrdiff_t(y) * img.Stride;
    switch (img.BitCount) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 2: return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3;
    case 4: return (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
    case 8: return row[x];
    case 24: return uint32_t(row[3 * x]) | uint32_t(row[3 * x + 1]) << 8 | uint32_t(row[3 * x + 2]) << 16;
    case 32: {
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return v;
    }
    default: return 0;
    }
}

// Colour of pixel (x, y) as 0x00RRGGBB, through the colour table for
// palette images.
inline uint32_t RgbAt(const TGLDImageData& img, int32_t x, int32_t y)
{
    uint32_t v = RawAt(img, x, y);
    if (img.BitCount <= 8) {
        if (int32_t(v) >= img.ColorCount) return 0xFF000000u;  // an index without a colour
        const RGBQUAD& q = img.Palette[v];
        return uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
    }
    return v & 0xFFFFFF;
}

inline std::string ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

} // namespace bmptest
