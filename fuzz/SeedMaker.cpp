// Writes small seed inputs for the fuzz targets, so that fuzzing starts from
// every format the readers know and from every chunk and header at its
// limits, not only from the pictures of the test suites:
//
//   make_fuzz_seeds FOLDER
//
// fills FOLDER/png, FOLDER/roundtrip (PNG), FOLDER/bmp and FOLDER/clipboard
// (the BMPs without their file header). The output depends on nothing but
// this program, so a run is repeatable.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// main sets this before it calls the first Make function, and Save joins every path onto it. Old
// files in the folder are overwritten when a seed has the same name, but nothing here deletes the
// others.
fs::path gOut;
// Counts files, not pictures: one call of SavePng or SaveDib adds two, because each writes into
// two folders.
int gCount = 0;

// All output goes through here. A failed write ends the whole program with status 1, so callers
// have no result to check.
void Save(const std::string& folder, const std::string& name, const Bytes& data)
{
    fs::create_directories(gOut / folder);
    std::ofstream out(gOut / folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // Tested after the write, so this also catches a file that could not be opened: the stream is
    // then already in its failed state and stays there.
    if (!out) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", (gOut / folder / name).c_str());
        std::exit(1);
    }
    ++gCount;
}

// PNG stores its integers with the highest byte first, so 7 becomes 00 00 00 07.
void Be32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
// Lowest byte first, as BMP wants it. Bits above the sixteenth are dropped.
void Le16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// The low half goes first: 2835, which is 0x0B13, becomes 13 0B 00 00.
void Le32(Bytes& b, uint32_t v)
{
    Le16(b, v & 0xFFFF);
    Le16(b, v >> 16);
}

// Deterministic bytes that look like pixels, not like zeros.
Bytes Pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    // Unsigned arithmetic wraps in a defined way, so a seed gives the same bytes on every
    // platform.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits from the middle of the state, because the lowest bits of such a generator
        // repeat after very few steps.
        b[i] = uint8_t((x >> 16) ^ (i * 7));
    }
    return b;
}

// Returns a complete zlib stream, with its header and checksum, which is the form that IDAT, zTXt
// and (after a sequence number) fdAT carry.
Bytes Deflate(const Bytes& raw)
{
    // n goes in as the room available and comes back as the length used. compressBound gives the
    // worst case, so the output fits even if the input does not shrink; the resize below then cuts
    // off the unused tail.
    uLongf n = compressBound(uLong(raw.size()));
    Bytes out(n);
    if (compress2(out.data(), &n, raw.data(), uLong(raw.size()), 9) != Z_OK) std::exit(1);
    out.resize(n);
    return out;
}

// ---------------------------------------------------------------- PNG

struct Chunk {
    std::string type;
    // The payload alone. Png works out the length and the CRC when it writes the chunk.
    Bytes data;
};

// Writes the chunks exactly as given and checks neither their order, their number nor their
// contents. The seeds with missing, repeated or misplaced chunks depend on that. Since the CRC is
// computed here, a chunk whose data was altered beforehand still carries a matching one.
Bytes Png(const std::vector<Chunk>& chunks, bool macBinary = false)
{
    Bytes b;
    if (macBinary) b.resize(256, 0);
    const uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    b.insert(b.end(), sig, sig + 8);
    for (const Chunk& c : chunks) {
        // The length counts the data only, not the type or the CRC.
        Be32(b, uint32_t(c.data.size()));
        // Marks the place after the length field, since the CRC covers type and data but not the
        // length.
        size_t start = b.size();
        b.insert(b.end(), c.type.begin(), c.type.end());
        b.insert(b.end(), c.data.begin(), c.data.end());
        Be32(b, uint32_t(crc32(0, b.data() + start, uInt(b.size() - start))));
    }
    return b;
}

// The default is a 7 by 5 palette picture with 8 bits a pixel. It is small, yet large enough that
// none of the seven Adam7 passes is empty: they hold 1, 1, 2, 4, 4, 9 and 14 pixels, 35 in all.
struct Header {
    uint32_t width = 7, height = 5;
    int depth = 8, type = 3, interlace = 0;
};

// Always 13 bytes. MakeFormats patches the last three by position: compression method at 10,
// filter method at 11, interlace method at 12.
Chunk Ihdr(const Header& h)
{
    Bytes d;
    Be32(d, h.width);
    Be32(d, h.height);
    d.push_back(uint8_t(h.depth));
    d.push_back(uint8_t(h.type));
    d.push_back(0);
    d.push_back(0);
    d.push_back(uint8_t(h.interlace));
    return {"IHDR", d};
}

// Types that PNG does not define fall through to 4, so that RawImage can still make data for the
// seeds with a bad colour type.
int Channels(int type) { return type == 0 ? 1 : type == 2 ? 3 : type == 3 ? 1 : type == 4 ? 2 : 4; }

// The filtered rows of the image (every Adam7 pass when interlaced), with
// every filter type in turn.
Bytes RawImage(const Header& h, uint32_t seed)
{
    // First column and column step of each Adam7 pass, and below them the same for the rows.
    static const int sx[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static const int sy[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    // Bits per pixel, from 1 for one-bit grey to 64 for 16-bit RGBA.
    const uint32_t bpp = uint32_t(h.depth * Channels(h.type));
    Bytes raw;
    int row = 0;
    auto addRows = [&](uint32_t w, uint32_t rows) {
        // A pass without columns adds nothing at all, not even the filter bytes of its rows.
        if (w == 0) return;
        // Rounds up to whole bytes: 7 pixels of 4 bits are 28 bits, and (28 + 7) / 8 gives 4
        // bytes.
        size_t bytes = (size_t(w) * bpp + 7) / 8;
        for (uint32_t y = 0; y < rows; ++y) {
            // The counter lives outside the lambda and runs on through the passes, so short passes
            // do not all start again at filter 0. Five rows use the filters 0 to 4 once each. The
            // bytes that follow are pattern data taken as already filtered; nothing is computed
            // from neighbouring pixels.
            raw.push_back(uint8_t(row++ % 5));
            Bytes p = Pattern(bytes, seed + uint32_t(row));
            // Palette indices stay small enough for short palettes.
            if (h.type == 3)
                for (auto& v : p) v &= uint8_t(h.depth == 8 ? 0x0F : 0x55);
            raw.insert(raw.end(), p.begin(), p.end());
        }
    };
    if (h.interlace == 0) {
        addRows(h.width, h.height);
    } else {
        for (int pass = 0; pass < 7; ++pass) {
            // The comparison comes first because the subtraction is unsigned and would wrap for a
            // picture narrower than the start column. For pass 1 (start 4, step 8) a width of 7
            // gives (7 - 4 + 7) / 8 = 1 column, and a width of 1 gives none.
            uint32_t w = h.width > uint32_t(sx[pass]) ? (h.width - sx[pass] + dx[pass] - 1) / dx[pass] : 0;
            uint32_t r = h.height > uint32_t(sy[pass]) ? (h.height - sy[pass] + dy[pass] - 1) / dy[pass] : 0;
            if (r) addRows(w, r);
        }
    }
    return raw;
}

// The default seed matters to MakeImageData, which calls RawImage(h, 1) to get the uncompressed
// form of this same data.
Chunk Idat(const Header& h, uint32_t seed = 1) { return {"IDAT", Deflate(RawImage(h, seed))}; }
Chunk Iend() { return {"IEND", {}}; }
// Three bytes an entry, with no upper limit, so 257 entries can be asked for.
Chunk Plte(int entries)
{
    Bytes p = Pattern(size_t(entries) * 3, 99);
    return {"PLTE", p};
}
// Raw is for chunks whose contents matter, Sized for those where only the length does.
Chunk Raw(const std::string& type, const Bytes& data) { return {type, data}; }
Chunk Sized(const std::string& type, size_t n, uint32_t seed = 5) { return {type, Pattern(n, seed)}; }

// A whole picture: IHDR, Before, PLTE where the type needs one, Between,
// the image data, After, IEND.
Bytes Picture(const Header& h, const std::vector<Chunk>& before = {}, const std::vector<Chunk>& between = {},
              const std::vector<Chunk>& after = {}, int paletteEntries = -1)
{
    // The header, the image data and IEND are always present and in order here. Seeds that need
    // them missing or moved call Png directly.
    std::vector<Chunk> c{Ihdr(h)};
    c.insert(c.end(), before.begin(), before.end());
    // A negative count means as many entries as the depth can index, 16 for 4 bits. Any other
    // count is taken literally: 0 writes an empty PLTE, and a picture without a palette type gets
    // one too.
    if (h.type == 3 || paletteEntries >= 0) c.push_back(Plte(paletteEntries >= 0 ? paletteEntries : 1 << std::min(h.depth, 8)));
    c.insert(c.end(), between.begin(), between.end());
    c.push_back(Idat(h));
    c.insert(c.end(), after.begin(), after.end());
    c.push_back(Iend());
    return Png(c);
}

// Gives both PNG targets the same seed. MakeAnimations calls Save itself to reach only one of
// them.
void SavePng(const std::string& name, const Bytes& data)
{
    Save("png", name + ".png", data);
    Save("roundtrip", name + ".png", data);
}

void MakeFormats()
{
    // Indexed by colour type. Types 1 and 5 do not exist, so their rows are empty and the loop
    // below leaves them out.
    const int depths[7][5] = {{1, 2, 4, 8, 16}, {}, {8, 16}, {1, 2, 4, 8}, {8, 16}, {}, {8, 16}};
    for (int type : {0, 2, 3, 4, 6})
        for (int depth : depths[type]) {
            // Shorter rows are filled up with zeros by the initialisation, and those are not
            // depths.
            if (!depth) continue;
            for (int interlace : {0, 1}) {
                Header h{7, 5, depth, type, interlace};
                std::string name = "t" + std::to_string(type) + "-d" + std::to_string(depth) + (interlace ? "-i" : "");
                SavePng(name, Picture(h));
                // Sizes that leave Adam7 passes empty, and a one-pixel picture.
                Header thin{1, 9, depth, type, interlace};
                SavePng(name + "-1x9", Picture(thin));
                Header one{1, 1, depth, type, interlace};
                SavePng(name + "-1x1", Picture(one));
            }
        }
    // The 256-byte prefix the reader passes over.
    SavePng("macbinary-prefix", Png({Ihdr({}), Plte(16), Idat({}), Iend()}, true));
    // Headers out of range: zero and huge sizes, unknown type, depth, methods.
    for (auto [w, hgt, tag] : {std::tuple{0u, 5u, "w0"}, {7u, 0u, "h0"}, {0x80000000u, 1u, "w-neg"},
                               {65536u, 65536u, "huge"}, {0x7FFFFFFFu, 1u, "wmax"}}) {
        Header h{w, hgt, 8, 2, 0};
        // The data is a fixed 64 zero bytes and not RawImage, which would try to build what the
        // header claims: a row of 0x80000000 pixels at 3 bytes each is 6 GiB.
        SavePng(std::string("ihdr-") + tag, Png({Ihdr(h), Raw("IDAT", Deflate(Bytes(64, 0))), Iend()}));
    }
    // These go through Picture without a PLTE, as only type 3 gets one by default.
    for (int bad : {1, 5, 7, 8}) SavePng("ihdr-type" + std::to_string(bad), Picture(Header{7, 5, 8, bad, 0}));
    // Depth 0 gives rows that consist of their filter byte alone; depth 3 gives 21 bits, so 3
    // bytes a row.
    for (int bad : {3, 0, 32}) SavePng("ihdr-depth" + std::to_string(bad), Picture(Header{7, 5, bad, 0, 0}));
    {
        Chunk c = Ihdr({});
        c.data[10] = 1;
        SavePng("ihdr-compression1", Png({c, Plte(16), Idat({}), Iend()}));
        // Each byte is put back before the next one is changed, so that every seed has a single
        // wrong field.
        c.data[10] = 0;
        c.data[11] = 2;
        SavePng("ihdr-filter2", Png({c, Plte(16), Idat({}), Iend()}));
        c.data[11] = 0;
        c.data[12] = 2;
        SavePng("ihdr-interlace2", Png({c, Plte(16), Idat({}), Iend()}));
        // Cutting to 12 bytes drops the interlace byte, which still holds 2 at this point, so the
        // missing byte is the only thing wrong.
        SavePng("ihdr-short", Png({Raw("IHDR", Bytes(c.data.begin(), c.data.begin() + 12)), Plte(16), Idat({}), Iend()}));
        SavePng("ihdr-twice", Png({Ihdr({}), Ihdr({}), Plte(16), Idat({}), Iend()}));
        SavePng("ihdr-missing", Png({Plte(16), Idat({}), Iend()}));
    }
}

// Every ancillary chunk empty, at its longest allowed length, one over,
// before and after PLTE, and repeated.
void MakeChunkLimits()
{
    const Header pal{7, 5, 8, 3, 0}, pal4{7, 5, 4, 3, 0}, grey{7, 5, 8, 0, 0}, rgb{7, 5, 8, 2, 0},
        rgba{7, 5, 8, 6, 0}, grey16{7, 5, 16, 0, 0}, rgb16{7, 5, 16, 2, 0};
    // tRNS of a palette picture: up to one entry per palette entry.
    for (int n : {0, 1, 15, 16, 17, 255, 256, 257}) {
        // The palette has 16 entries, so 15, 16 and 17 surround its size, while 255, 256 and 257
        // surround the most that any palette can have.
        SavePng("trns-pal-" + std::to_string(n), Picture(pal4, {}, {Sized("tRNS", size_t(n))}, {}, 16));
        SavePng("trns-pal-before-plte-" + std::to_string(n), Picture(pal4, {Sized("tRNS", size_t(n))}, {}, {}, 16));
    }
    SavePng("trns-pal-256-of-256", Picture(pal, {}, {Sized("tRNS", 256)}, {}, 256));
    SavePng("trns-pal-twice", Picture(pal, {}, {Sized("tRNS", 3), Sized("tRNS", 3)}));
    SavePng("trns-pal-after-idat", Picture(pal, {}, {}, {Sized("tRNS", 3)}));
    // The third value is the length at two bytes a sample, whatever the depth: 2 for grey, 6 for
    // RGB. PNG does not allow tRNS with an alpha channel, so for rgba no length is valid.
    for (auto [h, name, exact] : {std::tuple{grey, "grey", 2}, {grey16, "grey16", 2}, {rgb, "rgb", 6},
                                  {rgb16, "rgb16", 6}, {rgba, "rgba", 8}})
        for (int n : {0, exact - 1, exact, exact + 1})
            SavePng(std::string("trns-") + name + "-" + std::to_string(n), Picture(h, {Sized("tRNS", size_t(n))}));
    SavePng("trns-grey-twice", Picture(grey, {Sized("tRNS", 2), Sized("tRNS", 2)}));
    // The sample is 65535, while an 8-bit picture has no value above 255.
    SavePng("trns-grey-big-sample", Picture(grey, {Raw("tRNS", {0xFF, 0xFF})}));

    // bKGD: an index, a grey sample or three samples.
    for (int n : {0, 1, 2}) {
        SavePng("bkgd-pal-" + std::to_string(n), Picture(pal4, {}, {Sized("bKGD", size_t(n), 3)}, {}, 16));
        SavePng("bkgd-pal-before-plte-" + std::to_string(n), Picture(pal4, {Sized("bKGD", size_t(n), 3)}, {}, {}, 16));
    }
    // With 16 entries the last index is 15, so 16 is the first one outside the palette.
    SavePng("bkgd-pal-index-over", Picture(pal4, {}, {Raw("bKGD", {16})}, {}, 16));
    SavePng("bkgd-pal-index-last", Picture(pal4, {}, {Raw("bKGD", {15})}, {}, 16));
    for (auto [h, name, exact] : {std::tuple{grey, "grey", 2}, {Header{7, 5, 8, 4, 0}, "greyalpha", 2},
                                  {rgb, "rgb", 6}, {rgba, "rgba", 6}, {rgb16, "rgb16", 6}})
        for (int n : {0, exact - 1, exact, exact + 1})
            SavePng(std::string("bkgd-") + name + "-" + std::to_string(n), Picture(h, {Sized("bKGD", size_t(n))}));
    SavePng("bkgd-greyalpha-ffff", Picture(Header{7, 5, 8, 4, 0}, {Raw("bKGD", {0xFF, 0xFF})}));
    SavePng("bkgd-twice", Picture(rgb, {Sized("bKGD", 6), Sized("bKGD", 6)}));
    SavePng("bkgd-after-idat", Picture(rgb, {}, {}, {Sized("bKGD", 6)}));

    // Fixed-length chunks: one short, exact, one over, repeated, after IDAT.
    for (auto [type, exact] : {std::pair{"gAMA", 4}, {"pHYs", 9}, {"oFFs", 9}}) {
        std::string t = type;
        for (int n : {0, exact - 1, exact, exact + 1})
            SavePng(t + "-" + std::to_string(n), Picture(rgb, {Sized(t, size_t(n), 7)}));
        SavePng(t + "-before-plte", Picture(pal, {Sized(t, size_t(exact), 7)}));
        SavePng(t + "-after-plte", Picture(pal, {}, {Sized(t, size_t(exact), 7)}));
        SavePng(t + "-twice", Picture(rgb, {Sized(t, size_t(exact), 7), Sized(t, size_t(exact), 8)}));
        SavePng(t + "-after-idat", Picture(rgb, {}, {}, {Sized(t, size_t(exact), 7)}));
    }
    for (int unit : {0, 1, 2, 255}) {
        Bytes d;
        // The largest value that PNG allows for a four-byte integer, 2^31 - 1.
        Be32(d, 0x7FFFFFFF);
        Be32(d, 2835);
        d.push_back(uint8_t(unit));
        SavePng("phys-unit" + std::to_string(unit), Picture(rgb, {Raw("pHYs", d)}));
        Bytes o;
        // oFFs holds signed numbers, so these two are the lowest 32-bit value and -1.
        Be32(o, 0x80000000u);
        Be32(o, 0xFFFFFFFFu);
        o.push_back(uint8_t(unit));
        SavePng("offs-unit" + std::to_string(unit), Picture(rgb, {Raw("oFFs", o)}));
    }

    // Text: keywords of 0, 1, 79 and 80 bytes, no separator, empty text.
    auto text = [](size_t keyword, bool separator, const std::string& body) {
        Bytes d(keyword, 'k');
        if (separator) d.push_back(0);
        d.insert(d.end(), body.begin(), body.end());
        return d;
    };
    for (size_t k : {0, 1, 79, 80}) {
        // PNG allows keywords of 1 to 79 bytes, so 0 and 80 lie just outside. The value holds a
        // line end, a control byte and a backslash, which matter to code that converts or escapes
        // text.
        SavePng("text-key" + std::to_string(k), Picture(rgb, {Raw("tEXt", text(k, true, "value\r\n\x01\\"))}));
        Bytes z = text(k, true, "");
        z.push_back(0);  // compression method
        Bytes packed = Deflate(Bytes(300, 'z'));
        z.insert(z.end(), packed.begin(), packed.end());
        SavePng("ztxt-key" + std::to_string(k), Picture(rgb, {Raw("zTXt", z)}));
    }
    SavePng("text-0", Picture(rgb, {Raw("tEXt", {})}));
    SavePng("text-no-separator", Picture(rgb, {Raw("tEXt", text(5, false, ""))}));
    SavePng("text-empty-value", Picture(rgb, {Raw("tEXt", text(5, true, ""))}));
    // Longer than 65535 bytes, so the length does not fit in 16 bits.
    SavePng("text-long", Picture(rgb, {Raw("tEXt", text(5, true, std::string(70000, 'x')))}));
    SavePng("text-repeated", Picture(rgb, {Raw("tEXt", text(3, true, "a")), Raw("tEXt", text(3, true, "b"))},
                                     {}, {Raw("tEXt", text(3, true, "c"))}));
    SavePng("ztxt-0", Picture(rgb, {Raw("zTXt", {})}));
    {
        Bytes z = text(4, true, "");
        z.push_back(1);  // unknown method
        Bytes packed = Deflate(Bytes(10, 'q'));
        z.insert(z.end(), packed.begin(), packed.end());
        SavePng("ztxt-method1", Picture(rgb, {Raw("zTXt", z)}));
        // The four keyword bytes take positions 0 to 3 and the separator 4, so this is the method
        // byte. It goes back to 0 so that the cut below is the only fault in the seed.
        z[5] = 0;
        // A zlib stream ends in a four-byte checksum, of which one byte is left.
        z.resize(z.size() - 3);  // cut inside the stream
        SavePng("ztxt-cut", Picture(rgb, {Raw("zTXt", z)}));
        Bytes big = text(4, true, "");
        big.push_back(0);
        // A mebibyte of zeros packs into roughly a thousandth of its size, so a small chunk asks
        // for a large output.
        Bytes bomb = Deflate(Bytes(1 << 20, 0));
        big.insert(big.end(), bomb.begin(), bomb.end());
        SavePng("ztxt-1mib", Picture(rgb, {Raw("zTXt", big)}));
    }

    // PLTE: empty, 1, 256 entries, one over, not whole entries, repeated,
    // in a picture without a palette, after IDAT, fewer than the indices.
    for (int n : {0, 1, 2, 16, 256, 257}) SavePng("plte-" + std::to_string(n), Picture(pal, {}, {}, {}, n));
    // Ten bytes are three entries and one byte over.
    SavePng("plte-not-whole", Png({Ihdr(pal), Sized("PLTE", 10), Idat(pal), Iend()}));
    SavePng("plte-twice", Png({Ihdr(pal), Plte(16), Plte(16), Idat(pal), Iend()}));
    // The explicit count makes Picture write a PLTE for a type that would get none.
    SavePng("plte-in-grey", Picture(grey, {}, {}, {}, 16));
    SavePng("plte-in-rgb", Picture(rgb, {}, {}, {}, 256));
    SavePng("plte-after-idat", Png({Ihdr(pal), Idat(pal), Plte(16), Iend()}));
    SavePng("plte-missing", Png({Ihdr(pal), Idat(pal), Iend()}));
    // One-bit pixels can be 0 or 1, but the palette has an entry for 0 only.
    SavePng("plte-short-for-depth1", Picture(Header{7, 5, 1, 3, 0}, {}, {}, {}, 1));

    // Unknown chunks, critical and ancillary, and IEND with data.
    SavePng("unknown-ancillary", Picture(rgb, {Sized("prVt", 20)}, {}, {Sized("zzZz", 0)}));
    // An upper-case first letter marks a chunk as critical: a decoder that does not know it may
    // not simply pass over it.
    SavePng("unknown-critical", Picture(rgb, {Sized("ABCD", 4)}));
    SavePng("iend-with-data", Png({Ihdr(rgb), Idat(rgb), Sized("IEND", 4)}));
    SavePng("iend-missing", Png({Ihdr(rgb), Idat(rgb)}));
}

// Image data split in every way: one byte a chunk, empty chunks around and
// between, no data, a chunk between two IDATs, too little and too much.
void MakeImageData()
{
    for (const Header& h : {Header{7, 5, 8, 3, 0}, Header{9, 9, 16, 6, 1}, Header{33, 3, 2, 0, 1}}) {
        std::string tag = "t" + std::to_string(h.type) + "-d" + std::to_string(h.depth) + (h.interlace ? "-i" : "");
        // The complete stream of the picture. The seeds below slice it, so together the slices of
        // the bytewise, empties and chunk-between seeds still form valid data.
        Bytes z = Idat(h).data;
        std::vector<Chunk> head{Ihdr(h)};
        if (h.type == 3) head.push_back(Plte(16));
        // Works on a copy of head, so every variant starts from the same IHDR and palette.
        auto with = [&](std::vector<Chunk> body) {
            std::vector<Chunk> c = head;
            c.insert(c.end(), body.begin(), body.end());
            c.push_back(Iend());
            return Png(c);
        };
        std::vector<Chunk> bytewise;
        for (uint8_t b : z) bytewise.push_back(Raw("IDAT", {b}));
        SavePng("idat-bytewise-" + tag, with(bytewise));
        std::vector<Chunk> empties{Raw("IDAT", {})};
        for (size_t i = 0; i < z.size(); i += 7) {
            // The last slice may be shorter than 7 bytes; the minimum keeps its end inside the
            // stream.
            empties.push_back(Raw("IDAT", Bytes(z.begin() + i, z.begin() + std::min(z.size(), i + 7))));
            empties.push_back(Raw("IDAT", {}));
        }
        SavePng("idat-empties-" + tag, with(empties));
        SavePng("idat-only-empty-" + tag, with({Raw("IDAT", {})}));
        // Unlike the empty chunk above, this is a valid zlib stream that unpacks to no bytes.
        SavePng("idat-empty-stream-" + tag, with({Raw("IDAT", Deflate({}))}));
        size_t half = z.size() / 2;
        // PNG wants all IDAT chunks in a row, which the text chunk between the halves breaks.
        SavePng("idat-chunk-between-" + tag, with({Raw("IDAT", Bytes(z.begin(), z.begin() + half)), Sized("tEXt", 4),
                                                  Raw("IDAT", Bytes(z.begin() + half, z.end()))}));
        SavePng("idat-cut-" + tag, with({Raw("IDAT", Bytes(z.begin(), z.begin() + half))}));
        Bytes raw = RawImage(h, 1);
        raw.resize(raw.size() + 100, 0);
        SavePng("idat-too-much-" + tag, with({Raw("IDAT", Deflate(raw))}));
        // Takes off the 100 added bytes and 20 of the image. The image must therefore have at
        // least 20 raw bytes, or the size would wrap; the smallest of the three headers gives 34.
        raw.resize(raw.size() - 120);
        SavePng("idat-too-little-" + tag, with({Raw("IDAT", Deflate(raw))}));
        Bytes bad = z;
        // Flips the low four bits, which name the compression method: 8, meaning deflate, becomes
        // 7. The chunk's CRC is computed later and still matches.
        bad[0] ^= 0x0F;  // zlib header
        SavePng("idat-bad-zlib-" + tag, with({Raw("IDAT", bad)}));
        Bytes filt = RawImage(h, 1);
        // The first raw byte is the filter type of the first row, and PNG defines only 0 to 4.
        filt[0] = 5;  // unknown filter type
        SavePng("idat-filter5-" + tag, with({Raw("IDAT", Deflate(filt))}));
        // A stored (uncompressed) stream.
        uLongf n = compressBound(uLong(raw.size()));
        // raw is 20 bytes shorter than the image by now, so its bound alone is not meant for the
        // full data packed below; the 64 extra bytes add room.
        Bytes stored(n + 64);
        // compress2 reads n as the room available, so it has to be the full buffer size again
        // before the call.
        n = stored.size();
        compress2(stored.data(), &n, RawImage(h, 1).data(), uLong(RawImage(h, 1).size()), 0);
        stored.resize(n);
        SavePng("idat-stored-" + tag, with({Raw("IDAT", stored)}));
    }
    // A bad CRC and a length past the end of the file.
    Bytes p = Picture(Header{});
    // The last four bytes are the CRC, so this changes the final letter of the type before it. The
    // stored CRC no longer matches what it covers.
    p[p.size() - 5] ^= 1;
    SavePng("crc-bad-iend", p);
    Bytes q = Picture(Header{});
    // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, CRC 4), so
    // PLTE starts at 33 and its lowest length byte is at 36. The 768 bytes of 256 entries, 0x300,
    // become 0x3FF or 1023, more than the rest of the file holds.
    q[33 + 3] = 0xFF;  // the PLTE length
    SavePng("length-past-end", q);
}

// ---------------------------------------------------------------- BMP

struct Dib {
    int headerSize = 40;  // 12, 16, 40, 52, 56, 64, 108, 124
    // A negative height means that the rows are stored from the top down.
    int32_t width = 7, height = 5;
    int bits = 8;
    uint32_t compression = 0;
    int colours = -1;  // entries in the table; -1: as the bit count needs
    // Written into the header as it is and never compared with colours, so that header and table
    // can disagree.
    uint32_t clrUsed = 0;
};

// Bytes in a row, padded to a multiple of four: 7 pixels of 24 bits are 168 bits, and (168 + 31) /
// 32 * 4 gives 24 instead of 21.
uint32_t Stride(int32_t w, int bits) { return (uint32_t(w) * uint32_t(bits) + 31) / 32 * 4; }

// Run-length data that covers the picture with a few runs, absolute runs,
// a delta and the end markers.
Bytes RlePixels(const Dib& d)
{
    Bytes b;
    // The lowest 32-bit height has no positive counterpart, so it must not come here; the
    // run-length seeds use 5 and -5 only.
    int32_t h = d.height < 0 ? -d.height : d.height;
    for (int32_t y = 0; y < h; ++y) {
        if (y == 1) {
            b.insert(b.end(), {0, 2, 1, 0});  // delta: right 1
        }
        // In 4-bit data this is three pixels with the indices 2, 1, 2. With the four absolute
        // pixels after it they fill the width of 7; in row 1 the delta comes first, so that row
        // runs one pixel past the edge.
        b.insert(b.end(), {3, 0x21});
        b.insert(b.end(), {0, 4, 0x12, 0x34});  // absolute, 4 pixels (padded to a word)
        b.insert(b.end(), {0, 0});              // end of line
    }
    // End of the bitmap.
    b.insert(b.end(), {0, 1});
    return b;
}

// Builds header, masks, colour table and pixels separately and joins them at the end, because the
// file header comes first but needs the sizes of all the others. Without the file header nothing
// states where the pixels start, so a reader has to work it out from the info header.
Bytes DibBytes(const Dib& d, bool fileHeader)
{
    Bytes info;
    // The 12-byte header goes with three-byte entries, all later ones with four.
    int tableEntry = d.headerSize == 12 ? 3 : 4;
    // Up to 8 bits the default is the full table, so 256 entries for 8 bits; above that there is
    // none.
    int colours = d.colours >= 0 ? d.colours : (d.bits <= 8 ? 1 << d.bits : 0);
    if (d.headerSize == 12) {
        Le32(info, 12);
        // This header has 16-bit sizes, so larger or negative values lose their upper half.
        Le16(info, uint32_t(d.width) & 0xFFFF);
        Le16(info, uint32_t(d.height) & 0xFFFF);
        Le16(info, 1);
        Le16(info, uint32_t(d.bits));
    } else {
        Le32(info, uint32_t(d.headerSize));
        Le32(info, uint32_t(d.width));
        Le32(info, uint32_t(d.height));
        Le16(info, 1);
        Le16(info, uint32_t(d.bits));
        Le32(info, d.compression);
        Le32(info, 0);  // image size
        Le32(info, 2835);
        Le32(info, 2835);
        Le32(info, d.clrUsed);
        Le32(info, 0);
        // Masks (in the header from 52 bytes on), then zeros up to its size.
        if (d.headerSize >= 52) {
            if (d.bits == 16) {
                Le32(info, 0x7C00);
                Le32(info, 0x03E0);
                Le32(info, 0x001F);
            } else {
                Le32(info, 0x00FF0000);
                Le32(info, 0x0000FF00);
                Le32(info, 0x000000FF);
            }
        }
        // The alpha mask follows the three colour masks and ends at byte 56, which is where the
        // colour space of the two longest headers belongs.
        if (d.headerSize >= 56) Le32(info, d.bits == 16 ? 0x8000 : 0xFF000000);
        if (d.headerSize >= 108) Le32(info, 0x73524742);  // 'sRGB'
        // Pads the long headers and also shortens: a 16-byte header keeps size, width, height,
        // planes and bit count and loses the rest.
        info.resize(size_t(d.headerSize), 0);
        if (d.headerSize == 16) info.resize(16);
    }
    // Masks after a 40-byte header.
    Bytes masks;
    // Longer headers contain their masks, so only the 40-byte one gets them appended. For 16 bits
    // these are 5-6-5 masks, where the ones in the header are 5-5-5, so both layouts are seeded.
    if (d.headerSize == 40 && (d.compression == 3 || d.compression == 6)) {
        Le32(masks, d.bits == 16 ? 0xF800 : 0x00FF0000);
        Le32(masks, d.bits == 16 ? 0x07E0 : 0x0000FF00);
        Le32(masks, d.bits == 16 ? 0x001F : 0x000000FF);
        // Compression 6 has a fourth mask for alpha, which makes 16 bytes of masks instead of 12
        // and moves the table and the pixels.
        if (d.compression == 6) Le32(masks, d.bits == 16 ? 0 : 0xFF000000);
    }
    Bytes table = Pattern(size_t(colours) * size_t(tableEntry), 42);
    Bytes pixels;
    if (d.compression == 1 || d.compression == 2)
        pixels = RlePixels(d);
    else {
        // Pixels for what the header claims, but never more than a small
        // picture's worth: huge claims are about the header, not the data.
        uint64_t h = d.height < 0 ? 0 - uint64_t(int64_t(d.height)) : uint64_t(d.height);
        // Computed in 64 bits so that huge claims do not wrap before the cap. A width of zero or
        // less gives no pixels.
        uint64_t n = d.width <= 0 ? 0 : uint64_t(Stride(d.width, d.bits)) * h;
        pixels = Pattern(size_t(std::min<uint64_t>(n, 4096)), 7);
    }

    Bytes out;
    // Where the pixels start. For the default picture with a file header that is 14 + 40 + 0 +
    // 1024 = 1078, and with 5 rows of 8 bytes the file size below becomes 1118.
    uint32_t offset = uint32_t((fileHeader ? 14 : 0) + info.size() + masks.size() + table.size());
    if (fileHeader) {
        out.push_back('B');
        out.push_back('M');
        Le32(out, offset + uint32_t(pixels.size()));
        Le32(out, 0);
        Le32(out, offset);
    }
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), masks.begin(), masks.end());
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// The same picture for both BMP targets; only the 14-byte file header differs.
void SaveDib(const std::string& name, const Dib& d)
{
    Save("bmp", name + ".bmp", DibBytes(d, true));
    Save("clipboard", name + ".dib", DibBytes(d, false));
}

void MakeBmps()
{
    for (int header : {12, 16, 40, 52, 56, 64, 108, 124})
        for (int bits : {1, 2, 4, 8, 16, 24, 32}) {
            std::vector<uint32_t> compressions{0};
            // The 12-byte header has no compression field, so the other values could not be
            // expressed.
            if (header != 12) {
                if (bits == 8) compressions.push_back(1);
                if (bits == 4) compressions.push_back(2);
                if (bits == 16 || bits == 32) compressions.push_back(3);
                if (bits == 16 || bits == 32) compressions.push_back(6);
                if (bits == 24) compressions.push_back(4);  // a JPEG claim
            }
            for (uint32_t c : compressions) {
                std::string name = "h" + std::to_string(header) + "-b" + std::to_string(bits) + "-c" + std::to_string(c);
                Dib d{header, 7, 5, bits, c};
                SaveDib(name, d);
                // What follows needs a colour table or a longer header, and this case has neither.
                if (header == 12 && bits > 8) continue;
                d.height = -5;  // top-down
                // The 12-byte header would store -5 as 65531, a tall picture and not a top-down
                // one.
                if (header != 12) SaveDib(name + "-topdown", d);
                d.height = 5;
                if (bits <= 8) {
                    // Short and over-long colour tables, said and unsaid.
                    d.colours = 1;
                    d.clrUsed = 1;
                    SaveDib(name + "-table1", d);
                    // One more entry than the bit count can index, 257 for 8 bits.
                    d.colours = (1 << bits) + 1;
                    d.clrUsed = uint32_t(d.colours);
                    SaveDib(name + "-table-over", d);
                    d.colours = 300;
                    d.clrUsed = 300;
                    SaveDib(name + "-table300", d);
                    // For one bit, two entries are the full table, so only the other bit counts
                    // get a short one.
                    d.colours = 2;
                    d.clrUsed = 0;  // the table is shorter than the bit count says
                    SaveDib(name + "-table-unsaid", d);
                } else if (header != 12) {
                    d.colours = 256;  // a table where none is needed
                    d.clrUsed = 256;
                    SaveDib(name + "-table256", d);
                    // At four bytes an entry the claimed table does not fit in 32 bits, while the
                    // file contains none.
                    d.clrUsed = 0xFFFFFFFF;
                    d.colours = 0;
                    SaveDib(name + "-clrused-max", d);
                }
            }
        }
    // Sizes and counts at the edges.
    for (auto [w, h, tag] : {std::tuple{0, 5, "w0"}, {7, 0, "h0"}, {-7, 5, "wneg"}, {1, 1, "1x1"},
                             {int32_t(0x80000000), 1, "hmin"}, {65536, 65536, "huge"}, {1, int32_t(0x80000000), "hmin2"}}) {
        Dib d{40, w, h, 24, 0, 0};
        SaveDib(std::string("size-") + tag, d);
    }
    // Bit counts that BMP does not define. DibBytes still gives 0 bits one table entry and 3 bits
    // eight, and 64 bits none.
    for (int bits : {0, 3, 64}) SaveDib("bits" + std::to_string(bits), Dib{40, 7, 5, bits, 0, 0});
    for (uint32_t c : {5u, 7u, 0xFFFFFFFFu}) SaveDib("compression" + std::to_string(c), Dib{40, 7, 5, 8, c});
    // RLE with the wrong bit count.
    SaveDib("rle8-in-4bit", Dib{40, 7, 5, 4, 1});
    SaveDib("rle4-in-8bit", Dib{40, 7, 5, 8, 2});
    // A file header only, and a header cut short.
    Bytes only{'B', 'M'};
    only.resize(14, 0);
    Save("bmp", "file-header-only.bmp", only);
    Bytes cut = DibBytes(Dib{}, true);
    // 14 bytes of file header and 16 of the info header, which ends after the bit count although
    // its size field says 40.
    cut.resize(30);
    Save("bmp", "info-cut.bmp", cut);
    Save("clipboard", "info-cut.dib", Bytes(cut.begin() + 14, cut.end()));
    // The offset in the file header counts from the letters BM, so with 256 bytes in front it no
    // longer counts from the start of the file.
    Bytes mac(256, 0);
    Bytes d = DibBytes(Dib{}, true);
    mac.insert(mac.end(), d.begin(), d.end());
    Save("bmp", "macbinary-prefix.bmp", mac);
}

// Animated pictures: every colour type, every dispose op with every blend
// op, the still image inside and outside the animation, frames at offsets.
// The round-trip target saves the still image only, so they seed the
// decoder alone.
void MakeAnimations()
{
    auto control = [](uint32_t seq, uint32_t w, uint32_t h, uint32_t x, uint32_t y, int dispose, int blend) {
        Bytes d;
        for (uint32_t v : {seq, w, h, x, y}) Be32(d, v);
        // The delay as two 16-bit numbers, 1 over 10: a tenth of a second. With the five integers
        // before and the two bytes after, the chunk has 26 bytes.
        for (uint8_t v : {0, 1, 0, 10}) d.push_back(v);
        d.push_back(uint8_t(dispose));
        d.push_back(uint8_t(blend));
        return Chunk{"fcTL", d};
    };
    auto frameData = [](uint32_t seq, const Header& h, uint32_t seed) {
        Bytes d;
        // After its sequence number, fdAT holds the same kind of stream as IDAT.
        Be32(d, seq);
        Bytes z = Deflate(RawImage(h, seed));
        d.insert(d.end(), z.begin(), z.end());
        return Chunk{"fdAT", d};
    };
    const std::pair<int, int> formats[] = {{0, 8}, {0, 2}, {0, 16}, {2, 8}, {2, 16}, {3, 8}, {3, 1}, {4, 8}, {6, 8}, {6, 16}};
    for (auto [type, depth] : formats)
        for (int dispose = 0; dispose < 3; ++dispose)
            for (int blend = 0; blend < 2; ++blend)
                for (bool inside : {false, true}) {
                    // Interlaced when the two add up to 2, so for two of the six combinations.
                    Header h{7, 5, depth, type, (dispose + blend) % 3 == 2 ? 1 : 0};
                    // The smaller frames must keep type, depth and interlacing, since IHDR states
                    // these once for the whole file.
                    Header sub{4, 3, depth, type, h.interlace};
                    std::vector<Chunk> c{Ihdr(h)};
                    Bytes actl;
                    // Both layouts have three frames: the full-size one, from IDAT or from its own
                    // fdAT, and the two small ones.
                    Be32(actl, 3);
                    // The number of plays, where 0 means without end; it varies along with the
                    // dispose op.
                    Be32(actl, uint32_t(dispose));
                    c.push_back({"acTL", actl});
                    if (type == 3) c.push_back(Plte(1 << depth));
                    if (type == 3) c.push_back(Raw("tRNS", depth == 1 ? Bytes{0, 128} : Bytes{0, 128, 255}));
                    // fcTL and fdAT share one sequence without gaps. With the still image inside
                    // it runs to 4, and with the still image apart to 5.
                    uint32_t seq = 0;
                    // An fcTL ahead of IDAT makes the still image the first frame; otherwise it is
                    // not part of the animation.
                    if (inside) c.push_back(control(seq++, 7, 5, 0, 0, dispose, blend));
                    c.push_back(Idat(h));
                    if (!inside) {
                        c.push_back(control(seq++, 7, 5, 0, 0, dispose, blend));
                        c.push_back(frameData(seq++, h, 3));
                    }
                    // Touches the bottom right corner exactly: 3 + 4 = 7 and 2 + 3 = 5.
                    c.push_back(control(seq++, 4, 3, 3, 2, dispose, blend));
                    c.push_back(frameData(seq++, sub, 4));
                    // The mirrored ops stay in range and make one file mix two settings, for
                    // example dispose 0 with 2.
                    c.push_back(control(seq++, 4, 3, 1, 1, 2 - dispose, 1 - blend));
                    c.push_back(frameData(seq++, sub, 5));
                    c.push_back(Iend());
                    Save("png", "apng-t" + std::to_string(type) + "-d" + std::to_string(depth) + "-dispose" +
                                    std::to_string(dispose) + "-blend" + std::to_string(blend) +
                                    (inside ? "-inside" : "-apart") + ".png",
                         Png(c));
                }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    // Has to come before the calls below, which all write under it. They share nothing else but
    // the count, so their order does not affect the files.
    gOut = argv[1];
    MakeFormats();
    MakeChunkLimits();
    MakeImageData();
    MakeAnimations();
    MakeBmps();
    std::printf("make_fuzz_seeds: %d files in %s\n", gCount, gOut.c_str());
    return 0;
}
