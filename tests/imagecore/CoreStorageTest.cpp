// TGLDCustomInternalDIB: allocation rules, installation and the metadata it
// derives, copying, resizing and failure without leftovers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CoreTestSupport.h"
#include "imagecore/GLOwner.h"
#include "imagecore/SStdFunc.h"
#include "platform/Memory.h"

using namespace coretest;

namespace {

// A palette whose entries all differ, blue, green, red distinct per entry.
std::vector<RGBQUAD> TestPalette(int count)
{
    // The array has 256 entries whatever the count, and those past the count stay black. Entry 3,
    // for example, is blue 10, green 17, red 252.
    std::vector<RGBQUAD> pal(256);
    for (int i = 0; i < count; ++i)
        pal[i] = RGBQUAD{static_cast<BYTE>(i * 3 + 1), static_cast<BYTE>(i * 5 + 2), static_cast<BYTE>(255 - i), 0};
    return pal;
}

TEST(CoreStorage, NewObjectHoldsBlackEightByEightOneBitImage)
{
    TGLDCustomInternalDIB dib;
    const TGLDImageData& d = *dib.GetImageData();
    EXPECT_TRUE(dib.FHasImage);
    EXPECT_EQ(dib.GetWidth(), 8);
    EXPECT_EQ(dib.GetHeight(), 8);
    EXPECT_EQ(dib.GetBitCount(), 1);
    EXPECT_EQ(dib.GetColorCount(), 2);
    EXPECT_EQ(dib.GetStride(), 4);
    EXPECT_EQ(dib.GetPaletteColor(0), 0);
    // Both entries are black: the start image has a zeroed table, not the black and white of
    // SetDefaultPalette2.
    EXPECT_EQ(dib.GetPaletteColor(1), 0);
    for (int i = 0; i < d.Stride * d.Height; ++i) ASSERT_EQ(d.Bits[i], 0) << i;
    EXPECT_EQ(dib.FTransIndex, -1);
    EXPECT_EQ(dib.FTransColor, -1);
    EXPECT_EQ(dib.FBGIndex, -1);
    EXPECT_EQ(dib.FBGColor, -1);
    EXPECT_EQ(dib.GetAlphaTable(), nullptr);
    // Reading the last pixel would fail if the constructor had not installed the access routines
    // for 1 bit.
    EXPECT_EQ(dib.GetPixelValue(7, 7), 0u);  // routines installed
}

TEST(CoreStorage, AllocImageDataColourCounts)
{
    struct Case {
        int32_t bits, colors;
        bool alpha;
        int32_t expectedBits, expectedColors;
    };
    // At 8 bits a count from 2 to 256 is taken as given, and 0, 1, -5 and 300 become 256. At 1 and
    // 4 bits the count is fixed at 2 and 16, whatever was asked for. Direct-colour images may
    // carry a table, as 24 bits with 16 colours does, and asking for alpha turns 24 bits into 32.
    const Case cases[] = {
        {8, 0, false, 8, 256},  {8, 1, false, 8, 256},   {8, 16, false, 8, 16},  {8, 2, false, 8, 2},
        {8, 256, false, 8, 256}, {8, -5, false, 8, 256}, {8, 300, false, 8, 256}, {4, 3, false, 4, 16},
        {1, 200, false, 1, 2},  {24, 0, false, 24, 0},   {24, 16, false, 24, 16}, {32, 0, false, 32, 0},
        {24, 0, true, 32, 0},   {2, 0, false, 2, 4},
    };
    TGLDCustomInternalDIB dib;
    for (const Case& c : cases) {
        TGLDImageData d;
        dib.AllocImageData(d, 5, 3, c.bits, c.colors, nullptr, c.alpha);
        EXPECT_EQ(d.BitCount, c.expectedBits) << c.bits << "/" << c.colors;
        EXPECT_EQ(d.ColorCount, c.expectedColors) << c.bits << "/" << c.colors;
        EXPECT_EQ(d.BitmapInfo->bmiHeader.biClrUsed, static_cast<DWORD>(c.expectedColors));
        EXPECT_EQ(d.BitmapInfo->bmiHeader.biBitCount, c.expectedBits);
        // The record was not installed, so the test still owns it. Freeing also clears the
        // pointers, which the next two lines check.
        dib.FreeImageData(d);
        EXPECT_EQ(d.HeaderBlock, nullptr);
        EXPECT_EQ(d.Bits, nullptr);
    }
}

TEST(CoreStorage, AllocImageDataLayout)
{
    TGLDCustomInternalDIB dib;
    TGLDImageData d;
    dib.AllocImageData(d, 3, 2, 8, 0, nullptr, false);
    EXPECT_EQ(d.Allocated, 1);
    EXPECT_EQ(d.Stride, 4);
    EXPECT_EQ(SectionSize(d.Section), 8u);
    // Rows lie bottom-up, so the top row is the last one: one stride of 4 bytes after the start of
    // a two-row image.
    EXPECT_EQ(d.TopLine, d.Bits + 4);
    EXPECT_EQ(d.ColorCount, 256);
    // The header block begins with 256 palette flags and 256 alpha entries, which puts the bitmap
    // header at 512. Its 40 bytes put the colour table at 552.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(d.BitmapInfo), d.HeaderBlock + 512);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(d.Palette), d.HeaderBlock + 552);
    const BITMAPINFOHEADER& h = d.BitmapInfo->bmiHeader;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 3);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biCompression, BI_RGB);
    EXPECT_EQ(h.biSizeImage, 0u);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    EXPECT_EQ(h.biClrImportant, 0u);
    EXPECT_EQ(d.UnitSpecifier, 0);
    EXPECT_EQ(d.WidthSpecific, 1);
    EXPECT_EQ(d.HeightSpecific, 1);
    EXPECT_EQ(d.Flags, 0);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(d.HeaderBlock[i], 0) << "palette flag " << i;
        ASSERT_EQ(d.HeaderBlock[256 + i], 255) << "alpha " << i;
    }
    // The table must be zeroed although 256 colours are counted, because no palette was passed in.
    for (int i = 552; i < kHeaderBlockSize; ++i) ASSERT_EQ(d.HeaderBlock[i], 0) << "colour table or spare " << i;
    for (int i = 0; i < 8; ++i) ASSERT_EQ(d.Bits[i], 0);
    dib.FreeImageData(d);

    // A top-down request still gives a bottom-up image.
    dib.AllocImageData(d, 1, -10, 24, 0, nullptr, false);
    EXPECT_EQ(d.Height, 10);
    EXPECT_EQ(d.BitmapInfo->bmiHeader.biHeight, 10);
    EXPECT_EQ(d.Stride, 4);
    // The stride is 4 and there are 10 rows, so the top row starts 36 bytes into the block.
    EXPECT_EQ(d.TopLine - d.Bits, d.Stride * 9);
    dib.FreeImageData(d);

    // Only the colour count's entries are copied from the given palette.
    std::vector<RGBQUAD> pal = TestPalette(256);
    dib.AllocImageData(d, 2, 2, 8, 16, pal.data(), false);
    EXPECT_EQ(std::memcmp(d.Palette, pal.data(), 16 * 4), 0);
    // Entry 16 of the given palette has red 239, so copying one entry too many would show here.
    EXPECT_EQ(d.Palette[16].rgbRed, 0);
    dib.FreeImageData(d);
}

TEST(CoreStorage, AllocImageDataWithAlpha)
{
    TGLDCustomInternalDIB dib;
    TGLDImageData d;
    dib.AllocImageData(d, 3, 3, 24, 0, nullptr, true);
    EXPECT_EQ(d.BitCount, 32);
    EXPECT_EQ(AlphaKindOf(d.Flags), 2);
    // Read as a little-endian word, an opaque black pixel is 0xFF000000, as alpha is the fourth
    // byte. Three rows of 12 bytes make 9 words.
    const auto* words = reinterpret_cast<const uint32_t*>(d.Bits);
    for (int i = 0; i < d.Stride * d.Height / 4; ++i) ASSERT_EQ(words[i], 0xFF000000u) << i;
    dib.FreeImageData(d);

    dib.AllocImageData(d, 3, 3, 8, 0, nullptr, true);
    EXPECT_EQ(AlphaKindOf(d.Flags), 1);
    // With a palette, the request for alpha gives a table with one opaque entry per colour and
    // leaves the bit count as it was.
    EXPECT_EQ(d.AlphaCount, 256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(d.HeaderBlock[kAlphaTableOffset + i], 255);
    dib.FreeImageData(d);

    dib.AllocImageData(d, 3, 3, 4, 0, nullptr, true);
    EXPECT_EQ(d.AlphaCount, 16);
    dib.FreeImageData(d);
}

// Installs a 4-bit image with the given alpha table and extras.
void InstallPaletteImage(TGLDCustomInternalDIB& dib, const std::vector<std::pair<int, uint8_t>>& alphas,
                         int32_t flags, int32_t transValue = 0, int32_t bgValue = 0)
{
    std::vector<RGBQUAD> pal = TestPalette(16);
    TGLDImageData d;
    // Alpha is requested here so that the record has a table to fill in. Whether it takes effect
    // depends on the flags set below.
    dib.AllocImageData(d, 4, 4, 4, 16, pal.data(), true);
    for (auto [i, a] : alphas) d.HeaderBlock[kAlphaTableOffset + i] = a;
    // Assigned, not merged, so the caller's flags replace the alpha kind set by AllocImageData.
    // Passing alpha kind 0 installs the image without alpha.
    d.Flags = flags;
    d.TransValue = transValue;
    d.BGValue = bgValue;
    d.AlphaCount = 16;
    dib.SetImageData(d);
}

TEST(CoreStorage, SimplifyAlphaTurnsOneTransparentEntryIntoTransIndex)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, uint8_t>> alphas;
        bool simplified;
    };
    // The table is replaced only when exactly one entry within the 16 colours is 0 and the others
    // are 255. A second 0 or a partial value such as 128 cannot be expressed as one transparent
    // index, so the table stays.
    const Case cases[] = {
        {"one entry 0", {{5, 0}}, true},
        {"entries beyond the colour count do not count", {{5, 0}, {20, 0}, {30, 7}}, true},
        {"two entries 0", {{5, 0}, {9, 0}}, false},
        {"one entry 128", {{5, 128}}, false},
        {"one 0 and one 128", {{5, 0}, {6, 128}}, false},
        {"all opaque", {}, false},
    };
    for (const Case& c : cases) {
        TGLDCustomInternalDIB dib;
        InstallPaletteImage(dib, c.alphas, Flags(0, 2, 1), 0, 0x00123456);
        const TGLDImageData& d = *dib.GetImageData();
        if (c.simplified) {
            EXPECT_EQ(TransKindOf(d.Flags), 1) << c.what;
            EXPECT_EQ(AlphaKindOf(d.Flags), 0) << c.what;
            // Entry 5 was the transparent one, so its number becomes the transparent value, and
            // the transparent colour is then read from the palette.
            EXPECT_EQ(d.TransValue, 5) << c.what;
            EXPECT_EQ(dib.FTransIndex, 5) << c.what;
            EXPECT_EQ(dib.FTransColor, dib.GetPaletteColor(5)) << c.what;
            EXPECT_EQ(d.AlphaCount, 16) << c.what;
        } else {
            EXPECT_EQ(AlphaKindOf(d.Flags), 1) << c.what;
            EXPECT_EQ(TransKindOf(d.Flags), 0) << c.what;
            EXPECT_EQ(dib.FTransIndex, -1) << c.what;
        }
        // Turning the table into an index must change the transparency and alpha kinds alone and
        // leave the background as it was.
        EXPECT_EQ(BGKindOf(d.Flags), 2) << c.what << ": background kind kept";
        EXPECT_EQ(dib.FBGColor, 0x00123456) << c.what;
    }
}

TEST(CoreStorage, TransparentAndBackgroundColoursFromFlags)
{
    std::vector<RGBQUAD> pal = TestPalette(16);
    // Packs the entry with red in the low byte: 252 red, 17 green and 10 blue give 0x0A11FC.
    int32_t entry3 = pal[3].rgbRed | (pal[3].rgbGreen << 8) | (pal[3].rgbBlue << 16);

    {  // colour on a direct-colour image: no index
        TGLDCustomInternalDIB dib;
        TGLDImageData d;
        dib.AllocImageData(d, 2, 2, 24, 0, nullptr, false);
        d.Flags = Flags(2, 2, 0);
        d.TransValue = 0x00ABCDEF;
        d.BGValue = 0x00010203;
        dib.SetImageData(d);
        EXPECT_EQ(dib.FTransIndex, -1);
        EXPECT_EQ(dib.FTransColor, 0x00ABCDEF);
        EXPECT_EQ(dib.FBGIndex, -1);
        EXPECT_EQ(dib.FBGColor, 0x00010203);
    }
    {  // colour on a palette image: the nearest index; index: its colour
        TGLDCustomInternalDIB dib;
        // The wanted colour is one step of red away from entry 3, 253 against 252. The index
        // therefore comes from the nearest match, while the stored colour stays the one asked for
        // and is not replaced by the entry's.
        InstallPaletteImage(dib, {}, Flags(2, 1, 0), entry3 + 1, 3);
        EXPECT_EQ(dib.FTransIndex, 3);
        EXPECT_EQ(dib.FTransColor, entry3 + 1);
        EXPECT_EQ(dib.FBGIndex, 3);
        EXPECT_EQ(dib.FBGColor, entry3);
    }
}

TEST(CoreStorage, IndexBeyondTheColourTableIsRefusedBeforeTheImageIsTakenOver)
{
    struct Case {
        const char* what;
        int32_t bitCount, flags, transValue, bgValue;
        std::vector<std::pair<int, uint8_t>> alphas;  // alpha table entries other than 255
        bool refused;
        int32_t transIndex, bgIndex;  // when installed
    };
    // With 16 colours the valid indices are 0 to 15. The two cases with value 99 show the order of
    // work: the alpha table is reduced first, so one transparent entry replaces the bad index
    // before it is checked, while two such entries leave 99 in place to be refused.
    const Case cases[] = {
        {"transparent index = colour count", 4, Flags(1, 0, 0), 16, 0, {}, true, 0, 0},
        {"background index = colour count", 4, Flags(0, 1, 0), 0, 16, {}, true, 0, 0},
        {"negative transparent index", 4, Flags(1, 1, 0), -1, 3, {}, true, 0, 0},
        {"negative background index", 4, Flags(1, 1, 0), 3, -5, {}, true, 0, 0},
        {"last entries", 4, Flags(1, 1, 0), 15, 15, {}, false, 15, 15},
        // The alpha table's one transparent entry replaces the index.
        {"alpha table gives the index", 4, Flags(1, 0, 1), 99, 0, {{6, 0}}, false, 6, -1},
        {"alpha table kept: the index stands", 4, Flags(1, 0, 1), 99, 0, {{6, 0}, {7, 0}}, true, 0, 0},
        // Without a colour table every index reads as colour 0.
        {"no colour table", 24, Flags(1, 1, 0), 300, -2, {}, false, 300, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TGLDCustomInternalDIB dib;
        dib.CreateImage(3, 3, 8, 0, nullptr, false);
        // A known pixel in the installed image lets the refused cases show that its contents
        // survived, not just its pointers.
        Row(*dib.GetImageData(), 0)[0] = 42;
        const TGLDImageData before = *dib.GetImageData();

        std::vector<RGBQUAD> pal = TestPalette(16);
        TGLDImageData d;
        // Direct-colour records get no colour table, and an alpha table is requested only for the
        // cases whose flags use one.
        dib.AllocImageData(d, 4, 4, c.bitCount, c.bitCount > 8 ? 0 : 16, pal.data(), AlphaKindOf(c.flags) == 1);
        for (auto [i, a] : c.alphas) d.HeaderBlock[kAlphaTableOffset + i] = a;
        d.Flags = c.flags;
        d.TransValue = c.transValue;
        d.BGValue = c.bgValue;
        if (!c.refused) {
            dib.SetImageData(d);
            EXPECT_EQ(dib.GetWidth(), 4);
            EXPECT_EQ(dib.FTransIndex, c.transIndex);
            EXPECT_EQ(dib.FBGIndex, c.bgIndex);
            if (c.bitCount > 8) {
                EXPECT_EQ(dib.FTransColor, 0);
                EXPECT_EQ(dib.FBGColor, 0);
            }
            // The accepted record now belongs to dib, so it must not be freed here, unlike the
            // refused one at the end of the loop.
            continue;
        }
        EXPECT_EQ(MessageOf<EGLDCustomDIB>([&] { dib.SetImageData(d); }), "GetPaletteColor: Palette Index Over");
        // The installed image is untouched and the record is still the
        // caller's: freeing it here is the only release (the sanitizer build
        // reports a second one or a leak).
        const TGLDImageData& now = *dib.GetImageData();
        EXPECT_TRUE(dib.FHasImage);
        EXPECT_EQ(now.Bits, before.Bits);
        EXPECT_EQ(now.HeaderBlock, before.HeaderBlock);
        EXPECT_EQ(now.Width, 3);
        EXPECT_EQ(Row(now, 0)[0], 42);
        EXPECT_EQ(dib.FTransIndex, -1);
        dib.FreeImageData(d);
    }
}

TEST(CoreStorage, FindNearestColor)
{
    RGBQUAD pal[4] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    // A bare record is enough, since the search reads the palette pointer and the colour count.
    // Nothing is allocated, so nothing has to be freed.
    TGLDImageData d{};
    d.Palette = pal;
    d.ColorCount = 3;
    EXPECT_EQ(FindNearestColor(d, 0x000000), 0) << "first exact match";
    EXPECT_EQ(FindNearestColor(d, 0xC8C8C8), 1);
    // The sum of the channel differences is 3 * 127 to black and 3 * 128 to white. For 0x808080 it
    // is the other way round.
    EXPECT_EQ(FindNearestColor(d, 0x7F7F7F), 0) << "nearer black";
    EXPECT_EQ(FindNearestColor(d, 0x808080), 1) << "nearer white";

    // Red is the low byte of a colour and the third byte of an entry.
    RGBQUAD rb[3] = {{255, 0, 0, 0} /* blue */, {0, 0, 255, 0} /* red */, {0, 0, 0, 0}};
    d.Palette = rb;
    d.ColorCount = 2;
    EXPECT_EQ(FindNearestColor(d, 0x0000F0), 1);
    EXPECT_EQ(FindNearestColor(d, 0xF00000), 0);
    // Blue 128 and red 128 are equally far from both entries: 127 + 128 = 255 each time.
    EXPECT_EQ(FindNearestColor(d, 0x800080), 0) << "a tie keeps the first";

    // Without entries or without a palette pointer there is no nearest colour, and the result is
    // -1 rather than an error.
    d.ColorCount = 0;
    EXPECT_EQ(FindNearestColor(d, 0), -1);
    d.ColorCount = 2;
    d.Palette = nullptr;
    EXPECT_EQ(FindNearestColor(d, 0), -1);
}

TEST(CoreStorage, PaletteColourLookupsAndTheirErrors)
{
    TGLDCustomInternalDIB dib;
    dib.CreateImage(2, 2, 24, 0, nullptr, false);
    // The two lookups differ on an image without a table: GetPaletteColor answers 0 for the
    // indices tried, while GetColorRef raises for index 0.
    EXPECT_EQ(dib.GetPaletteColor(0), 0);
    EXPECT_EQ(dib.GetPaletteColor(300), 0);
    EXPECT_EQ(dib.GetNearestPaletteIndex(0x123456), -1);
    EXPECT_EQ(MessageOf<EGLDCustomDIB>([&] { dib.GetColorRef(0); }), "GetColorRef: over PaletteIndex");

    std::vector<RGBQUAD> pal = TestPalette(16);
    // The entry is given as blue, green, red, so blue 0x11 ends up in the third byte of the colour
    // and red 0x33 in the lowest.
    pal[2] = RGBQUAD{0x11, 0x22, 0x33, 0};
    dib.CreateImage(2, 2, 8, 16, pal.data(), false);
    EXPECT_EQ(dib.GetPaletteColor(2), 0x00112233);
    EXPECT_EQ(dib.GetColorRef(2), 0x00112233);
    EXPECT_EQ(dib.GetNearestPaletteIndex(0x00112233), 2);
    EXPECT_EQ(MessageOf<EGLDCustomDIB>([&] { dib.GetPaletteColor(16); }), "GetPaletteColor: Palette Index Over");
    EXPECT_EQ(MessageOf<EGLDCustomDIB>([&] { dib.GetPaletteColor(-1); }), "GetPaletteColor: Palette Index Over");
    EXPECT_EQ(MessageOf<EGLDCustomDIB>([&] { dib.GetColorRef(16); }), "GetColorRef: over PaletteIndex");
    EXPECT_EQ(MessageOf<EGLDCustomDIB>([&] { dib.GetColorRef(-1); }), "GetColorRef: over PaletteIndex");

    // Once the image is gone, the lookups report that there is no image, even for index 0, which
    // was valid a moment ago.
    dib.FreeImage();
    EXPECT_EQ(MessageOf<EGLDCustomDIB>([&] { dib.GetPaletteColor(0); }), "GetPaletteColor: not Image Data!");
    EXPECT_EQ(MessageOf<EGLDCustomDIB>([&] { dib.GetNearestPaletteIndex(0); }),
              "GetNearestPaletteIndex: not Image Data!");
}

TEST(CoreStorage, AlphaModeAndTable)
{
    TGLDCustomInternalDIB dib;
    dib.GetImageData()->Flags = Flags(1, 2, 0);
    EXPECT_EQ(dib.GetAlphaTable(), nullptr);
    // 0xF9 comes back as mode 1: the higher bits are dropped and must not spill into the
    // transparency and background kinds that share the same flags.
    dib.SetAlphaMode(0xF9);
    EXPECT_EQ(dib.GetAlphaMode(), 1);
    EXPECT_EQ(dib.GetImageData()->Flags, Flags(1, 2, 1));
    // The table lives inside the header block and is returned as a pointer into it. With alpha
    // kind 0 the same call gave a null pointer.
    EXPECT_EQ(dib.GetAlphaTable(), dib.GetImageData()->HeaderBlock + kAlphaTableOffset);
}

TEST(CoreStorage, CopyResolutionFillsHeaderByUnit)
{
    struct Case {
        int32_t unit, w, h, xPels, yPels;
        bool overflows;
    };
    // Per inch, 214748 is the largest value whose conversion fits 32 bits;
    // beyond it, in either direction and either sign, the copy raises.
    const Case cases[] = {{0, 5, 6, 0, 0, false},          {1, 2835, 3780, 2835, 3780, false},
                          {2, 72, 96, 2834, 3779, false},    {2, 214748, -214748, 8454645, -8454645, false},
                          {2, 214749, 96, 0, 0, true},       {2, 72, 33554433, 0, 0, true},
                          {2, -214749, 96, 0, 0, true},      {7, 1, 1, 11, 22, false}};
    TGLDCustomInternalDIB dib;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << c.unit << ", " << c.w << " x " << c.h);
        TGLDImageData d;
        dib.AllocImageData(d, 1, 1, 8, 0, nullptr, false);
        // Marker values tell a header that was set to 0, as unit 0 requires, from one left alone,
        // as with the unknown unit 7.
        d.BitmapInfo->bmiHeader.biXPelsPerMeter = 11;
        d.BitmapInfo->bmiHeader.biYPelsPerMeter = 22;
        TGLDImageData src{};
        src.UnitSpecifier = c.unit;
        src.WidthSpecific = c.w;
        src.HeightSpecific = c.h;
        if (c.overflows) {
            EXPECT_EQ(MessageOf<EIntOverflow>([&] { CopyResolution(d, src); }), "Integer overflow");
        } else {
            CopyResolution(d, src);
            EXPECT_EQ(d.BitmapInfo->bmiHeader.biXPelsPerMeter, c.xPels);
            EXPECT_EQ(d.BitmapInfo->bmiHeader.biYPelsPerMeter, c.yPels);
        }
        // The resolution fields are checked after the failing cases too: they are already copied
        // when the conversion raises, and just the header is left behind.
        EXPECT_EQ(d.UnitSpecifier, c.unit);
        EXPECT_EQ(d.WidthSpecific, c.w);
        dib.FreeImageData(d);
    }
}

TEST(CoreStorage, CopyAndResizeOfAnUnconvertiblePerInchResolutionFailAndKeepTheImages)
{
    // As a PNG load leaves it: the resolution fields set, the header untouched.
    TGLDCustomInternalDIB src, dest;
    src.CreateImage(3, 2, 8, 0, nullptr, false);
    Row(*src.GetImageData(), 0)[0] = 42;
    // Set directly in the record, without CopyResolution, so the oversized value goes unnoticed
    // until a copy or resize converts it.
    src.GetImageData()->UnitSpecifier = 2;
    src.GetImageData()->WidthSpecific = 72;
    // The width of 72 converts without trouble, so it is the height, above the limit of 214748,
    // that makes the operation fail.
    src.GetImageData()->HeightSpecific = 300000;
    const TGLDImageData before = *src.GetImageData();

    EXPECT_EQ(MessageOf<EIntOverflow>([&] { src.CopyImageTo(&dest); }), "Integer overflow");
    // Eight is the width of the image that a new object starts with.
    EXPECT_EQ(dest.GetWidth(), 8) << "copy target keeps its image";
    EXPECT_TRUE(dest.FHasImage);
    EXPECT_EQ(MessageOf<EIntOverflow>([&] { src.ResizeImage(5, 5); }), "Integer overflow");
    const TGLDImageData& d = *src.GetImageData();
    // Resizing works on a new record and replaces the old one at the end, so an error on the way
    // must leave the same buffers installed.
    EXPECT_EQ(d.Bits, before.Bits);
    EXPECT_EQ(d.HeaderBlock, before.HeaderBlock);
    EXPECT_EQ(d.Width, 3);
    EXPECT_EQ(Row(d, 0)[0], 42);
    EXPECT_EQ(d.HeightSpecific, 300000);
}

// A 3 x 2 8-bit image with a palette, alpha table, resolution and extras.
void InstallRichImage(TGLDCustomInternalDIB& dib)
{
    std::vector<RGBQUAD> pal = TestPalette(20);
    TGLDImageData d;
    dib.AllocImageData(d, 3, 2, 8, 20, pal.data(), true);
    const uint8_t rows[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (int y = 0; y < 2; ++y) std::memcpy(Row(d, y), rows[y], 3);
    // A partial alpha value keeps the table from being reduced to a transparent index when the
    // image is installed.
    d.HeaderBlock[kAlphaTableOffset + 2] = 100;
    d.HeaderBlock[kPaletteFlagsOffset + 4] = 1;
    d.UnitSpecifier = 2;
    d.WidthSpecific = 72;
    d.HeightSpecific = 96;
    // Fills the header from the record's own fields: 72 and 96 per inch become 2834 and 3779 per
    // metre.
    CopyResolution(d, d);
    d.Gamma = 45455;
    d.Flags |= Flags(2, 1, 0);
    d.TransValue = 0x00010203;
    // Background kind 1 makes this a palette index. It has to stay below the 20 colours, or
    // SetImageData refuses the record.
    d.BGValue = 7;
    d.AlphaCount = 20;
    dib.SetImageData(d);
}

TEST(CoreStorage, CopyImageToGivesAnEqualIndependentCopy)
{
    TGLDCustomInternalDIB src, dest;
    InstallRichImage(src);
    src.CopyImageTo(&dest);
    const TGLDImageData& s = *src.GetImageData();
    const TGLDImageData& d = *dest.GetImageData();
    EXPECT_EQ(d.Width, 3);
    EXPECT_EQ(d.Height, 2);
    EXPECT_EQ(d.BitCount, 8);
    EXPECT_EQ(d.ColorCount, 20);
    EXPECT_NE(d.Bits, s.Bits);
    EXPECT_NE(d.HeaderBlock, s.HeaderBlock);
    // Eight bytes are two rows with a stride of 4, so the padding is compared as well.
    EXPECT_EQ(std::memcmp(d.Bits, s.Bits, 8), 0);
    // One comparison covers the palette flags, the alpha table, the bitmap header and the colour
    // table, since they share one block.
    EXPECT_EQ(std::memcmp(d.HeaderBlock, s.HeaderBlock, kHeaderBlockSize), 0) << "tables and header";
    EXPECT_EQ(d.UnitSpecifier, 2);
    EXPECT_EQ(d.HeightSpecific, 96);
    EXPECT_EQ(d.BitmapInfo->bmiHeader.biYPelsPerMeter, 3779);
    EXPECT_EQ(d.Gamma, 45455);
    EXPECT_EQ(d.Flags, s.Flags);
    EXPECT_EQ(d.TransValue, s.TransValue);
    EXPECT_EQ(d.BGValue, 7);
    EXPECT_EQ(d.AlphaCount, 20);
    EXPECT_EQ(dest.FTransColor, 0x00010203);
    EXPECT_EQ(dest.FBGColor, src.GetPaletteColor(7));

    // Changing the source afterwards shows that neither the pixels nor the tables are shared with
    // the copy. Entry 0 had red 255, so 99 in the copy could only come from this write.
    Row(s, 0)[0] = 99;
    s.Palette[0].rgbRed = 99;
    EXPECT_EQ(Row(d, 0)[0], 1);
    EXPECT_NE(d.Palette[0].rgbRed, 99);
}

TEST(CoreStorage, ResizeImageAnchorsAtTopLeft)
{
    TGLDCustomInternalDIB dib;
    InstallRichImage(dib);
    dib.ResizeImage(5, 4);
    const TGLDImageData& d = *dib.GetImageData();
    // New columns appear on the right and new rows at the bottom, both zero. As rows are stored
    // bottom-up, row 0 moves from offset 4 in the old block to offset 24 in the new one, so
    // copying the block as a whole would not give this.
    const uint8_t expected[4][5] = {{1, 2, 3, 0, 0}, {4, 5, 6, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(Row(d, y)[x], expected[y][x]) << x << "," << y;
    EXPECT_EQ(d.ColorCount, 20);
    EXPECT_EQ(d.HeaderBlock[kAlphaTableOffset + 2], 100);
    EXPECT_EQ(d.HeaderBlock[kPaletteFlagsOffset + 4], 1);
    EXPECT_EQ(d.UnitSpecifier, 2);
    EXPECT_EQ(d.BitmapInfo->bmiHeader.biXPelsPerMeter, 2834);
    EXPECT_EQ(d.Gamma, 45455);
    EXPECT_EQ(d.BGValue, 7);
    EXPECT_EQ(d.BitmapInfo->bmiHeader.biWidth, 5);

    // Shrinking keeps the top left corner: of the rows 1, 2, 3 and 4, 5, 6, the pixels 1 and 2
    // remain.
    dib.ResizeImage(2, 1);
    EXPECT_EQ(d.Width, 2);
    EXPECT_EQ(d.Height, 1);
    EXPECT_EQ(Row(d, 0)[0], 1);
    EXPECT_EQ(Row(d, 0)[1], 2);

    // 24 bits, narrowing to a row shorter than the old stride.
    dib.CreateImage(3, 2, 24, 0, nullptr, false);
    // The top row holds the bytes 1 to 9 and the second row 11 to 19, so a byte taken from the
    // wrong row or column can be recognised.
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 9; ++i) Row(d, y)[i] = static_cast<uint8_t>(10 * y + i + 1);
    // The stride falls from 12 to 4 while the height grows by one, so the rows have to be copied
    // at the new width, with a blank one below.
    dib.ResizeImage(1, 3);
    EXPECT_EQ(d.Stride, 4);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Row(d, y)[i], 10 * y + i + 1);
    EXPECT_EQ(Row(d, 2)[0], 0);
}

TEST(CoreStorage, FailedCreationLeavesTheInstalledImage)
{
    TGLDCustomInternalDIB dib;
    dib.CreateImage(3, 3, 8, 0, nullptr, false);
    Row(*dib.GetImageData(), 0)[0] = 42;
    const TGLDImageData before = *dib.GetImageData();

    // Checks pointers, width, one pixel and the image flag after each failure, comparing them with
    // the record copied above.
    auto unchanged = [&](const char* what) {
        const TGLDImageData& d = *dib.GetImageData();
        EXPECT_EQ(d.Bits, before.Bits) << what;
        EXPECT_EQ(d.HeaderBlock, before.HeaderBlock) << what;
        EXPECT_EQ(d.Width, 3) << what;
        EXPECT_EQ(Row(d, 0)[0], 42) << what;
        EXPECT_TRUE(dib.FHasImage) << what;
    };

    // A zero-sized pixel block is refused; the header block is released
    // (the leak checker of the sanitizer build holds us to it).
    EXPECT_THROW(dib.CreateImage(0, 5, 8, 0, nullptr, false), EOutOfMemory);
    unchanged("width 0");
    EXPECT_THROW(dib.CreateImage(5, 0, 24, 0, nullptr, false), EOutOfMemory);
    unchanged("height 0");
    // A negative width is refused, whereas a negative height is accepted and turned positive.
    EXPECT_THROW(dib.CreateImage(-4, 5, 8, 0, nullptr, false), EOutOfMemory);
    unchanged("negative width");
    // The size would be 65536 * 65536 = 2^32 bytes, so this is reported as an overflow before it
    // can become an allocation failure.
    EXPECT_THROW(dib.CreateImage(65536, 65536, 8, 0, nullptr, false), EIntOverflow);
    unchanged("overflowing size");
    {
        // The limit ends with the block, so the checks and images that follow can allocate again.
        AllocLimit limit(0);
        EXPECT_THROW(dib.CreateImage(2, 2, 8, 0, nullptr, false), EOutOfMemory);
    }
    unchanged("header block refused");
    {
        AllocLimit limit(1);
        EXPECT_THROW(dib.CreateImage(2, 2, 8, 0, nullptr, false), EOutOfMemory);
    }
    unchanged("pixel block refused");
    {
        TGLDCustomInternalDIB other;
        // Set after the second object exists, because its constructor needs both allocations for
        // its own start image. The copy then gets its header block but not its pixels.
        AllocLimit limit(1);
        EXPECT_THROW(dib.CopyImageTo(&other), EOutOfMemory);
        EXPECT_EQ(other.GetWidth(), 8) << "copy target keeps its image";
    }
    {
        AllocLimit limit(1);
        EXPECT_THROW(dib.ResizeImage(4, 4), EOutOfMemory);
    }
    unchanged("resize refused");
}

} // namespace
