// Byte-exact output of the chunk writer and of the encoder's metadata chunks.
#include "tests/png/EncodeTestSupport.h"

using namespace enc;

namespace {

// The tests here compare the writer's output with literal bytes at two levels. The first test
// calls WriteChunk directly, through a TPNGWriteState whose callbacks append to a MemoryWriter.
// The others save whole images with Save, split the result with Chunks, and look at chunk types
// and data. State() stores the address of the writer it is called on, so that writer must stay in
// place for as long as the state is used; clearing Out between steps keeps the same state usable.
struct MemoryWriter {
    Bytes Out;
    // The shifts run 24, 16, 8, 0, so the bytes come out high first whatever the host order: 13 is
    // appended as 0, 0, 0, 0x0D.
    static void U32(void* u, uint32_t v)
    {
        auto& o = static_cast<MemoryWriter*>(u)->Out;
        for (int s = 24; s >= 0; s -= 8) o.push_back(static_cast<uint8_t>(v >> s));
    }
    // With n at 0 the range is empty and nothing is appended, so b may then be null.
    static void Raw(void* u, const void* b, int32_t n)
    {
        auto& o = static_cast<MemoryWriter*>(u)->Out;
        o.insert(o.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
    }
    TPNGWriteState State()
    {
        // Value-initialised, so members not set below are zero rather than leftover stack bytes.
        TPNGWriteState s{};
        s.UserData = this;
        s.WriteUInt32 = U32;
        s.WriteBytes = Raw;
        return s;
    }
};

} // namespace

TEST(EncodeChunk, FramingIsBigEndianWithPerChunkCrcAndCodecChunkOnlyAfterIHDR)
{
    MemoryWriter w;
    TPNGWriteState s = w.State();
    // A chunk without data is 12 bytes: a zero length, the type, and a CRC computed over the type
    // alone.
    WriteChunk(s, kChunkIEND, nullptr, 0);
    EXPECT_EQ(w.Out, B({0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}));

    // Two chunks in a row: the second CRC covers only its own type and data.
    w.Out.clear();
    const uint8_t g[4] = {0, 0, 0xB1, 0x8F};
    WriteChunk(s, kChunkGAMA, g, 4);
    WriteChunk(s, kChunkGAMA, g, 4);
    // One gAMA chunk takes 4 length + 4 type + 4 data + 4 CRC = 16 bytes, so two take 32. This
    // must be an ASSERT because the next lines index into both halves.
    ASSERT_EQ(w.Out.size(), 32u);
    EXPECT_TRUE(std::equal(w.Out.begin(), w.Out.begin() + 16, w.Out.begin() + 16));
    // The CRC sits at offset 12 and covers type and data but not the length. The 8 is given
    // explicitly because the literal holds zero bytes, at which strlen would stop.
    EXPECT_EQ(Be32(&w.Out[12]), static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("gAMA\0\0\xB1\x8F"), 8)));

    // IHDR of a 1 x 1 8-bit palette image, then the 76-byte codec chunk.
    w.Out.clear();
    const uint8_t ihdr[13] = {0, 0, 0, 1, 0, 0, 0, 1, 8, 3, 0, 0, 0};
    WriteChunk(s, kChunkIHDR, ihdr, 13);
    // A single WriteChunk call for IHDR yields two chunks: 12 + 13 = 25 bytes of IHDR, then 12 +
    // 64 = 76 bytes of codec chunk. The IEND and gAMA calls above added nothing of the kind.
    ASSERT_EQ(w.Out.size(), 25u + 76u);
    EXPECT_EQ(Bytes(w.Out.begin(), w.Out.begin() + 25),
              B({0, 0, 0, 0x0D, 0x49, 0x48, 0x44, 0x52, 0, 0, 0, 1, 0, 0, 0, 1, 8, 3, 0, 0, 0, 0x28, 0xCB, 0x34, 0xBB}));
    auto cs = Chunks([&] {
        // The writer emitted chunks alone, so the PNG signature is put in front before the bytes
        // go to Chunks.
        Bytes png = B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
        png.insert(png.end(), w.Out.begin(), w.Out.end());
        return png;
    }());
    ASSERT_EQ(Types(cs), (std::vector<std::string>{"IHDR", "vxPg"}));
    const Bytes& id = cs[1].Data;
    ASSERT_EQ(id.size(), 64u);
    const size_t len = std::strlen(kPNGCodecIdent);
    ASSERT_GT(len, 0u);
    // At most 63 characters leaves at least one zero byte at the end of the 64-byte field.
    ASSERT_LE(len, 63u);
    EXPECT_EQ(std::string(id.begin(), id.begin() + static_cast<ptrdiff_t>(len)), kPNGCodecIdent);
    for (size_t i = 0; i < len; ++i) EXPECT_TRUE(id[i] >= 0x20 && id[i] < 0x7F) << i;
    for (size_t i = len; i < 64; ++i) EXPECT_EQ(id[i], 0) << i;
}

namespace {

// A small image of each kind with the metadata a case sets.
struct MetaCase {
    const char* Name;
    int32_t BitCount, ColorCount;
    // May be empty, as in the rows with {}, which test the fields as MakeImage leaves them.
    std::function<void(TGLDImageData&)> Fill;
    int32_t X, Y, W, H; // the rectangle saved (all 0: whole image)
    std::vector<std::string> Order; // expected chunk types (empty: not checked)
    const char* Type;               // a chunk to look at, or nullptr
    Bytes Data;                     // its data; empty: the chunk must be absent
    // Defaulted so that rows without a text chunk can leave it out.
    std::string Comment = {};
};

// An image left as created writes a pHYs of 1 x 1 with unit 0, as the second case expects. Rows
// that compare against the minimal chunk list need this to keep pHYs out.
void NoResolution(TGLDImageData& d)
{
    d.UnitSpecifier = 0;
    d.WidthSpecific = 0;
    d.HeightSpecific = 0;
}

// Entry i has all three channels equal to i, so the expected PLTE does not depend on channel
// order; a separate row with 0x10, 0x20, 0x30 checks that order.
void Greys(TGLDImageData& d)
{
    for (int32_t i = 0; i < d.ColorCount; ++i)
        d.Palette[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
}

} // namespace

TEST(EncodeChunk, MetadataChunksInOrderAndForm)
{
    const std::vector<std::string> minimal = {"IHDR", "vxPg", "IDAT", "IEND"};
    // Per-inch values become per-metre ones by times 10000 / 254, rounded down: 72 gives 2834
    // (0x0B12), 1 gives 39, and 214748 gives 8454645 (0x8101F5). 214748 is the limit because its
    // product, 2147480000, still fits in 32 signed bits. Colour values hold red in the low byte:
    // 0x332211 is written as red 0x11, green 0x22, blue 0x33, each widened to two bytes.
    const MetaCase cases[] = {
        {"plain 24-bit, no metadata", 24, 0, NoResolution, 0, 0, 0, 0, minimal, nullptr, {}},
        {"initial resolution 0 with 1 x 1", 24, 0, {}, 0, 0, 0, 0, {}, "pHYs", B({0, 0, 0, 1, 0, 0, 0, 1, 0})},
        {"72 per inch", 24, 0, [](TGLDImageData& d) { d.UnitSpecifier = 2; d.WidthSpecific = 72; d.HeightSpecific = 72; },
         0, 0, 0, 0, {}, "pHYs", B({0, 0, 0x0B, 0x12, 0, 0, 0x0B, 0x12, 1})},
        {"per metre as stored", 24, 0, [](TGLDImageData& d) { d.UnitSpecifier = 1; d.WidthSpecific = 3780; d.HeightSpecific = 1; },
         0, 0, 0, 0, {}, "pHYs", B({0, 0, 0x0E, 0xC4, 0, 0, 0, 1, 1})},
        {"largest per inch that converts", 24, 0,
         [](TGLDImageData& d) { d.UnitSpecifier = 2; d.WidthSpecific = 214748; d.HeightSpecific = 1; }, 0, 0, 0, 0, {},
         "pHYs", B({0, 0x81, 0x01, 0xF5, 0, 0, 0, 39, 1})},
        {"unknown unit: no pHYs", 24, 0, [](TGLDImageData& d) { d.UnitSpecifier = 3; }, 0, 0, 0, 0, {}, "pHYs", {}},
        {"negative resolution: no pHYs", 24, 0, [](TGLDImageData& d) { d.UnitSpecifier = 1; d.WidthSpecific = -5; },
         0, 0, 0, 0, {}, "pHYs", {}},
        {"rectangle at 5, 0", 24, 0, NoResolution, 5, 0, 3, 2, {}, "oFFs", B({0, 0, 0, 5, 0, 0, 0, 0, 0})},
        {"width 0 saves the whole image", 24, 0, NoResolution, 5, 1, 0, 2, minimal, "oFFs", {}},
        {"gamma", 24, 0, [](TGLDImageData& d) { d.Gamma = 45455; }, 0, 0, 0, 0, {}, "gAMA", B({0, 0, 0xB1, 0x8F})},
        {"24-bit transparent colour", 24, 0, [](TGLDImageData& d) { d.Flags = 2; d.TransValue = 0x332211; },
         0, 0, 0, 0, {}, "tRNS", B({0, 0x11, 0, 0x22, 0, 0x33})},
        {"32-bit never has tRNS", 32, 0, [](TGLDImageData& d) { d.Flags |= 2; d.TransValue = 0x332211; },
         0, 0, 0, 0, {}, "tRNS", {}},
        {"24-bit background colour", 24, 0, [](TGLDImageData& d) { d.Flags = 2 << 2; d.BGValue = 0xC0B0A0; },
         0, 0, 0, 0, {}, "bKGD", B({0, 0xA0, 0, 0xB0, 0, 0xC0})},
        {"24-bit without background", 24, 0, {}, 0, 0, 0, 0, {}, "bKGD", {}},
        {"32-bit without background writes black", 32, 0, {}, 0, 0, 0, 0, {}, "bKGD", B({0, 0, 0, 0, 0, 0})},
        {"4-bit palette of 16", 4, 0, Greys, 0, 0, 0, 0, {}, "PLTE",
         [] { Bytes b; for (int i = 0; i < 16; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(i), uint8_t(i)}); return b; }()},
        {"8-bit with 100 colours", 8, 100, Greys, 0, 0, 0, 0, {}, "PLTE",
         [] { Bytes b; for (int i = 0; i < 100; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(i), uint8_t(i)}); return b; }()},
        {"PLTE is red, green, blue", 1, 0, [](TGLDImageData& d) { d.Palette[1] = RGBQUAD{0x30, 0x20, 0x10, 0}; },
         0, 0, 0, 0, {}, "PLTE", B({0, 0, 0, 0x10, 0x20, 0x30})},
        {"palette transparent index 3", 8, 8, [](TGLDImageData& d) { Greys(d); d.Flags = 1; d.TransValue = 3; },
         0, 0, 0, 0, {}, "tRNS", B({0xFF, 0xFF, 0xFF, 0})},
        {"palette alpha table", 4, 0, [](TGLDImageData& d) {
             uint8_t* a = d.HeaderBlock + kAlphaTableOffset;
             // Entry 3 is not set here, yet its expected value is 255: it keeps what the image was
             // created with.
             a[0] = 0; a[1] = 0; a[2] = 128;
             // AlphaCount sets the length of tRNS: four bytes, although a 4-bit palette has 16
             // entries.
             d.Flags = 1 << 4; d.AlphaCount = 4; },
         0, 0, 0, 0, {}, "tRNS", B({0, 0, 128, 255})},
        {"palette background index", 8, 8, [](TGLDImageData& d) { Greys(d); d.Flags = 1 << 2; d.BGValue = 5; },
         0, 0, 0, 0, {}, "bKGD", B({5})},
        {"every chunk in its place", 8, 4, [](TGLDImageData& d) {
             // Transparency uses the low flag bits and background the same codes shifted by 2: 1
             // for a palette index, 2 for a colour. Both are indices here, so Flags is 5.
             Greys(d); d.Gamma = 100000; d.Flags = 1 | (1 << 2); d.TransValue = 1; d.BGValue = 2; },
         1, 1, 2, 2, {"IHDR", "vxPg", "tEXt", "gAMA", "oFFs", "PLTE", "bKGD", "tRNS", "pHYs", "IDAT", "IEND"}, nullptr, {},
         "Tool With Corvane (https://corvane.example/)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new object for each case, so that no comment or metadata carries over from the row
        // before.
        TVxPNG g;
        g.FComment = c.Comment;
        MakeImage(g, 8, 4, c.BitCount, c.ColorCount, c.Fill, c.BitCount == 32);
        auto cs = Chunks(Save(g, c.X, c.Y, c.W, c.H));
        if (!c.Order.empty()) {
            EXPECT_EQ(Types(cs), c.Order);
        }
        if (c.Type) {
            const Chunk* k = Find(cs, c.Type);
            // Empty Data means the chunk must be absent. Otherwise a missing chunk is compared as
            // empty bytes, which fails the case without dereferencing null.
            if (c.Data.empty())
                EXPECT_EQ(k, nullptr);
            else
                EXPECT_EQ(k ? k->Data : Bytes{}, c.Data);
        }
        const Chunk& ihdr = cs.at(0);
        // A zero width or height selects the whole image and the offset is ignored: 5, 1, 0, 2
        // must still give an 8 x 4 header.
        const bool whole = c.W == 0 || c.H == 0;
        const int32_t w = whole ? 8 : c.W, h = whole ? 4 : c.H;
        EXPECT_EQ(Be32(&ihdr.Data[0]), uint32_t(w));
        EXPECT_EQ(Be32(&ihdr.Data[4]), uint32_t(h));
    }
}

TEST(EncodeChunk, FormatByBitCount)
{
    struct {
        int32_t BitCount;
        // Depth counts bits per sample, not per pixel, so 24 and 32 bits both have depth 8 and
        // differ in colour type: 2 is RGB, 6 is RGB with alpha, 3 is palette.
        uint8_t Depth, ColorType;
    } table[] = {{1, 1, 3}, {4, 4, 3}, {8, 8, 3}, {24, 8, 2}, {32, 8, 6}};
    for (auto t : table) {
        TVxPNG g;
        MakeImage(g, 3, 2, t.BitCount, 0);
        auto cs = Chunks(Save(g));
        // The three closing zeros are compression, filter method and interlace; the last holds
        // because FSaveInterlace is left alone.
        EXPECT_EQ(cs.at(0).Data, B({0, 0, 0, 3, 0, 0, 0, 2, t.Depth, t.ColorType, 0, 0, 0})) << t.BitCount;
    }
}
