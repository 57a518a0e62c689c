// The BMP suite as one table: every good file reads to the pixels of its
// reference picture (decoded by libpng), or to what the reader's own rules
// make of it; every questionable, bad or foreign file reads or fails with
// one of the reader's messages or a platform error, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#ifdef LUMET_HAVE_LIBPNG
#include <png.h>
#endif

#include "imagecore/SStdFunc.h"
#include "tests/imagecore/BmpFixtures.h"

using namespace bmptest;
namespace fs = std::filesystem;

namespace {

const fs::path kSuite = fs::path(LUMET_TESTDATA) / "bmpsuite";

// A file that cannot be opened gives an empty result, not an error, so the failure surfaces later
// when the reader is handed no bytes.
Bytes ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// How a reference colour becomes the reader's colour.
enum class TRule {
    Exact,
    // Bit-field channels of r, g, b bits are kept as v << (8 - bits), where
    // the reference scales them to the full 0-255 range.
    Bits555,
    // Green has six bits here and is kept as v << 2; red and blue have five and are kept as v <<
    // 3.
    Bits565,
};

// One row of the comparison table. The file name is relative to g/ and the reference to
// reference/, and several files may share one reference. storedBits is the bit count after
// loading, which differs from the file's own for 16-bit sources and for 32-bit ones with unusual
// masks.
struct TGood {
    const char* file;
    const char* reference;
    int storedBits;
    TRule rule;
};

const TGood kGood[] = {
    {"pal1.bmp", "pal1.png", 1, TRule::Exact},
    {"pal1bg.bmp", "pal1bg.png", 1, TRule::Exact},
    {"pal1wb.bmp", "pal1.png", 1, TRule::Exact},
    {"pal4.bmp", "pal4.png", 4, TRule::Exact},
    {"pal4gs.bmp", "pal4gs.png", 4, TRule::Exact},
    {"pal4rle.bmp", "pal4.png", 4, TRule::Exact},
    {"pal8-0.bmp", "pal8.png", 8, TRule::Exact},
    {"pal8.bmp", "pal8.png", 8, TRule::Exact},
    {"pal8gs.bmp", "pal8gs.png", 8, TRule::Exact},
    // Its resolution says the pixels are twice as tall; the reader keeps
    // the stored pixels.
    {"pal8nonsquare.bmp", "pal8nonsquare-e.png", 8, TRule::Exact},
    {"pal8os2.bmp", "pal8.png", 8, TRule::Exact},
    {"pal8rle.bmp", "pal8.png", 8, TRule::Exact},
    {"pal8topdown.bmp", "pal8.png", 8, TRule::Exact},
    {"pal8v4.bmp", "pal8.png", 8, TRule::Exact},
    {"pal8v5.bmp", "pal8.png", 8, TRule::Exact},
    {"pal8w124.bmp", "pal8w124.png", 8, TRule::Exact},
    {"pal8w125.bmp", "pal8w125.png", 8, TRule::Exact},
    {"pal8w126.bmp", "pal8w126.png", 8, TRule::Exact},
    {"rgb16-565.bmp", "rgb16-565.png", 24, TRule::Bits565},
    {"rgb16-565pal.bmp", "rgb16-565.png", 24, TRule::Bits565},
    {"rgb16.bmp", "rgb16.png", 24, TRule::Bits555},
    {"rgb16bfdef.bmp", "rgb16.png", 24, TRule::Bits555},
    {"rgb24.bmp", "rgb24.png", 24, TRule::Exact},
    {"rgb24pal.bmp", "rgb24.png", 24, TRule::Exact},
    {"rgb32.bmp", "rgb24.png", 32, TRule::Exact},
    {"rgb32bf.bmp", "rgb24.png", 24, TRule::Exact},
    {"rgb32bfdef.bmp", "rgb24.png", 32, TRule::Exact},
};

// Undoes the reference's scaling to 0-255 and applies the reader's shift instead. For five bits,
// 132 gives (132 * 31 + 127) / 255 = 16, kept as 16 << 3 = 128; 255 gives 31, kept as 248. Adding
// 127 rounds to the nearest step, since plain division would turn a slightly low reference value
// into the step below.
uint8_t Requantise(uint8_t ref, int bits)
{
    const int max = (1 << bits) - 1;
    const int v = (ref * max + 127) / 255;
    return uint8_t(v << (8 - bits));
}

// Works on each channel separately, so white becomes 0xF8FCF8 under Bits565 and 0xF8F8F8 under
// Bits555.
uint32_t Expected(uint32_t rgb, TRule rule)
{
    if (rule == TRule::Exact) return rgb;
    const int g = rule == TRule::Bits565 ? 6 : 5;
    return uint32_t(Requantise(uint8_t(rgb >> 16), 5)) << 16 | uint32_t(Requantise(uint8_t(rgb >> 8), g)) << 8 |
           Requantise(uint8_t(rgb), 5);
}

// Files outside g/ whose outcome the reader's rules settle; nullptr: reads.
const std::map<std::string, const char*> kSettled = {
    {"b/reallybig.bmp", "Integer overflow"},
    {"b/badwidth.bmp", "Out of memory"},
    {"b/shortfile.bmp", "Stream read error"},
    {"b/badbitcount.bmp", "Stream read error"},
    {"q/pal8offs.bmp", nullptr},
    {"q/pal8oversizepal.bmp", nullptr},
    {"q/rgba64.bmp", nullptr},
    {"x/ba-bm.bmp", "LoadFromStream: not BMPFile"},
};

// Platform errors are accepted by type, whatever their text. An EGLDCustomDIB must also carry one
// of the three listed messages, so a new or reworded message fails the suite until it is added
// here. Other exceptions, such as std::out_of_range, are not accepted.
bool IsReaderOutcome(const std::exception& e)
{
    if (dynamic_cast<const EReadError*>(&e) || dynamic_cast<const EOutOfMemory*>(&e) ||
        dynamic_cast<const EIntOverflow*>(&e))
        return true;
    static const std::set<std::string> messages = {
        "LoadFromStream: not BMPFile", "LoadFromStream: Invalid Width or Height", "LoadFromStream: Invalid Masks"};
    return dynamic_cast<const EGLDCustomDIB*>(&e) && messages.count(e.what());
}

} // namespace

TEST(BmpSuite, EveryFileReadsOrFailsAsTheRulesSay)
{
    ASSERT_TRUE(fs::is_directory(kSuite)) << kSuite;
    // Walking the folders cannot notice an absent file, so the names met are collected and
    // compared with both tables at the end.
    std::set<std::string> seen;
    for (const char* folder : {"g", "q", "b", "x"}) {
        for (const auto& entry : fs::directory_iterator(kSuite / folder)) {
            // Folder and file name joined by a slash, the same form as the keys of kSettled.
            const std::string name = std::string(folder) + "/" + entry.path().filename().string();
            SCOPED_TRACE(name);
            seen.insert(name);
            const Bytes bytes = ReadFile(entry.path());
            // A new graphic for each file, because the check after a failure relies on its initial
            // picture, 8 pixels wide.
            ZIDURirizeRIV g;
            // Stays empty when the load succeeds; otherwise it holds the exception's message.
            std::string outcome;
            try {
                LoadBmp(g, bytes);
            } catch (const std::exception& e) {
                EXPECT_TRUE(IsReaderOutcome(e)) << e.what();
                outcome = e.what();
            }
            if (auto it = kSettled.find(name); it != kSettled.end()) {
                // A nullptr entry means the file must read, which is an empty outcome. It is
                // turned into "" first, because a std::string must not be compared with a null
                // pointer.
                EXPECT_EQ(outcome, it->second ? it->second : "");
            }
            if (std::string(folder) == "g") {
                EXPECT_EQ(outcome, "");
            }
            if (!outcome.empty()) {
                EXPECT_EQ(Image(g).Width, 8);  // the graphic's own picture stays
                continue;
            }
            // What was read is a sound record that the writer can serialise.
            const TGLDImageData& img = Image(g);
            EXPECT_EQ(img.Stride, RowBytes(img.Width, img.BitCount));
            EXPECT_LE(img.ColorCount, 256);
            TMemoryStream out;
            g.SaveToStream(out);
            // 14 bytes of file header and 40 of info header make the 54, followed by four bytes
            // per colour and the padded rows. A 127 x 64 image at 8 bits with 256 colours gives 54
            // + 1024 + 128 * 64 = 9270. The cast keeps the product from overflowing 32 bits.
            EXPECT_EQ(out.Size(), 54 + 4 * img.ColorCount + int64_t(img.Stride) * img.Height);
        }
    }
    for (const TGood& good : kGood) EXPECT_TRUE(seen.count(std::string("g/") + good.file)) << good.file;
    for (const auto& [name, outcome] : kSettled) EXPECT_TRUE(seen.count(name)) << name;
}

#ifdef LUMET_HAVE_LIBPNG

namespace {

// The reference picture as 0x00RRGGBB pixels, top row first.
std::vector<uint32_t> DecodeReference(const fs::path& file, int32_t& width, int32_t& height)
{
    png_image image{};
    // libpng's simplified interface requires the version to be set before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
    // Set after the header is read, because that call fills in the file's own format. It has to
    // precede PNG_IMAGE_SIZE, which computes the buffer size from the format and dimensions.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows from the top, so the loop below can step
    // through the buffer in threes without skipping padding.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    width = int32_t(image.width);
    height = int32_t(image.height);
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) out.push_back(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
    return out;
}

} // namespace

TEST(BmpSuite, GoodFilesMatchTheirReferences)
{
    for (const TGood& good : kGood) {
        SCOPED_TRACE(good.file);
        int32_t w = 0, h = 0;
        const std::vector<uint32_t> ref = DecodeReference(kSuite / "reference" / good.reference, w, h);
        // An empty result means the reference could not be decoded. This check is fatal and ends
        // the test, so the remaining files are not compared.
        ASSERT_FALSE(ref.empty()) << good.reference;
        ZIDURirizeRIV g;
        LoadBmp(g, ReadFile(kSuite / "g" / good.file));
        const TGLDImageData& img = Image(g);
        // Both dimensions must match before any pixel is compared, since w is used to index the
        // reference and x and y to index the image.
        ASSERT_EQ(img.Width, w);
        ASSERT_EQ(img.Height, h);
        EXPECT_EQ(img.BitCount, good.storedBits);
        // Reporting stops after five wrong pixels per file, so one badly decoded picture does not
        // flood the log. Both loops test the count, and it starts again for the next file.
        int wrong = 0;
        for (int32_t y = 0; y < h && wrong < 5; ++y)
            for (int32_t x = 0; x < w && wrong < 5; ++x) {
                const uint32_t expect = Expected(ref[size_t(y) * size_t(w) + size_t(x)], good.rule);
                const uint32_t got = RgbAt(img, x, y);
                if (got != expect) {
                    ++wrong;
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " instead of " << expect;
                }
            }
    }
}

#endif
