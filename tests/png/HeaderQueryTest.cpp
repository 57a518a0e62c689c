// The header query: what it says of every suite file matches what a full
// decode makes, it refuses what the decoder refuses, and it reads nothing
// after IHDR.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "png/PNGFunc.h"
#include "png/PNGHeader.h"
#include "png/VxPNG.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Compares PNGReadHeader with a full load of the same bytes, with sizes worked out by hand, and
// with a table of refusals. Be32 and HeaderOnly build the small streams for this, and ErrorOf
// turns whatever the query throws into a string that the table can hold.
void Be32(Bytes& b, uint32_t v)
{
    // The shift must be signed, or the loop would not end after 0. 13 goes out as 0, 0, 0, 13.
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// A signature and IHDR only (CRCs zero: the query does not check them).
Bytes HeaderOnly(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace = 0, Bytes before = {})
{
    Bytes b{137, 80, 78, 71, 13, 10, 26, 10};
    b.insert(b.end(), before.begin(), before.end());
    Be32(b, 13);
    b.insert(b.end(), {'I', 'H', 'D', 'R'});
    Be32(b, w);
    Be32(b, h);
    // The stream ends with the interlace byte: 8 signature bytes, 8 of length and type and 13 of
    // data make 29 when nothing is put before IHDR.
    b.insert(b.end(), {depth, type, 0, 0, interlace});
    return b;
}

std::string ErrorOf(const Bytes& b)
{
    try {
        PNGReadHeader(b.data(), b.size());
    } catch (const EIntOverflow&) {
        // Overflow is reported by this fixed word and not by its message, so its handler comes
        // before the general one.
        return "overflow";
    } catch (const Exception& e) {
        return e.what();
    }
    // An empty string means that the header was accepted.
    return "";
}

} // namespace

TEST(HeaderQuery, AgreesWithTheDecoderOnEverySuiteFile)
{
    int checked = 0;
    for (const auto& e : fs::directory_iterator(fs::path(LUMET_TESTDATA) / "pngsuite")) {
        if (e.path().extension() != ".png") continue;
        SCOPED_TRACE(e.path().filename().string());
        std::ifstream in(e.path(), std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        TVxPNG png;
        try {
            TReadOnlyMemoryStream s(bytes.data(), bytes.size());
            png.LoadFromStream(s);
        } catch (const Exception&) {
            continue;  // the decoder's refusals have their own table
        }
        TPNGHeader h = PNGReadHeader(bytes.data(), bytes.size());
        const TGLDImageData& d = *png.FInternalDIB->GetImageData();
        EXPECT_EQ(h.Width, d.Width);
        EXPECT_EQ(h.Height, d.Height);
        EXPECT_EQ(h.StorageBitCount, d.BitCount);
        EXPECT_EQ(h.StorageRowBytes, d.Stride);
        // Widened before multiplying, so that the expected size cannot itself overflow 32 bits.
        EXPECT_EQ(int64_t(h.StorageBytes), int64_t(d.Stride) * d.Height);
        EXPECT_EQ(h.Interlace, png.FInterlace);
        EXPECT_EQ(h.HeaderSkipped, png.FHeaderSkipped);
        ++checked;
    }
    // Without this count an empty folder, or a decoder that refuses everything, would pass.
    EXPECT_GT(checked, 140);
}

TEST(HeaderQuery, ReadsUpToIhdrOnlyPassingOverEarlierChunksAndAPrefix)
{
    // Nothing after IHDR is there to read: the query must not need it.
    TPNGHeader h = PNGReadHeader(HeaderOnly(7, 5, 2, 3, 1).data(), HeaderOnly(7, 5, 2, 3, 1).size());
    EXPECT_EQ(h.Width, 7);
    EXPECT_EQ(h.Height, 5);
    EXPECT_EQ(h.ColorType, 3);
    EXPECT_EQ(h.BitDepth, 2);
    EXPECT_EQ(h.Interlace, 1);
    EXPECT_FALSE(h.HeaderSkipped);
    // Two-bit indexes are stored in four bits: 7 pixels take 28 bits, rounded up to 4 bytes a row,
    // and 5 rows take 20.
    EXPECT_EQ(h.StorageBitCount, 4);
    EXPECT_EQ(h.StorageRowBytes, 4);
    EXPECT_EQ(h.StorageBytes, 20);

    Bytes chunk;
    // A chunk of 15 bytes to step over: length 3, type, three data bytes and a zero CRC.
    Be32(chunk, 3);
    chunk.insert(chunk.end(), {'a', 'b', 'c', 'D', 1, 2, 3, 0, 0, 0, 0});
    Bytes prefixed(256, 0);
    Bytes rest = HeaderOnly(1000, 3, 16, 6, 0, chunk);
    prefixed.insert(prefixed.end(), rest.begin(), rest.end());
    h = PNGReadHeader(prefixed.data(), prefixed.size());
    EXPECT_TRUE(h.HeaderSkipped);
    // 16-bit RGBA is stored as 8 bits a channel: 1000 x 4 = 4000 bytes a row, times 3 rows.
    EXPECT_EQ(h.StorageBitCount, 32);
    EXPECT_EQ(h.StorageRowBytes, 4000);
    EXPECT_EQ(h.StorageBytes, 12000);
}

TEST(HeaderQuery, RefusesWhatTheDecoderRefuses)
{
    Bytes cut = HeaderOnly(7, 5, 8, 2);
    cut.resize(cut.size() - 1);
    Bytes badCompression = HeaderOnly(7, 5, 8, 2);
    // Compression is byte 10 of the IHDR data, after width, height, depth and colour type; the two
    // eights skip the signature and the chunk's length and type.
    badCompression[8 + 8 + 10] = 2;
    const struct {
        Bytes bytes;
        const char* error;
    } cases[] = {
        {HeaderOnly(7, 5, 8, 1), "PNG LoadStream: Error ColorType"},
        {HeaderOnly(7, 5, 3, 0), "PNG LoadStream: Error Bitdepth"},
        {HeaderOnly(7, 5, 4, 4), "PNG LoadStream: not Use AlphaChannel"},
        {HeaderOnly(7, 5, 4, 2), "PNG LoadStream: Error BitDepth"},
        {HeaderOnly(7, 5, 16, 3), "PNG LoadStream: Error BitDepth"},
        {HeaderOnly(7, 5, 8, 2, 2), "PNG LoadStream: not interlace type"},
        {badCompression, "PNG LoadStream: not support Compression"},
        {Bytes(300, 'x'), "PNG LoadStream: Not PNG Format"},
        {cut, "Stream read error"},
        // Sizes of 2^31 and above, and storage past 32 bits.
        {HeaderOnly(0x80000000u, 1, 8, 0), "overflow"},
        {HeaderOnly(1, 0x80000000u, 8, 0), "overflow"},
        {HeaderOnly(65536, 65536, 8, 2), "overflow"},
        {HeaderOnly(0x7FFFFFFF, 1, 8, 6), "overflow"},
        {HeaderOnly(0x7FFFFFF8, 1, 1, 0), ""},  // one row of 256 MiB fits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(ErrorOf(c.bytes), c.error);
    }
}
