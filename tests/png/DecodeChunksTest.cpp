// The decoder's signature, chunk loop, order rules, messages, metadata and
// comment format, on hand-made streams.
#include <gtest/gtest.h>

#include "png/VxPNG.h"
#include "tests/png/DecodeSupport.h"

using namespace decodetest;

namespace {

// Takes ints so that one list can mix character literals, numbers and run-time values, which a
// braced list of uint8_t would refuse as narrowing. The cast keeps the low 8 bits, so callers stay
// within 0 to 255.
Bytes Body(std::initializer_list<int> v)
{
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}

// Entry i is (i, 2i, 255 - i), each cut to 8 bits, so entry 3 is (3, 6, 252) and neighbouring
// entries differ. The result is a whole number of entries: Palette(257) gives 771 bytes, which
// divides by three and so reaches the entry count limit, while the 769-byte case fails on its
// size.
Bytes Palette(int entries)
{
    Bytes b;
    for (int i = 0; i < entries; ++i) {
        b.push_back(static_cast<uint8_t>(i));
        b.push_back(static_cast<uint8_t>(i * 2));
        b.push_back(static_cast<uint8_t>(255 - i));
    }
    return b;
}

// A 2 x 2 palette image (8-bit indices 0..3) with the given chunks around IDAT.
Bytes PalettePng(const std::function<void(PngWriter&)>& before, const std::function<void(PngWriter&)>& after = {})
{
    PngWriter p;
    p.Signature().IHDR(2, 2, 8, 3);
    // An empty std::function throws when called, and callers do pass one: PalettePng({}) is how a
    // palette image without PLTE is made.
    if (before) before(p);
    // Two rows of three bytes, each led by filter type 0: indices 0, 1 and then 2, 3. IDAT is
    // given plain rows here, while tests that call Chunk("IDAT", ...) pass bytes that are already
    // a zlib stream.
    p.IDAT(Body({0, 0, 1, 0, 2, 3}));
    if (after) after(p);
    p.IEND();
    return p.Data;
}

// Make is a function, so a stream is built only when its turn in the loop comes. Message is
// compared as a whole string, so spelling and letter case count.
struct ErrorCase {
    const char* Name;
    std::function<Bytes()> Make;
    const char* Message;
};

// A stream whose last chunk is cut off where its data ends.
Bytes WithoutCrc(Bytes b)
{
    // A PNG chunk ends with a four-byte CRC. Left in place, those bytes would be read as the
    // missing header fields: an IHDR that declares 13 bytes and holds 10 would get its last three
    // from the CRC. The input must have at least 4 bytes, or the subtraction wraps round.
    b.resize(b.size() - 4);
    return b;
}

} // namespace

// Many of these streams stop right after the offending chunk. That also checks when the rule is
// applied: a loader that noticed the fault only later would run into the end of the data first and
// answer "Stream read error".
TEST(DecodeChunks, EachBrokenRuleEndsTheLoadWithItsMessage)
{
    // One byte more than the longest keyword that loads; the 79-byte one is in the comment format
    // test. It is declared before the table because its case captures it by reference.
    const std::string big(80, 'k');
    // The order of checks matters wherever a stream breaks more than one rule. The palette image
    // with an overflowing row has no PLTE either, yet the expected answer is the overflow. A tEXt
    // of 200 declared bytes holding only 90 has no 0 byte, yet the expected answer is the read
    // error.
    const ErrorCase cases[] = {
        {"tRNS before IHDR", [] { return PngWriter().Signature().Chunk("tRNS", Body({0, 1})).Data; },
         "PNG LoadStream: error tRNS"},
        {"PLTE before IHDR", [] { return PngWriter().Signature().Chunk("PLTE", Palette(1)).Data; },
         "PNG LoadStream: Error PLTE"},
        {"IDAT before IHDR", [] { return PngWriter().Signature().IDAT(Body({0, 0})).IEND().Data; },
         "PNG Loadstream: error palette length"},
        {"tEXt before IHDR", [] { return PngWriter().Signature().Text("a", "b").Data; }, "PNG LoadStream: error tEXt"},
        {"second IHDR", [] { return PngWriter().Signature().IHDR(1, 1, 8, 0).IHDR(1, 1, 8, 0).Data; },
         "PNG LoadStream: appear two IHDR"},
        {"colour type 1", [] { return PngWriter().Signature().IHDR(1, 1, 8, 1).Data; },
         "PNG LoadStream: Error ColorType"},
        {"colour type 13 (low bits 5)", [] { return PngWriter().Signature().IHDR(1, 1, 8, 13).Data; },
         "PNG LoadStream: Error ColorType"},
        {"grey depth 3", [] { return PngWriter().Signature().IHDR(1, 1, 3, 0).Data; },
         "PNG LoadStream: Error Bitdepth"},
        {"grey alpha depth 4", [] { return PngWriter().Signature().IHDR(1, 1, 4, 4).Data; },
         "PNG LoadStream: not Use AlphaChannel"},
        {"RGB depth 4", [] { return PngWriter().Signature().IHDR(1, 1, 4, 2).Data; },
         "PNG LoadStream: Error BitDepth"},
        {"palette depth 16", [] { return PngWriter().Signature().IHDR(1, 1, 16, 3).Data; },
         "PNG LoadStream: Error BitDepth"},
        {"compression 2", [] { return PngWriter().Signature().IHDR(1, 1, 8, 0, 0, 2).Data; },
         "PNG LoadStream: not support Compression"},
        {"filter method 2", [] { return PngWriter().Signature().IHDR(1, 1, 8, 0, 0, 0, 2).Data; },
         "PNG LoadStream: not supprt Filter"},
        {"IHDR cut off after a colour type of 1 (checked as read)",
         [] { return WithoutCrc(PngWriter().Signature().RawChunk(13, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 1}).Data); },
         "PNG LoadStream: Error ColorType"},
        {"IHDR cut off before its filter method",
         [] { return WithoutCrc(PngWriter().Signature().RawChunk(13, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0}).Data); },
         "Stream read error"},
        {"interlace 2", [] { return PngWriter().Signature().IHDR(1, 1, 8, 0, 2).Data; },
         "PNG LoadStream: not interlace type"},
        {"PLTE of 769 bytes", [] { return PalettePng([](PngWriter& p) { p.Chunk("PLTE", Bytes(769)); }); },
         "PNG LoadStream: palettesize error"},
        {"PLTE of 257 entries", [] { return PalettePng([](PngWriter& p) { p.Chunk("PLTE", Palette(257)); }); },
         "PNG LoadStream: palette length over"},
        {"second PLTE",
         [] { return PalettePng([](PngWriter& p) { p.Chunk("PLTE", Palette(4)).Chunk("PLTE", Palette(4)); }); },
         "PNG LoadStream: Error PLTE"},
        {"palette image without PLTE", [] { return PalettePng({}); }, "PNG Loadstream: error palette length"},
        {"palette image with empty PLTE", [] { return PalettePng([](PngWriter& p) { p.Chunk("PLTE", {}); }); },
         "PNG Loadstream: error palette length"},
        {"palette tRNS longer than PLTE",
         [] { return PalettePng([](PngWriter& p) { p.Chunk("PLTE", Palette(4)).Chunk("tRNS", Bytes(5, 0)); }); },
         "PNG LoadStream: error TransColor"},
        {"grey tRNS of 3 bytes", [] { return GreyPng(1, 1, [](PngWriter& p) { p.Chunk("tRNS", Bytes(3)); }); },
         "PNG LoadStream: error TransColor"},
        {"second tRNS",
         [] { return GreyPng(1, 1, [](PngWriter& p) { p.Chunk("tRNS", Bytes(2)).Chunk("tRNS", Bytes(2)); }); },
         "PNG LoadStream: error tRNS"},
        {"palette bKGD before PLTE",
         [] { return PalettePng([](PngWriter& p) { p.Chunk("bKGD", Body({0})).Chunk("PLTE", Palette(4)); }); },
         "PNG LoadStream: error BGColorIndex"},
        {"palette bKGD beyond PLTE",
         [] { return PalettePng([](PngWriter& p) { p.Chunk("PLTE", Palette(4)).Chunk("bKGD", Body({4})); }); },
         "PNG LoadStream: error BGColorIndex"},
        {"grey bKGD of 6 bytes", [] { return GreyPng(1, 1, [](PngWriter& p) { p.Chunk("bKGD", Bytes(6)); }); },
         "PNG LoadStream: error BGColor"},
        {"gAMA of 5 bytes", [] { return GreyPng(1, 1, [](PngWriter& p) { p.Chunk("gAMA", Bytes(5)); }); },
         "PNG LoadStream: error gAMA"},
        {"second gAMA",
         [] { return GreyPng(1, 1, [](PngWriter& p) { p.Chunk("gAMA", Bytes(4)).Chunk("gAMA", Bytes(4)); }); },
         "PNG LoadStream: error gAMA"},
        {"pHYs of 8 bytes", [] { return GreyPng(1, 1, [](PngWriter& p) { p.Chunk("pHYs", Bytes(8)); }); },
         "PNG LoadStream: error pHYs"},
        {"gAMA after IDAT", [] { return GreyPng(1, 1, {}, [](PngWriter& p) { p.Chunk("gAMA", Bytes(4)); }); },
         "PNG LoadStream: error gAMA"},
        {"pHYs after IDAT", [] { return GreyPng(1, 1, {}, [](PngWriter& p) { p.Chunk("pHYs", Bytes(9)); }); },
         "PNG LoadStream: error pHYs"},
        {"oFFs after IDAT", [] { return GreyPng(1, 1, {}, [](PngWriter& p) { p.Chunk("oFFs", Bytes(9)); }); },
         "PNG LoadStream: error oFFs"},
        {"tRNS after IDAT", [] { return GreyPng(1, 1, {}, [](PngWriter& p) { p.Chunk("tRNS", Bytes(2)); }); },
         "PNG LoadStream: error tRNS"},
        {"bKGD after IDAT", [] { return GreyPng(1, 1, {}, [](PngWriter& p) { p.Chunk("bKGD", Bytes(2)); }); },
         "PNG LoadStream: error bKGD"},
        {"empty tEXt", [] { return GreyPng(1, 1, [](PngWriter& p) { p.Chunk("tEXt", {}); }); },
         "PNG LoadStream: error tEXt"},
        {"empty zTXt", [] { return GreyPng(1, 1, [](PngWriter& p) { p.Chunk("zTXt", {}); }); },
         "PNG LoadStream: error zEXt"},
        {"tEXt keyword of 80 bytes", [&] { return GreyPng(1, 1, [&](PngWriter& p) { p.Text(big, "x"); }); },
         "PNG LoadStream: error textkey"},
        {"tEXt without a 0 byte", [] { return GreyPng(1, 1, [](PngWriter& p) { p.Chunk("tEXt", Bytes(5, 'a')); }); },
         "PNG LoadStream: error textkey"},
        {"tEXt with an empty keyword", [] { return GreyPng(1, 1, [](PngWriter& p) { p.Text("", "abc"); }); },
         "PNG LoadStream: error textkey"},
        {"zTXt without compressed text",
         [] { return GreyPng(1, 1, [](PngWriter& p) { p.Chunk("zTXt", Body({'k', 0, 0})); }); },
         "PNG LoadStream: error textkey"},
        {"zTXt method 1", [] { return GreyPng(1, 1, [](PngWriter& p) { p.ZText("k", "abc", 1); }); },
         "PNG LoadStream: not support Compression"},
        {"zTXt corrupt",
         [] { return GreyPng(1, 1, [](PngWriter& p) { p.Chunk("zTXt", Body({'k', 0, 0, 0xFF, 0xFF, 0xFF})); }); },
         "PNG LoadStream: error ZLIB"},
        {"IEND with data", [] { return PngWriter().Signature().IHDR(1, 1, 8, 0).Chunk("IEND", Bytes(1)).Data; },
         "PNG LoadStream: error IEND size"},
        {"second IDAT run",
         [] { return GreyPng(1, 1, {}, [](PngWriter& p) { p.Text("a", "b").IDAT(Body({0, 0})); }); },
         "PNG LoadStream: appear two IDAT"},
        {"other chunk inside the image data",
         [] {
             // Three bytes are the two-byte zlib header and one byte of deflate data, too little
             // to complete the 4 x 4 image. The tEXt therefore arrives while the row reader still
             // needs input, which is a different error from a second IDAT run after a finished
             // image.
             Bytes z = Deflate(GreyRows(4, 4));
             PngWriter p;
             p.Signature().IHDR(4, 4, 8, 0).Chunk("IDAT", Bytes(z.begin(), z.begin() + 3)).Text("a", "b");
             return p.Chunk("IDAT", Bytes(z.begin() + 3, z.end())).IEND().Data;
         },
         "not next IDAT Chunk"},
        {"filter type 5",
         [] { return PngWriter().Signature().IHDR(1, 2, 8, 0).IDAT(Body({0, 1, 5, 1})).IEND().Data; },
         "PNG LoadStream: not support Filter"},
        {"corrupt image data",
         [] {
             // 0x78 0x9C is a valid zlib header, so the failure comes from the deflate data: the
             // low three bits of 0xFF announce a final block of the reserved type 3.
             return PngWriter().Signature().IHDR(1, 1, 8, 0).Chunk("IDAT", Body({0x78, 0x9C, 0xFF, 0xFF})).IEND().Data;
         },
         "PNG LoadStream: zlib error"},
        // Image data whose zlib stream ends before the image: where it ends
        // with its chunk, the next chunk decides, as when reading row by row.
        {"image data that ends with its chunk before the image, IEND next",
         [] { return PngWriter().Signature().IHDR(4, 4, 8, 0).IDAT(GreyRows(4, 2)).IEND().Data; },
         "not next IDAT Chunk"},
        {"image data that ends with its chunk before the image, then the file",
         [] { return PngWriter().Signature().IHDR(4, 4, 8, 0).IDAT(GreyRows(4, 2)).Data; }, "Stream read error"},
        {"image data that ends with its chunk before the image, then an empty IDAT and IEND",
         [] { return PngWriter().Signature().IHDR(4, 4, 8, 0).IDAT(GreyRows(4, 2)).Chunk("IDAT", {}).IEND().Data; },
         "not next IDAT Chunk"},
        {"image data that ends inside its chunk before the image",
         [] {
             // The stream holds two of the four rows and is complete in itself, checksum included.
             Bytes z = Deflate(GreyRows(4, 2));
             // One spare byte leaves input in the chunk after the zlib stream has ended. The
             // shortage is then known without looking at the next chunk, unlike in the cases
             // above, where stream and chunk end together.
             z.push_back(0);
             return PngWriter().Signature().IHDR(4, 4, 8, 0).Chunk("IDAT", z).IEND().Data;
         },
         "PNG LoadStream: image data too short"},
        {"image data that ends before the image, more image data next",
         [] {
             // The second IDAT has data, so the chunk sequence is in order and the complaint is
             // about the image. The empty IDAT two cases above supplies nothing, and there the
             // IEND behind it decides the message.
             return PngWriter().Signature().IHDR(4, 4, 8, 0).IDAT(GreyRows(4, 2)).Chunk("IDAT", {1, 2}).IEND().Data;
         },
         "PNG LoadStream: image data too short"},
        // A bad filter type in a row and corrupt data right after it: the
        // filter type is the answer in every way of reading the rows.
        {"filter type 5 and an invalid block type right after its row",
         [] {
             // After the zlib header comes a stored block, not the last: length 4, its complement
             // 0xFFFB, then the rows (0, 1) and (5, 1). The low bits of 0x06 announce block type
             // 3, which is invalid. Inflating ahead by even one byte beyond row 1 meets the bad
             // block, but the filter type must still be reported.
             const Bytes z = {0x78, 0x01, 0x00, 4, 0, 0xFB, 0xFF, 0, 1, 5, 1, 0x06, 0, 0, 0, 0};
             return PngWriter().Signature().IHDR(1, 3, 8, 0).Chunk("IDAT", z).IEND().Data;
         },
         "PNG LoadStream: not support Filter"},
        {"filter type 5 and an invalid block type a row later",
         [] {
             // Same layout with a block of length 6 and complement 0xFFF9. A good row (0, 1) now
             // lies between the filter type 5 and the invalid block, so a reader that inflates
             // several rows at once meets the corruption in the same call as the bad filter.
             const Bytes z = {0x78, 0x01, 0x00, 6, 0, 0xF9, 0xFF, 0, 1, 5, 1, 0, 1, 0x06, 0, 0, 0, 0};
             return PngWriter().Signature().IHDR(1, 4, 8, 0).Chunk("IDAT", z).IEND().Data;
         },
         "PNG LoadStream: not support Filter"},
        // The whole chunk is read before its text is looked at.
        {"tEXt cut off by the end of the file",
         [] { return PngWriter().Signature().IHDR(1, 1, 8, 0).RawChunk(200, "tEXt", Bytes(90, 'a')).Data; },
         "Stream read error"},
        {"zTXt cut off by the end of the file",
         [] { return PngWriter().Signature().IHDR(1, 1, 8, 0).RawChunk(200, "zTXt", Body({'k', 0, 0, 0xFF, 0xFF})).Data; },
         "Stream read error"},
        // Row buffers are sized before the colour table is looked at.
        {"palette image without PLTE whose row overflows",
         [] { return PngWriter().Signature().IHDR(0x7FFFFFF0u, 1, 8, 3).IDAT({0, 0}).Data; }, "Integer overflow"},
        {"zlib stream that asks for a dictionary",
         [] {
             // 0x78 0xBB passes the zlib header check (0x78BB is 31 * 997) and has the preset
             // dictionary bit set; the next four bytes are the dictionary's checksum. inflate then
             // asks for a dictionary instead of giving data, and this has to end as an error, not
             // as a wait for more input.
             return PngWriter().Signature().IHDR(1, 1, 8, 0).Chunk("IDAT", Body({0x78, 0xBB, 0, 0, 0, 1, 3, 0}))
                 .IEND().Data;
         },
         "PNG LoadStream: zlib error"},
        {"chunk length of 2^31", [] { return PngWriter().Signature().RawChunk(0x80000000u, "abCD", {}).Data; },
         "PNG LoadStream: chunk length over 2^31-1"},
        {"IDAT continuation length of 2^31",
         [] {
             // The image is split as before so that the oversized length is met by the code that
             // fetches further IDAT data, not by the main chunk loop. 0xFFFFFFF0 would be -16 as a
             // signed 32-bit number.
             Bytes z = Deflate(GreyRows(4, 4));
             PngWriter p;
             p.Signature().IHDR(4, 4, 8, 0).Chunk("IDAT", Bytes(z.begin(), z.begin() + 3));
             return p.RawChunk(0xFFFFFFF0u, "IDAT", Bytes(z.begin() + 3, z.end())).IEND().Data;
         },
         "PNG LoadStream: chunk length over 2^31-1"},
        {"height of 2^31 and more", [] { return PngWriter().Signature().IHDR(1, 0x80000001u, 8, 0).IDAT({0, 0}).Data; },
         "Integer overflow"},
        {"row of more than 2^31 bits",
         [] { return PngWriter().Signature().IHDR(0x7FFFFFF0u, 1, 16, 6).IDAT({0, 0}).Data; }, "Integer overflow"},
        {"width 0", [] { return PngWriter().Signature().IHDR(0, 1, 8, 0).IDAT({0}).IEND().Data; }, "Out of memory"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the name tells
    // which one failed.
    for (const auto& c : cases) EXPECT_EQ(DecodeError(c.Make()), c.Message) << c.Name;
}

TEST(DecodeChunks, SignatureIsFoundAtTheStartOrAfterA256BytePrefix)
{
    Bytes png = GreyPng(2, 2);
    // The filler must not look like a signature, and its length must be exactly 256: the 100-byte
    // prefix further down is refused.
    Bytes prefixed(256, 0x55);
    prefixed.insert(prefixed.end(), png.begin(), png.end());
    Decoded d = Decode(prefixed);
    EXPECT_TRUE(d.Context->HeaderSkipped);
    EXPECT_EQ(d.Image().Width, 2);
    // The same picture without the prefix must leave the flag false, so the flag tells the two
    // positions apart.
    EXPECT_FALSE(Decode(png).Context->HeaderSkipped);

    Bytes shifted(100, 0x55);
    shifted.insert(shifted.end(), png.begin(), png.end());
    // The padding brings the stream beyond offset 264, so there are eight bytes to compare at
    // offset 256 as well. Without enough data there, the answer could be the read error instead of
    // the format error.
    shifted.insert(shifted.end(), 200, 0);
    EXPECT_EQ(DecodeError(shifted), "PNG LoadStream: Not PNG Format");
}

TEST(DecodeChunks, CrcUnknownChunksAndLenientHeaderValuesAreAccepted)
{
    PngWriter p;
    // The arguments after the colour type are interlace, compression method and filter method. 10
    // is binary 1010 and counts by its low three bits, 2; 13 has low bits 5, which is no valid
    // type, and is refused in the error table.
    p.Signature().IHDR(2, 1, 8, 10, 0, 1, 1);  // colour type 10 counts as 2; methods 1 accepted
    p.Chunk("ABCD", Bytes(7, 1)).Chunk("cHRM", Bytes(32)).Chunk("iTXt", Body({'k', 0, 0, 0, 0, 0, 'x'}));
    // One row: filter type 0 and two RGB pixels, (10, 20, 30) and (40, 50, 60).
    p.IDAT(Body({0, 10, 20, 30, 40, 50, 60}));
    p.IEND();
    // Break every CRC.
    for (size_t pos = 8; pos < p.Data.size();) {
        // The length is big-endian and counts the data only. The walk starts at 8, behind the
        // signature, and relies on the writer having stored correct lengths.
        uint32_t len = (uint32_t(p.Data[pos]) << 24) | (p.Data[pos + 1] << 16) | (p.Data[pos + 2] << 8) | p.Data[pos + 3];
        // Four bytes of length, four of type and the data come before the CRC, so this is its
        // first byte. The XOR is certain to change it, and the walk reaches IHDR, IDAT and IEND as
        // well as the unknown chunks.
        p.Data[pos + 8 + len] ^= 0xFF;
        // Length, type and CRC take 12 bytes besides the data.
        pos += 12 + len;
    }
    Decoded d = Decode(p.Data);
    EXPECT_EQ(d.Image().BitCount, 24);
    // Rows are stored blue first, so each triple from the IDAT appears reversed.
    const uint8_t expect[6] = {30, 20, 10, 60, 50, 40};
    EXPECT_EQ(0, std::memcmp(d.Row(0), expect, 6));
    // The methods are kept as read, not normalised to 0.
    EXPECT_EQ(d.Context->CompressionMethod, 1);
    EXPECT_EQ(d.Context->FilterMethod, 1);
}

TEST(DecodeChunks, EveryCutOffStreamRaisesTheReadError)
{
    // Both kinds of text chunk are included so that cuts also fall inside a keyword, plain text
    // and compressed text.
    Bytes png = GreyPng(3, 3, [](PngWriter& p) { p.Text("Title", "Hello").ZText("Note", "abc"); });
    // Runs over each proper prefix, from the empty stream to one that lacks just the last CRC byte
    // of IEND. Prefixes shorter than the signature must give the read error too, not "Not PNG
    // Format".
    for (size_t n = 0; n < png.size(); ++n)
        EXPECT_EQ(DecodeError(Bytes(png.begin(), png.begin() + static_cast<long>(n))), "Stream read error") << n;
}

TEST(DecodeChunks, ReadingStopsAfterIendAndWithoutImageDataNoStorageIsMade)
{
    Bytes png = GreyPng(2, 2);
    size_t size = png.size();
    png.insert(png.end(), 50, 0xEE);
    // The 50 extra bytes must stay unread, so that a caller can go on with whatever follows the
    // picture in the same stream.
    EXPECT_EQ(Decode(png).EndPosition, static_cast<int64_t>(size));

    // A stream without IDAT loads without an error. The description still receives the gamma
    // (0x000186A0 is 100000), but its pixel and header pointers stay null, so code using the
    // result has to check them.
    Decoded empty = Decode(PngWriter().Signature().IHDR(5, 5, 8, 0).Chunk("gAMA", Body({0, 1, 0x86, 0xA0})).IEND().Data);
    EXPECT_EQ(empty.Context->Desc.Bits, nullptr);
    EXPECT_EQ(empty.Context->Desc.HeaderBlock, nullptr);
    EXPECT_EQ(empty.Context->Desc.Gamma, 100000);
}

TEST(DecodeChunks, AncillaryValuesAreHandedToTheStorage)
{
    // Grey: transparent grey level, background index, gamma, resolution, offsets.
    Decoded g = Decode(GreyPng(2, 2, [](PngWriter& p) {
        // Samples are two bytes, big-endian, even for an 8-bit picture. The gamma 0x0000AFC8 is
        // 45000.
        p.Chunk("tRNS", Body({0, 7})).Chunk("bKGD", Body({0, 9})).Chunk("gAMA", Body({0, 0, 0xAF, 0xC8}));
        // 0x0B13 is 2835 and 0x0B14 is 2836; the values differ so that swapped axes would show.
        // The offsets are signed, 0xFFFFFFFE being -2, and the last oFFs byte 0 means pixels.
        p.Chunk("pHYs", Body({0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x14, 1})).Chunk("oFFs", Body({0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFE, 0}));
    }));
    const TGLDImageData& gi = g.Image();
    // For transparency and background, kind 1 means that the value is an index or grey level and
    // kind 2 that it is a colour. For alpha, kind 1 is a table per palette entry and kind 2 a
    // value per pixel.
    EXPECT_EQ(TransKindOf(gi.Flags), 1);
    EXPECT_EQ(gi.TransValue, 7);
    EXPECT_EQ(BGKindOf(gi.Flags), 1);
    EXPECT_EQ(gi.BGValue, 9);
    EXPECT_EQ(gi.Gamma, 45000);
    EXPECT_EQ(gi.UnitSpecifier, 1);
    EXPECT_EQ(gi.WidthSpecific, 2835);
    EXPECT_EQ(gi.HeightSpecific, 2836);
    EXPECT_EQ(g.Context->OffsetX, 5);
    EXPECT_EQ(g.Context->OffsetY, -2);
    EXPECT_EQ(g.Storage->FTransIndex, 7);

    // No pHYs: resolution fields 0, not the storage's defaults; oFFs in micrometres ignored.
    Decoded n = Decode(GreyPng(1, 1, [](PngWriter& p) { p.Chunk("oFFs", Body({0, 0, 0, 5, 0, 0, 0, 6, 1})); }));
    EXPECT_EQ(n.Image().UnitSpecifier, 0);
    EXPECT_EQ(n.Image().WidthSpecific, 0);
    EXPECT_EQ(n.Image().HeightSpecific, 0);
    EXPECT_EQ(n.Context->OffsetX, 0);

    // 16-bit RGB: colours keep high bytes, red in the low byte.
    PngWriter rgb;
    // Each sample has a high byte and a low byte: 0x11AA, 0x22BB, 0x33CC. Only 0x11, 0x22 and 0x33
    // survive, giving 0x332211 with red lowest. The low bytes are chosen so that taking the wrong
    // half would show.
    rgb.Signature().IHDR(1, 1, 16, 2).Chunk("tRNS", Body({0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC}));
    // Seven zero bytes are the filter type and one pixel of three 16-bit samples.
    rgb.Chunk("bKGD", Body({0x44, 0, 0x55, 0, 0x66, 0})).IDAT(Bytes(7, 0)).IEND();
    Decoded r = Decode(rgb.Data);
    EXPECT_EQ(TransKindOf(r.Image().Flags), 2);
    EXPECT_EQ(r.Image().TransValue, 0x332211);
    EXPECT_EQ(BGKindOf(r.Image().Flags), 2);
    EXPECT_EQ(r.Image().BGValue, 0x665544);

    // Grey with alpha: tRNS skipped, bKGD becomes a colour, alpha per pixel.
    PngWriter ga;
    // A tRNS is redundant beside an alpha channel and is passed over, not refused. The background
    // grey 0x0040 becomes 0x404040, because these pixels are stored as colours and have no grey
    // index.
    ga.Signature().IHDR(1, 1, 8, 4).Chunk("tRNS", Body({0, 1})).Chunk("bKGD", Body({0, 0x40}));
    ga.IDAT(Body({0, 200, 50})).IEND();
    Decoded a = Decode(ga.Data);
    EXPECT_EQ(AlphaKindOf(a.Image().Flags), 2);
    EXPECT_EQ(TransKindOf(a.Image().Flags), 0);
    EXPECT_EQ(BGKindOf(a.Image().Flags), 2);
    EXPECT_EQ(a.Image().BGValue, 0x404040);
    // A 16-bit sample keeps its high byte, as the pixels do, at any value.
    PngWriter ga16;
    // 0xFFFE is a value for which other ways of reducing to 8 bits could give something else than
    // the plain high byte 0xFF.
    ga16.Signature().IHDR(1, 1, 16, 4).Chunk("bKGD", Body({0xFF, 0xFE})).IDAT(Body({0, 1, 2, 3, 4})).IEND();
    EXPECT_EQ(Decode(ga16.Data).Image().BGValue, 0xFFFFFF);
    // These bytes belong to the 8-bit picture decoded before: grey 200 is repeated for the three
    // colours and alpha 50 follows.
    const uint8_t px[4] = {200, 200, 200, 50};
    EXPECT_EQ(0, std::memcmp(a.Row(0), px, 4));

    // Palette tRNS: the alpha table; a single fully transparent entry becomes a transparent index.
    Decoded pa = Decode(PalettePng([](PngWriter& p) { p.Chunk("PLTE", Palette(4)).Chunk("tRNS", Body({255, 128})); }));
    EXPECT_EQ(AlphaKindOf(pa.Image().Flags), 1);
    EXPECT_EQ(pa.Image().AlphaCount, 2);
    const uint8_t* alpha = pa.Image().HeaderBlock + kAlphaTableOffset;
    EXPECT_EQ(alpha[0], 255);
    EXPECT_EQ(alpha[1], 128);
    EXPECT_EQ(alpha[2], 255);
    // With exactly one 0 and otherwise 255, the table says no more than a transparent index does,
    // so index 1 is stored and the alpha kind stays 0. The 128 in the case before rules that out.
    Decoded pt = Decode(PalettePng([](PngWriter& p) { p.Chunk("PLTE", Palette(4)).Chunk("tRNS", Body({255, 0, 255})); }));
    EXPECT_EQ(AlphaKindOf(pt.Image().Flags), 0);
    EXPECT_EQ(TransKindOf(pt.Image().Flags), 1);
    EXPECT_EQ(pt.Image().TransValue, 1);
}

TEST(DecodeChunks, IndexBeyondTheColourTableFailsTheLoadAndKeepsThePreviousPicture)
{
    // A 1 x 1 picture of the given depth and colour type, pixel 0.
    auto picture = [](int depth, int colorType, const std::function<void(PngWriter&)>& before) {
        PngWriter p;
        p.Signature().IHDR(1, 1, depth, colorType);
        before(p);
        // A filter type and one sample: two bytes for 16 bits, and one byte for the smaller
        // depths, since a row is padded to a whole byte.
        p.IDAT(depth == 16 ? Body({0, 0, 0}) : Body({0, 0}));
        p.IEND();
        return p.Data;
    };
    // The returned function runs after this call has ended, so it must hold copies. Capturing by
    // reference would leave it with dangling parameters.
    auto chunk = [](const char* type, Bytes body) { return [=](PngWriter& p) { p.Chunk(type, body); }; };
    auto plteAndBkgd = [](int entries, int index) {
        return [=](PngWriter& p) { p.Chunk("PLTE", Palette(entries)).Chunk("bKGD", Body({index})); };
    };
    struct Case {
        const char* what;
        Bytes png;
        bool refused;
        // -1 stands for no index. The zeros in the refused rows are fillers that the loop does not
        // compare.
        int32_t transIndex, bgIndex;  // when loaded
    };
    // The limit is the colour table of the stored depth, not the PLTE length: 2 entries for 1 bit,
    // 16 for 2 bits (stored as 4) and 256 for 8 bits. So index 3 fails on a 1-bit picture although
    // its palette has 4 entries. An 8-bit grey of 256 must be refused, not cut to 0, whereas
    // 16-bit grey 65535 is reduced to its high byte, 255.
    const Case cases[] = {
        {"1-bit grey, tRNS grey 2", picture(1, 0, chunk("tRNS", Body({0, 2}))), true, 0, 0},
        {"2-bit grey, tRNS grey 16", picture(2, 0, chunk("tRNS", Body({0, 16}))), true, 0, 0},
        {"4-bit grey, bKGD grey 16", picture(4, 0, chunk("bKGD", Body({0, 16}))), true, 0, 0},
        {"8-bit grey, tRNS grey 256", picture(8, 0, chunk("tRNS", Body({1, 0}))), true, 0, 0},
        {"1-bit palette of 4 entries, bKGD index 3", picture(1, 3, plteAndBkgd(4, 3)), true, 0, 0},
        {"2-bit palette of 20 entries, bKGD index 17", picture(2, 3, plteAndBkgd(20, 17)), true, 0, 0},
        // The last entry of each colour table still loads.
        {"1-bit grey, tRNS grey 1", picture(1, 0, chunk("tRNS", Body({0, 1}))), false, 1, -1},
        {"2-bit grey, tRNS grey 15", picture(2, 0, chunk("tRNS", Body({0, 15}))), false, -1, -1},
        {"8-bit grey, bKGD grey 255", picture(8, 0, chunk("bKGD", Body({0, 255}))), false, -1, 255},
        {"16-bit grey, tRNS grey 65535", picture(16, 0, chunk("tRNS", Body({255, 255}))), false, 255, -1},
        {"1-bit palette of 4 entries, bKGD index 1", picture(1, 3, plteAndBkgd(4, 1)), false, -1, 1},
        // 2-bit grey is stored with 4 bits: values 4 to 15 name no colour the
        // picture has (a save would mark a real one) and are ignored.
        {"2-bit grey, tRNS grey 9", picture(2, 0, chunk("tRNS", Body({0, 9}))), false, -1, -1},
        {"2-bit grey, tRNS grey 4", picture(2, 0, chunk("tRNS", Body({0, 4}))), false, -1, -1},
        {"2-bit grey, tRNS grey 3", picture(2, 0, chunk("tRNS", Body({0, 3}))), false, 3, -1},
        {"2-bit grey, bKGD grey 15", picture(2, 0, chunk("bKGD", Body({0, 15}))), false, -1, -1},
    };

    // A picture with a comment, an offset and pixels of its own, loaded first.
    PngWriter good;
    // Width, depth, comment and offsets are given values that no case picture shares, so anything
    // taken over from a failed load would be noticed.
    good.Signature().IHDR(3, 2, 8, 0).Text("Title", "Sea").Chunk("oFFs", Body({0, 0, 0, 5, 0, 0, 0, 6, 0}));
    good.IDAT(GreyRows(3, 2)).IEND();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh object for each case keeps the change count and the first picture independent of
        // the cases before.
        TVxPNG g;
        int changes = 0;
        g.OnChange = [&](TGraphic*) { ++changes; };
        TReadOnlyMemoryStream first(good.Data.data(), good.Data.size());
        g.LoadFromStream(first);
        const TGLDCustomInternalDIB* storage = g.FInternalDIB;
        // A copy of the description, not a reference: the second load might alter the original,
        // and then the comparison below would compare it with itself.
        const TGLDImageData image = *storage->GetImageData();
        const std::string comment = g.FComment;
        // ASSERT because the checks for kept values mean nothing if the first load did not produce
        // them.
        ASSERT_EQ(comment, "$#Title\r\nSea");

        TReadOnlyMemoryStream second(c.png.data(), c.png.size());
        std::string message;
        // The message stays empty when nothing is thrown, which is what the loading cases expect.
        // An exception of another type is not caught here and fails the test.
        try {
            g.LoadFromStream(second);
        } catch (const EGLDCustomDIB& e) {
            message = e.Message();
        }
        if (!c.refused) {
            EXPECT_EQ(message, "");
            // The first picture is 3 wide, so width 1 shows that the new one has replaced it.
            EXPECT_EQ(g.GetWidth(), 1);
            EXPECT_EQ(g.FInternalDIB->FTransIndex, c.transIndex);
            EXPECT_EQ(g.FInternalDIB->FBGIndex, c.bgIndex);
            continue;
        }
        EXPECT_EQ(message, "GetPaletteColor: Palette Index Over");
        // The object must still hold the same storage. Equal pointers alone would not prove that
        // the contents survived, so a pixel is compared as well.
        EXPECT_EQ(g.FInternalDIB, storage);
        const TGLDImageData& now = *g.FInternalDIB->GetImageData();
        EXPECT_EQ(now.Bits, image.Bits);
        EXPECT_EQ(now.HeaderBlock, image.HeaderBlock);
        EXPECT_EQ(now.Width, 3);
        EXPECT_EQ(now.TopLine[1], 1) << "pixels kept";
        EXPECT_EQ(g.FComment, comment);
        EXPECT_EQ(g.FOffsetX, 5);
        EXPECT_EQ(g.FOffsetY, 6);
        EXPECT_EQ(g.FSourceWidth, 3);
        EXPECT_EQ(g.FSourceBitCount, 8);
        // The one change comes from the first load.
        EXPECT_EQ(changes, 1) << "no change signalled by the failed load";
    }
}

TEST(DecodeChunks, TextChunksMakeDollarHashEntriesWithCrLfLineBreaks)
{
    struct Case {
        const char* Name;
        std::function<void(PngWriter&)> Chunks;
        std::string Comment;
    };
    // The longest keyword accepted; 80 bytes are refused in the error table.
    const std::string key79(79, 'K');
    // An entry is "$#", the keyword, CR LF and the text. CR LF separates two entries unless the
    // text already ends in a break: "x\n" becomes "x\r\n" and "$#b" follows directly. CR, LF and
    // CR LF each become one CR LF, while LF CR counts as two breaks. 0x82 and 0x95 are lead bytes,
    // so the byte after them belongs to the character: in "\x95\r\n" the CR is kept and only the
    // LF is expanded.
    const Case cases[] = {
        {"two tEXt", [](PngWriter& p) { p.Text("Title", "Hello").Text("Note", "abc"); },
         "$#Title\r\nHello\r\n$#Note\r\nabc"},
        {"line breaks", [](PngWriter& p) { p.Text("k", "a\nb\rc\r\nd\n\re\r"); },
         "$#k\r\na\r\nb\r\nc\r\nd\r\n\r\ne\r\n"},
        {"entry after a text ending in a break", [](PngWriter& p) { p.Text("a", "x\n").Text("b", "y"); },
         "$#a\r\nx\r\n$#b\r\ny"},
        {"empty text", [](PngWriter& p) { p.Text("k", ""); }, "$#k\r\n"},
        {"text stops at its 0 byte", [](PngWriter& p) { p.Text("k", std::string("ab\0cd", 5)); }, "$#k\r\nab"},
        {"keyword of 79 bytes", [&](PngWriter& p) { p.Text(key79, "t"); }, "$#" + key79 + "\r\nt"},
        {"second byte of a double-byte character", [](PngWriter& p) { p.Text("k", "\x82\n\x95\r\n"); },
         "$#k\r\n\x82\n\x95\r\r\n"},
        {"zTXt between tEXt",
         [](PngWriter& p) { p.Text("a", "1").ZText("Comment", "line1\nline2").Text("b", "2"); },
         "$#a\r\n1\r\n$#Comment\r\nline1\r\nline2\r\n$#b\r\n2"},
    };
    for (const auto& c : cases) EXPECT_EQ(Decode(GreyPng(1, 1, c.Chunks)).Context->Comment, c.Comment) << c.Name;

    // A long tEXt read in pieces keeps its CR LF pairs whole.
    std::string text;
    // 80000 bytes that already have the right line breaks and must come out unchanged. A CR LF
    // pair split between two pieces and treated as two breaks would lengthen the text.
    for (int i = 0; i < 20000; ++i) text += "ab\r\n";
    EXPECT_EQ(Decode(GreyPng(1, 1, [&](PngWriter& p) { p.Text("k", text); })).Context->Comment, "$#k\r\n" + text);

    // zTXt is normalised per 32767-byte block: a CR that ends one block and
    // the LF that starts the next give two line breaks.
    std::string split(32766, 'x');
    split += "\r\ny";
    EXPECT_EQ(Decode(GreyPng(1, 1, [&](PngWriter& p) { p.ZText("k", split); })).Context->Comment,
              "$#k\r\n" + std::string(32766, 'x') + "\r\n\r\ny");
}

TEST(DecodeChunks, TextThatWouldEatMemoryIsRefused)
{
    // 17 MiB of text in one zTXt compresses to a few kilobytes.
    std::string huge(17u << 20, 'a');
    // The limit applies to the inflated size, since the compressed size says nothing about the
    // memory needed.
    EXPECT_EQ(DecodeError(GreyPng(1, 1, [&](PngWriter& p) { p.ZText("k", huge); })), "PNG LoadStream: text too long");
    // A tEXt chunk's text is as large as the file: 17 MiB of it loads.
    EXPECT_EQ(Decode(GreyPng(1, 1, [&](PngWriter& p) { p.Text("k", huge); })).Context->Comment, "$#k\r\n" + huge);

    // Five 15 MiB texts stay under the per-chunk cap but pass the comment's.
    Bytes z;
    {
        std::string t(15u << 20, 'b');
        // The keyword "k", the 0 byte that ends it, and compression method 0; the zlib stream
        // follows.
        Bytes body = {'k', 0, 0};
        Bytes c = Deflate(Bytes(t.begin(), t.end()), 1);
        body.insert(body.end(), c.begin(), c.end());
        z = body;
    }
    // The same chunk five times adds up to 75 MiB. One 15 MiB text passes the limit for a single
    // chunk, so only a check on the growing comment can stop this file.
    EXPECT_EQ(DecodeError(GreyPng(1, 1, [&](PngWriter& p) {
                  for (int i = 0; i < 5; ++i) p.Chunk("zTXt", z);
              })),
              "PNG LoadStream: comment too long");
}

// After the image is complete, IDAT chunks may still carry the rest of its
// zlib stream (nothing at all, its checksum, the end of its last block), but
// no data past the stream's end: that would be a second image.
TEST(DecodeChunks, IdatAfterTheImageMayOnlyFinishItsStream)
{
    const int w = 40, h = 30;
    const Bytes z = Deflate(GreyRows(w, h));
    // The iterator arithmetic below needs at least four bytes, and a useful split needs some more.
    ASSERT_GT(z.size(), 10u);
    // The last four bytes of a zlib stream are its Adler-32 checksum, so body is the header and
    // the complete deflate data.
    const Bytes body(z.begin(), z.end() - 4), adler(z.end() - 4, z.end());
    // The shortest prefix after which the image is complete (the end-of-block
    // code and the checksum may still be missing).
    size_t cut = z.size();
    // At each turn a prefix of cut bytes is known to give the whole image, and the loop tries one
    // byte less. It stops when that is too short, so cut remains the shortest sufficient length.
    while (cut > 2) {
        z_stream s{};
        inflateInit(&s);
        // Exactly the size of the rows with their filter bytes, 41 * 30 = 1230, so a full buffer
        // means a complete image.
        Bytes out(static_cast<size_t>((w + 1) * h));
        s.next_in = const_cast<Bytef*>(z.data());
        s.avail_in = static_cast<uInt>(cut - 1);
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        // The return value is ignored on purpose: a shortened stream may well report that it lacks
        // input, and only the amount of output counts.
        inflate(&s, Z_SYNC_FLUSH);
        const bool full = s.avail_out == 0;
        // Has to come before the break, or the last round would leak the inflate state.
        inflateEnd(&s);
        if (!full) break;
        --cut;
    }
    // Otherwise head would already hold the end of the last block, and the cases with rest would
    // repeat the one with the checksum alone.
    ASSERT_LT(cut, body.size()) << "the image must end before the deflate data does";
    const Bytes head(z.begin(), z.begin() + static_cast<long>(cut)), rest(z.begin() + static_cast<long>(cut), z.end());

    struct Case {
        const char* What;
        std::vector<Bytes> Idats;
        const char* Expect;  // "" loads
    };
    // The first argument is taken by value, so z and adler stay unchanged for the other cases.
    auto join = [](Bytes a, const Bytes& b) { return a.insert(a.end(), b.begin(), b.end()), a; };
    // What counts is where the extra bytes stand. Three of them behind the stream in its own chunk
    // are dropped, but a single one in a later IDAT is refused. A later chunk may hold the
    // checksum, yet not the checksum and one byte more. A damaged remainder gets the same message
    // as a second image, not a zlib error.
    const Case cases[] = {
        {"whole stream, then an empty IDAT", {z, {}}, ""},
        {"the checksum alone in the next IDAT", {body, adler}, ""},
        {"the end of the last block and the checksum in the next IDATs", {head, rest, {}}, ""},
        {"the rest split byte by byte", {head, Bytes(rest.begin(), rest.begin() + 1), Bytes(rest.begin() + 1, rest.end())}, ""},
        {"bytes after the stream in its own chunk are dropped", {join(z, {1, 2, 3})}, ""},
        {"a second copy of the image data", {z, z}, "PNG LoadStream: appear two IDAT"},
        {"one byte after the stream ended", {z, {0}}, "PNG LoadStream: appear two IDAT"},
        {"the checksum and more", {body, join(adler, {9})}, "PNG LoadStream: appear two IDAT"},
        {"the rest, then another chunk of data", {head, rest, {0x78}}, "PNG LoadStream: appear two IDAT"},
        {"a broken rest", {head, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, "PNG LoadStream: appear two IDAT"},
    };
    for (const auto& c : cases) {
        PngWriter p;
        p.Signature().IHDR(w, h, 8, 0);
        // Chunk rather than IDAT, because the pieces are already parts of a zlib stream and must
        // not be compressed again.
        for (const auto& d : c.Idats) p.Chunk("IDAT", d);
        p.IEND();
        // How the rows are read affects how much of the stream is consumed by the time the image
        // is full, so each mode has to reach the same verdict.
        for (const RowMode& mode : AllRowModes()) EXPECT_EQ(DecodeError(p.Data, mode), c.Expect) << c.What << ", " << mode.Name();
    }
}
