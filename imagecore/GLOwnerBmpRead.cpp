// The DIB reader (core and info headers, colour tables, raw, run-length and
// bit-field pixels, top-down rows) and the BMP stream reader built on it.
#include "imagecore/GLOwnerBmpInternal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "imagecore/GLOwner.h"
#include "imagecore/HfTable.h"
#include "imagecore/SStdFunc.h"
#include "platform/Checked.h"
#include "platform/Stream.h"

namespace gldbmp {

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint32_t kStdRed = 0x00FF0000, kStdGreen = 0x0000FF00, kStdBlue = 0x000000FF;

uint8_t* MemoryRow(const TGLDImageData& img, int32_t y)
{
    return img.Bits + static_cast<size_t>(y) * static_cast<size_t>(img.Stride);
}

// 16- and 32-bit bit-field rows into 3-byte Blue, Green, Red pixels. The
// source row is read in pieces, so that a header that lies about its width
// costs no large buffer before the stream runs dry.
void ConvertBitFieldRows(TDibSource& src, const TGLDImageData& img, int32_t srcBitCount, const uint32_t masks[3])
{
    const int32_t bpp = srcBitCount / 8;
    const int32_t srcRow = RowBytes(img.Width, srcBitCount);
    const int32_t padding = srcRow - img.Width * bpp;  // Width * bpp fits: RowBytes checked it
    int32_t shifts[3];
    for (int i = 0; i < 3; ++i) shifts[i] = MaskShift(masks[i]);
    auto channel = [&](uint32_t pix, int i) -> uint8_t {
        uint32_t v = pix & masks[i];
        v = shifts[i] >= 0 ? v >> shifts[i] : v << -shifts[i];
        return static_cast<uint8_t>(v);
    };

    constexpr int32_t kPiece = 4096;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min(img.Width, kPiece) * bpp));
    for (int32_t y = 0; y < img.Height; ++y) {
        uint8_t* dst = MemoryRow(img, y);
        for (int32_t done = 0; done < img.Width;) {
            int32_t n = std::min(img.Width - done, kPiece);
            src.Read(buf.data(), n * bpp);
            const uint8_t* s = buf.data();
            for (int32_t i = 0; i < n; ++i, s += bpp, dst += 3) {
                uint32_t pix = bpp == 2 ? le16(s) : le32(s);
                dst[0] = channel(pix, 2);
                dst[1] = channel(pix, 1);
                dst[2] = channel(pix, 0);
            }
            done += n;
        }
        src.Skip(padding);
    }
}

// Turns a top-down picture the right way up. Only the first Filled rows
// hold pixels; the rest are still zero, and swapping two zero rows would
// only touch memory (all of it, for a huge picture with little data).
void ReverseRows(const TGLDImageData& img, int32_t filled)
{
    for (int32_t i = 0; i < std::min(img.Height / 2, filled); ++i) {
        uint8_t* a = MemoryRow(img, i);
        uint8_t* b = MemoryRow(img, img.Height - 1 - i);
        std::swap_ranges(a, a + img.Stride, b);
    }
}

void SetResolution(TGLDImageData& img, int32_t unit, int32_t x, int32_t y)
{
    img.UnitSpecifier = unit;
    img.WidthSpecific = x;
    img.HeightSpecific = y;
    img.BitmapInfo->bmiHeader.biXPelsPerMeter = x;
    img.BitmapInfo->bmiHeader.biYPelsPerMeter = y;
}

class TStreamSource : public TDibSource {
public:
    explicit TStreamSource(TStream& s) : FStream(s) {}
    void Read(void* buffer, int32_t count) override { FStream.ReadBuffer(buffer, count); }
    void Skip(int64_t count) override
    {
        // Read rather than seek: a skip past the end must fail here, as a
        // short stream, not later at some unrelated read.
        uint8_t scratch[4096];
        while (count > 0) {
            auto n = static_cast<int32_t>(std::min<int64_t>(count, sizeof scratch));
            FStream.ReadBuffer(scratch, n);
            count -= n;
        }
    }
    void EndOfInfoHeader(uint32_t HeaderSize) override
    {
        if (HeaderSize > 40) Skip(static_cast<int64_t>(HeaderSize) - 40);
    }

private:
    TStream& FStream;
};

} // namespace

void ReadDib(TDibSource& src, TGLDCustomInternalDIB& dib, const TDibMessages& msg)
{
    uint8_t field[4];
    src.Read(field, 4);
    const uint32_t headerSize = le32(field);

    int32_t width, height, bitCount, colors;
    uint32_t compression = BI_RGB;
    int32_t unit = 0, xRes = 1, yRes = 1;
    bool topDown = false, bitFields = false;
    uint32_t masks[3] = {0, 0, 0};
    std::array<RGBQUAD, 256> table{};

    if (headerSize == 12) {
        uint8_t h[8];
        src.Read(h, sizeof h);
        width = le16(h);
        height = le16(h + 2);
        bitCount = le16(h + 6);
        if (bitCount <= 8) {
            colors = 1 << bitCount;
            std::array<uint8_t, 256 * 3> triples;
            src.Read(triples.data(), colors * 3);
            for (int32_t i = 0; i < colors; ++i)
                table[static_cast<size_t>(i)] = RGBQUAD{triples[static_cast<size_t>(i) * 3], triples[static_cast<size_t>(i) * 3 + 1],
                                                        triples[static_cast<size_t>(i) * 3 + 2], 0};
        } else {
            colors = 0;
        }
    } else {
        uint8_t h[36];
        src.Read(h, sizeof h);
        width = static_cast<int32_t>(le32(h));
        height = static_cast<int32_t>(le32(h + 4));
        bitCount = le16(h + 10);
        compression = le32(h + 12);
        auto xPels = static_cast<int32_t>(le32(h + 20));
        auto yPels = static_cast<int32_t>(le32(h + 24));
        auto clrUsed = static_cast<int32_t>(le32(h + 28));
        src.EndOfInfoHeader(headerSize);

        if (xPels != 0 && yPels != 0) {
            unit = 1;
            xRes = xPels;
            yRes = yPels;
        }
        if (height < 0) {
            height = checked::abs(height);  // -2147483648 has no positive twin
            topDown = true;
        }
        colors = clrUsed != 0 ? clrUsed : bitCount <= 8 ? 1 << bitCount : 0;

        if (bitCount > 8 && compression != 0) {
            uint8_t m[12];
            src.Read(m, sizeof m);
            masks[0] = le32(m);
            masks[1] = le32(m + 4);
            masks[2] = le32(m + 8);
            bitFields = !(bitCount == 32 && masks[0] == kStdRed && masks[1] == kStdGreen && masks[2] == kStdBlue);
        }
        if (bitCount == 16 && compression == 0) {
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
            bitFields = true;
        }

        if (colors > 0) {
            src.Read(table.data(), std::min(colors, 256) * 4);
            if (colors > 256) {
                src.Skip(checked::mul(colors - 256, 4));
                colors = 256;
            }
        } else {
            SetDefaultPalette256(table.data());
            colors = 256;
        }
    }

    if (width == 0 || height == 0 || bitCount == 0) throw EGLDCustomDIB(msg.InvalidSize);

    int32_t filled = 0;  // rows that hold pixels from the stream
    if (bitFields) {
        // Kept as 3-byte pixels: every channel a mask can give fits 8 bits.
        dib.CreateImage(width, height, 24, colors, table.data(), false);
        TGLDImageData& img = *dib.GetImageData();
        SetResolution(img, unit, xRes, yRes);
        if (masks[0] == 0 || masks[1] == 0 || masks[2] == 0) throw EGLDCustomDIB(msg.InvalidMasks);
        if (bitCount == 16 || bitCount == 32) {
            ConvertBitFieldRows(src, img, bitCount, masks);
            filled = img.Height;
        }
    } else {
        dib.CreateImage(width, height, bitCount, colors, table.data(), false);
        TGLDImageData& img = *dib.GetImageData();
        SetResolution(img, unit, xRes, yRes);
        if (compression == BI_RGB || (compression == BI_BITFIELDS && bitCount == 32)) {
            src.Read(img.Bits, checked::mul(img.Stride, img.Height));
            filled = img.Height;
        } else if (compression == BI_RLE8) {
            filled = DecodeRle8(src, img);
        } else if (compression == BI_RLE4) {
            filled = DecodeRle4(src, img);
        }
    }

    if (topDown) ReverseRows(*dib.GetImageData(), filled);
    if (bitCount == 32 && !bitFields) dib.SetAlphaMode(2);
}

} // namespace gldbmp

void ZIDURirizeRIV::LoadFromStream(TStream& Stream)
{
    uint8_t fileHeader[14];
    Stream.ReadBuffer(fileHeader, sizeof fileHeader);
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') {
        // Some tools put a 256-byte block in front of the file.
        gldbmp::TStreamSource(Stream).Skip(256 - 14);
        Stream.ReadBuffer(fileHeader, sizeof fileHeader);
        if (fileHeader[0] != 'B' || fileHeader[1] != 'M') throw EGLDCustomDIB("LoadFromStream: not BMPFile");
    }

    std::unique_ptr<TGLDCustomInternalDIB> dib(CreateInternalDIB());
    gldbmp::TStreamSource source(Stream);
    gldbmp::ReadDib(source, *dib,
                    {"LoadFromStream: Invalid Width or Height", "LoadFromStream: Invalid Masks"});
    InstallInternalDIB(dib.release());
}
