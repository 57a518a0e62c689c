// The per-bit-count pixel routines, reached through the routines that
// SetPixelAccess installs.
#include <gtest/gtest.h>

#include <vector>

#include "CoreTestSupport.h"
#include "imagecore/GLOwner.h"

using namespace coretest;

namespace {

// Writes pixels through the access methods and reads them back, both through the matching getters
// and straight from memory, for each supported bit count. CreateImage chooses the routines for the
// bit count, and the tests reuse one object for several formats to see that they are exchanged.
// Raw values are masked to the pixel's width. Colours have red in the low byte, and on palette
// images they pass through a search for the nearest entry.
TEST(CorePixels, RawValuesRoundTripWithoutDisturbingNeighbours)
{
    // Width 9 crosses a byte for 1 and 4 bits; every pixel gets its own value,
    // written in an order that interleaves neighbours.
    for (int bits : {1, 4, 8, 24, 32}) {
        TGLDCustomInternalDIB dib;
        dib.CreateImage(9, 3, bits, 0, nullptr, false);
        // Shifting a 32-bit value by 32 is undefined in C++, so the full mask is given separately.
        const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        // The factor in brackets runs from 1 to 27 without repeating, so at 24 and 32 bits a pixel
        // written to the wrong place shows up. At 1 bit the mask leaves just its odd or even part.
        auto value = [&](int x, int y) { return (0x9E3779B9u * static_cast<uint32_t>(x * 3 + y + 1)) & mask; };
        // Even columns are written first and odd ones second, so the second pass writes between
        // finished pixels that share bytes with it.
        for (int pass = 0; pass < 2; ++pass)
            for (int y = 0; y < 3; ++y)
                for (int x = pass; x < 9; x += 2) dib.SetPixelValue(x, y, value(x, y));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 9; ++x) EXPECT_EQ(dib.GetPixelValue(x, y), value(x, y)) << bits << ": " << x << "," << y;
        // Row padding stays untouched.
        const TGLDImageData& d = *dib.GetImageData();
        int used = (9 * bits + 7) / 8;
        for (int y = 0; y < 3; ++y)
            for (int i = used; i < d.Stride; ++i) EXPECT_EQ(Row(d, y)[i], 0) << bits << ": padding";
    }
}

TEST(CorePixels, AddressingIsTopDownOverBottomUpRows)
{
    TGLDCustomInternalDIB dib;
    dib.CreateImage(2, 3, 8, 0, nullptr, false);
    // The stride is 4, so row 0 starts at offset 8 of the 12 bytes and row 2 at offset 0.
    dib.SetPixelValue(1, 0, 7);
    dib.SetPixelValue(0, 2, 9);
    const TGLDImageData& d = *dib.GetImageData();
    EXPECT_EQ(d.TopLine[1], 7) << "row 0 is the top row, last in memory";
    EXPECT_EQ(d.Bits[0], 9) << "the bottom row is first in memory";
}

TEST(CorePixels, PackedLayouts)
{
    TGLDCustomInternalDIB dib;
    dib.CreateImage(16, 1, 1, 0, nullptr, false);
    // The reference follows the object's record, so it shows the new image after each later
    // CreateImage.
    const TGLDImageData& d = *dib.GetImageData();
    dib.SetPixelValue(0, 0, 1);
    dib.SetPixelValue(9, 0, 0x100);  // any non-zero value sets the bit
    EXPECT_EQ(d.TopLine[0], 0x80);
    EXPECT_EQ(d.TopLine[1], 0x40);
    dib.SetPixelValue(0, 0, 0);
    EXPECT_EQ(d.TopLine[0], 0x00);
    EXPECT_EQ(d.TopLine[1], 0x40);

    dib.CreateImage(4, 1, 4, 0, nullptr, false);
    d.TopLine[0] = 0x35;
    // The value is cut to its low nibble: 0x1A becomes 0xA and replaces the 3 of 0x35, giving
    // 0xA5.
    dib.SetPixelValue(0, 0, 0x1A);
    EXPECT_EQ(d.TopLine[0], 0xA5) << "even X: high nibble, low kept";
    dib.SetPixelValue(1, 0, 0x2C);
    EXPECT_EQ(d.TopLine[0], 0xAC) << "odd X: low nibble, high kept";
    EXPECT_EQ(dib.GetPixelValue(0, 0), 0xAu);
    EXPECT_EQ(dib.GetPixelValue(1, 0), 0xCu);

    dib.CreateImage(2, 1, 8, 0, nullptr, false);
    dib.SetPixelValue(1, 0, 0x1FE);
    EXPECT_EQ(d.TopLine[1], 0xFE);
}

TEST(CorePixels, DirectColourPixels)
{
    TGLDCustomInternalDIB dib;
    dib.CreateImage(2, 1, 24, 0, nullptr, false);
    const TGLDImageData& d = *dib.GetImageData();
    uint8_t* p = d.TopLine + 3;
    p[0] = 0x11, p[1] = 0x22, p[2] = 0x33;
    EXPECT_EQ(dib.GetPixelValue(1, 0), 0x00332211u);
    // Memory order is blue, green, red. The raw value puts the first byte lowest, whereas a colour
    // puts red lowest, so the same bytes read 0x332211 raw and 0x112233 as a colour.
    EXPECT_EQ(dib.GetPixelColor(1, 0), 0x00112233);
    dib.SetPixelColor(0, 0, 0x00445566);
    EXPECT_EQ(std::vector<uint8_t>(d.TopLine, d.TopLine + 3), (std::vector<uint8_t>{0x44, 0x55, 0x66}));
    dib.SetPixelValue(0, 0, 0xFF0A0B0C);
    EXPECT_EQ(std::vector<uint8_t>(d.TopLine, d.TopLine + 6),
              (std::vector<uint8_t>{0x0C, 0x0B, 0x0A, 0x11, 0x22, 0x33}));

    dib.CreateImage(2, 1, 32, 0, nullptr, false);
    // The pointer has to be fetched again, because CreateImage has replaced the pixel block it
    // pointed into.
    p = d.TopLine;
    p[0] = 0x11, p[1] = 0x22, p[2] = 0x33, p[3] = 0x44;
    EXPECT_EQ(dib.GetPixelValue(0, 0), 0x44332211u);
    EXPECT_EQ(dib.GetPixelColor(0, 0), 0x00112233) << "alpha not returned";
    dib.SetPixelColor(0, 0, 0x00AABBCC);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0x44})) << "alpha stays";
    // Unlike a colour, a raw value carries all four bytes, so the alpha 0x44 is overwritten with
    // 1. The next pixel must stay zero.
    dib.SetPixelValue(0, 0, 0x01020304);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 8), (std::vector<uint8_t>{4, 3, 2, 1, 0, 0, 0, 0}));
}

TEST(CorePixels, PaletteColoursGoThroughTheColourTable)
{
    // Entries: black, white, (red 200), (blue 200) as blue, green, red.
    std::vector<RGBQUAD> pal(256);
    pal[1] = {255, 255, 255, 0};
    pal[2] = {0, 0, 200, 0};
    pal[3] = {200, 0, 0, 0};
    struct Case {
        int bits;
        int32_t color, index;
    };
    // Four colours are passed in, but a 1-bit image takes the first two, so light greys go to
    // white there. 0xC00000 is blue 192, which is nearest to the blue 200 of entry 3. Unused black
    // entries at 4 bits do not matter, since the first of equal distances wins.
    const Case cases[] = {
        {1, 0x000000, 0}, {1, 0x303030, 0}, {1, 0xE0E0E0, 1},  {1, 0xFFFFFF, 1},
        {4, 0x0000C8, 2}, {4, 0xC80000, 3}, {4, 0x0000F0, 2},  {4, 0x303030, 0},
        {8, 0x0000C8, 2}, {8, 0xC00000, 3}, {8, 0xFFFFFF, 1},
    };
    for (const Case& c : cases) {
        TGLDCustomInternalDIB dib;
        dib.CreateImage(3, 2, c.bits, 4, pal.data(), false);
        dib.SetPixelColor(1, 1, c.color);
        EXPECT_EQ(dib.GetPixelValue(1, 1), static_cast<uint32_t>(c.index)) << c.bits << ": " << std::hex << c.color;
        EXPECT_EQ(dib.GetPixelValue(0, 1), 0u);
        EXPECT_EQ(dib.GetPixelValue(2, 1), 0u);
        int32_t entry = pal[c.index].rgbRed | (pal[c.index].rgbGreen << 8) | (pal[c.index].rgbBlue << 16);
        EXPECT_EQ(dib.GetPixelColor(1, 1), entry);
    }

    // An index beyond the colour count has no colour.
    TGLDCustomInternalDIB dib;
    dib.CreateImage(2, 2, 8, 16, pal.data(), false);
    // Writing a raw index is not checked against the 16 colours. The lookup of its colour is what
    // refuses it.
    dib.SetPixelValue(0, 0, 200);
    EXPECT_EQ(MessageOf<EGLDCustomDIB>([&] { dib.GetPixelColor(0, 0); }), "GetColorRef: over PaletteIndex");
}

TEST(CorePixels, UnknownBitCountRaisesInsteadOfGuessingTheLayout)
{
    TGLDCustomInternalDIB dib;
    // Starting with a working 32-bit image installs real routines first, so one left over for an
    // unknown bit count would show as a missing error.
    dib.CreateImage(4, 4, 32, 0, nullptr, false);
    for (int bits : {2, 16, 64}) {
        dib.CreateImage(4, 4, bits, 0, nullptr, false);
        ASSERT_EQ(dib.GetBitCount(), bits);
        EXPECT_EQ(MessageOf<EGLDCustomDIB>([&] { dib.GetPixelValue(3, 3); }), "GetPixelValue: not support bitcount");
        EXPECT_EQ(MessageOf<EGLDCustomDIB>([&] { dib.SetPixelValue(3, 3, 1); }), "SetPixelValue: not support bitcount");
        EXPECT_EQ(MessageOf<EGLDCustomDIB>([&] { dib.GetPixelColor(3, 3); }), "GetPixelColor: not support bitcount");
        EXPECT_EQ(MessageOf<EGLDCustomDIB>([&] { dib.SetPixelColor(3, 3, 0); }), "SetPixelColor: not support bitcount");
    }
    dib.CreateImage(4, 4, 8, 0, nullptr, false);
    EXPECT_EQ(dib.GetPixelValue(3, 3), 0u) << "known bit counts get their routines back";
}

} // namespace
