// The whole PNG suite: every file either decodes to what libpng reads,
// turned into the storage's rules, or fails with the expected message; and
// through the PNG graphic, the metadata fields after each load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "imagecore/HfTable.h"
#include "platform/Picture.h"
#include "png/VxPNG.h"
#include "tests/png/DecodeSupport.h"

#ifdef LUMET_HAVE_LIBPNG
#include <png.h>
#endif

using namespace decodetest;

namespace {

// Decodes the suite's files in every row mode, and loads them one after another into a single
// TVxPNG. kFailures and kNoImageData set apart the files that must not load. Where libpng is built
// in, ReadReference reads each remaining file a second time and CompareWithReference checks the
// format, palette, pixels and ancillary values against it; without libpng the decoding test covers
// only success, messages and the end position. The graphic's test takes the expected format from
// the file names instead, and a last test covers the registration of the graphic class.
const std::string kSuite = LUMET_TESTDATA "/pngsuite";

std::vector<std::string> SuiteFiles()
{
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(kSuite))
        if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
    // Directory order is not specified. Sorting keeps the sequence fixed for the test where each
    // load starts from the state the last one left.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened gives empty Bytes and no error here.
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Files that do not load, with the reason. Every other file loads. Files
// shorter than 264 bytes whose signature is broken run out of data while the
// signature is looked for 256 bytes further on.
const std::map<std::string, std::string> kFailures = {
    {"xc1n0g08.png", "PNG LoadStream: Error ColorType"},
    {"xc9n2c08.png", "PNG LoadStream: Error ColorType"},
    {"xd0n2c08.png", "PNG LoadStream: Error BitDepth"},
    {"xd3n2c08.png", "PNG LoadStream: Error BitDepth"},
    {"xd9n2c08.png", "PNG LoadStream: Error BitDepth"},
    {"xcrn0g04.png", "Stream read error"},
    {"xlfn0g04.png", "Stream read error"},
    {"xs1n0g01.png", "Stream read error"},
    {"xs2n0g01.png", "Stream read error"},
    {"xs4n0g01.png", "Stream read error"},
    {"xs7n0g01.png", "Stream read error"},
};
// Decodes without error but has no image data; the graphic refuses it.
const std::string kNoImageData = "xdtn0g01.png";

// What the name says: interlace, colour type and bit depth.
struct NameInfo {
    int Interlace, ColorType, Depth;
};
NameInfo InfoFromName(const std::string& n)
{
    // basn2c08.png gives no interlace, colour type 2 and depth 8. The name must have two digits at
    // position 6, or stoi throws.
    return {n[3] == 'i' ? 1 : 0, n[4] - '0', std::stoi(n.substr(6, 2))};
}

// Counts the colour channels but not alpha: types 2 and 6 at depth 8 both give 24, and type 4 at
// depth 8 gives 8.
int SourceBits(int colorType, int depth) { return (colorType == 2 || colorType == 6) ? 3 * depth : depth; }

int StorageBits(int colorType, int depth)
{
    // An alpha channel decides first, so grey with alpha takes 32 bits too.
    if (colorType == 4 || colorType == 6) return 32;
    if (colorType == 2) return 24;
    // Only grey and palette images get here. Depth 16 shrinks to 8 and depth 2 grows to 4; depths
    // 1, 4 and 8 stay.
    return depth == 16 ? 8 : depth == 2 ? 4 : depth;
}

#ifdef LUMET_HAVE_LIBPNG

// libpng's reading of one file: raw rows (no transforms, de-interlaced) and
// the ancillary values.
struct Reference {
    png_uint_32 Width = 0, Height = 0;
    int Depth = 0, ColorType = 0, Interlace = 0;
    // Rows are packed as in the file: several pixels to a byte below depth 8, and the high byte
    // first at depth 16.
    std::vector<Bytes> Rows;
    std::vector<png_color> Plte;
    // Filled for palette images only, and may be shorter than Plte; for other types the
    // transparent colour goes to TransColor.
    Bytes TransAlpha;
    bool HasTrans = false, HasBkgd = false, HasGamma = false, HasPhys = false, HasOffs = false;
    png_color_16 TransColor{}, Bkgd{};
    // The gamma times 100000, as the gAMA chunk stores it.
    png_fixed_point Gamma = 0;
    png_uint_32 PhysX = 0, PhysY = 0;
    int PhysUnit = 0;
    png_int_32 OffX = 0, OffY = 0;
    int OffUnit = 0;
    std::vector<std::pair<std::string, std::string>> Texts;  // tEXt and zTXt, in stream order
};

// Returns false if the file cannot be opened or libpng reports an error, and in the second case r
// may be partly filled.
bool ReadReference(const std::string& path, Reference& r)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    // An error inside libpng jumps back here with a value other than 0. The block is then skipped,
    // ok stays false and the cleanup below still runs.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        // Chunks with a wrong CRC are used without complaint, so that such files still give a
        // reference.
        png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
        png_read_info(png, info);
        r.Width = png_get_image_width(png, info);
        r.Height = png_get_image_height(png, info);
        r.Depth = png_get_bit_depth(png, info);
        r.ColorType = png_get_color_type(png, info);
        r.Interlace = png_get_interlace_type(png, info);
        // Lets libpng merge the Adam7 passes into full rows. It is set before the update, so that
        // the row size asked for next takes it into account.
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        size_t rowBytes = png_get_rowbytes(png, info);
        r.Rows.assign(r.Height, Bytes(rowBytes));
        std::vector<png_bytep> ptrs;
        // The pointers go into r.Rows, which must not be resized until the image is read.
        for (auto& row : r.Rows) ptrs.push_back(row.data());
        png_read_image(png, ptrs.data());
        // Reads the chunks after the image data too, so that the getters below can see them.
        png_read_end(png, info);
        png_colorp plte;
        int n;
        if (png_get_PLTE(png, info, &plte, &n)) r.Plte.assign(plte, plte + n);
        png_bytep alpha;
        png_color_16p color;
        // One chunk, two meanings: a list of alpha values for a palette image, a single colour for
        // the others.
        if (png_get_tRNS(png, info, &alpha, &n, &color)) {
            r.HasTrans = true;
            if (r.ColorType == 3) r.TransAlpha.assign(alpha, alpha + n);
            else r.TransColor = *color;
        }
        png_color_16p bkgd;
        if (png_get_bKGD(png, info, &bkgd)) {
            r.HasBkgd = true;
            r.Bkgd = *bkgd;
        }
        // Each getter returns 0 when its chunk is absent, and the values then keep their zero
        // defaults.
        r.HasGamma = png_get_gAMA_fixed(png, info, &r.Gamma);
        r.HasPhys = png_get_pHYs(png, info, &r.PhysX, &r.PhysY, &r.PhysUnit);
        r.HasOffs = png_get_oFFs(png, info, &r.OffX, &r.OffY, &r.OffUnit);
        png_textp text;
        int count = png_get_text(png, info, &text, nullptr);
        // Keeps plain and zTXt entries and leaves out iTXt. For zTXt the length is that of the
        // unpacked text.
        for (int i = 0; i < count; ++i)
            if (text[i].compression == PNG_TEXT_COMPRESSION_NONE || text[i].compression == PNG_TEXT_COMPRESSION_zTXt)
                r.Texts.emplace_back(text[i].key, std::string(text[i].text, text[i].text_length));
        ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

std::string CrLf(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A lone LF, a lone CR and a CR LF pair each become one CR LF. Stepping over the LF after
        // a CR keeps the pair from counting twice.
        if (s[i] == '\n') out += "\r\n";
        else if (s[i] == '\r') { out += "\r\n"; if (i + 1 < s.size() && s[i + 1] == '\n') ++i; }
        else out += s[i];
    }
    return out;
}

// libpng keeps text chunks written before and after the image data apart;
// the suite's files have them all before it.
std::string ExpectedComment(const Reference& r)
{
    std::string c;
    for (const auto& [key, text] : r.Texts) {
        // A line break is added only if the text so far does not end in one: Title "A" and Author
        // "B" give "$#Title", "A", "$#Author" and "B" on four lines, the last without a break.
        if (!c.empty() && c.back() != '\r' && c.back() != '\n') c += "\r\n";
        c += "$#" + key + "\r\n" + CrLf(text);
    }
    return c;
}

// Red is the low byte: 1, 2, 3 gives 1 + 512 + 196608 = 197121.
int32_t Pack(int r, int g, int b) { return r + g * 256 + b * 65536; }

void CompareWithReference(const std::string& name, const Decoded& d, const Reference& r)
{
    SCOPED_TRACE(name);
    const TGLDImageData& img = d.Image();
    const TPNGLoadContext& c = *d.Context;
    const int type = r.ColorType, depth = r.Depth;
    // In the PNG colour type bit 1 stands for colour and bit 2 for an alpha channel, so types 0
    // and 4 are grey, and types 4 and 6 have alpha.
    const bool grey = (type & 3) == 0, alpha = (type & 4) != 0;
    // These must stop the comparison, since the pixel loop uses the reference's size to read the
    // storage.
    ASSERT_EQ(img.Width, static_cast<int32_t>(r.Width));
    ASSERT_EQ(img.Height, static_cast<int32_t>(r.Height));
    ASSERT_EQ(img.BitCount, StorageBits(type, depth));
    EXPECT_EQ(c.SourceBitCount, SourceBits(type, depth));
    EXPECT_EQ(c.GrayFlag, grey ? 1 : 0);
    EXPECT_EQ(c.InterlaceMethod, r.Interlace);

    // Colour table.
    if (grey && !alpha) {
        // The entries spread evenly from 0 to 255: depth 2 gives 0, 85, 170 and 255. Depth 16 has
        // 256 entries because it is stored in 8 bits.
        int n = depth == 1 ? 2 : depth == 2 ? 4 : depth == 4 ? 16 : 256;
        for (int i = 0; i < n; ++i) EXPECT_EQ(img.Palette[i].rgbGreen, i * (255 / (n - 1))) << "ramp " << i;
    } else if (!r.Plte.empty()) {
        // Truecolour files that carry a PLTE are checked here as well, not only palette images.
        ASSERT_EQ(c.ColorCount, static_cast<int32_t>(r.Plte.size()));
        for (size_t i = 0; i < r.Plte.size(); ++i) {
            EXPECT_EQ(img.Palette[i].rgbRed, r.Plte[i].red);
            EXPECT_EQ(img.Palette[i].rgbGreen, r.Plte[i].green);
            EXPECT_EQ(img.Palette[i].rgbBlue, r.Plte[i].blue);
        }
    } else {
        // With neither a grey ramp nor a PLTE, the storage must hold the default table, compared
        // byte for byte.
        RGBQUAD def[256];
        SetDefaultPalette256(def);
        EXPECT_EQ(0, std::memcmp(img.Palette, def, sizeof(def)));
    }

    // Pixels.
    int bad = 0;
    // Stops after three wrong pixels, so that one broken file does not flood the output.
    for (png_uint_32 y = 0; y < r.Height && bad < 3; ++y)
        for (png_uint_32 x = 0; x < r.Width && bad < 3; ++x) {
            uint32_t want = ExpectedPixel(type, depth, r.Rows[y].data(), static_cast<int>(x));
            uint32_t got = StoragePixel(img, static_cast<int>(x), static_cast<int>(y));
            if (want != got) {
                ++bad;
                ADD_FAILURE() << "pixel " << x << "," << y << std::hex << ": " << got << " != " << want;
            }
        }

    // Ancillary values, before the storage simplified them.
    const TGLDImageData& desc = c.Desc;
    // 16-bit values keep their high byte, as the stored samples do: 0x1234 becomes 0x12. Lower
    // depths keep the value itself.
    auto high = [&](int v) { return depth == 16 ? v >> 8 : v & 0xFF; };
    int trans = TransKindOf(desc.Flags), bg = BGKindOf(desc.Flags), ak = AlphaKindOf(desc.Flags);
    if (r.HasTrans && type == 3) {
        // Transparency in a palette image counts as a kind of alpha, with one value per entry, and
        // not as a transparent colour.
        EXPECT_EQ(ak, 1);
        ASSERT_EQ(desc.AlphaCount, static_cast<int32_t>(r.TransAlpha.size()));
        // The description holds only the count; the alpha values themselves lie in the storage's
        // header block.
        EXPECT_EQ(0, std::memcmp(img.HeaderBlock + kAlphaTableOffset, r.TransAlpha.data(), r.TransAlpha.size()));
    } else if (r.HasTrans && type == 0) {
        EXPECT_EQ(trans, 1);
        EXPECT_EQ(desc.TransValue, high(r.TransColor.gray));
    } else if (r.HasTrans && type == 2) {
        EXPECT_EQ(trans, 2);
        EXPECT_EQ(desc.TransValue, Pack(high(r.TransColor.red), high(r.TransColor.green), high(r.TransColor.blue)));
    } else {
        EXPECT_EQ(trans, 0);
        // Without a tRNS chunk only the colour type decides: 2 with an alpha channel, 0 without.
        EXPECT_EQ(ak, alpha ? 2 : 0);
    }
    if (!r.HasBkgd) {
        EXPECT_EQ(bg, 0);
    } else if (type == 3) {
        EXPECT_EQ(bg, 1);
        EXPECT_EQ(desc.BGValue, r.Bkgd.index);
    } else if (grey) {
        int v = high(r.Bkgd.gray);
        EXPECT_EQ(bg, alpha ? 2 : 1);
        // Grey with alpha is stored as colour pixels, so its background is the same level in all
        // three channels: 128 becomes 128, 128, 128 packed. Plain grey keeps the single level.
        EXPECT_EQ(desc.BGValue, alpha ? Pack(v, v, v) : v);
    } else {
        EXPECT_EQ(bg, 2);
        EXPECT_EQ(desc.BGValue, Pack(high(r.Bkgd.red), high(r.Bkgd.green), high(r.Bkgd.blue)));
    }
    EXPECT_EQ(desc.Gamma, r.HasGamma ? r.Gamma : 0);
    EXPECT_EQ(desc.UnitSpecifier, r.HasPhys ? r.PhysUnit : 0);
    EXPECT_EQ(desc.WidthSpecific, r.HasPhys ? static_cast<int32_t>(r.PhysX) : 0);
    EXPECT_EQ(desc.HeightSpecific, r.HasPhys ? static_cast<int32_t>(r.PhysY) : 0);
    // Only offsets in pixels, unit 0, are kept; those in micrometres leave 0.
    EXPECT_EQ(c.OffsetX, r.HasOffs && r.OffUnit == 0 ? r.OffX : 0);
    EXPECT_EQ(c.OffsetY, r.HasOffs && r.OffUnit == 0 ? r.OffY : 0);
    EXPECT_EQ(c.Comment, ExpectedComment(r));
}

#endif

} // namespace

// Each file is read in every way the decoder can read it: with either
// inflater, in batches of whole rows and with every row cut into 24-byte
// segments rebuilt against the storage (the way rows too wide to buffer are
// read), with scalar row operations, and through the two-stage pipeline.
class PngSuiteRows : public ::testing::TestWithParam<RowMode> {};
INSTANTIATE_TEST_SUITE_P(Modes, PngSuiteRows, ::testing::ValuesIn(AllRowModes()), [](const auto& info) {
    std::string n = info.param.Name();
    // GoogleTest accepts only letters, digits and underscores here. Two modes whose names differ
    // only in other characters would collide.
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST_P(PngSuiteRows, EveryFileDecodesLikeLibpngOrFailsWithItsMessage)
{
    const RowMode mode = GetParam();
    std::vector<std::string> files = SuiteFiles();
    // An incomplete copy of the suite fails here before any file is read.
    ASSERT_GE(files.size(), 170u);
    int loaded = 0;
    for (const auto& name : files) {
        Bytes data = ReadFile(kSuite + "/" + name);
        auto failure = kFailures.find(name);
        if (failure != kFailures.end()) {
            EXPECT_EQ(DecodeError(data, mode), failure->second) << name;
            continue;
        }
        // Held by pointer so that the result outlives the try block it is made in.
        std::unique_ptr<Decoded> d;
        try {
            d = std::make_unique<Decoded>(Decode(data, mode));
        } catch (const Exception& e) {
            ADD_FAILURE() << name << ": " << e.Message();
            continue;
        }
        // Decoding must succeed here and leave Bits null. The file is not counted as loaded, which
        // the final sum allows for.
        if (name == kNoImageData) {
            EXPECT_EQ(d->Context->Desc.Bits, nullptr);
            continue;
        }
        ++loaded;
        // The decoder must leave the stream just after the file's last byte.
        EXPECT_EQ(d->EndPosition, static_cast<int64_t>(data.size())) << name;
#ifdef LUMET_HAVE_LIBPNG
        Reference ref;
        ASSERT_TRUE(ReadReference(kSuite + "/" + name, ref)) << name;
        CompareWithReference(name, *d, ref);
#endif
    }
    // The 11 listed failures and the one file without image data are taken off. A name in
    // kFailures that is not in the folder also upsets this sum.
    EXPECT_EQ(loaded, static_cast<int>(files.size() - kFailures.size() - 1));
}

TEST(PngSuite, GraphicMetadataAfterEachLoad)
{
    // One graphic loads the files in turn; a failed load leaves everything
    // from the previous one in place.
    TVxPNG graphic;
    int changes = 0;
    graphic.OnChange = [&](TGraphic*) { ++changes; };
    std::string last;
    for (const auto& name : SuiteFiles()) {
        SCOPED_TRACE(name);
        TFileStream stream(kSuite + "/" + name, fmOpenRead);
        // The state is noted before the load, with the comment as a copy, so that a failed load
        // can be compared with it field by field.
        const TGLDCustomInternalDIB* before = graphic.FInternalDIB;
        std::string comment = graphic.FComment;
        int32_t bits = graphic.FSourceBitCount, w = graphic.FSourceWidth, il = graphic.FInterlace;
        int changesBefore = changes;
        bool failed = false;
        try {
            graphic.LoadFromStream(stream);
        } catch (const Exception& e) {
            failed = true;
            auto f = kFailures.find(name);
            // Only kNoImageData may fail without being in kFailures, and then with this message,
            // which comes from the graphic and not from the decoder.
            EXPECT_EQ(e.Message(), f != kFailures.end() ? f->second : std::string("PNG LoadStream: no image data"));
        }
        if (failed) {
            // The same object must still be there, not an equal copy.
            EXPECT_EQ(graphic.FInternalDIB, before);
            EXPECT_EQ(graphic.FComment, comment);
            EXPECT_EQ(graphic.FSourceBitCount, bits);
            EXPECT_EQ(graphic.FSourceWidth, w);
            EXPECT_EQ(graphic.FInterlace, il);
            EXPECT_EQ(changes, changesBefore);
            continue;
        }
        // The reverse check: a file that should have failed but loaded is reported here.
        EXPECT_FALSE(kFailures.count(name) || name == kNoImageData) << "loaded";
        NameInfo info = InfoFromName(name);
        EXPECT_EQ(graphic.FFormatCode, 13);
        EXPECT_EQ(graphic.FInterlace, info.Interlace);
        EXPECT_EQ(graphic.FSourceBitCount, SourceBits(info.ColorType, info.Depth));
        EXPECT_EQ(graphic.FGrayscale, (info.ColorType & 3) == 0 ? 1 : 0);
        EXPECT_EQ(graphic.FInternalDIB->GetBitCount(), StorageBits(info.ColorType, info.Depth));
        EXPECT_EQ(graphic.FSourceWidth, graphic.GetWidth());
        EXPECT_EQ(graphic.FSourceHeight, graphic.GetHeight());
        EXPECT_FALSE(graphic.FHeaderSkipped);
        EXPECT_EQ(graphic.FOffsetX, 0);
        EXPECT_EQ(graphic.FOffsetY, 0);
        // One load, one notification, however many fields it sets.
        EXPECT_EQ(changes, changesBefore + 1);
        EXPECT_TRUE(graphic.Modified);
        if (name == "ct1n0g04.png") {
            EXPECT_NE(graphic.FComment.find("$#Title\r\n"), std::string::npos);
        }
        if (name == "basn0g01.png") {
            EXPECT_EQ(graphic.FComment, "");
        }
        last = name;
    }
    // Still empty if every load failed, in which case the checks on loaded files never ran.
    EXPECT_FALSE(last.empty());
}

TEST(PngSuite, GraphicLoadsAPrefixedStreamAndRegistersForPngAndClipboard)
{
    Bytes png = ReadFile(kSuite + "/basn2c08.png");
    // The prefix moves the signature to byte 256, the second place where the decoder looks for it.
    Bytes prefixed(256, 0);
    prefixed.insert(prefixed.end(), png.begin(), png.end());
    TVxPNG graphic;
    TReadOnlyMemoryStream stream(prefixed.data(), prefixed.size());
    graphic.LoadFromStream(stream);
    EXPECT_TRUE(graphic.FHeaderSkipped);
    EXPECT_EQ(graphic.GetWidth(), 32);

    RegisterPNGGraphic();
    // The lookup must ignore case and take the extension with or without its dot.
    TGraphicClass png1 = TPicture::FileFormatFor("png"), png2 = TPicture::FileFormatFor(".PNG");
    ASSERT_NE(png1.Create, nullptr);
    EXPECT_EQ(png1, png2);
    // Create hands over a new object, which the caller has to delete.
    std::unique_ptr<TGraphic> made(png1.Create());
    EXPECT_NE(dynamic_cast<TVxPNG*>(made.get()), nullptr);
    EXPECT_EQ(TPicture::ClipboardFormatFor(CF_DIB), png1);
    TGraphicClass bmp = TPicture::FileFormatFor("bmp");
    ASSERT_NE(bmp.Create, nullptr);
    std::unique_ptr<TGraphic> madeBmp(bmp.Create());
    EXPECT_NE(dynamic_cast<ZIDURirizeRIV*>(madeBmp.get()), nullptr);
    // The bmp class must be one of its own and not the PNG graphic under a second extension.
    EXPECT_EQ(dynamic_cast<TVxPNG*>(madeBmp.get()), nullptr);
    bool described = false;
    for (const auto& [ext, desc] : TPicture::FileFormats())
        if (desc == "Portable Network Graphics") described = true;
    EXPECT_TRUE(described);

    // Unregistering must take back the bmp and clipboard entries too. The registry is reached
    // through static calls, so entries left behind would be seen by later tests in the same
    // process.
    UnregisterPNGGraphic();
    EXPECT_EQ(TPicture::FileFormatFor("png").Create, nullptr);
    EXPECT_EQ(TPicture::FileFormatFor("bmp").Create, nullptr);
    EXPECT_EQ(TPicture::ClipboardFormatFor(CF_DIB).Create, nullptr);
}
