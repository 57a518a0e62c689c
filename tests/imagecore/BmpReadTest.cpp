// The BMP stream reader: headers, colour tables, pixel encodings, top-down
// rows, the 256-byte prefix, and its refusals.
#include <gtest/gtest.h>

#include "imagecore/HfTable.h"
#include "tests/imagecore/BmpFixtures.h"

using namespace bmptest;

namespace {

// Packs a top-to-bottom list of pixel rows (one value per pixel) into file
// rows of the given bit count, bottom row first unless topDown.
Bytes PackRows(const std::vector<std::vector<uint32_t>>& rows, int bitCount, bool topDown)
{
    Bytes out;
    for (size_t k = 0; k < rows.size(); ++k) {
        const auto& r = rows[topDown ? k : rows.size() - 1 - k];
        // BMP rows are padded to a multiple of four bytes. Three 24-bit pixels take 72 bits, and
        // (72 + 31) / 32 * 4 gives 12 bytes; three 1-bit pixels still take 4. The padding stays
        // zero.
        Bytes row((r.size() * bitCount + 31) / 32 * 4, 0);
        for (size_t x = 0; x < r.size(); ++x) {
            switch (bitCount) {
            // The leftmost pixel sits in the highest bit, so the row {1, 0, 1} packs to 0xA0.
            case 1: row[x / 8] |= uint8_t((r[x] & 1) << (7 - x % 8)); break;
            // Even pixels take the high nibble and odd ones the low, so {1, 2, 3} packs to 0x12,
            // 0x30.
            case 4: row[x / 2] |= uint8_t((r[x] & 15) << (x % 2 ? 0 : 4)); break;
            case 8: row[x] = uint8_t(r[x]); break;
            default:
                // Low byte first: 0x010203 is written as 03 02 01, which is blue, green, red in
                // the file.
                for (int i = 0; i < bitCount / 8; ++i) row[x * (bitCount / 8) + i] = uint8_t(r[x] >> (8 * i));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// The pixels go in exactly as given, so the caller supplies the row padding or, for the compressed
// cases, the RLE commands. A negative h describes a top-down picture.
TDib Dib(int32_t w, int32_t h, uint16_t bits, Bytes pixels)
{
    TDib d;
    d.width = w;
    d.height = h;
    d.bitCount = bits;
    d.pixels = std::move(pixels);
    // Two entries are enough for a table to exist. Tests whose pixel values go above 1 either
    // compare raw values with RawAt or replace this palette.
    if (bits <= 8) d.palette = {0x000000, 0xFFFFFF};
    return d;
}

} // namespace

TEST(BmpRead, BottomUpAndTopDownGiveTheSamePixels)
{
    const std::vector<std::vector<uint32_t>> rows1 = {{1, 0, 1}, {0, 1, 1}};
    const std::vector<std::vector<uint32_t>> rows4 = {{1, 2, 3}, {15, 0, 7}};
    const std::vector<std::vector<uint32_t>> rows8 = {{10, 20, 30}, {40, 50, 255}};
    const std::vector<std::vector<uint32_t>> rows24 = {{0x010203, 0x040506, 0xA0B0C0}, {0xFFFFFF, 0, 0x123456}};
    // The top bytes differ from pixel to pixel, so a fourth byte that was dropped or forced to one
    // value would show up in the raw comparison.
    const std::vector<std::vector<uint32_t>> rows32 = {{0x80010203, 0xFF040506, 0}, {0x7FFFFFFF, 1, 0x12345678}};
    const struct {
        int bits;
        const std::vector<std::vector<uint32_t>>& rows;
    } cases[] = {{1, rows1}, {4, rows4}, {8, rows8}, {24, rows24}, {32, rows32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        ZIDURirizeRIV up, down;
        LoadBmp(up, BmpBytes(Dib(3, 2, uint16_t(c.bits), PackRows(c.rows, c.bits, false))));
        // The negative height and the topDown packing must change together. Either one alone would
        // describe the picture upside down.
        TDib td = Dib(3, -2, uint16_t(c.bits), PackRows(c.rows, c.bits, true));
        LoadBmp(down, BmpBytes(td));
        for (ZIDURirizeRIV* g : {&up, &down}) {
            const TGLDImageData& img = Image(*g);
            // A fatal check, because the raw comparison below makes sense only at the same bit
            // count.
            ASSERT_EQ(img.BitCount, c.bits);
            ASSERT_EQ(img.Height, 2);
            // A top-down source is turned over while loading, so the stored header has a positive
            // height in both cases.
            EXPECT_GT(img.BitmapInfo->bmiHeader.biHeight, 0);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x) EXPECT_EQ(RawAt(img, x, y), c.rows[size_t(y)][size_t(x)]) << x << "," << y;
        }
        // A 32-bit source keeps its fourth byte as alpha; no other does.
        EXPECT_EQ(up.FInternalDIB->GetAlphaMode(), c.bits == 32 ? 2 : 0);
    }
}

TEST(BmpRead, Rgb24WithoutTableCarriesTheDefaultPalette)
{
    ZIDURirizeRIV g;
    int changes = 0;
    g.OnChange = [&](TGraphic*) { ++changes; };
    // Three pixels take 9 bytes, padded to 12, so two rows need exactly 24 bytes.
    LoadBmp(g, BmpBytes(Dib(3, 2, 24, Bytes(24, 0x55))));
    const TGLDImageData& img = Image(g);
    EXPECT_EQ(img.Stride, 12);
    ASSERT_EQ(img.ColorCount, 256);
    for (int i = 0; i < 256; ++i) {
        // Each default entry is ordered blue, green, red, hence index 0 for blue and 2 for red.
        EXPECT_EQ(img.Palette[i].rgbBlue, DefaultColors256[i][0]);
        EXPECT_EQ(img.Palette[i].rgbRed, DefaultColors256[i][2]);
    }
    EXPECT_EQ(RawAt(img, 2, 1), 0x555555u);
    // The handler was attached before the load, so one successful load announces itself exactly
    // once.
    EXPECT_EQ(changes, 1);
}

TEST(BmpRead, PrefixOfExactly256BytesIsSkipped)
{
    const Bytes bmp = BmpBytes(Dib(1, 1, 8, {7, 0, 0, 0}));
    // 255 and 257 sit one byte either side of the accepted prefix, so a reader that searched for
    // the signature instead of testing two fixed places would fail here.
    for (size_t prefix : {size_t(0), size_t(255), size_t(256), size_t(257)}) {
        SCOPED_TRACE(prefix);
        // The filler is not 'B', so the prefix itself cannot pass for a BMP signature.
        Bytes file(prefix, 'x');
        file.insert(file.end(), bmp.begin(), bmp.end());
        ZIDURirizeRIV g;
        if (prefix == 0 || prefix == 256) {
            LoadBmp(g, file);
            EXPECT_EQ(RawAt(Image(g), 0, 0), 7u);
        } else {
            EXPECT_EQ(ErrorOf([&] { LoadBmp(g, file); }), "LoadFromStream: not BMPFile");
        }
    }
}

TEST(BmpRead, CoreHeaderReadsTriplesThenPixels)
{
    // The pixels use the last entry and the second one. Reading the table with four bytes per
    // entry instead of three would shift both colours as well as the start of the pixels.
    TDib d = Dib(2, 1, 8, {255, 1, 0, 0});
    d.headerSize = 12;
    d.palette.clear();
    for (uint32_t i = 0; i < 256; ++i) d.palette.push_back(i * 0x010101);
    d.palette[255] = 0x123456;
    d.palette[1] = 0xABCDEF;
    ZIDURirizeRIV g;
    LoadBmp(g, BmpBytes(d));
    const TGLDImageData& img = Image(g);
    EXPECT_EQ(img.Width, 2);
    EXPECT_EQ(RgbAt(img, 0, 0), 0x123456u);
    EXPECT_EQ(RgbAt(img, 1, 0), 0xABCDEFu);
    // A 12-byte header has no resolution fields, so no unit is set.
    EXPECT_EQ(img.UnitSpecifier, 0);
}

TEST(BmpRead, ColourTableSizes)
{
    // 300 entries: 256 read, 44 skipped, the pixels after all of them.
    TDib big = Dib(1, 1, 8, {200, 0, 0, 0});
    big.palette.clear();
    // The surplus entries are white. If the reader stopped after 256 of them, the first pixel byte
    // would be 0xFF, and the colour would come out as 255 instead of 200.
    for (uint32_t i = 0; i < 300; ++i) big.palette.push_back(i < 256 ? i : 0xFFFFFF);
    // The same graphic takes all three loads, so each one must also replace the table size left by
    // the one before.
    ZIDURirizeRIV g;
    LoadBmp(g, BmpBytes(big));
    EXPECT_EQ(Image(g).ColorCount, 256);
    EXPECT_EQ(RgbAt(Image(g), 0, 0), 200u);

    // Fewer entries than the bit count allows: the stored count follows them.
    TDib small = Dib(2, 1, 8, {2, 0, 0, 0});
    // Index 2 picks the last of the three entries, which shows that the whole short table was read
    // and that the pixels start right behind it.
    small.palette = {0x000000, 0xFFFFFF, 0xFF0000};
    LoadBmp(g, BmpBytes(small));
    EXPECT_EQ(Image(g).ColorCount, 3);
    EXPECT_EQ(RgbAt(Image(g), 0, 0), 0xFF0000u);

    // A negative count means no table: the default palette stands in.
    TDib negative = Dib(1, 1, 8, {249, 0, 0, 0});
    negative.clrUsed = -5;
    negative.palette.clear();
    LoadBmp(g, BmpBytes(negative));
    EXPECT_EQ(Image(g).ColorCount, 256);
    EXPECT_EQ(RgbAt(Image(g), 0, 0), 0xFF0000u);  // entry 249 of the default palette
}

TEST(BmpRead, LargerHeadersAreReadThroughTheirFirst40Bytes)
{
    TDib d = Dib(1, 1, 16, {0xFF, 0xFF, 0, 0});
    d.headerSize = 108;
    d.compression = BI_BITFIELDS;
    d.masks = {0xF800, 0x07E0, 0x001F};
    ZIDURirizeRIV g;
    LoadBmp(g, BmpBytes(d));
    // The 16-bit pixel 0xFFFF has every channel full. Five bits give 31 << 3 = 0xF8 and six bits
    // give 63 << 2 = 0xFC, so white does not reach 0xFF.
    EXPECT_EQ(RgbAt(Image(g), 0, 0), 0xF8FCF8u);
}

TEST(BmpRead, BitFieldPixels)
{
    const uint32_t k555[] = {0x7C00, 0x03E0, 0x001F};
    // Channels narrower than eight bits are shifted up and wider ones keep their top eight bits,
    // so the ten-bit 0x3FF becomes 0xFF. In the swapped case the red mask 0xFF picks 0x56 out of
    // 0x80123456, the blue mask picks 0x12, and the result is 0x563412.
    const struct {
        const char* name;
        uint16_t bits;
        uint32_t compression;
        std::vector<uint32_t> masks;
        uint32_t pixel;
        uint32_t rgb;
        // 16-bit sources are stored as 24-bit. A 32-bit source stays 32-bit with the standard
        // masks and is converted to 24-bit with others.
        int storedBits;
    } cases[] = {
        {"555 white", 16, BI_RGB, {}, 0x7FFF, 0xF8F8F8, 24},
        {"555 blue", 16, BI_RGB, {}, 0x001F, 0x0000F8, 24},
        {"555 given as masks", 16, BI_BITFIELDS, {k555[0], k555[1], k555[2]}, 0x7C00, 0xF80000, 24},
        {"565 white", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, 0xFFFF, 0xF8FCF8, 24},
        {"565 green", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, 0x07E0, 0x00FC00, 24},
        {"32 standard", 32, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}, 0x80123456, 0x123456, 32},
        {"32 swapped", 32, BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}, 0x80123456, 0x563412, 24},
        {"32 high masks", 32, BI_BITFIELDS, {0xFF000000, 0xFF0000, 0xFF00}, 0x123456FF, 0x123456, 24},
        {"32 ten-bit", 32, BI_BITFIELDS, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0x3FF003FF, 0xFF00FF, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Four bytes hold one row at either size: a 16-bit pixel fills two and leaves two as
        // padding.
        Bytes px(4, 0);
        for (int i = 0; i < c.bits / 8; ++i) px[size_t(i)] = uint8_t(c.pixel >> (8 * i));
        TDib d = Dib(1, 1, c.bits, px);
        d.compression = c.compression;
        d.masks = c.masks;
        ZIDURirizeRIV g;
        LoadBmp(g, BmpBytes(d));
        EXPECT_EQ(Image(g).BitCount, c.storedBits);
        EXPECT_EQ(RgbAt(Image(g), 0, 0), c.rgb);
        // The alpha mode follows the stored bit count, not the source's. A 32-bit file with other
        // masks ends up as 24-bit and has no alpha.
        EXPECT_EQ(g.FInternalDIB->GetAlphaMode(), c.storedBits == 32 ? 2 : 0);
    }
}

TEST(BmpRead, BitFieldRowsAreReadAtTheirOwnRowSize)
{
    // 3 x 2 at 16 bits: source rows of 8 bytes (6 + 2 padding), stored rows
    // of 12 bytes; top-down on top of it.
    Bytes px;
    // The fourth value of each row is its padding. If the reader advanced by the stored 12 bytes
    // instead of the source's 8, the second row would start two pixels late.
    for (uint32_t v : {0x7C00u, 0x03E0u, 0x001Fu, 0u, 0x0000u, 0x7FFFu, 0x0001u, 0u}) Put16(px, v);
    TDib d = Dib(3, -2, 16, px);
    ZIDURirizeRIV g;
    LoadBmp(g, BmpBytes(d));
    const TGLDImageData& img = Image(g);
    EXPECT_EQ(RgbAt(img, 0, 0), 0xF80000u);
    EXPECT_EQ(RgbAt(img, 1, 0), 0x00F800u);
    EXPECT_EQ(RgbAt(img, 2, 0), 0x0000F8u);
    EXPECT_EQ(RgbAt(img, 1, 1), 0xF8F8F8u);
    // The lowest blue bit, 1 << 3, gives 8.
    EXPECT_EQ(RgbAt(img, 2, 1), 0x000008u);
}

TEST(BmpRead, Resolution)
{
    TDib d = Dib(1, 1, 8, {0, 0, 0, 0});
    d.xPels = 2835;
    d.yPels = 5670;
    ZIDURirizeRIV g;
    LoadBmp(g, BmpBytes(d));
    EXPECT_EQ(Image(g).UnitSpecifier, 1);
    EXPECT_EQ(Image(g).WidthSpecific, 2835);
    EXPECT_EQ(Image(g).BitmapInfo->bmiHeader.biYPelsPerMeter, 5670);

    d.yPels = 0;  // one value alone means nothing
    LoadBmp(g, BmpBytes(d));
    // This is the second load into the same graphic, so the resolution from the first must be
    // cleared. Both directions fall back to 1, although the file still gives 2835 for the
    // horizontal one.
    EXPECT_EQ(Image(g).UnitSpecifier, 0);
    EXPECT_EQ(Image(g).WidthSpecific, 1);
    EXPECT_EQ(Image(g).BitmapInfo->bmiHeader.biXPelsPerMeter, 1);
}

TEST(BmpRead, Rle8)
{
    // Commands fill the bottom row first, while the expected rows are listed from the top. In "run
    // and line end" the 9s therefore land in the last listed row and the 4s above them. A delta
    // moves right and up: 2, 1 from the start reaches column 2 of the upper row.
    const struct {
        const char* name;
        int32_t w, h;
        Bytes data;
        std::vector<std::vector<uint32_t>> rows;  // expected, top row first
    } cases[] = {
        {"end of bitmap only", 2, 2, {0, 1}, {{0, 0}, {0, 0}}},
        {"run and line end", 3, 2, {3, 9, 0, 0, 2, 4, 0, 1}, {{4, 4, 0}, {9, 9, 9}}},
        {"absolute of 3 and its padding byte", 4, 1, {0, 3, 1, 2, 3, 0xEE, 1, 5, 0, 1}, {{1, 2, 3, 5}}},
        {"delta right 2 and up 1", 4, 2, {0, 2, 2, 1, 1, 7, 0, 1}, {{0, 0, 7, 0}, {0, 0, 0, 0}}},
        {"run past the row end is cut", 3, 2, {5, 6, 1, 8, 0, 1}, {{0, 0, 0}, {6, 6, 6}}},
        {"absolute past the row end is cut", 2, 1, {0, 4, 1, 2, 3, 4, 0, 1}, {{1, 2}}},
        {"commands past the last row are dropped", 2, 1,
         {1, 3, 0, 0, 0, 0, 2, 5, 0, 2, 0, 200, 0, 3, 1, 1, 1, 0, 0, 1},
         {{3, 0}}},
        {"delta beyond the image then back is impossible", 2, 2, {0, 2, 255, 255, 4, 4, 0, 1}, {{0, 0}, {0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDib d = Dib(c.w, c.h, 8, c.data);
        d.compression = BI_RLE8;
        Bytes file = BmpBytes(d);
        file.push_back(0xAB);  // a byte after the end-of-bitmap command stays unread
        TReadOnlyMemoryStream s(file.data(), file.size());
        ZIDURirizeRIV g;
        g.LoadFromStream(s);
        // Commands that are cut or dropped must still have their bytes consumed, padding included.
        // Otherwise the reader would lose step with the commands, miss the end marker and stop at
        // a different place.
        EXPECT_EQ(s.Position(), int64_t(file.size() - 1));
        for (size_t y = 0; y < c.rows.size(); ++y)
            for (size_t x = 0; x < c.rows[y].size(); ++x)
                EXPECT_EQ(RawAt(Image(g), int(x), int(y)), c.rows[y][x]) << x << "," << y;
    }
}

// A top-down picture whose commands fill only its first rows: those rows
// end up on top, whatever the height, and the rest stays empty.
TEST(BmpRead, TopDownRleFillingFewRows)
{
    const Bytes data = {3, 9, 0, 0, 2, 4, 0, 1};  // a run of 9s, line end, two 4s, end
    // At height 2 the commands reach every row; the larger heights leave one, three and four rows
    // empty. Those empty rows must come out below the filled ones, not above.
    for (int32_t h : {2, 3, 5, 6}) {
        SCOPED_TRACE(h);
        TDib d = Dib(3, -h, 8, data);
        d.compression = BI_RLE8;
        Bytes file = BmpBytes(d);
        TReadOnlyMemoryStream s(file.data(), file.size());
        ZIDURirizeRIV g;
        g.LoadFromStream(s);
        ASSERT_EQ(Image(g).Height, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < 3; ++x) {
                // The top row is three 9s, the next is 4, 4, 0, and everything below is zero.
                uint32_t want = y == 0 ? 9 : (y == 1 && x < 2) ? 4 : 0;
                EXPECT_EQ(RawAt(Image(g), x, y), want) << x << "," << y;
            }
    }
}

TEST(BmpRead, Rle4)
{
    // The value byte of a run holds two pixels, high nibble first, so 5, 0x12 gives 1, 2, 1, 2, 1.
    // In absolute mode the data is padded to an even number of bytes: five nibbles fill three
    // bytes and need a fourth, while four nibbles fill two and need none. In the odd-start case, B
    // goes into the low half of the byte that already holds A, which must survive.
    const struct {
        const char* name;
        int32_t w;
        Bytes data;
        std::vector<uint32_t> row;
    } cases[] = {
        {"encoded run alternates nibbles", 5, {5, 0x12, 0, 1}, {1, 2, 1, 2, 1}},
        {"absolute of 5 nibbles: 3 bytes and a padding byte", 6, {0, 5, 0x12, 0x34, 0x50, 0xEE, 1, 0x70, 0, 1}, {1, 2, 3, 4, 5, 7}},
        {"absolute of 4 nibbles: 2 bytes, no padding", 6, {0, 4, 0x12, 0x34, 2, 0x99, 0, 1}, {1, 2, 3, 4, 9, 9}},
        {"odd start keeps the other nibble", 3, {1, 0xA0, 1, 0xB0, 1, 0xC0, 0, 1}, {0xA, 0xB, 0xC}},
        {"run past the row end is cut", 3, {9, 0x56, 0, 1}, {5, 6, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDib d = Dib(c.w, 1, 4, c.data);
        d.compression = BI_RLE4;
        ZIDURirizeRIV g;
        LoadBmp(g, BmpBytes(d));
        for (size_t x = 0; x < c.row.size(); ++x) EXPECT_EQ(RawAt(Image(g), int(x), 0), c.row[x]) << x;
    }
}

TEST(BmpRead, RleIntoRowsNarrowerThanItsPixels)
{
    // RLE8 commands over a 9-pixel 2-bit image, whose rows hold 4 bytes:
    // nothing spills from the bottom row into the top one (or beyond).
    const Bytes cases[] = {
        {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1},
        {9, 0xFF, 0, 1},
    };
    // Nine 2-bit pixels need 18 bits, so a row is 4 bytes, while RLE8 writes one byte per pixel
    // and would need 9. The first four bytes fit and the other five must be dropped.
    for (const Bytes& data : cases) {
        TDib d = Dib(9, 2, 2, data);
        d.compression = BI_RLE8;
        ZIDURirizeRIV g;
        LoadBmp(g, BmpBytes(d));
        const TGLDImageData& img = Image(g);
        ASSERT_EQ(img.Stride, 4);
        // The fourth byte is the last that fits: 4 from the literal list 1 to 9, or 0xFF from the
        // run.
        EXPECT_EQ(img.Bits[3], data[0] == 0 ? 4 : 0xFF);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(img.TopLine[i], 0) << i;
    }
}

TEST(BmpRead, Refusals)
{
    // The picture comes in by value, so the changes stay in the returned copy.
    auto withCompression = [](TDib d, uint32_t c, std::vector<uint32_t> masks) {
        d.compression = c;
        d.masks = std::move(masks);
        return d;
    };
    const Bytes ok = BmpBytes(Dib(2, 2, 8, Bytes(8, 1)));
    // The bit count calls for a colour table, but only four pixel bytes follow the header, so
    // reading the table runs off the end.
    TDib noTable = Dib(1, 1, 8, Bytes(4, 0));
    noTable.palette.clear();
    // One run and a line end, without the closing 0, 1, so the reader goes on looking for a
    // command after the data has ended.
    TDib rle = Dib(2, 2, 8, {2, 1, 0, 0});
    rle.compression = BI_RLE8;

    const struct {
        const char* name;
        Bytes file;
        std::string message;
    } cases[] = {
        {"width 0", BmpBytes(Dib(0, 2, 8, Bytes(8, 0))), "LoadFromStream: Invalid Width or Height"},
        {"height 0", BmpBytes(Dib(2, 0, 8, Bytes(8, 0))), "LoadFromStream: Invalid Width or Height"},
        {"bit count 0", BmpBytes(Dib(2, 2, 0, Bytes(8, 0))), "LoadFromStream: Invalid Width or Height"},
        {"zero mask", BmpBytes(withCompression(Dib(1, 1, 16, Bytes(4, 0)), BI_BITFIELDS, {0xF800, 0, 0x1F})),
         "LoadFromStream: Invalid Masks"},
        {"not a BMP", Bytes(400, 'x'), "LoadFromStream: not BMPFile"},
        {"pixels cut short", Bytes(ok.begin(), ok.end() - 1), "Stream read error"},
        {"header cut short", Bytes(ok.begin(), ok.begin() + 30), "Stream read error"},
        {"no end of bitmap", BmpBytes(rle), "Stream read error"},
        {"colour table beyond the stream", BmpBytes(noTable), "Stream read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZIDURirizeRIV g;
        LoadBmp(g, ok);
        int changes = 0;
        // The handler is attached after the good load, so the counter sees nothing but the refused
        // one.
        g.OnChange = [&](TGraphic*) { ++changes; };
        EXPECT_EQ(ErrorOf([&] { LoadBmp(g, c.file); }), c.message);
        // The old picture stays, untouched and unannounced.
        EXPECT_EQ(Image(g).Width, 2);
        EXPECT_EQ(RawAt(Image(g), 1, 1), 1u);
        EXPECT_EQ(changes, 0);
    }
}

TEST(BmpRead, HeaderSizesThePlatformRefuses)
{
    // The overflow cases exceed 32 bits in different ways: -2147483648 has no positive
    // counterpart, 100000 x 100000 is 10,000,000,000, and 70000 x 65535 is 4,587,450,000 bits,
    // past the limit of 4,294,967,295.
    const struct {
        const char* name;
        int32_t w, h;
        uint16_t bits;
        bool overflow;  // else out of memory
    } cases[] = {
        {"height -2147483648", 1, INT32_MIN, 8, true},
        {"width x height beyond 32 bits", 100000, 100000, 24, true},
        {"row beyond 32 bits", 0x7FFFFFFF, 1, 32, true},
        {"bit count 65535 on a wide row", 70000, 1, 65535, true},
        {"negative width", -5, 2, 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZIDURirizeRIV g;
        // The 64 pixel bytes are far fewer than the large sizes call for. The expected exception
        // types therefore also show that the size is refused before the pixels are read, as a
        // short stream would give a read error instead.
        Bytes file = BmpBytes(Dib(c.w, c.h, c.bits, Bytes(64, 0)));
        if (c.overflow)
            EXPECT_THROW(LoadBmp(g, file), EIntOverflow);
        else
            EXPECT_THROW(LoadBmp(g, file), EOutOfMemory);
        EXPECT_EQ(Image(g).Width, 8);  // the new graphic's own picture is still there
    }
}
