// The BMP writers: the whole image, a rectangle to a stream and to a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "platform/SafeSave.h"
#include "tests/imagecore/BmpFixtures.h"

using namespace bmptest;
namespace fs = std::filesystem;

namespace {

uint32_t Le32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }

Bytes Saved(ZIDURirizeRIV& g)
{
    TMemoryStream s;
    g.SaveToStream(s);
    return s.Data();
}

Bytes RectSaved(ZIDURirizeRIV& g, int32_t x, int32_t y, int32_t w, int32_t h)
{
    TMemoryStream s;
    g.RectSaveToStream(s, x, y, w, h);
    return s.Data();
}

// A w x h image of the given bit count whose every byte is distinct enough
// to show which pixel went where.
void MakeImage(ZIDURirizeRIV& g, int32_t w, int32_t h, int32_t bits)
{
    g.FInternalDIB->CreateImage(w, h, bits, 0, nullptr, false);
    TGLDImageData& img = *g.FInternalDIB->GetImageData();
    for (int32_t i = 0; i < img.Stride * img.Height; ++i) img.Bits[i] = uint8_t(i * 7 + 1);
    for (int32_t i = 0; i < img.ColorCount; ++i) img.Palette[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
}

Bytes ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(BmpWrite, Rgb24WithDefaultTableSizesItsHeader)
{
    ZIDURirizeRIV g;
    Bytes px;
    for (int i = 0; i < 24; ++i) px.push_back(uint8_t(i));
    TDib d;
    d.width = 3;
    d.height = 2;
    d.bitCount = 24;
    d.pixels = px;
    LoadBmp(g, BmpBytes(d));
    Bytes out = Saved(g);
    ASSERT_EQ(out.size(), 1078u + 24u);
    EXPECT_EQ(out[0], 'B');
    EXPECT_EQ(out[1], 'M');
    EXPECT_EQ(Le32(out, 2), 1078u + 24u);
    EXPECT_EQ(Le32(out, 10), 1078u);
    EXPECT_EQ(Le32(out, 14), 40u);
    EXPECT_EQ(Le32(out, 14 + 32), 256u);  // biClrUsed
    EXPECT_EQ(Bytes(out.end() - 24, out.end()), px);
}

TEST(BmpWrite, SaveThenLoadKeepsEveryFormat)
{
    for (int bits : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE(bits);
        ZIDURirizeRIV a, b;
        MakeImage(a, 5, 3, bits);
        LoadBmp(b, Saved(a));
        const TGLDImageData &x = Image(a), &y = Image(b);
        ASSERT_EQ(y.BitCount, bits);
        // Without a table of its own, a true-colour image reads back with
        // the default 256-colour one.
        ASSERT_EQ(y.ColorCount, bits > 8 ? 256 : x.ColorCount);
        if (bits <= 8) {
            EXPECT_EQ(0, std::memcmp(x.Palette, y.Palette, size_t(4 * x.ColorCount)));
        }
        EXPECT_EQ(0, std::memcmp(x.Bits, y.Bits, size_t(x.Stride * x.Height)));
    }
}

TEST(BmpWrite, RectangleOfA24BitImage)
{
    ZIDURirizeRIV g;
    MakeImage(g, 4, 3, 24);
    const TGLDImageData& img = Image(g);
    Bytes out = RectSaved(g, 1, 0, 2, 1);
    const uint32_t offBits = 54 + 4 * uint32_t(img.ColorCount);
    ASSERT_EQ(out.size(), offBits + 8);
    EXPECT_EQ(Le32(out, 2), offBits + 8);
    EXPECT_EQ(Le32(out, 10), offBits);
    EXPECT_EQ(Le32(out, 18), 2u);  // width
    EXPECT_EQ(Le32(out, 22), 1u);  // height
    // Pixels 1 and 2 of the top row, then two zero padding bytes.
    Bytes expect(img.TopLine + 3, img.TopLine + 9);
    expect.push_back(0);
    expect.push_back(0);
    EXPECT_EQ(Bytes(out.begin() + offBits, out.end()), expect);
}

TEST(BmpWrite, WholeRectangleEqualsTheWholeImage)
{
    for (int bits : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE(bits);
        ZIDURirizeRIV g;
        MakeImage(g, 5, 3, bits);
        // Clear the spare bits at each row's end: the two writers may differ
        // there and only there.
        TGLDImageData& img = *g.FInternalDIB->GetImageData();
        const int used = (5 * bits + 7) / 8;
        for (int y = 0; y < 3; ++y) {
            std::memset(img.Bits + y * img.Stride + used, 0, size_t(img.Stride - used));
            if ((5 * bits) % 8) img.Bits[y * img.Stride + used - 1] &= uint8_t(0xFF00 >> ((5 * bits) % 8));
        }
        EXPECT_EQ(RectSaved(g, 0, 0, 0, 0), Saved(g));
    }
}

TEST(BmpWrite, SubRectanglesOfPackedRows)
{
    // A 1-bit and a 4-bit rectangle starting mid-byte read back as the
    // pixels they cut out.
    for (int bits : {1, 4}) {
        SCOPED_TRACE(bits);
        ZIDURirizeRIV g, back;
        MakeImage(g, 13, 4, bits);
        LoadBmp(back, RectSaved(g, 3, 1, 9, 2));
        ASSERT_EQ(Image(back).Width, 9);
        ASSERT_EQ(Image(back).Height, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 9; ++x) EXPECT_EQ(RawAt(Image(back), x, y), RawAt(Image(g), x + 3, y + 1)) << x << "," << y;
    }
}

TEST(BmpWrite, RectanglesOutsideTheImageAreRefused)
{
    ZIDURirizeRIV g;
    MakeImage(g, 4, 3, 8);
    const struct {
        int32_t x, y, w, h;
    } cases[] = {
        {3, 0, 2, 1}, {1, 0, 0, 1}, {0, 1, 0, 0}, {-1, 0, 1, 1}, {0, -1, 1, 1},
        {0, 0, -1, 1}, {2, 0, -2, 1}, {0, 0, 1, -3}, {1, 1, INT32_MAX, 1}, {0, INT32_MAX, 1, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.w << "," << c.h);
        TMemoryStream s;
        EXPECT_EQ(ErrorOf([&] { g.RectSaveToStream(s, c.x, c.y, c.w, c.h); }), "RectSaveToStream: error param");
        EXPECT_EQ(s.Size(), 0);
    }
}

TEST(BmpWrite, BitCountsWithoutPixelRoutinesStayInsideTheImage)
{
    // The reader lets a 2-bit and a 64-bit image through; the writers must
    // describe exactly the bytes they write and read none the image lacks.
    for (int bits : {2, 7, 64}) {
        SCOPED_TRACE(bits);
        ZIDURirizeRIV g;
        MakeImage(g, 9, 2, bits);
        const TGLDImageData& img = Image(g);
        Bytes whole = Saved(g);
        EXPECT_EQ(Le32(whole, 2), whole.size());
        EXPECT_EQ(0, std::memcmp(whole.data() + Le32(whole, 10), img.Bits, size_t(img.Stride * img.Height)));

        Bytes rect = RectSaved(g, 8, 1, 1, 1);
        EXPECT_EQ(Le32(rect, 2), rect.size());
        EXPECT_EQ(rect.size(), Le32(rect, 10) + ((bits + 31) / 32 * 4));
    }
}

TEST(BmpWrite, WritersNeedAnImage)
{
    ZIDURirizeRIV g;
    g.FInternalDIB->FreeImage();
    TMemoryStream s;
    WORD format;
    HGLOBAL data;
    HPALETTE palette;
    EXPECT_EQ(ErrorOf([&] { g.SaveToStream(s); }), "SaveToStream: not Image");
    EXPECT_EQ(ErrorOf([&] { g.RectSaveToStream(s, 0, 0, 0, 0); }), "RectSaveToStream: not Image");
    EXPECT_EQ(ErrorOf([&] { g.SaveToClipboardFormat(format, data, palette); }), "SaveToClipboardFormat: not Image");
}

TEST(BmpWrite, RectSaveToFileReplacesAnExistingFileOnly)
{
    const fs::path dir = fs::temp_directory_path() / ("lumet-bmpwrite-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "out.bmp";
    ZIDURirizeRIV g;
    MakeImage(g, 4, 3, 8);

    // No file: refused with the platform's file-open error, nothing created.
    EXPECT_THROW(g.RectSaveToFile(file.string(), 0, 0, 2, 2), EFOpenError);
    EXPECT_FALSE(fs::exists(file));

    // A longer old file is replaced by exactly what was written.
    std::ofstream(file, std::ios::binary) << std::string(100000, 'z');
    g.RectSaveToFile(file.string(), 0, 0, 2, 2);
    EXPECT_EQ(ReadFile(file), RectSaved(g, 0, 0, 2, 2));

    // A failed save leaves the old file as it was.
    const Bytes before = ReadFile(file);
    EXPECT_THROW(g.RectSaveToFile(file.string(), 3, 0, 2, 2), EGLDCustomDIB);
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}
