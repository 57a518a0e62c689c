// Row sizes, resolution, masks, row extraction, default palettes and the
// halftone mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "imagecore/HfTable.h"
#include "imagecore/SStdFunc.h"
#include "platform/Exceptions.h"
#include "platform/Gdi.h"

namespace {

// Compares the small helpers that the image code builds on with worked numbers and with the rules
// behind their tables. The arithmetic helpers are tested at ordinary values, at the last value
// that fits in 32 bits and just past it, where they must raise. The palette tests fill an
// oversized array with a marker, so that writes past the end show. The halftone tests first tie
// level, step and index tables to their formulas, then check HalftoneMap as a whole on chosen
// colours.
TEST(CoreHelpers, SizeResolutionAndMaskExamples)
{
    struct Case {
        const char* what;
        int32_t got;
        int32_t expected;
    };
    // Row sizes are bytes rounded up to a multiple of four: 3 pixels of 24 bits take 9 bytes, so
    // 12. Resolutions are dots * 10000 / 254, cut towards zero: 72 gives 2834.6, so 2834. A mask's
    // shift is the position of its highest set bit minus 7: 0xF800 ends at bit 15, so 8, and 0x1F
    // at bit 4, so -3.
    const Case cases[] = {
        {"RowBytes(8, 1)", RowBytes(8, 1), 4},
        {"RowBytes(3, 24)", RowBytes(3, 24), 12},
        {"RowBytes(5, 4)", RowBytes(5, 4), 4},
        {"RowBytes(1, 32)", RowBytes(1, 32), 4},
        {"RowBytes(0, 24)", RowBytes(0, 24), 0},
        {"RowBytes(1, 1)", RowBytes(1, 1), 4},
        {"RowBytes(33, 1)", RowBytes(33, 1), 8},
        {"RowBytes(7, 2)", RowBytes(7, 2), 4},
        {"RowBytes at the overflow limit", RowBytes(2147483640, 1), 268435456},
        {"ImageBytes(10, 20, 8)", ImageBytes(10, 20, 8), 240},
        {"ImageBytes(10, -20, 8)", ImageBytes(10, -20, 8), 240},
        {"DPIToPPM(72)", DPIToPPM(72), 2834},
        {"DPIToPPM(96)", DPIToPPM(96), 3779},
        {"DPIToPPM(127)", DPIToPPM(127), 5000},
        {"DPIToPPM(0)", DPIToPPM(0), 0},
        {"DPIToPPM(200000)", DPIToPPM(200000), 7874015},
        {"DPIToPPM(-72)", DPIToPPM(-72), -2834},
        {"MaskShift(0xF800)", MaskShift(0x0000F800), 8},
        {"MaskShift(0x07E0)", MaskShift(0x000007E0), 3},
        {"MaskShift(0x001F)", MaskShift(0x0000001F), -3},
        {"MaskShift(0x00FF0000)", MaskShift(0x00FF0000), 16},
        {"MaskShift(0xFF)", MaskShift(0x000000FF), 0},
        {"MaskShift(0xFF000000)", MaskShift(0xFF000000), 24},
        {"MaskShift(1)", MaskShift(1), -7},
        {"MaskShift(0x80)", MaskShift(0x80), 0},
        {"MaskShift(0x100)", MaskShift(0x100), 1},
        {"MaskShift(0x80000000)", MaskShift(0x80000000), 24},
        {"SwapRB(0x00112233)", SwapRB(0x00112233), 0x00332211},
        {"SwapRB drops the high byte", SwapRB(-1), 0x00FFFFFF},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(CoreHelpers, OverflowRaisesInsteadOfWrapping)
{
    uint8_t buf[4] = {};
    // One pixel above the limit in the table of examples: adding 7 to round up to bytes gives
    // 2147483648, one more than a 32-bit int holds.
    EXPECT_THROW(RowBytes(2147483641, 1), EIntOverflow);
    EXPECT_THROW(RowBytes(1 << 30, 4), EIntOverflow);
    EXPECT_THROW(ImageBytes(65536, 65536, 8), EIntOverflow);
    // INT32_MIN has no positive counterpart in 32 bits, so dropping the sign of the height is
    // already a case for the overflow error.
    EXPECT_THROW(ImageBytes(1, INT32_MIN, 8), EIntOverflow);
    EXPECT_THROW(DPIToPPM(214749), EIntOverflow);
    // Both refuse before touching memory: the buffers are far too small.
    EXPECT_THROW(CopyRowPixels(buf, buf, 32, 0x10000000, 1), EIntOverflow);
    // Here the count is too large rather than the start: 0x20000000 pixels of 32 bits make 2^34
    // bits.
    EXPECT_THROW(CopyRowPixels(buf, buf, 32, 0, 0x20000000), EIntOverflow);
}

TEST(CoreHelpers, SwapRBIsItsOwnInverse)
{
    // The range stops at 24 bits because SwapRB clears the high byte. The step 0x1013 changes the
    // low and middle bytes together, and it skips 0xFFFFFF, which is therefore checked on its own
    // below.
    for (int32_t c = 0; c < (1 << 24); c += 0x1013) ASSERT_EQ(SwapRB(SwapRB(c)), c) << std::hex << c;
    EXPECT_EQ(SwapRB(SwapRB(0xFFFFFF)), 0xFFFFFF);
}

TEST(CoreHelpers, CopyRowPixels)
{
    struct Case {
        const char* what;
        int32_t bits, startX, count;
        std::vector<uint8_t> src, expected;
    };
    // Pixels are packed from the high bit down, and the unused tail of the last byte is zero. In
    // the fifth case, start 9 skips one byte and one bit of 0x5A (01011010), and the four bits
    // 1011 become 0xB0. In the sixth, nibbles 2, 3 and 4 become 0x23, 0x40.
    const Case cases[] = {
        {"1 bit across a byte, padded", 1, 3, 10, {0x1F, 0xE0}, {0xFF, 0x00}},
        {"1 bit, second byte from second source byte", 1, 0, 16, {0xF0, 0x0F}, {0xF0, 0x0F}},
        {"1 bit, one whole byte reads no further", 1, 0, 8, {0xA5}, {0xA5}},
        {"1 bit from the last bit of a byte", 1, 7, 3, {0x01, 0x80}, {0xC0}},
        {"1 bit with StartX beyond the first byte", 1, 9, 4, {0x00, 0x5A}, {0xB0}},
        {"4 bits from an odd start", 4, 1, 3, {0x12, 0x34}, {0x23, 0x40}},
        {"4 bits from an even start", 4, 2, 4, {0x12, 0x34, 0x56}, {0x34, 0x56}},
        {"4 bits, one nibble", 4, 3, 1, {0x12, 0x34}, {0x40}},
        {"8 bits", 8, 2, 3, {1, 2, 3, 4, 5}, {3, 4, 5}},
        {"24 bits", 24, 1, 1, {1, 2, 3, 4, 5, 6}, {4, 5, 6}},
        {"32 bits", 32, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {5, 6, 7, 8, 9, 10, 11, 12}},
        {"count 0 writes nothing", 1, 0, 0, {0xFF}, {}},
        {"an unknown bit count copies nothing", 16, 0, 1, {1, 2}, {}},
    };
    for (const Case& c : cases) {
        // Exactly sized source: a read past the needed bytes shows under the
        // address sanitizer. The sentinel shows writes past the result.
        std::vector<uint8_t> src = c.src;
        std::vector<uint8_t> dest(c.expected.size() + 4, 0xEE);
        CopyRowPixels(dest.data(), src.data(), c.bits, c.startX, c.count);
        std::vector<uint8_t> expected = c.expected;
        // The marker bytes are added to the expected result too, so one comparison covers both the
        // copied pixels and the four bytes after them. With an empty expectation, the four markers
        // must simply survive.
        expected.resize(dest.size(), 0xEE);
        EXPECT_EQ(dest, expected) << c.what;
    }
}

TEST(CoreHelpers, MaskTables)
{
    for (int i = 0; i < 32; ++i) {
        // Entry i is numbered from the lowest bit: entry 5 is 0x20, and its counterpart below is
        // 0xFFFFFFDF.
        EXPECT_EQ(BitMask[i], 1u << i) << i;
        EXPECT_EQ(BitMaskNot[i], ~(1u << i)) << i;
    }
}

TEST(CoreHelpers, DefaultPalettes)
{
    // One entry more than the largest palette, so that the marker behind 256 colours can be
    // checked as well.
    RGBQUAD pal[257];
    // The marker is not zero, so a reserved byte that a palette routine left unset would show.
    std::memset(pal, 0x77, sizeof(pal));
    SetDefaultPalette2(pal);
    EXPECT_EQ(std::make_tuple(pal[0].rgbBlue, pal[0].rgbGreen, pal[0].rgbRed, pal[0].rgbReserved),
              std::make_tuple(0, 0, 0, 0));
    EXPECT_EQ(std::make_tuple(pal[1].rgbBlue, pal[1].rgbGreen, pal[1].rgbRed, pal[1].rgbReserved),
              std::make_tuple(255, 255, 255, 0));
    EXPECT_EQ(pal[2].rgbBlue, 0x77) << "wrote past two entries";

    // Entries chosen where red and blue differ, so a swapped order shows.
    SetDefaultPalette16(pal);
    auto rgb = [](const RGBQUAD& q) { return (q.rgbRed << 16) | (q.rgbGreen << 8) | q.rgbBlue; };
    EXPECT_EQ(rgb(pal[0]), 0x005555);
    EXPECT_EQ(rgb(pal[4]), 0x00BBFF);
    EXPECT_EQ(rgb(pal[5]), 0xDD0000);
    EXPECT_EQ(rgb(pal[8]), 0xFF9911);
    EXPECT_EQ(rgb(pal[13]), 0x0066FF);
    EXPECT_EQ(rgb(pal[15]), 0xFFFFFF);
    EXPECT_EQ(pal[16].rgbBlue, 0x77) << "wrote past sixteen entries";

    SetDefaultPalette256(pal);
    const std::map<int, int> chosen = {{0, 0x000000},   {1, 0x800000},   {9, 0xA6CAF0},   {22, 0xFF7C80},
                                       {24, 0xD60093},  {127, 0xFF00CC}, {151, 0x66CC66}, {233, 0xA50021},
                                       {246, 0xFFFBF0}, {249, 0xFF0000}, {252, 0x0000FF}, {255, 0xFFFFFF}};
    for (auto [i, colour] : chosen) EXPECT_EQ(rgb(pal[i]), colour) << "entry " << i;
    std::set<int> distinct;
    for (int i = 0; i < 256; ++i) {
        distinct.insert(rgb(pal[i]));
        EXPECT_EQ(pal[i].rgbReserved, 0) << i;
    }
    // The halftone test looks entries up by colour, which needs each colour to stand at a single
    // index.
    EXPECT_EQ(distinct.size(), 256u) << "the palette holds a colour twice";
    EXPECT_EQ(pal[256].rgbBlue, 0x77) << "wrote past 256 entries";
}

TEST(CoreHelpers, DefaultLogicalPaletteHoldsTheDefault256Colours)
{
    HPALETTE pal = CreateDefaultPalette256();
    ASSERT_NE(pal, nullptr);
    PALETTEENTRY entries[256];
    ASSERT_EQ(GetPaletteEntries(pal, 0, 256, entries), 256u);
    RGBQUAD quads[256];
    SetDefaultPalette256(quads);
    // The two structures order their bytes differently, red first against blue first, so the
    // fields are compared by name and not as memory.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(entries[i].peRed, quads[i].rgbRed) << i;
        EXPECT_EQ(entries[i].peGreen, quads[i].rgbGreen) << i;
        EXPECT_EQ(entries[i].peBlue, quads[i].rgbBlue) << i;
        EXPECT_EQ(entries[i].peFlags, 0) << i;
    }
    // The palette handle belongs to the caller of CreateDefaultPalette256 and has to be released
    // here.
    DeleteObject(pal);
}

TEST(CoreHelpers, HalftoneTablesFollowTheirRules)
{
    // Rounds to the nearest of six levels spaced 51 apart: 25 gives 50 / 51 = 0, 26 gives 51 / 51
    // = 1, 229 gives 254 / 51 = 4 and 230 gives 255 / 51 = 5.
    for (int v = 0; v < 256; ++v) EXPECT_EQ(HalftoneLevel[v], (v + 25) / 51) << v;
    EXPECT_EQ(HalftoneLevel[25], 0);
    EXPECT_EQ(HalftoneLevel[26], 1);
    EXPECT_EQ(HalftoneLevel[229], 4);
    EXPECT_EQ(HalftoneLevel[230], 5);
    for (int l = 0; l < 6; ++l) {
        EXPECT_EQ(HalftoneStepG[l], 6 * l);
        EXPECT_EQ(HalftoneStepB[l], 36 * l);
    }

    // Every cube colour maps to the palette entry holding it, except the four
    // the palette lacks.
    std::map<int, int> where;
    // Turns the palette round, from colour to index. The table stores blue first, so element 2
    // supplies the red byte.
    for (int i = 0; i < 256; ++i)
        where[(DefaultColors256[i][2] << 16) | (DefaultColors256[i][1] << 8) | DefaultColors256[i][0]] = i;
    // These four cube colours fall back to an entry without their 51 part: those with full green
    // to 250, those with full blue to 252.
    const std::map<int, int> missing = {{0x33FF00, 250}, {0x00FF33, 250}, {0x3300FF, 252}, {0x0033FF, 252}};
    for (int b = 0; b < 6; ++b)
        for (int g = 0; g < 6; ++g)
            for (int r = 0; r < 6; ++r) {
                int colour = (51 * r << 16) | (51 * g << 8) | (51 * b);
                auto m = missing.find(colour);
                // The lookup with at() throws for a cube colour that is neither in the palette nor
                // listed as missing, instead of quietly inserting index 0.
                int expected = m != missing.end() ? m->second : where.at(colour);
                EXPECT_EQ(HalftoneIndex[36 * b + 6 * g + r], expected) << std::hex << colour;
            }
}

TEST(CoreHelpers, HalftoneMapping)
{
    struct Case {
        uint8_t r, g, b, index;
    };
    // For (25, 26, 0) the levels are 0, 1, 0, so slot 6 of the index table is read, which holds
    // 33. Red 127 and 128 fall on either side of a step, level 2 and level 3, and so give 30 and
    // 31.
    const Case cases[] = {
        {0, 0, 0, 0},       {255, 0, 0, 249},   {255, 255, 255, 255}, {51, 255, 0, 250},  {0, 51, 255, 252},
        {102, 102, 102, 109}, {25, 26, 0, 33}, {128, 0, 0, 31},     {127, 0, 0, 30},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HalftoneMap(c.r, c.g, c.b), c.index) << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

} // namespace
