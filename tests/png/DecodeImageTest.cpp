// Image data: storage formats and colour tables, row filters across batch
// and chunk boundaries, Adam7, and the memory a load takes.
#include <gtest/gtest.h>


#include <functional>
#include <random>

#include "imagecore/HfTable.h"
#include "platform/Threads.h"
#include "tests/BudgetOf.h"
#include "tests/MemoryProbe.h"
#include "tests/png/DecodeSupport.h"

using namespace decodetest;

namespace {

int Channels(int colorType) { return colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1; }

int RawRowBytes(int colorType, int depth, int width) { return (width * Channels(colorType) * depth + 7) / 8; }

int Paeth(int a, int b, int c)
{
    int q = a + b - c, pa = std::abs(q - a), pb = std::abs(q - b), pc = std::abs(q - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Filters the raw rows of one pass, each row with a filter type taken from
// rng (or `only` when 0 to 4), as an encoder would.
void FilterRows(const Bytes& raw, int rowBytes, int rows, int bpp, std::mt19937& rng, int only, Bytes& out)
{
    Bytes zero(static_cast<size_t>(rowBytes), 0);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* cur = raw.data() + static_cast<size_t>(y) * rowBytes;
        const uint8_t* prev = y ? cur - rowBytes : zero.data();
        int type = only >= 0 ? only : static_cast<int>(rng() % 5);
        out.push_back(static_cast<uint8_t>(type));
        for (int i = 0; i < rowBytes; ++i) {
            int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            int pred = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : Paeth(a, b, c);
            out.push_back(static_cast<uint8_t>(cur[i] - pred));
        }
    }
}

// A smooth picture with noise, so that every filter type has work to do.
Bytes RandomRaw(int rowBytes, int rows, std::mt19937& rng)
{
    Bytes raw(static_cast<size_t>(rowBytes) * rows);
    for (int y = 0; y < rows; ++y)
        for (int i = 0; i < rowBytes; ++i) raw[static_cast<size_t>(y) * rowBytes + i] = static_cast<uint8_t>(i * 3 + y * 5 + rng() % 17);
    return raw;
}

const int kStartX[7] = {0, 4, 0, 2, 0, 1, 0}, kStepX[7] = {8, 8, 4, 4, 2, 2, 1};
const int kStartY[7] = {0, 0, 4, 0, 2, 0, 1}, kStepY[7] = {8, 8, 8, 4, 4, 2, 2};

// Filtered image data for raw rows, plain or Adam7 (whole-byte pixels only).
Bytes Encode(const Bytes& raw, int colorType, int depth, int w, int h, bool interlaced, std::mt19937& rng,
             int only = -1)
{
    int rowBytes = RawRowBytes(colorType, depth, w);
    int bpp = std::max(1, Channels(colorType) * depth / 8);
    Bytes out;
    if (!interlaced) {
        FilterRows(raw, rowBytes, h, bpp, rng, only, out);
        return out;
    }
    for (int p = 0; p < 7; ++p) {
        Bytes sub;
        int cols = 0, rows = 0;
        for (int y = kStartY[p]; y < h; y += kStepY[p], ++rows) {
            cols = 0;
            for (int x = kStartX[p]; x < w; x += kStepX[p], ++cols)
                sub.insert(sub.end(), raw.begin() + static_cast<long>(y) * rowBytes + x * bpp,
                           raw.begin() + static_cast<long>(y) * rowBytes + (x + 1) * bpp);
        }
        if (cols && rows) FilterRows(sub, cols * bpp, rows, bpp, rng, only, out);
    }
    return out;
}

void ExpectPixels(const Decoded& d, const Bytes& raw, int colorType, int depth, int w, int h, const std::string& what)
{
    int rowBytes = RawRowBytes(colorType, depth, w);
    int bad = 0;
    for (int y = 0; y < h && bad < 5; ++y)
        for (int x = 0; x < w && bad < 5; ++x) {
            uint32_t want = ExpectedPixel(colorType, depth, raw.data() + static_cast<size_t>(y) * rowBytes, x);
            uint32_t got = StoragePixel(d.Image(), x, y);
            if (want != got) {
                ++bad;
                ADD_FAILURE() << what << " pixel " << x << "," << y << ": " << std::hex << got << " != " << want;
            }
        }
}

Bytes Png(int w, int h, int depth, int colorType, int interlace, const Bytes& filtered, size_t piece = 0,
          const Bytes& plte = {})
{
    PngWriter p;
    p.Signature().IHDR(static_cast<uint32_t>(w), static_cast<uint32_t>(h), depth, colorType, interlace);
    if (!plte.empty()) p.Chunk("PLTE", plte);
    p.IDAT(filtered, piece);
    return p.IEND().Data;
}

} // namespace

TEST(DecodeImage, EveryFormatAndFilterDecodesAcrossRowBatches)
{
    struct Case {
        int ColorType, Depth, Width, Height;
        bool Interlaced;
        int StorageBits;
    };
    // Wide enough that the image needs several batches of rows.
    const Case cases[] = {
        {2, 8, 301, 700, false, 24},  {6, 8, 257, 600, false, 32}, {0, 8, 1000, 300, false, 8},
        {2, 16, 77, 150, false, 24},  {6, 16, 33, 140, false, 32}, {4, 8, 50, 90, false, 32},
        {4, 16, 31, 60, false, 32},   {0, 16, 45, 70, false, 8},   {0, 1, 37, 90, false, 1},
        {0, 2, 29, 90, false, 4},     {0, 4, 31, 90, false, 4},    {3, 2, 29, 40, false, 4},
        {3, 4, 9, 40, false, 4},      {3, 1, 70, 3, false, 1},     {3, 8, 64, 64, false, 8},
        {2, 8, 97, 61, true, 24},     {6, 8, 70, 33, true, 32},    {2, 16, 21, 19, true, 24},
        {4, 16, 13, 22, true, 32},    {0, 16, 30, 30, true, 8},    {0, 8, 1500, 200, true, 8},
    };
    std::mt19937 rng(7);
    const Bytes plte(768, 0x40);
    for (const auto& c : cases) {
        std::string what = "type " + std::to_string(c.ColorType) + " depth " + std::to_string(c.Depth) +
                           (c.Interlaced ? " interlaced" : "");
        int rowBytes = RawRowBytes(c.ColorType, c.Depth, c.Width);
        Bytes raw = RandomRaw(rowBytes, c.Height, rng);
        Bytes png = Png(c.Width, c.Height, c.Depth, c.ColorType, c.Interlaced, Encode(raw, c.ColorType, c.Depth, c.Width, c.Height, c.Interlaced, rng), 0,
                        c.ColorType == 3 ? plte : Bytes{});
        for (const RowMode& mode : AllRowModes()) {
            Decoded d = Decode(png, mode);
            std::string how = what + ", " + mode.Name();
            EXPECT_EQ(d.Image().BitCount, c.StorageBits) << how;
            ExpectPixels(d, raw, c.ColorType, c.Depth, c.Width, c.Height, how);
            EXPECT_EQ(d.EndPosition, static_cast<int64_t>(png.size())) << how;
        }
    }
}

// Random filtered bytes, random filter types: reading rows in segments
// against the prior row rebuilt from the storage must give the very bytes
// that whole rows give, including where the unused bits at the end of a row
// carry into its last pixels and where 16-bit samples lose their low byte.
TEST(DecodeImage, RowsInSegmentsEqualWholeRowsForEveryFormat)
{
    const int formats[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                              {3, 2}, {3, 4},  {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    std::mt19937 rng(21);
    const Bytes plte(768, 0x40);
    for (const auto& f : formats)
        for (int interlace : {0, 1}) {
            const int w = 203, h = 13;
            size_t bytes = 0;
            for (int p = 0; p < (interlace ? 7 : 1); ++p) {
                int sx = interlace ? kStartX[p] : 0, dx = interlace ? kStepX[p] : 1;
                int sy = interlace ? kStartY[p] : 0, dy = interlace ? kStepY[p] : 1;
                if (w <= sx || h <= sy) continue;
                bytes += static_cast<size_t>(RawRowBytes(f[0], f[1], (w - sx - 1) / dx + 1) + 1) * ((h - sy - 1) / dy + 1);
            }
            Bytes filtered(bytes);
            for (auto& b : filtered) b = static_cast<uint8_t>(rng());
            // Filter types 0 to 4 at every row start, found by walking the rows.
            for (size_t pos = 0, p = 0; p < (interlace ? 7u : 1u); ++p) {
                int sx = interlace ? kStartX[p] : 0, dx = interlace ? kStepX[p] : 1;
                int sy = interlace ? kStartY[p] : 0, dy = interlace ? kStepY[p] : 1;
                if (w <= sx || h <= sy) continue;
                int rowBytes = RawRowBytes(f[0], f[1], (w - sx - 1) / dx + 1) + 1;
                for (int y = sy; y < h; y += dy, pos += static_cast<size_t>(rowBytes)) filtered[pos] = static_cast<uint8_t>(rng() % 5);
            }
            Bytes png = Png(w, h, f[1], f[0], interlace, filtered, 0, f[0] == 3 ? plte : Bytes{});
            SCOPED_TRACE("type " + std::to_string(f[0]) + " depth " + std::to_string(f[1]) +
                         (interlace ? " interlaced" : ""));
            Decoded whole = Decode(png);
            for (int32_t segment : {24, 48}) {
                Decoded parts = Decode(png, RowMode{segment});
                const TGLDImageData& a = whole.Image();
                const TGLDImageData& b = parts.Image();
                ASSERT_EQ(a.Stride, b.Stride);
                EXPECT_EQ(0, std::memcmp(a.Bits, b.Bits, static_cast<size_t>(a.Stride) * h)) << segment << "-byte segments";
            }
        }
}

TEST(DecodeImage, InterlacedSmallSizesFillEveryPixel)
{
    std::mt19937 rng(3);
    for (int w = 1; w <= 10; ++w)
        for (int h = 1; h <= 10; ++h) {
            Bytes raw = RandomRaw(w, h, rng);
            Bytes png = Png(w, h, 8, 0, 1, Encode(raw, 0, 8, w, h, true, rng));
            Decoded d = Decode(png);
            ExpectPixels(d, raw, 0, 8, w, h, std::to_string(w) + "x" + std::to_string(h));
            EXPECT_EQ(d.EndPosition, static_cast<int64_t>(png.size()));
        }
}

TEST(DecodeImage, ImageDataSplitAnywhereAndEmptyChunksDecodeTheSame)
{
    std::mt19937 rng(11);
    const int w = 120, h = 90;
    Bytes raw = RandomRaw(w * 3, h, rng);
    Bytes filtered = Encode(raw, 2, 8, w, h, false, rng);
    for (size_t piece : {size_t(1), size_t(7), size_t(1000), size_t(40000)}) {
        Decoded d = Decode(Png(w, h, 8, 2, 0, filtered, piece));
        ExpectPixels(d, raw, 2, 8, w, h, "piece " + std::to_string(piece));
    }
    // Empty IDAT chunks first and between the others.
    Bytes z = Deflate(filtered);
    PngWriter p;
    p.Signature().IHDR(w, h, 8, 2).Chunk("IDAT", {});
    p.Chunk("IDAT", Bytes(z.begin(), z.begin() + 100)).Chunk("IDAT", {}).Chunk("IDAT", {});
    p.Chunk("IDAT", Bytes(z.begin() + 100, z.end())).IEND();
    ExpectPixels(Decode(p.Data), raw, 2, 8, w, h, "empty chunks");

    // The data left in the last chunk after the image (the zlib trailer, and
    // anything after it) is passed over.
    Bytes tail = z;
    tail.insert(tail.end(), 500, 0xAB);
    PngWriter q;
    q.Signature().IHDR(w, h, 8, 2).Chunk("IDAT", tail).Text("after", "ok").IEND();
    Decoded t = Decode(q.Data);
    ExpectPixels(t, raw, 2, 8, w, h, "tail");
    EXPECT_EQ(t.Context->Comment, "$#after\r\nok");
}

// ISA-L reads a picture of many deflate blocks in many chunks by itself: its
// block-header check follows the blocks across chunk boundaries. Were it to
// lose them, zlib would read the data again: the same pixels, twice the time.
TEST(DecodeImage, SoundImageDataIsReadOnceWithTheFasterInflater)
{
    if (!InflateBackendBuiltIn(TInflateBackend::Isal)) GTEST_SKIP() << "built without ISA-L";
    std::mt19937 rng(5);
    const int w = 400, h = 300;
    const Bytes raw = RandomRaw(w * 3, h, rng);
    const Bytes z = Deflate(Encode(raw, 2, 8, w, h, false, rng));
    for (size_t piece : {size_t(97), size_t(1000), size_t(8192)}) {
        // Every chunk of `piece` bytes but the last, which takes the rest:
        // ISA-L may want up to 16 bytes beyond the stream's end, and a last
        // chunk shorter than that is read with zlib on purpose.
        PngWriter p;
        p.Signature().IHDR(w, h, 8, 2);
        size_t at = 0;
        for (; z.size() - at >= 2 * piece; at += piece) p.Chunk("IDAT", Bytes(z.begin() + long(at), z.begin() + long(at + piece)));
        p.Chunk("IDAT", Bytes(z.begin() + long(at), z.end())).IEND();
        for (const RowMode& mode : AllRowModes()) {
            if (mode.Inflate != TInflateBackend::Isal) continue;
            const std::string what = "pieces of " + std::to_string(piece) + ", " + mode.Name();
            Decoded d = Decode(p.Data, mode);
            ExpectPixels(d, raw, 2, 8, w, h, what);
            EXPECT_FALSE(d.Context->ImageDataReadAgain) << what;
        }
    }
}

// Compressed data cut right after the code of its last match: the image is
// complete once inflate has copied that match out, although no input is
// left. A read that stops inside that match (at a batch or segment end) must
// not go looking for another IDAT chunk before inflate has finished it.
TEST(DecodeImage, DataEndingInsideItsLastMatchDecodes)
{
    std::mt19937 rng(13);
    // 2595 rows of 101 bytes fill the first batch; the last row, all zero,
    // comes out of one long match.
    const int w = 100, h = 2596;
    Bytes raw = RandomRaw(w, h, rng);
    std::fill(raw.end() - 3 * w, raw.end(), 0);
    Bytes filtered = Encode(raw, 0, 8, w, h, false, rng, 0);
    Bytes z = Deflate(filtered);
    // The shortest prefix that still inflates to every filtered byte.
    auto inflatesAll = [&](size_t n) {
        z_stream s{};
        inflateInit(&s);
        Bytes out(filtered.size());
        s.next_in = z.data();
        s.avail_in = static_cast<uInt>(n);
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        inflate(&s, Z_SYNC_FLUSH);
        bool all = s.avail_out == 0;
        inflateEnd(&s);
        return all;
    };
    size_t n = z.size();
    while (n > 1 && inflatesAll(n - 1)) --n;
    ASSERT_LT(n, z.size() - 4) << "the end-of-block code and the checksum are cut off";
    PngWriter p;
    p.Signature().IHDR(w, h, 8, 0).Chunk("IDAT", Bytes(z.begin(), z.begin() + static_cast<long>(n))).IEND();
    for (const RowMode& mode : AllRowModes()) {
        std::unique_ptr<Decoded> d;
        try {
            d = std::make_unique<Decoded>(Decode(p.Data, mode));
        } catch (const Exception& e) {
            ADD_FAILURE() << mode.Name() << ": " << e.Message();
            continue;
        }
        ExpectPixels(*d, raw, 0, 8, w, h, mode.Name());
    }
}

TEST(DecodeImage, StorageFormatsAndColourTables)
{
    // 2-bit grey: 4-bit storage, ramp 0, 85, 170, 255, values stay indices.
    Decoded g2 = Decode(Png(4, 1, 2, 0, 0, {0, 0x1B}));
    EXPECT_EQ(g2.Image().BitCount, 4);
    EXPECT_EQ(g2.Image().ColorCount, 16);  // the storage's room for 4 bits; the ramp fills 4
    const int ramp4[4] = {0, 85, 170, 255};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g2.Image().Palette[i].rgbRed, ramp4[i]);
        EXPECT_EQ(g2.Image().Palette[i].rgbBlue, ramp4[i]);
        EXPECT_EQ(StoragePixel(g2.Image(), i, 0), static_cast<uint32_t>(i));
    }
    EXPECT_EQ(g2.Row(0)[0], 0x01);
    EXPECT_EQ(g2.Row(0)[1], 0x23);

    // 16-bit grey 0x12AB: index 0x12 of a 256-level ramp.
    Decoded g16 = Decode(Png(1, 1, 16, 0, 0, {0, 0x12, 0xAB}));
    EXPECT_EQ(g16.Image().BitCount, 8);
    EXPECT_EQ(g16.Row(0)[0], 0x12);
    EXPECT_EQ(g16.Image().Palette[0x12].rgbGreen, 0x12);
    EXPECT_EQ(g16.Context->SourceBitCount, 16);
    EXPECT_EQ(g16.Context->GrayFlag, 1);

    // 4-bit grey ramp in steps of 17.
    Decoded g4 = Decode(Png(1, 1, 4, 0, 0, {0, 0x30}));
    EXPECT_EQ(g4.Image().Palette[3].rgbRed, 51);

    // RGB with PLTE: the PLTE is the colour table; without, the default palette.
    Bytes plte = {1, 2, 3, 4, 5, 6};
    Decoded withPlte = Decode(Png(1, 1, 8, 2, 0, {0, 10, 20, 30}, 0, plte));
    EXPECT_EQ(withPlte.Image().ColorCount, 2);
    EXPECT_EQ(withPlte.Image().Palette[1].rgbRed, 4);
    EXPECT_EQ(withPlte.Image().Palette[1].rgbBlue, 6);
    const uint8_t bgr[3] = {30, 20, 10};
    EXPECT_EQ(0, std::memcmp(withPlte.Row(0), bgr, 3));
    Decoded noPlte = Decode(Png(1, 1, 8, 2, 0, {0, 10, 20, 30}));
    RGBQUAD def[256];
    SetDefaultPalette256(def);
    EXPECT_EQ(noPlte.Image().ColorCount, 256);
    EXPECT_EQ(0, std::memcmp(noPlte.Image().Palette, def, sizeof(def)));
    EXPECT_EQ(noPlte.Context->SourceBitCount, 24);

    // RGBA 16: 32-bit storage with the high byte of each sample.
    Decoded rgba = Decode(Png(1, 1, 16, 6, 0, {0, 10, 1, 20, 2, 30, 3, 40, 4}));
    const uint8_t bgra[4] = {30, 20, 10, 40};
    EXPECT_EQ(0, std::memcmp(rgba.Row(0), bgra, 4));
    EXPECT_EQ(rgba.Context->SourceBitCount, 48);
    EXPECT_EQ(AlphaKindOf(rgba.Image().Flags), 2);
}

namespace {

// A picture in memory whose every read (and seek) first calls Sample: what
// a test watches during a load.
class SamplingStream : public TStream {
public:
    SamplingStream(const Bytes& d, std::function<void()> sample) : FInner(d.data(), d.size()), FSample(std::move(sample))
    {
        Sample();
    }
    int32_t Read(void* b, int32_t n) override
    {
        Sample();
        return FInner.Read(b, n);
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t o, TSeekOrigin s) override
    {
        Sample();
        return FInner.Seek(o, s);
    }
    void Sample() { FSample(); }

private:
    TReadOnlyMemoryStream FInner;
    std::function<void()> FSample;
};

} // namespace

TEST(DecodeImage, ALoadAllocatesAtMostOneMebibyteBesidesTheStorage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator hides the heap figures";
#else
    struct Case {
        int Width, Height, Depth, ColorType, Interlace;
    };
    const Case cases[] = {
        {2400, 1600, 8, 6, 0},   // 15 MB of pixels
        {300000, 3, 16, 6, 0},   // a filtered row of 2.4 MB
        {140000, 5, 8, 2, 0},    // 420 KB rows
        {200000, 9, 8, 4, 1},    // Adam7, 1.6 MB storage rows
        {65000, 9, 8, 4, 1},     // the widest rows still read whole
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.Width) + "x" + std::to_string(c.Height) + " type " +
                                 std::to_string(c.ColorType) + "/" + std::to_string(c.Depth) +
                                 (c.Interlace ? " interlaced" : "");
        const int bpp = Channels(c.ColorType) * c.Depth / 8;
        Bytes filtered;
        for (int p = 0; p < (c.Interlace ? 7 : 1); ++p) {
            int sx = c.Interlace ? kStartX[p] : 0, dx = c.Interlace ? kStepX[p] : 1;
            int sy = c.Interlace ? kStartY[p] : 0, dy = c.Interlace ? kStepY[p] : 1;
            for (int y = sy; y < c.Height; y += dy) {
                filtered.push_back(static_cast<uint8_t>(y % 5));
                for (int x = 0; x < ((c.Width - sx - 1) / dx + 1) * bpp; ++x)
                    filtered.push_back(static_cast<uint8_t>((x * 7) ^ y));
            }
        }
        PngWriter p;
        p.Signature().IHDR(c.Width, c.Height, c.Depth, c.ColorType, c.Interlace).Text("Software", "test");
        p.IDAT(filtered, 65536, 1);
        p.IEND();
        Bytes().swap(filtered);

        // The heap in use, sampled at every read of the stream.
        size_t peak = 0;
        SamplingStream stream(p.Data, [&] { peak = std::max(peak, memprobe::MallocInUse()); });
        const size_t before = peak;
        auto storage = std::make_unique<TGLDCustomInternalDIB>();
        auto context = std::make_unique<TPNGLoadContext>();
        context->Stream = &stream;
        context->Target = storage.get();
        PNGLoadStream(*context);
        stream.Sample();
        size_t used = peak - before;
        storage->SetImageData(context->Desc);
        RecordProperty("load_heap_bytes_" + std::to_string(&c - cases), std::to_string(used));
        std::printf("heap used by a %s load besides the storage: %zu bytes\n", what.c_str(), used);
        EXPECT_LE(used, size_t(1) << 20) << what;
        EXPECT_EQ(storage->GetWidth(), c.Width) << what;
    }
#endif
}

namespace {

// Image data whose zlib stream holds Rows filtered rows of Bytes each, then
// ends as Tail says: "cut" (no more data, and the next chunk is IEND),
// "corrupt" (a block of the invalid type 3), or "" (the rest of the image
// and a proper end).
Bytes TwoFaultData(const Bytes& filtered, size_t goodBytes, const std::string& tail)
{
    z_stream z{};
    deflateInit(&z, 6);
    Bytes out(compressBound(static_cast<uLong>(filtered.size())) + 64);
    z.next_in = const_cast<Bytef*>(filtered.data());
    z.avail_in = static_cast<uInt>(tail.empty() ? filtered.size() : goodBytes);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, tail.empty() ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (tail == "corrupt") out.insert(out.end(), {0x07, 0xFF, 0xFF, 0xFF});
    return out;
}

} // namespace

// However rows are batched, segmented or handed between threads, a file with
// two faults gets the message of the fault a row-by-row reading meets first:
// a row is checked for its filter type once all its bytes are inflated, and
// a row that cannot be inflated whole ends the load with the inflater's
// error.
TEST(DecodeImage, OfTwoFaultsTheFirstInRowOrderIsReported)
{
    struct Case {
        const char* What;
        int Width, Height, Interlace;
        int BadFilterRow;      // -1: none; else the index of the filtered row (in data order) given type 5
        int GoodRows;          // filtered rows that inflate before the data fault (all: no data fault)
        const char* Tail;      // "cut" or "corrupt" after GoodRows rows, "" for none
        const char* Expect;
    };
    const Case cases[] = {
        {"bad filter, data cut further on", 300, 400, 0, 5, 300, "cut", "PNG LoadStream: not support Filter"},
        {"bad filter, data corrupt further on", 300, 400, 0, 5, 300, "corrupt", "PNG LoadStream: not support Filter"},
        {"bad filter in the last whole row before the cut", 300, 400, 0, 299, 300, "cut",
         "PNG LoadStream: not support Filter"},
        {"data cut, bad filter further on", 300, 400, 0, 350, 200, "cut", "not next IDAT Chunk"},
        {"data corrupt, bad filter further on", 300, 400, 0, 350, 200, "corrupt", "PNG LoadStream: zlib error"},
        {"bad filter in the row the data is cut in", 300, 400, 0, 200, 200, "cut", "not next IDAT Chunk"},
        {"wide rows: bad filter, cut in the same row", 70000, 3, 0, 1, 1, "cut", "not next IDAT Chunk"},
        {"wide rows: bad filter, cut in a later row", 70000, 3, 0, 0, 2, "cut", "PNG LoadStream: not support Filter"},
        {"Adam7: bad filter in pass 3, cut in pass 6", 301, 300, 1, 60, 400, "cut", "PNG LoadStream: not support Filter"},
        {"Adam7: cut in pass 3, bad filter in pass 6", 301, 300, 1, 400, 60, "cut", "not next IDAT Chunk"},
    };
    std::mt19937 rng(11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Bytes raw = RandomRaw(c.Width, c.Height, rng);
        Bytes filtered = Encode(raw, 0, 8, c.Width, c.Height, c.Interlace == 1, rng);
        // Where each filtered row starts, in data order.
        std::vector<size_t> starts;
        size_t pos = 0;
        for (int p = 0; p < (c.Interlace ? 7 : 1); ++p) {
            int sx = c.Interlace ? kStartX[p] : 0, dx = c.Interlace ? kStepX[p] : 1;
            int sy = c.Interlace ? kStartY[p] : 0, dy = c.Interlace ? kStepY[p] : 1;
            if (c.Width <= sx || c.Height <= sy) continue;
            size_t rowBytes = static_cast<size_t>((c.Width - sx - 1) / dx + 1) + 1;
            for (int y = sy; y < c.Height; y += dy, pos += rowBytes) starts.push_back(pos);
        }
        ASSERT_EQ(pos, filtered.size());
        ASSERT_LT(static_cast<size_t>(std::max(c.BadFilterRow, c.GoodRows)), starts.size() + 1);
        if (c.BadFilterRow >= 0) filtered[starts[static_cast<size_t>(c.BadFilterRow)]] = 5;
        // The data fault falls in the middle of row GoodRows.
        const size_t cutRow = static_cast<size_t>(c.GoodRows);
        const size_t good = cutRow < starts.size()
                                ? starts[cutRow] + ((cutRow + 1 < starts.size() ? starts[cutRow + 1] : filtered.size()) - starts[cutRow]) / 2
                                : filtered.size();
        PngWriter png;
        png.Signature().IHDR(static_cast<uint32_t>(c.Width), static_cast<uint32_t>(c.Height), 8, 0, c.Interlace);
        png.Chunk("IDAT", TwoFaultData(filtered, good, c.Tail)).IEND();
        for (const RowMode& mode : AllRowModes()) EXPECT_EQ(DecodeError(png.Data, mode), c.Expect) << mode.Name();
    }
}

// A large load takes a second thread only where the budget counts one
// beside the calling thread's own, and only from the slots not held.
TEST(DecodeImage, ALoadTakesItsSecondThreadOnlyFromTheBudget)
{
    // 1.5 MB of filtered rows: enough to want the second thread.
    const int width = 1000, height = 500;
    Bytes filtered;
    for (int y = 0; y < height; ++y) {
        filtered.push_back(static_cast<uint8_t>(y % 5));
        for (int x = 0; x < width * 3; ++x) filtered.push_back(static_cast<uint8_t>((x * 7) ^ (y * 13)));
    }
    PngWriter p;
    p.Signature().IHDR(width, height, 8, 2, 0);
    p.IDAT(filtered, 8192, 1);
    p.IEND();
    auto load = [&](int32_t budget, int32_t held) {
        BudgetOf scope(budget);
        TWorkerLease others(held);
        // The process's threads, sampled at every read of the stream (the
        // inflating stage reads it on the second thread, when there is one).
        int peak = 0;
        SamplingStream stream(p.Data, [&] { peak = std::max(peak, memprobe::ProcessThreads()); });
        const int before = peak;
        TGLDCustomInternalDIB storage;
        TPNGLoadContext context{};
        context.Stream = &stream;
        context.Target = &storage;
        PNGLoadStream(context);
        storage.SetImageData(context.Desc);
        EXPECT_EQ(storage.GetHeight(), height);
        return peak - before;
    };
    // A sanitizer may start a thread of its own at the first threaded load.
    load(2, 0);
    EXPECT_EQ(load(1, 0), 0) << "a budget of one keeps the load on the calling thread";
    EXPECT_EQ(load(2, 2), 0) << "every slot of the budget is held";
    EXPECT_EQ(load(2, 0), 1);
}
