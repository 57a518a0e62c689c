// ConvertImage: every pair of bit counts over one source picture each, the
// reduction rules on chosen pixels, and refusals that leave the image alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "CoreTestSupport.h"
#include "imagecore/GLOwner.h"
#include "imagecore/HfTable.h"

using namespace coretest;

namespace {

// Builds a small picture with known pixels for a given bit count, converts it with ConvertImage,
// and compares the result with values worked out here from the source colours. InstallSource
// writes the picture, and SourceColour, Bright and Nearest16 give the expected pixels. The first
// test covers the 25 pairs of bit counts using twin objects, so that one twin still holds the
// source after the other has been converted. The later tests pin down single pixels and check that
// a refused conversion keeps the old pixel block.
constexpr int kW = 11;  // crosses bytes at 1 and 4 bits and leaves row padding
constexpr int kH = 3;

struct Rgb {
    int r, g, b;
};

// Direct colours: the luminance edge, the halftone exceptions, extremes, and
// a spread of others.
const std::vector<Rgb>& DirectColours()
{
    // Ten chosen colours are topped up to 33, which is kW * kH, so a direct-colour picture shows
    // each list entry exactly once. The generator works in uint32_t, where the product wraps by
    // definition, so the list is the same on each run.
    static const std::vector<Rgb> colours = [] {
        std::vector<Rgb> c = {{128, 128, 128}, {127, 127, 127}, {51, 255, 0}, {0, 51, 255}, {255, 255, 255},
                              {0, 0, 0},       {102, 102, 102}, {255, 0, 0},  {0, 0, 255}, {230, 25, 26}};
        uint32_t s = 12345;
        while (c.size() < 33) {
            s = s * 1103515245u + 12345u;
            c.push_back({int(s >> 8) & 255, int(s >> 16) & 255, int(s >> 24) & 255});
        }
        return c;
    }();
    return colours;
}

// The 8-bit table has 40 entries, fewer than 256, so a conversion that filled the table up would
// show in the colour count. Entries 33 to 39 repeat colours 0 to 6.
int PaletteCountFor(int bits) { return bits == 1 ? 2 : bits == 4 ? 16 : 40; }
// The product term keeps one row from being a shifted copy of another. For x = 3, y = 2 the sum is
// 21 + 26 + 6 = 53, which gives index 13 of 40, 5 of 16 or 1 of 2.
int IndexAt(int x, int y, int count) { return (x * 7 + y * 13 + x * y) % count; }
// The factor is odd, so the 256 results differ. Entry 19 gives 1024, which wraps to 0, but it has
// partly opaque neighbours, so the 8-bit picture keeps its alpha table instead of trading it for a
// transparent index.
uint8_t TableAlpha(int i) { return static_cast<uint8_t>(i * 53 + 17); }
uint8_t PixelAlpha(int x, int y) { return static_cast<uint8_t>(x * 31 + y * 7 + 3); }
const Rgb& DirectAt(int x, int y) { return DirectColours()[(x + y * kW) % DirectColours().size()]; }

// The source picture of a bit count, with metadata that conversion must
// carry or reset.
void InstallSource(TGLDCustomInternalDIB& dib, int bits)
{
    TGLDImageData d;
    if (bits <= 8) {
        int count = PaletteCountFor(bits);
        std::vector<RGBQUAD> pal(256);
        for (int i = 0; i < count; ++i) {
            const Rgb& c = DirectColours()[i % DirectColours().size()];
            pal[i] = RGBQUAD{BYTE(c.b), BYTE(c.g), BYTE(c.r), 0};
        }
        dib.AllocImageData(d, kW, kH, bits, count, pal.data(), true);
        // Entries past the colour count are filled too, so the comparison of the whole 256-byte
        // table after palette widening has distinct values to check.
        for (int i = 0; i < 256; ++i) d.HeaderBlock[kAlphaTableOffset + i] = TableAlpha(i);
        d.AlphaCount = count;
    } else {
        dib.AllocImageData(d, kW, kH, bits, 0, nullptr, bits == 32);
    }
    for (int y = 0; y < kH; ++y) {
        uint8_t* row = Row(d, y);
        for (int x = 0; x < kW; ++x) {
            if (bits <= 8) {
                int idx = IndexAt(x, y, PaletteCountFor(bits));
                // Pixels are merged with OR, which relies on AllocImageData handing out zeroed
                // rows. The leftmost pixel takes the highest bit: x = 9 goes to byte 1, shifted
                // left by 6.
                if (bits == 1) row[x / 8] |= uint8_t(idx << (7 - x % 8));
                if (bits == 4) row[x / 2] |= uint8_t(x % 2 ? idx : idx << 4);
                if (bits == 8) row[x] = uint8_t(idx);
            } else {
                const Rgb& c = DirectAt(x, y);
                uint8_t* p = row + x * (bits / 8);
                p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r);
                if (bits == 32) p[3] = PixelAlpha(x, y);
            }
        }
    }
    d.UnitSpecifier = 1;
    d.WidthSpecific = 2835;
    d.HeightSpecific = 2836;
    // Source and destination are the same record: the call fills the bitmap header's per-metre
    // fields from the values just set above.
    CopyResolution(d, d);
    d.Gamma = 45455;
    // OR keeps the alpha kind that AllocImageData has already set. Kind 2 for transparency and
    // background means that the two values below are colours, not palette indices.
    d.Flags |= Flags(2, 2, 0);
    d.TransValue = 0x00102030;
    d.BGValue = 0x00405060;
    dib.SetImageData(d);
}

// Palette pictures are read through the source's own table, so s.Palette must still be alive.
// Direct-colour pictures come from the list that InstallSource painted from.
Rgb SourceColour(const TGLDImageData& s, int x, int y)
{
    if (s.BitCount > 8) return DirectAt(x, y);
    const RGBQUAD& q = s.Palette[IndexAt(x, y, PaletteCountFor(s.BitCount))];
    return {q.rgbRed, q.rgbGreen, q.rgbBlue};
}

// The weights add up to 256 and 128 rounds, so a grey keeps its own value: 128 gives 32896 >> 8 =
// 128, bright, while 127 gives 127, dark. Pure red gives 19763 >> 8 = 77, dark.
uint32_t Bright(const Rgb& c) { return (77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8 >= 128 ? 1 : 0; }

// Nearest of the default 16 colours, the first on a tie.
uint32_t Nearest16(const Rgb& c)
{
    // The start value lies above the largest possible distance, 3 * 255 = 765, so entry 0 is
    // accepted on the first pass.
    int best = 1 << 24, index = 0;
    for (int i = 0; i < 16; ++i) {
        // This table stores red first, unlike DefaultColors256, which the halftone test reads with
        // blue first.
        int d = std::abs(DefaultColors16[i][0] - c.r) + std::abs(DefaultColors16[i][1] - c.g) +
                std::abs(DefaultColors16[i][2] - c.b);
        if (d < best) best = d, index = i;
    }
    return uint32_t(index);
}

TEST(CoreConvert, EveryPairOfBitCounts)
{
    const int counts[] = {1, 4, 8, 24, 32};
    for (int from : counts)
        for (int to : counts) {
            SCOPED_TRACE(testing::Message() << from << " -> " << to);
            TGLDCustomInternalDIB src, dib;
            InstallSource(src, from);
            InstallSource(dib, from);
            // This copies the record, not the buffers: its pointers still lead into src, which
            // stays unconverted and in scope for the comparisons below.
            const TGLDImageData s = *src.GetImageData();
            // The old pointers serve only the case of equal bit counts, where the buffers must
            // stay in place.
            const TGLDImageData before = *dib.GetImageData();
            dib.ConvertImage(TGLDConvertParams{0, to});
            const TGLDImageData& d = *dib.GetImageData();

            if (from == to) {
                EXPECT_EQ(d.Bits, before.Bits);
                EXPECT_EQ(d.HeaderBlock, before.HeaderBlock);
                EXPECT_EQ(std::memcmp(&d, &before, sizeof(d)), 0);
                EXPECT_EQ(std::memcmp(d.Bits, s.Bits, size_t(s.Stride) * kH), 0);
                continue;
            }

            // Format and colour table.
            ASSERT_EQ(d.BitCount, to);
            ASSERT_EQ(d.Width, kW);
            ASSERT_EQ(d.Height, kH);
            // Going from 1 to 4, 1 to 8 or 4 to 8 bits keeps the pixel indices and copies the
            // table. The other conversions to a palette format match colours against a default
            // table.
            bool widenPalette = from <= 8 && to <= 8 && to > from;
            std::vector<RGBQUAD> table(256);
            int expectedColors = 0;
            if (widenPalette) {
                // A 4-bit image has 16 entries whatever its source had, while an 8-bit result
                // keeps the source's count: 2 from 1 bit, 16 from 4 bits.
                expectedColors = to == 4 ? 16 : s.ColorCount;
                std::memcpy(table.data(), s.Palette, size_t(s.ColorCount) * 4);
            } else if (to == 1) {
                expectedColors = 2;
                SetDefaultPalette2(table.data());
            } else if (to == 4) {
                expectedColors = 16;
                SetDefaultPalette16(table.data());
            } else if (to == 8) {
                expectedColors = 256;
                SetDefaultPalette256(table.data());
            } else if (from <= 8) {
                expectedColors = s.ColorCount;  // kept upward, as it was
                std::memcpy(table.data(), s.Palette, size_t(s.ColorCount) * 4);
            }
            ASSERT_EQ(d.ColorCount, expectedColors);
            EXPECT_EQ(d.BitmapInfo->bmiHeader.biClrUsed, DWORD(expectedColors));
            EXPECT_EQ(d.BitmapInfo->bmiHeader.biBitCount, to);
            // From 1 to 4 bits the table grows from 2 to 16 entries, but the source defines just
            // the first two, so no more than those are compared.
            int compared = widenPalette ? s.ColorCount : expectedColors;
            EXPECT_EQ(std::memcmp(d.Palette, table.data(), size_t(compared) * 4), 0) << "colour table";

            // Pixels.
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    Rgb c = SourceColour(s, x, y);
                    uint32_t expected;
                    if (widenPalette)
                        expected = uint32_t(IndexAt(x, y, PaletteCountFor(from)));
                    else if (to == 1)
                        expected = Bright(c);
                    else if (to == 4)
                        expected = Nearest16(c);
                    else if (to == 8)
                        expected = HalftoneMap(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b));
                    else {
                        expected = uint32_t(c.b | c.g << 8 | c.r << 16);
                        // A palette source passes on the alpha of the pixel's index. The other
                        // source that reaches this line has 24 bits and no alpha, so its pixels
                        // become opaque.
                        if (to == 32)
                            expected |= uint32_t(from <= 8 ? TableAlpha(IndexAt(x, y, PaletteCountFor(from))) : 255)
                                        << 24;
                    }
                    ASSERT_EQ(dib.GetPixelValue(x, y), expected) << "pixel " << x << "," << y;
                }
            // Eleven pixels use 2 bytes at 1 bit, 6 at 4 bits, 11 at 8 bits and 33 at 24 bits. The
            // rest of the stride must be zero.
            int used = (kW * to + 7) / 8;
            for (int y = 0; y < kH; ++y) {
                if (to < 8) {
                    // At 1 bit, 16 - 11 = 5 bits are left over, mask 0x1F. At 4 bits it is 48 - 44
                    // = 4 bits, mask 0x0F.
                    int spare = used * 8 - kW * to;  // unused low bits of the last byte
                    EXPECT_EQ(Row(d, y)[used - 1] & ((1 << spare) - 1), 0) << "row " << y << " tail bits";
                }
                for (int i = used; i < d.Stride; ++i) EXPECT_EQ(Row(d, y)[i], 0) << "row " << y << " padding";
            }

            // Metadata: extras carried, resolution reset, alpha by the rule.
            EXPECT_EQ(d.Gamma, 45455);
            EXPECT_EQ(d.Flags & 0x0F, s.Flags & 0x0F);
            EXPECT_EQ(d.TransValue, 0x00102030);
            EXPECT_EQ(d.BGValue, 0x00405060);
            EXPECT_EQ(dib.FTransColor, 0x00102030);
            EXPECT_EQ(dib.FBGColor, 0x00405060);
            // The source carried unit 1 with 2835 x 2836. The result must show the values of a
            // freshly allocated image instead.
            EXPECT_EQ(d.UnitSpecifier, 0);
            EXPECT_EQ(d.WidthSpecific, 1);
            EXPECT_EQ(d.HeightSpecific, 1);
            EXPECT_EQ(d.BitmapInfo->bmiHeader.biXPelsPerMeter, 0);
            // The alpha table outlives conversion from a palette format to 32 bits, together with
            // its kind and count, although the alpha is now also stored per pixel. From 24 to 32
            // bits the kind is 2 and no table entry counts.
            int alphaKind, alphaCount;
            if (to == 32 && from <= 8)
                alphaKind = AlphaKindOf(s.Flags), alphaCount = s.AlphaCount;
            else if (to == 32)
                alphaKind = 2, alphaCount = 0;
            else if (widenPalette)
                alphaKind = AlphaKindOf(s.Flags), alphaCount = s.AlphaCount;
            else
                alphaKind = 0, alphaCount = 0;
            EXPECT_EQ(AlphaKindOf(d.Flags), alphaKind);
            EXPECT_EQ(d.AlphaCount, alphaCount);
            if (widenPalette) {
                EXPECT_EQ(std::memcmp(d.HeaderBlock, s.HeaderBlock, 512), 0) << "palette flags and alpha table";
            }
        }
}

TEST(CoreConvert, ChosenPixels)
{
    TGLDCustomInternalDIB dib;
    dib.CreateImage(4, 2, 24, 0, nullptr, false);
    const TGLDImageData& d = *dib.GetImageData();
    // Colours have red in the low byte, so 0x00FF33 is red 51, green 255, blue 0, and 0x0000FF is
    // red.
    const int32_t colours[2][4] = {{0x808080, 0x7F7F7F, 0x00FF33, 0xFFFFFF}, {0xFF3300, 0x666666, 0, 0x0000FF}};
    auto paint = [&] {
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) dib.SetPixelColor(x, y, colours[y][x]);
    };

    paint();
    dib.ConvertImage({0, 1});
    EXPECT_EQ(dib.GetPixelValue(0, 0), 1u) << "grey 128 is bright";
    EXPECT_EQ(dib.GetPixelValue(1, 0), 0u) << "grey 127 is not";

    // A fresh 24-bit image is needed here, since the one above has already been reduced to black
    // and white.
    dib.CreateImage(4, 2, 24, 0, nullptr, false);
    paint();
    dib.ConvertImage({0, 8});
    EXPECT_EQ(dib.GetPixelValue(2, 0), 250u) << "(51, 255, 0)";
    EXPECT_EQ(dib.GetPixelValue(3, 0), 255u) << "white";
    EXPECT_EQ(dib.GetPixelValue(0, 1), 252u) << "(0, 51, 255)";
    EXPECT_EQ(dib.GetPixelValue(1, 1), 109u) << "(102, 102, 102)";
    EXPECT_EQ(dib.GetPixelValue(3, 1), 249u) << "red";
    EXPECT_EQ(d.ColorCount, 256);
    EXPECT_EQ(dib.GetPaletteColor(250), 0x00FF00);

    // 8 bits with an alpha table to 32 bits: each pixel takes its index's
    // alpha, the top row from the top row's indices.
    TGLDImageData a;
    dib.AllocImageData(a, 2, 2, 8, 4, nullptr, true);
    uint8_t* alpha = a.HeaderBlock + kAlphaTableOffset;
    alpha[0] = 10, alpha[1] = 20, alpha[2] = 30, alpha[3] = 40;
    // The top row holds indices 1 and 2, the bottom row 3 and 0. The four different alphas thus
    // reveal both swapped rows and swapped columns.
    Row(a, 0)[0] = 1, Row(a, 0)[1] = 2, Row(a, 1)[0] = 3, Row(a, 1)[1] = 0;
    dib.SetImageData(a);
    dib.ConvertImage({0, 32});
    EXPECT_EQ(dib.GetPixelValue(0, 0) >> 24, 20u);
    EXPECT_EQ(dib.GetPixelValue(1, 0) >> 24, 30u);
    EXPECT_EQ(dib.GetPixelValue(0, 1) >> 24, 40u);
    EXPECT_EQ(dib.GetPixelValue(1, 1) >> 24, 10u);

    dib.ConvertImage({0, 24});
    EXPECT_EQ(d.ColorCount, 0) << "32 to 24 bits leaves no table";
    // The step through 24 bits dropped the alpha, so coming back to 32 bits makes the pixels
    // opaque and the mode per pixel.
    dib.ConvertImage({0, 32});
    EXPECT_EQ(dib.GetAlphaMode(), 2);
    EXPECT_EQ(dib.GetPixelValue(1, 1) >> 24, 255u);
}

TEST(CoreConvert, RefusalsLeaveTheImageAlone)
{
    TGLDCustomInternalDIB dib;
    dib.CreateImage(5, 5, 8, 0, nullptr, false);
    const uint8_t* bits = dib.GetImageData()->Bits;
    for (int wanted : {16, 0, -1, 2, 64}) {
        EXPECT_EQ(MessageOf<EGLDCustomDIB>([&] { dib.ConvertImage({0, wanted}); }), "ConvertImage: not support bitcount")
            << wanted;
        EXPECT_EQ(dib.GetImageData()->Bits, bits);
    }
    {
        AllocLimit limit(1);  // header block yes, pixel block no
        EXPECT_THROW(dib.ConvertImage({0, 24}), EOutOfMemory);
    }
    EXPECT_EQ(dib.GetImageData()->Bits, bits);
    EXPECT_EQ(dib.GetBitCount(), 8);

    // Narrowing keeps the transparent index, which a 16-entry table does not
    // hold: the new image is refused before it replaces the old one.
    dib.GetImageData()->Flags = Flags(1, 0, 0);
    dib.GetImageData()->TransValue = 200;
    EXPECT_EQ(MessageOf<EGLDCustomDIB>([&] { dib.ConvertImage({0, 4}); }), "GetPaletteColor: Palette Index Over");
    EXPECT_EQ(dib.GetImageData()->Bits, bits);
    EXPECT_EQ(dib.GetBitCount(), 8);
    dib.GetImageData()->Flags = 0;

    // A source layout the workers do not know is refused before any pixel
    // is read (the sanitizer build watches the memory).
    for (int bits2 : {2, 16}) {
        dib.CreateImage(7, 3, bits2, 0, nullptr, false);
        const uint8_t* p = dib.GetImageData()->Bits;
        for (int to : {1, 4, 8, 24, 32})
            EXPECT_EQ(MessageOf<EGLDCustomDIB>([&] { dib.ConvertImage({0, to}); }), "ConvertImage: not support bitcount")
                << bits2 << " -> " << to;
        EXPECT_EQ(dib.GetImageData()->Bits, p);
        EXPECT_EQ(dib.GetBitCount(), bits2);
    }
}

} // namespace
