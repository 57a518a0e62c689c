// One table over the PNG suite: every picture as an image of every bit count,
// saved with options and metadata that rotate over the cases, must pass
// pngcheck, decode in libpng to the pixels and metadata we wrote, and read
// back through our own decoder into the same storage.
#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

#include "imagecore/SStdFunc.h"
#include "tests/png/EncodeTestSupport.h"

#ifdef LUMET_HAVE_LIBPNG
#include <png.h>

using namespace enc;
namespace fs = std::filesystem;

namespace {

// Filled by LoadRgba as top-down rows of W * 4 bytes without padding; Build relies on that when it
// finds pixel (x, y) at (y * W + x) * 4.
struct Rgba {
    int32_t W = 0, H = 0;
    Bytes Px; // red, green, blue, alpha
};

// Uses libpng's simplified API, which turns every colour type and depth into 8-bit RGBA. A false
// return may leave out partly filled, so the caller must drop it.
bool LoadRgba(const std::string& file, Rgba& out)
{
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&im, file.c_str())) return false;
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format: four
    // bytes a pixel here.
    im.format = PNG_FORMAT_RGBA;
    out.W = static_cast<int32_t>(im.width);
    out.H = static_cast<int32_t>(im.height);
    out.Px.assign(PNG_IMAGE_SIZE(im), 0);
    const bool ok = png_image_finish_read(&im, nullptr, out.Px.data(), 0, nullptr) != 0;
    png_image_free(&im);
    return ok;
}

// What libpng reads from one of our streams, without any transformation
// except one byte per packed pixel.
struct Decoded {
    // The defaults stand for an absent chunk: a zero Gamma, a false Has flag or an empty vector
    // means that libpng found none.
    uint32_t W = 0, H = 0;
    int Depth = 0, ColorType = 0, Interlace = 0;
    std::vector<Bytes> Rows;
    Bytes Plte;
    Bytes TrnsAlpha;
    bool HasTrnsColor = false;
    png_color_16 TrnsColor{};
    bool HasBkgd = false;
    png_color_16 Bkgd{};
    // In libpng's fixed point, scaled by 100000, so a file gamma of 0.45455 reads as 45455.
    png_fixed_point Gamma = 0;
    bool HasPhys = false;
    png_uint_32 PhysX = 0, PhysY = 0;
    int PhysUnit = -1;
    bool HasOffs = false;
    png_int_32 OffX = 0, OffY = 0;
    std::vector<std::pair<std::string, std::string>> Text;
};

struct PngFailure {
    std::string Message;
};

// Reads the header, sets the transformations, then reads rows and trailing chunks, and copies
// everything out of libpng's structures before they are destroyed. A libpng error leaves as a
// PngFailure.
Decoded LibpngDecode(const Bytes& png)
{
    // A libpng error handler must not return to its caller, so this one throws. Warnings are
    // dropped and do not fail a case.
    png_structp p = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp, png_const_charp m) { throw PngFailure{m}; },
        [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(p);
    // Frees both structures on the normal return and when PngFailure unwinds. It holds the
    // addresses of p and info because png_destroy_read_struct takes pointers to them.
    struct Guard {
        png_structp* P;
        png_infop* I;
        ~Guard() { png_destroy_read_struct(P, I, nullptr); }
    } guard{&p, &info};
    struct Src {
        const Bytes* B;
        size_t Pos;
    } src{&png, 0};
    png_set_read_fn(p, &src, [](png_structp pp, png_bytep out, png_size_t n) {
        auto* s = static_cast<Src*>(png_get_io_ptr(pp));
        // A stream cut short ends in a PngFailure instead of a read beyond the vector.
        if (s->Pos + n > s->B->size()) png_error(pp, "read past the end");
        std::memcpy(out, s->B->data() + s->Pos, n);
        s->Pos += n;
    });
    png_set_keep_unknown_chunks(p, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_read_info(p, info);
    Decoded d;
    d.W = png_get_image_width(p, info);
    d.H = png_get_image_height(p, info);
    d.Depth = png_get_bit_depth(p, info);
    d.ColorType = png_get_color_type(p, info);
    d.Interlace = png_get_interlace_type(p, info);
    // Expands 1, 2 and 4 bit pixels to a byte each without scaling, so palette indices stay as
    // they are. Both this and the interlace handling have to be requested before
    // png_read_update_info, as the row size taken afterwards depends on them.
    if (d.Depth < 8) png_set_packing(p);
    png_set_interlace_handling(p);
    png_read_update_info(p, info);
    const size_t rb = png_get_rowbytes(p, info);
    d.Rows.assign(d.H, Bytes(rb));
    std::vector<png_bytep> rows;
    for (auto& r : d.Rows) rows.push_back(r.data());
    png_read_image(p, rows.data());
    // Reads the chunks behind the image data into info as well, so the metadata is queried only
    // after this call.
    png_read_end(p, info);
    png_colorp pal;
    int np = 0;
    if (png_get_PLTE(p, info, &pal, &np))
        for (int i = 0; i < np; ++i) d.Plte.insert(d.Plte.end(), {pal[i].red, pal[i].green, pal[i].blue});
    png_bytep ta;
    int nt = 0;
    png_color_16p tc;
    // tRNS has two forms: a list of alpha values for a palette image, otherwise a single colour.
    // The colour type decides which of the two outputs is used.
    if (png_get_tRNS(p, info, &ta, &nt, &tc)) {
        if (d.ColorType == PNG_COLOR_TYPE_PALETTE)
            d.TrnsAlpha.assign(ta, ta + nt);
        else {
            d.HasTrnsColor = true;
            // Copied by value, since the pointer leads into libpng's own structures, which the
            // guard frees on return.
            d.TrnsColor = *tc;
        }
    }
    png_color_16p bk;
    if (png_get_bKGD(p, info, &bk)) {
        d.HasBkgd = true;
        d.Bkgd = *bk;
    }
    png_get_gAMA_fixed(p, info, &d.Gamma);
    int unit = 0;
    if (png_get_pHYs(p, info, &d.PhysX, &d.PhysY, &unit)) {
        d.HasPhys = true;
        d.PhysUnit = unit;
    }
    int ounit = 0;
    // An offset in any unit other than pixels counts as no offset.
    if (png_get_oFFs(p, info, &d.OffX, &d.OffY, &ounit)) d.HasOffs = ounit == PNG_OFFSET_PIXEL;
    png_textp text;
    int ntext = 0;
    if (png_get_text(p, info, &text, &ntext))
        for (int i = 0; i < ntext; ++i) d.Text.emplace_back(text[i].key, std::string(text[i].text, text[i].text_length));
    return d;
}

// One row of the table. X, Y, W and H are the rectangle to save; a zero W or H means the whole
// image to both checks.
struct Case {
    std::string Name;
    int32_t BitCount = 0;
    int32_t X = 0, Y = 0, W = 0, H = 0;
    TPNGSaveOptions Options{};
};

// Fills a graphic from the RGBA picture as an image of BitCount bits, with
// metadata chosen by the case number v.
void Build(TVxPNG& g, const Rgba& src, int32_t bitCount, int v)
{
    // At 8 bits an odd v gives a full table and an even v a short one of 37 colours; 1 and 4 bits
    // give 2 and 16, and true colour gives 0.
    const int32_t colors = bitCount == 8 ? (v % 2 ? 256 : 37) : (bitCount < 8 ? 1 << bitCount : 0);
    MakeImage(g, src.W, src.H, bitCount, colors, [&](TGLDImageData& d) {
        for (int32_t i = 0; i < d.ColorCount; ++i)
            d.Palette[i] = RGBQUAD{BYTE(i * 7 + v), BYTE(255 - i), BYTE(i * 13), 0};
        for (int32_t y = 0; y < src.H; ++y) {
            uint8_t* row = Row(d, y);
            for (int32_t x = 0; x < src.W; ++x) {
                const uint8_t* s = &src.Px[(size_t(y) * src.W + x) * 4];
                // Adding x makes even a flat area of the picture change its index from pixel to
                // pixel. The divisor falls back to 1 for true colour, where colors is 0 and the
                // remainder would be undefined.
                const uint32_t index = (s[0] * 3u + s[1] * 5u + s[2] * 7u + s[3] + uint32_t(x)) % uint32_t(colors ? colors : 1);
                switch (bitCount) {
                // The leftmost pixel sits in the highest bit: x = 10 with index 1 sets 0x20 in
                // byte 1. The OR only adds bits, so the row has to be zero beforehand; the same
                // holds for 4 bits.
                case 1: row[x / 8] |= uint8_t(index << (7 - x % 8)); break;
                case 4: row[x / 2] |= uint8_t(index << (x % 2 ? 0 : 4)); break;
                case 8: row[x] = uint8_t(index); break;
                // The storage keeps blue, green, red, while the source is red, green, blue.
                case 24: row[x * 3] = s[2]; row[x * 3 + 1] = s[1]; row[x * 3 + 2] = s[0]; break;
                case 32: row[x * 4] = s[2]; row[x * 4 + 1] = s[1]; row[x * 4 + 2] = s[0]; row[x * 4 + 3] = s[3]; break;
                }
            }
        }
        d.Gamma = v % 3 == 0 ? 45455 + v : 0;
        d.UnitSpecifier = v % 4; // 3: no pHYs
        d.WidthSpecific = 72 + v % 50;
        d.HeightSpecific = 96;
        // Clears the low four bits, where the code below marks the transparent value (bits 0 and
        // 1) and the background (bits 2 and 3), and keeps bits 4 to 6, which include the mark for
        // an alpha table.
        d.Flags &= 0x70;
        if (bitCount <= 8) {
            if (v % 4 == 1) {
                d.Flags |= 1;
                d.TransValue = v % colors;
            } else if (v % 4 == 2) {
                uint8_t* a = d.HeaderBlock + kAlphaTableOffset;
                // Leaves up to two palette entries without an alpha value. At 1 bit this can reach
                // zero: v = 26 gives 2 - 2 = 0, the empty table that CheckAgainstOurDecoder treats
                // separately.
                d.AlphaCount = colors - v % 3;
                for (int32_t i = 0; i < d.AlphaCount; ++i) a[i] = uint8_t(i * 37 + v);
                d.Flags |= 1 << 4;
            }
            if (v % 2) {
                d.Flags |= 1 << 2;
                // The remainder keeps the index inside the colour table: v = 7 at 4 bits gives 35
                // % 16 = 3.
                d.BGValue = (v * 5) % colors;
            }
        } else {
            if (bitCount == 24 && v % 4 == 1) {
                d.Flags |= 2;
                d.TransValue = 0x102030 + v;
            }
            if (v % 2) {
                d.Flags |= 2 << 2;
                d.BGValue = 0x405060 + v;
            }
        }
    }, bitCount == 32);
    static const char* const comments[] = {"", "Tool With Corvane (https://corvane.example/)",
                                           "$#Title\r\nSea$#Author\r\nMe"};
    g.FComment = comments[v % 3];
}

// The pixel values of image row y, columns x0 to x0 + w - 1, as libpng
// returns them (indices or red, green, blue, alpha).
Bytes ExpectedRow(TVxPNG& g, int32_t y, int32_t x0, int32_t w)
{
    TGLDImageData& d = *g.FInternalDIB->GetImageData();
    const uint8_t* row = Row(d, y);
    Bytes out;
    for (int32_t x = x0; x < x0 + w; ++x) {
        switch (d.BitCount) {
        case 1: out.push_back((row[x / 8] >> (7 - x % 8)) & 1); break;
        case 4: out.push_back((row[x / 2] >> (x % 2 ? 0 : 4)) & 15); break;
        case 8: out.push_back(row[x]); break;
        case 24: out.insert(out.end(), {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]}); break;
        case 32: out.insert(out.end(), {row[x * 4 + 2], row[x * 4 + 1], row[x * 4], row[x * 4 + 3]}); break;
        }
    }
    return out;
}

// Compares the stored image, not the source picture, with what libpng decoded. An ASSERT here
// leaves only this function, so the check with our own decoder still runs for the same case.
void CheckAgainstLibpng(TVxPNG& g, const Case& c, const Bytes& png)
{
    Decoded d;
    try {
        d = LibpngDecode(png);
    } catch (const PngFailure& f) {
        ADD_FAILURE() << "libpng: " << f.Message;
        return;
    }
    TGLDImageData& img = *g.FInternalDIB->GetImageData();
    const bool whole = c.W == 0 || c.H == 0;
    const int32_t x0 = whole ? 0 : c.X, y0 = whole ? 0 : c.Y;
    const int32_t w = whole ? img.Width : c.W, h = whole ? img.Height : c.H;
    // The sizes must match before the row loop, which indexes d.Rows by the expected height.
    ASSERT_EQ(d.W, uint32_t(w));
    ASSERT_EQ(d.H, uint32_t(h));
    EXPECT_EQ(d.Interlace, c.Options.FSaveInterlace == 1 ? 1 : 0);
    for (int32_t y = 0; y < h; ++y) {
        Bytes want = ExpectedRow(g, y0 + y, x0, w);
        ASSERT_EQ(Bytes(d.Rows[y].begin(), d.Rows[y].begin() + ptrdiff_t(want.size())), want) << "row " << y;
    }
    // Metadata as libpng reads it.
    Bytes plte;
    for (int32_t i = 0; i < img.ColorCount; ++i)
        plte.insert(plte.end(), {img.Palette[i].rgbRed, img.Palette[i].rgbGreen, img.Palette[i].rgbBlue});
    EXPECT_EQ(d.Plte, plte);
    EXPECT_EQ(d.Gamma, img.Gamma);
    const int32_t unit = img.UnitSpecifier;
    EXPECT_EQ(d.HasPhys, unit != 3);
    if (d.HasPhys) {
        // Unit 2 is stored in dots per inch and written per metre, so the value is converted;
        // units 0 and 1 pass through unchanged.
        EXPECT_EQ(int32_t(d.PhysX), unit == 2 ? DPIToPPM(img.WidthSpecific) : img.WidthSpecific);
        EXPECT_EQ(d.PhysUnit, unit == 0 ? 0 : 1);
    }
    EXPECT_EQ(d.HasOffs, x0 != 0 || y0 != 0);
    if (d.HasOffs) {
        EXPECT_EQ(std::make_pair(d.OffX, d.OffY), std::make_pair(x0, y0));
    }
    const int32_t alphaKind = AlphaKindOf(img.Flags);
    if (img.BitCount <= 8 && alphaKind == 1)
        EXPECT_EQ(d.TrnsAlpha, Bytes(img.HeaderBlock + kAlphaTableOffset, img.HeaderBlock + kAlphaTableOffset + img.AlphaCount));
    else if (img.BitCount <= 8 && TransKindOf(img.Flags) == 1)
        EXPECT_EQ(d.TrnsAlpha.size(), size_t(g.FInternalDIB->FTransIndex + 1));
    else
        EXPECT_TRUE(d.TrnsAlpha.empty());
    EXPECT_EQ(d.HasTrnsColor, img.BitCount == 24 && TransKindOf(img.Flags) == 2);
    if (d.HasTrnsColor) {
        // The stored colour has red in its lowest byte, unlike the blue-first pixels.
        EXPECT_EQ(d.TrnsColor.red, img.TransValue & 0xFF);
    }
    if (img.BitCount <= 8)
        EXPECT_EQ(d.HasBkgd ? int32_t(d.Bkgd.index) : -1, g.FInternalDIB->FBGIndex);
    else
        EXPECT_EQ(d.HasBkgd, g.FInternalDIB->FBGColor != -1 || img.BitCount == 32);
    // The three comments of Build give no chunk when empty, one for plain text, and two for the
    // text with two $# marks.
    EXPECT_EQ(d.Text.size(), g.FComment.empty() ? 0u : g.FComment[0] == '$' ? 2u : 1u);
}

// The comment our decoder collects from the text chunks we wrote.
std::string CollectedComment(const std::string& comment)
{
    if (comment.size() < 2) return "";
    if (comment.compare(0, 2, "$#") != 0) return "$#Comment\r\n" + comment;
    std::string out;
    size_t i = 0;
    while (i < comment.size()) {
        // Searching from i + 2 steps over the mark at i itself; otherwise the loop would find it
        // again and never advance.
        const size_t next = comment.find("$#", i + 2);
        if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += "\r\n";
        out += comment.substr(i, next == std::string::npos ? std::string::npos : next - i);
        i = next == std::string::npos ? comment.size() : next;
    }
    return out;
}

// Our decoder reads the stream back into the same storage: format, colour
// table, pixels, alpha, resolution, gamma, transparent and background
// colours, comment and offset.
void CheckAgainstOurDecoder(TVxPNG& g, const Case& c, const Bytes& png)
{
    TVxPNG back;
    TReadOnlyMemoryStream in(png.data(), png.size());
    try {
        back.LoadFromStream(in);
    } catch (const Exception& e) {
        ADD_FAILURE() << "our decoder: " << e.Message();
        return;
    }
    TGLDImageData& a = *g.FInternalDIB->GetImageData();
    TGLDImageData& b = *back.FInternalDIB->GetImageData();
    const bool whole = c.W == 0 || c.H == 0;
    const int32_t x0 = whole ? 0 : c.X, y0 = whole ? 0 : c.Y;
    const int32_t w = whole ? a.Width : c.W, h = whole ? a.Height : c.H;
    // These three stop the check early, because the comparisons below read both images with the
    // same format and size.
    ASSERT_EQ(b.BitCount, a.BitCount);
    ASSERT_EQ(b.Width, w);
    ASSERT_EQ(b.Height, h);
    // A true-colour stream without PLTE gets the default palette as its
    // colour table; every other colour table comes back as written.
    if (a.BitCount > 8 && a.ColorCount == 0) {
        EXPECT_EQ(b.ColorCount, 256);
    } else {
        EXPECT_EQ(b.ColorCount, a.ColorCount);
        // The smaller count bounds the comparison, as the EXPECT before it does not stop on a
        // mismatch. Each entry is four bytes.
        EXPECT_EQ(0, std::memcmp(b.Palette, a.Palette, size_t(std::min(a.ColorCount, b.ColorCount)) * 4));
    }
    for (int32_t y = 0; y < h; ++y)
        ASSERT_EQ(ExpectedRow(back, y, 0, w), ExpectedRow(g, y0 + y, x0, w)) << "row " << y;
    // An alpha table with no entry in use needs no tRNS and comes back as none.
    const bool emptyTable = a.BitCount <= 8 && AlphaKindOf(a.Flags) == 1 && a.AlphaCount <= 0;
    EXPECT_EQ(AlphaKindOf(b.Flags), emptyTable ? 0 : AlphaKindOf(a.Flags));
    if (AlphaKindOf(a.Flags) == 1 && !emptyTable) {
        // Covers ColorCount entries rather than AlphaCount, so the entries beyond the written
        // alpha values must agree too.
        EXPECT_EQ(0, std::memcmp(b.HeaderBlock + kAlphaTableOffset, a.HeaderBlock + kAlphaTableOffset, size_t(a.ColorCount)));
    }
    EXPECT_EQ(b.Gamma, a.Gamma);
    if (a.UnitSpecifier == 3) {
        EXPECT_EQ(b.UnitSpecifier, 0);
        EXPECT_EQ(b.WidthSpecific, 0);
    } else {
        // Dots per inch do not survive the trip: unit 2 comes back as unit 1 with converted
        // values.
        EXPECT_EQ(b.UnitSpecifier, a.UnitSpecifier == 0 ? 0 : 1);
        EXPECT_EQ(b.WidthSpecific, a.UnitSpecifier == 2 ? DPIToPPM(a.WidthSpecific) : a.WidthSpecific);
        EXPECT_EQ(b.HeightSpecific, a.UnitSpecifier == 2 ? DPIToPPM(a.HeightSpecific) : a.HeightSpecific);
    }
    EXPECT_EQ(back.FInternalDIB->FTransIndex, g.FInternalDIB->FTransIndex);
    EXPECT_EQ(back.FInternalDIB->FTransColor, g.FInternalDIB->FTransColor);
    EXPECT_EQ(back.FInternalDIB->FBGIndex, g.FInternalDIB->FBGIndex);
    // A 32-bit image without background colour is written with black.
    const int32_t bg = g.FInternalDIB->FBGColor == -1 && a.BitCount == 32 ? 0 : g.FInternalDIB->FBGColor;
    EXPECT_EQ(back.FInternalDIB->FBGColor, bg);
    EXPECT_EQ(back.FComment, CollectedComment(g.FComment));
    EXPECT_EQ(back.FOffsetX, x0);
    EXPECT_EQ(back.FOffsetY, y0);
    EXPECT_EQ(back.FInterlace, c.Options.FSaveInterlace == 1 ? 1 : 0);
}

} // namespace

TEST(EncodeRoundTrip, PngSuiteAtEveryBitCountAndOption)
{
    std::vector<std::string> files;
    for (auto& e : fs::directory_iterator(LUMET_TESTDATA "/pngsuite"))
        if (e.path().extension() == ".png") files.push_back(e.path().string());
    // Directory order is unspecified, and v follows the order of the files; sorting gives each
    // picture the same options in every run.
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 100u);

    // The process id keeps test runs going on at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("lumet-enc-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::string> written;
    std::map<std::string, int> combos; // every filter x interlace x level must be met
    int v = 0;
    for (const auto& file : files) {
        Rgba src;
        if (!LoadRgba(file, src)) continue; // the corrupt files of the suite
        for (int32_t bitCount : {1, 4, 8, 24, 32}) {
            // Advances only for pictures that loaded, so skipped files leave no gaps in the
            // rotation.
            ++v;
            Case c;
            c.Name = fs::path(file).stem().string() + "-" + std::to_string(bitCount);
            c.BitCount = bitCount;
            // Splits one number into 6 filters, 2 interlace settings and 3 levels: v = 20 gives
            // filter 2, interlace 1, level 1.
            const int combo = v % 36;
            c.Options.FSaveFilter = combo % 6;
            c.Options.FSaveInterlace = (combo / 6) % 2;
            c.Options.FCompressionLevel = combo / 12;
            // The size limits keep W at 1 or more. For a 32 x 32 picture v = 4 gives 31 x 31 at
            // (1, 1), and v = 9 gives 30 x 30 at (2, 1), which also leaves out the last row. A
            // height of two with an odd v makes H zero, so the checks expect the whole image.
            if (v % 5 == 4 && src.W > 2 && src.H > 1) {
                c.X = 1 + v % 2;
                c.Y = 1;
                c.W = src.W - c.X;
                c.H = src.H - 1 - v % 2;
            }
            SCOPED_TRACE(c.Name);
            TVxPNG g;
            Build(g, src, bitCount, v);
            g.FOptions = c.Options;
            const Bytes png = Save(g, c.X, c.Y, c.W, c.H);
            CheckAgainstLibpng(g, c, png);
            CheckAgainstOurDecoder(g, c, png);
            ++combos[std::to_string(c.Options.FSaveFilter) + "/" + std::to_string(c.Options.FSaveInterlace) + "/" +
                     std::to_string(c.Options.FCompressionLevel) + "/" + std::to_string(bitCount)];
            const fs::path out = dir / (c.Name + ".png");
            std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
            written.push_back(out.string());
        }
    }
    // 36 option sets and 5 bit counts have no common factor, so any 180 consecutive values of v
    // meet each of the 180 combinations once. That takes at least 36 readable pictures.
    EXPECT_EQ(combos.size(), 6u * 2u * 3u * 5u);

    // pngcheck over everything written, in batches; -q prints only the faulty files.
    for (size_t i = 0; i < written.size(); i += 200) {
        std::string cmd = "pngcheck -q";
        for (size_t k = i; k < std::min(written.size(), i + 200); ++k) cmd += " '" + written[k] + "'";
        cmd += " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // Called after the output has been read to its end, so pngcheck cannot block on a full
        // pipe while we wait for it to finish.
        const int rc = pclose(p);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(out, "");
    }
    fs::remove_all(dir);
}
#endif
