// lumet-convert, run as the built program: round trips of both suites
// through BMP and PNG, --info, and its exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/Picture.h"
#include "png/PNGInflate.h"
#include "png/VxPNG.h"
#include "tests/imagecore/BmpFixtures.h"
#include "tests/tools/ConvertTestSupport.h"

using namespace bmptest;
using namespace converttest;
namespace fs = std::filesystem;

namespace {

class ConvertTool : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(kProgram)) << kProgram << " is not built";
        RegisterPNGGraphic();
        // Memory-backed where there is such a folder: every save is flushed
        // to disk, and the round trip makes hundreds of them.
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        FDir = base / ("lumet-convert-test-" + std::to_string(::getpid()));
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }

    // The encoder may not exist yet in a partial tree; its legs then skip.
    static bool HavePngEncoder()
    {
        TVxPNG png;
        TMemoryStream s;
        try {
            png.SaveToStream(s);
        } catch (const Exception& e) {
            return std::string(e.what()).rfind("not implemented", 0) != 0;
        }
        return true;
    }

    fs::path FDir;
};

std::unique_ptr<TPicture> Load(const fs::path& file)
{
    auto p = std::make_unique<TPicture>();
    p->LoadFromFile(file.string());
    return p;
}

const TGLDImageData& DataOf(TPicture& p) { return *dynamic_cast<ZIDURirizeRIV&>(*p.Graphic()).FInternalDIB->GetImageData(); }

// The alpha of a pixel as the picture describes it: its own fourth byte, an
// alpha table entry or a transparent index; 255 for opaque.
int AlphaAt(const TGLDImageData& img, int32_t x, int32_t y)
{
    const int kind = AlphaKindOf(img.Flags);
    const uint32_t raw = RawAt(img, x, y);
    if (kind == 2 && img.BitCount == 32) return int(raw >> 24);
    if (img.BitCount <= 8) {
        if (kind == 1) return img.HeaderBlock[kAlphaTableOffset + raw];
        if (TransKindOf(img.Flags) == 1) return raw == uint32_t(img.TransValue) ? 0 : 255;
    }
    return 255;
}

// Colours always; alpha where the written format can hold it: per-pixel
// alpha bytes in both formats, tables and transparent indices in PNG only.
std::string Difference(const TGLDImageData& a, const TGLDImageData& b, bool pngLeg)
{
    if (a.Width != b.Width || a.Height != b.Height) return "size differs";
    const bool pixelAlpha = a.BitCount == 32 && AlphaKindOf(a.Flags) == 2;
    for (int32_t y = 0; y < a.Height; ++y)
        for (int32_t x = 0; x < a.Width; ++x) {
            if (RgbAt(a, x, y) != RgbAt(b, x, y))
                return "colour of pixel " + std::to_string(x) + "," + std::to_string(y) + " differs";
            if ((pngLeg || pixelAlpha) && AlphaAt(a, x, y) != AlphaAt(b, x, y))
                return "alpha of pixel " + std::to_string(x) + "," + std::to_string(y) + " differs";
        }
    return {};
}

std::vector<fs::path> SuiteInputs()
{
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(LUMET_TESTDATA) / "pngsuite"))
        if (e.path().extension() == ".png" && e.path().filename().string()[0] != 'x') files.push_back(e.path());
    for (const auto& e : fs::directory_iterator(fs::path(LUMET_TESTDATA) / "bmpsuite" / "g")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST_F(ConvertTool, BothSuitesRoundTripThroughBmpAndPng)
{
    // Each file goes to PNG and that PNG on to BMP (straight to BMP while
    // there is no PNG encoder); every step must keep what its format holds.
    const bool png = HavePngEncoder();
    const fs::path pngOut = FDir / "leg.png", bmpOut = FDir / "leg.bmp";
    int converted = 0;
    for (const fs::path& input : SuiteInputs()) {
        SCOPED_TRACE(input.filename().string());
        std::unique_ptr<TPicture> original;
        try {
            original = Load(input);
        } catch (const Exception& e) {
            // A file the readers refuse is refused by the program too.
            TRun r = RunTool({input.string(), bmpOut.string()}, FDir);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string(e.what()) + "\n");
            continue;
        }
        const TGLDImageData& a = DataOf(*original);

        fs::path bmpSource = input;
        if (png) {
            TRun r = RunTool({input.string(), pngOut.string()}, FDir);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(Difference(a, DataOf(*Load(pngOut)), true), "") << "to PNG";
            bmpSource = pngOut;
        }
        TRun r = RunTool({bmpSource.string(), bmpOut.string()}, FDir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Difference(a, DataOf(*Load(bmpOut)), false), "") << "to BMP";
        ++converted;
    }
    EXPECT_GT(converted, 150);
    if (!png) GTEST_SKIP() << "no PNG encoder yet: only the BMP legs ran";
}

TEST_F(ConvertTool, PngOptionsAndBitCountConversion)
{
    if (!HavePngEncoder()) GTEST_SKIP() << "no PNG encoder yet";
    const fs::path input = fs::path(LUMET_TESTDATA) / "bmpsuite" / "g" / "rgb24.bmp";
    const fs::path out = FDir / "out.png";
    TRun r = RunTool({input.string(), out.string(), "--interlace", "--filter", "4", "--level=2", "--bits", "8"}, FDir);
    ASSERT_EQ(r.status, 0) << r.err;
    auto picture = Load(out);
    auto& g = dynamic_cast<ZIDURirizeRIV&>(*picture.get()->Graphic());
    EXPECT_EQ(g.FInterlace, 1);
    EXPECT_EQ(g.GetBitCount(), 8);

    // The same conversion done here gives the same pixels.
    auto expected = Load(input);
    auto& source = dynamic_cast<ZIDURirizeRIV&>(*expected->Graphic());
    source.FInternalDIB->ConvertImage(TGLDConvertParams{0, 8});
    EXPECT_EQ(Difference(DataOf(*expected), DataOf(*picture), true), "");
}

TEST_F(ConvertTool, InfoPrintsTheFieldsInOrder)
{
    const fs::path bmp = fs::path(LUMET_TESTDATA) / "bmpsuite" / "g" / "pal8.bmp";
    const fs::path png = fs::path(LUMET_TESTDATA) / "pngsuite" / "ct1n0g04.png";
    const std::vector<std::string> common = {"Width", "Height", "BitCount", "ColorCount", "AlphaKind", "TransColor",
                                             "BGColor", "UnitSpecifier", "WidthSpecific", "HeightSpecific", "Gamma"};
    std::vector<std::string> pngNames = common;
    for (const char* n : {"OffsetX", "OffsetY", "HeaderSkipped", "Interlace", "SourceWidth", "SourceHeight",
                          "SourceBitCount", "Grayscale", "Comment"})
        pngNames.push_back(n);

    for (const auto& [file, names] : {std::pair{bmp, common}, std::pair{png, pngNames}}) {
        SCOPED_TRACE(file.filename().string());
        TRun r = RunTool({"--info", file.string()}, FDir);
        ASSERT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::string> fields;
        std::vector<std::string> order;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            size_t colon = line.find(": ");
            ASSERT_NE(colon, std::string::npos) << line;
            order.push_back(line.substr(0, colon));
            fields[order.back()] = line.substr(colon + 2);
        }
        EXPECT_EQ(order, names);

        auto picture = Load(file);
        auto& g = dynamic_cast<ZIDURirizeRIV&>(*picture->Graphic());
        EXPECT_EQ(fields["Width"], std::to_string(g.GetWidth()));
        EXPECT_EQ(fields["BitCount"], std::to_string(g.GetBitCount()));
        EXPECT_EQ(fields["ColorCount"], std::to_string(g.FInternalDIB->GetColorCount()));
        EXPECT_EQ(fields["TransColor"], std::to_string(g.GetTransColor()));
        EXPECT_EQ(fields["WidthSpecific"], std::to_string(g.GetWidthSpecific()));
        if (names.size() > common.size()) {
            EXPECT_EQ(fields["SourceBitCount"], std::to_string(g.FSourceBitCount));
            EXPECT_EQ(fields["Grayscale"], std::to_string(g.FGrayscale));
            // The multi-line comment stays on its line, escaped.
            ASSERT_NE(g.FComment.find("\r\n"), std::string::npos);
            EXPECT_EQ(fields["Comment"].rfind("$#Title\\r\\nPngSuite\\r\\n$#Author", 0), 0u) << fields["Comment"];
        }
    }
}

TEST_F(ConvertTool, ExitStatuses)
{
    const std::string good = (fs::path(LUMET_TESTDATA) / "bmpsuite" / "g" / "pal8.bmp").string();
    const fs::path kept = FDir / "kept.bmp";
    std::ofstream(kept, std::ios::binary) << "old contents";
    const fs::path notBmp = FDir / "text.bmp";
    std::ofstream(notBmp, std::ios::binary) << std::string(300, 'x');

    const struct {
        std::vector<std::string> args;
        int status;
        const char* err;  // the exact standard error, or nullptr for any usage text
    } cases[] = {
        {{"--help"}, 0, ""},
        {{}, 2, nullptr},
        {{good}, 2, nullptr},
        {{good, "a.bmp", "b.bmp"}, 2, nullptr},
        {{good, "a.bmp", "--filter", "6"}, 2, nullptr},
        {{good, "a.bmp", "--bits"}, 2, nullptr},
        {{good, "a.bmp", "--frobnicate"}, 2, nullptr},
        {{"--info", good, "--interlace"}, 2, nullptr},
        {{notBmp.string(), kept.string()}, 1, "LoadFromStream: not BMPFile\n"},
        {{good, kept.string(), "--bits", "3"}, 1, "ConvertImage: not support bitcount\n"},
        {{good, (FDir / "out.gif").string()}, 1, nullptr},
        {{(FDir / "missing.bmp").string(), kept.string()}, 1, nullptr},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        TRun r = RunTool(c.args, FDir);
        EXPECT_EQ(r.status, c.status);
        if (c.err)
            EXPECT_EQ(r.err, c.err);
        else if (c.status == 2)
            EXPECT_NE(r.err.find("Usage: lumet-convert"), std::string::npos) << r.err;
        else  // one line naming the problem
            EXPECT_TRUE(!r.err.empty() && r.err.find('\n') == r.err.size() - 1) << r.err;
        EXPECT_EQ(ReadText(kept), "old contents");  // a failed run leaves the target alone
    }
    EXPECT_NE(RunTool({"--help"}, FDir).out.find("--info"), std::string::npos);
}

TEST_F(ConvertTool, VersionNamesTheInflaterOnItsSecondLine)
{
    TRun r = RunTool({"--version"}, FDir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The program decides as this process does: same libraries, same environment.
    EXPECT_EQ(r.out, std::string("lumet-convert ") + LUMET_VERSION_TESTED + "\ninflater: " + InflaterDescription() + "\n");
    const char* before = std::getenv("LUMET_INFLATE");
    const std::string saved = before ? before : "";
    ::setenv("LUMET_INFLATE", "zlib", 1);
    TRun z = RunTool({"--version"}, FDir);
    if (before)
        ::setenv("LUMET_INFLATE", saved.c_str(), 1);
    else
        ::unsetenv("LUMET_INFLATE");
    EXPECT_NE(z.out.find(std::string("\ninflater: zlib ") + zlibVersion() + " (LUMET_INFLATE=zlib)\n"), std::string::npos)
        << z.out;
}
