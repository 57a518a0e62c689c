// CF_DIB clipboard interchange over global memory blocks.
#include <gtest/gtest.h>

#include "tests/imagecore/BmpFixtures.h"

using namespace bmptest;

namespace {

// Error texts are compared letter by letter, and the reader's messages differ in spelling:
// "Clipboard" here, "ClipBoard" in the format and mask errors.
constexpr const char* kTooShort = "LoadFromClipboardFormat: Data Block Too Short";

// Takes the source or reference picture first and the one read from the block second; the order
// matters for the colour table rule. The sizes are asserted before any memory is compared, so both
// buffers are known to be long enough. A failed assertion leaves only this helper, and the calling
// test goes on.
void ExpectSamePicture(const TGLDImageData& a, const TGLDImageData& b)
{
    ASSERT_EQ(a.Width, b.Width);
    ASSERT_EQ(a.Height, b.Height);
    ASSERT_EQ(a.BitCount, b.BitCount);
    // A true-colour DIB without a table comes back with the default one.
    if (a.BitCount > 8 && a.ColorCount == 0) {
        EXPECT_EQ(b.ColorCount, 256);
    } else {
        ASSERT_EQ(a.ColorCount, b.ColorCount);
        EXPECT_EQ(0, std::memcmp(a.Palette, b.Palette, size_t(4 * a.ColorCount)));
    }
    EXPECT_EQ(0, std::memcmp(a.Bits, b.Bits, size_t(a.Stride * a.Height)));
    EXPECT_EQ(a.UnitSpecifier, b.UnitSpecifier);
    EXPECT_EQ(a.WidthSpecific, b.WidthSpecific);
    EXPECT_EQ(AlphaKindOf(a.Flags), AlphaKindOf(b.Flags));
}

// DIBs whose parts sit at different places: the reader must find the masks,
// the colour table and the pixels in the block where the stream has them.
std::vector<std::pair<const char*, TDib>> LayoutCases()
{
    std::vector<std::pair<const char*, TDib>> out;
    TDib d;
    d.width = 3;
    d.height = 2;

    d.bitCount = 8;
    // More entries than 8 bits can address. The pixels start after all 300, at 40 + 1200 = 1240,
    // so a reader that limits the table to 256 before working out the offset would take colours
    // for pixels.
    for (uint32_t i = 0; i < 300; ++i) d.palette.push_back(i * 0x030507);
    d.pixels = {1, 2, 255, 0, 4, 5, 6, 0};
    d.xPels = 3000;
    d.yPels = 3000;
    out.push_back({"300 colours", d});

    d = TDib{};
    d.width = 3;
    d.height = -2;
    d.bitCount = 16;
    // The padding leaves the mask fields inside the long header at zero; the real masks follow at
    // offset 124. The negative height marks the top row as stored first.
    d.headerSize = 124;
    d.compression = BI_BITFIELDS;
    d.masks = {0xF800, 0x07E0, 0x001F};
    for (uint32_t v : {0xF800u, 0x07E0u, 0x001Fu, 0u, 1u, 2u, 3u, 0u}) Put16(d.pixels, v);
    out.push_back({"bit fields after a v5 header, top-down", d});

    d = TDib{};
    d.width = 2;
    d.height = 2;
    d.bitCount = 24;
    d.pixels = Bytes(16, 0x42);
    out.push_back({"no colour table", d});

    d = TDib{};
    d.width = 4;
    d.height = 1;
    d.bitCount = 8;
    // A 12-byte header with 3-byte colours puts the pixels at 12 + 768 = 780. This header has no
    // field for the number of colours, so the full 256 are supplied.
    d.headerSize = 12;
    for (uint32_t i = 0; i < 256; ++i) d.palette.push_back(i << 8);
    d.pixels = {9, 8, 7, 6};
    out.push_back({"core header", d});

    d = TDib{};
    d.width = 5;
    d.height = 2;
    d.bitCount = 4;
    d.compression = BI_RLE4;
    d.palette = {0, 0xFF, 0xFF00};
    // Pairs of count and value: three pixels, end of row, three pixels, then a run of 32 where the
    // row has only two pixels left, and the end mark. Both readers must treat the overlong run
    // alike.
    d.pixels = {3, 0x12, 0, 0, 0, 3, 0x21, 0x20, 0, 1};
    out.push_back({"RLE4", d});
    return out;
}

} // namespace

TEST(BmpClipboard, SaveThenLoadGivesTheSamePicture)
{
    for (int bits : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE(bits);
        ZIDURirizeRIV a, b;
        // A width of 7 leaves unused bytes at the end of rows at the lower depths. The fill below
        // writes to them as well, and the comparison covers whole rows, so saving has to copy rows
        // unchanged.
        a.FInternalDIB->CreateImage(7, 3, bits, 0, nullptr, false);
        TGLDImageData& img = *a.FInternalDIB->GetImageData();
        for (int32_t i = 0; i < img.Stride * img.Height; ++i) img.Bits[i] = uint8_t(i * 13 + 5);
        for (int32_t i = 0; i < img.ColorCount; ++i) img.Palette[i] = RGBQUAD{uint8_t(i), 9, uint8_t(~i), 0};
        if (bits == 32) a.FInternalDIB->SetAlphaMode(2);

        WORD format = 0;
        HGLOBAL data = nullptr;
        // Starts as some non-null value, so the null check below shows that saving really writes
        // this argument.
        HPALETTE palette = reinterpret_cast<HPALETTE>(&format);
        a.SaveToClipboardFormat(format, data, palette);
        EXPECT_EQ(format, CF_DIB);
        EXPECT_EQ(palette, nullptr);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(GlobalSize(data), size_t(40 + 4 * img.ColorCount + img.Stride * img.Height));

        int changes = 0;
        b.OnChange = [&](TGraphic*) { ++changes; };
        b.LoadFromClipboardFormat(format, data, nullptr);
        // Freed before the pictures are compared, so the loaded picture has to own a copy of the
        // pixels and not point into the block.
        GlobalFree(data);
        ExpectSamePicture(img, Image(b));
        EXPECT_EQ(changes, 1);
    }
}

TEST(BmpClipboard, BlockLayoutsReadAsTheStreamReadsThem)
{
    for (const auto& [name, dib] : LayoutCases()) {
        SCOPED_TRACE(name);
        ZIDURirizeRIV fromStream, fromBlock;
        // The file form states the pixel offset in its 14-byte header. The block has no such
        // field, so there the offset must be worked out from the header, masks and colour table.
        LoadBmp(fromStream, BmpBytes(dib));
        HGLOBAL block = BlockOf(DibBytes(dib));
        fromBlock.LoadFromClipboardFormat(CF_DIB, block, nullptr);
        GlobalFree(block);
        ExpectSamePicture(Image(fromStream), Image(fromBlock));
    }
}

TEST(BmpClipboard, EveryShortenedBlockFailsCleanly)
{
    for (const auto& [name, dib] : LayoutCases()) {
        SCOPED_TRACE(name);
        const Bytes full = DibBytes(dib);
        for (size_t len = 0; len < full.size(); ++len) {
            // A block of exactly len bytes: a read past it is an
            // address-sanitizer report, not a silent pass.
            HGLOBAL block = BlockOf(Bytes(full.begin(), full.begin() + ptrdiff_t(len)));
            ZIDURirizeRIV g;
            EXPECT_EQ(ErrorOf([&] { g.LoadFromClipboardFormat(CF_DIB, block, nullptr); }), kTooShort) << len;
            GlobalFree(block);
            // 8 is the width of a graphic that has loaded nothing. None of the layouts is 8 wide,
            // so a picture replaced before the error was raised would show here.
            EXPECT_EQ(Image(g).Width, 8);
        }
    }
}

TEST(BmpClipboard, BlocksWithOddHeaderSizes)
{
    // A header size below 40 still has 40 header bytes read, but the masks
    // are taken at the header-size offset; a size beyond the block fails.
    TDib d;
    d.width = 1;
    d.height = 1;
    d.bitCount = 32;
    d.compression = BI_BITFIELDS;
    Bytes block = DibBytes(d);
    block[0] = 16;
    Put32(block, 0);
    // 44 bytes: masks read at offset 40 would run past the block; read at 16
    // they are biPlanes/biBitCount, biCompression and a zero biSizeImage.
    HGLOBAL h = BlockOf(block);
    ZIDURirizeRIV g;
    EXPECT_EQ(ErrorOf([&] { g.LoadFromClipboardFormat(CF_DIB, h, nullptr); }), "LoadFromClipBoardFormat: Invalid Masks");
    GlobalFree(h);

    Bytes huge = DibBytes(d);
    // Taken as a signed number this size is negative and would pass a plain "not larger than the
    // block" test, so the check must be unsigned.
    huge[3] = 0x80;  // header size 0x80000028
    h = BlockOf(huge);
    EXPECT_EQ(ErrorOf([&] { g.LoadFromClipboardFormat(CF_DIB, h, nullptr); }), kTooShort);
    GlobalFree(h);
}

TEST(BmpClipboard, Refusals)
{
    TDib zeroWidth;
    zeroWidth.width = 0;
    zeroWidth.palette = {0, 0};
    zeroWidth.pixels = Bytes(4, 0);
    TDib zeroMask;
    zeroMask.bitCount = 16;
    zeroMask.compression = BI_BITFIELDS;
    // Only the red mask is zero; one empty mask is enough for the refusal.
    zeroMask.masks = {0, 0x3E0, 0x1F};
    zeroMask.pixels = Bytes(4, 0);
    zeroMask.palette = {0};

    // Holds the same zero-width picture as the next block. With format 2 the format error must be
    // reported, so the format is checked before the contents are read.
    HGLOBAL ok = BlockOf(DibBytes(zeroWidth));
    HGLOBAL width = BlockOf(DibBytes(zeroWidth));
    HGLOBAL mask = BlockOf(DibBytes(zeroMask));
    const struct {
        const char* name;
        WORD format;
        HGLOBAL data;
        const char* message;
    } cases[] = {
        {"bitmap format", 2, ok, "LoadFromClipBoardFormat: Invalid Clipboard Format or No Data"},
        {"no data", CF_DIB, nullptr, "LoadFromClipBoardFormat: Invalid Clipboard Format or No Data"},
        {"width 0", CF_DIB, width, "LoadFromClipboardFormat: Invalid Width or Height"},
        {"zero mask", CF_DIB, mask, "LoadFromClipBoardFormat: Invalid Masks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZIDURirizeRIV g;
        EXPECT_EQ(ErrorOf([&] { g.LoadFromClipboardFormat(c.format, c.data, nullptr); }), c.message);
        EXPECT_EQ(Image(g).Width, 8);
        // The block is the caller's, and unlocked again.
        if (c.data) {
            EXPECT_FALSE(GlobalUnlock(c.data));
        }
    }
    for (HGLOBAL h : {ok, width, mask}) GlobalFree(h);
}
