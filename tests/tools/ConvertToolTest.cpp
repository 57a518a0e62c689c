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
#include <set>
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

// Gives each test a folder in FDir that takes both the files it writes and the stdout.txt and
// stderr.txt of every program run. The tests check the program from outside by its exit status,
// text and files, then read the same files in this process to compare pixels.
class ConvertTool : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest pass over the test body, so no test goes on to
        // start a program that does not exist.
        ASSERT_TRUE(fs::exists(kProgram)) << kProgram << " is not built";
        RegisterPNGGraphic();
        // Memory-backed where there is such a folder: every save is flushed
        // to disk, and the round trip makes hundreds of them.
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        // The process id keeps test programs running at the same time apart. Tests within one
        // process get the same path in turn, so each relies on the TearDown before it having
        // removed the folder; create_directories accepts an existing one without emptying it.
        FDir = base / ("lumet-convert-test-" + std::to_string(::getpid()));
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }

    // The encoder may not exist yet in a partial tree; its legs then skip.
    static bool HavePngEncoder()
    {
        // Tries the encoder on an empty picture, writing to memory. That save may fail for other
        // reasons, so only the text of the exception decides whether an encoder is there.
        TVxPNG png;
        TMemoryStream s;
        try {
            png.SaveToStream(s);
        } catch (const Exception& e) {
            // rfind with position 0 can match only at the start, so this asks whether the message
            // begins with these words. An exception with another text still counts as an encoder
            // that exists.
            return std::string(e.what()).rfind("not implemented", 0) != 0;
        }
        return true;
    }

    fs::path FDir;
};

// Reads a file in this process, with a new picture for each call. What the reader throws passes
// through to the caller, which the round trip uses to recognise refused files.
std::unique_ptr<TPicture> Load(const fs::path& file)
{
    auto p = std::make_unique<TPicture>();
    p->LoadFromFile(file.string());
    return p;
}

// The reference points into the picture's own data, so the picture must outlive it. In
// DataOf(*Load(file)) the temporary picture lives until the end of the full expression, long
// enough for Difference to return. A graphic of another class makes the cast throw std::bad_cast.
const TGLDImageData& DataOf(TPicture& p) { return *dynamic_cast<ZIDURirizeRIV&>(*p.Graphic()).FInternalDIB->GetImageData(); }

// The alpha of a pixel as the picture describes it: its own fourth byte, an
// alpha table entry or a transparent index; 255 for opaque.
int AlphaAt(const TGLDImageData& img, int32_t x, int32_t y)
{
    const int kind = AlphaKindOf(img.Flags);
    // For a 32-bit picture this is the whole pixel with alpha in the top byte; at 8 bits or fewer
    // it is the palette index, which the lookups below use directly.
    const uint32_t raw = RawAt(img, x, y);
    // A raw value of 0x80FF0000 gives 0x80, so alpha 128.
    if (kind == 2 && img.BitCount == 32) return int(raw >> 24);
    if (img.BitCount <= 8) {
        // The table holds one byte for each palette index, so index 3 is read at kAlphaTableOffset
        // + 3.
        if (kind == 1) return img.HeaderBlock[kAlphaTableOffset + raw];
        // One index is fully transparent and the others opaque: with a TransValue of 3, raw 3
        // gives 0 and raw 4 gives 255. A 24-bit picture never gets here and reports 255 even if it
        // names a transparent colour.
        if (TransKindOf(img.Flags) == 1) return raw == uint32_t(img.TransValue) ? 0 : 255;
    }
    return 255;
}

// Colours always; alpha where the written format can hold it: per-pixel
// alpha bytes in both formats, tables and transparent indices in PNG only.
std::string Difference(const TGLDImageData& a, const TGLDImageData& b, bool pngLeg)
{
    // This must come before the loops, which take their bounds from a alone and would otherwise
    // read outside a smaller b.
    if (a.Width != b.Width || a.Height != b.Height) return "size differs";
    // Judged from a only, so the source has to be the first argument. If b has lost its alpha
    // bytes, AlphaAt gives 255 for it and the first pixel of a that is not opaque shows the
    // difference.
    const bool pixelAlpha = a.BitCount == 32 && AlphaKindOf(a.Flags) == 2;
    for (int32_t y = 0; y < a.Height; ++y)
        for (int32_t x = 0; x < a.Width; ++x) {
            // Compares the resulting colours and not the raw values, so pictures of different
            // depths or with differently ordered palettes can still be equal.
            if (RgbAt(a, x, y) != RgbAt(b, x, y))
                return "colour of pixel " + std::to_string(x) + "," + std::to_string(y) + " differs";
            if ((pngLeg || pixelAlpha) && AlphaAt(a, x, y) != AlphaAt(b, x, y))
                return "alpha of pixel " + std::to_string(x) + "," + std::to_string(y) + " differs";
        }
    // An empty result means equal. Otherwise the text names the first differing pixel, going row
    // by row from y = 0.
    return {};
}

std::vector<fs::path> SuiteInputs()
{
    std::vector<fs::path> files;
    // PngSuite names its deliberately corrupt files with a leading x, and these are left out.
    // Other files that the readers refuse stay in the list, and the round trip handles them.
    for (const auto& e : fs::directory_iterator(fs::path(LUMET_TESTDATA) / "pngsuite"))
        if (e.path().extension() == ".png" && e.path().filename().string()[0] != 'x') files.push_back(e.path());
    for (const auto& e : fs::directory_iterator(fs::path(LUMET_TESTDATA) / "bmpsuite" / "g")) files.push_back(e.path());
    // The order of a directory_iterator is unspecified; sorting gives the same sequence of
    // conversions on each run.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST_F(ConvertTool, BothSuitesRoundTripThroughBmpAndPng)
{
    // Each file goes to PNG and that PNG on to BMP (straight to BMP while
    // there is no PNG encoder); every step must keep what its format holds.
    const bool png = HavePngEncoder();
    // Both files are written again for each input. The exit status is therefore asserted before
    // either is loaded, or a failed run could leave the result of the previous input to be
    // compared.
    const fs::path pngOut = FDir / "leg.png", bmpOut = FDir / "leg.bmp";
    int converted = 0;
    for (const fs::path& input : SuiteInputs()) {
        SCOPED_TRACE(input.filename().string());
        // Declared outside the try block because the reference a, taken below, points into this
        // picture until the end of the round.
        std::unique_ptr<TPicture> original;
        try {
            original = Load(input);
        } catch (const Exception& e) {
            // A file the readers refuse is refused by the program too.
            TRun r = RunTool({input.string(), bmpOut.string()}, FDir);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("lumet-convert: " + input.string() + ": ", 0), 0u) << r.err;
            // The first line end must also be the last character, which makes the message exactly
            // one line: "ab\n" has its line end at 2 and a size of 3. Empty output would give npos
            // on both sides, but the check of the prefix above already fails for it.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
            continue;
        }
        const TGLDImageData& a = DataOf(*original);

        fs::path bmpSource = input;
        if (png) {
            TRun r = RunTool({input.string(), pngOut.string()}, FDir);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(Difference(a, DataOf(*Load(pngOut)), true), "") << "to PNG";
            // The BMP is now made from the PNG just written but still compared with the original,
            // so a loss in either step shows up.
            bmpSource = pngOut;
        }
        TRun r = RunTool({bmpSource.string(), bmpOut.string()}, FDir);
        ASSERT_EQ(r.status, 0) << r.err;
        // With false, alpha is compared only where the original has 32-bit pixels with their own
        // alpha; tables and transparent indices are not expected to survive in a BMP.
        EXPECT_EQ(Difference(a, DataOf(*Load(bmpOut)), false), "") << "to BMP";
        ++converted;
    }
    // Refused files only pass through the catch block, so without this count the test would
    // succeed even if the readers refused everything. It takes at least 151 conversions.
    EXPECT_GT(converted, 150);
    // Skipping comes last so that the BMP legs have run and their failures are already recorded.
    if (!png) GTEST_SKIP() << "no PNG encoder yet: only the BMP legs ran";
}

TEST_F(ConvertTool, PngOptionsAndBitCountConversion)
{
    if (!HavePngEncoder()) GTEST_SKIP() << "no PNG encoder yet";
    const fs::path input = fs::path(LUMET_TESTDATA) / "bmpsuite" / "g" / "rgb24.bmp";
    const fs::path out = FDir / "out.png";
    // The options follow the file names, and a value is given both as a separate argument
    // (--filter 4) and joined with an equals sign (--level=2), so both spellings are exercised.
    TRun r = RunTool({input.string(), out.string(), "--interlace", "--filter", "4", "--level=2", "--bits", "8"}, FDir);
    ASSERT_EQ(r.status, 0) << r.err;
    auto picture = Load(out);
    auto& g = dynamic_cast<ZIDURirizeRIV&>(*picture.get()->Graphic());
    EXPECT_EQ(g.FInterlace, 1);
    EXPECT_EQ(g.GetBitCount(), 8);

    // The same conversion done here gives the same pixels.
    auto expected = Load(input);
    auto& source = dynamic_cast<ZIDURirizeRIV&>(*expected->Graphic());
    // Converts the picture in place, so DataOf(*expected) below already describes the 8-bit
    // result.
    source.FInternalDIB->ConvertImage(TGLDConvertParams{0, 8});
    EXPECT_EQ(Difference(DataOf(*expected), DataOf(*picture), true), "");
}

// A 2-bit BMP picture, which PNG cannot hold at that depth, becomes a
// 4-bit PNG picture with the same colours.
TEST_F(ConvertTool, TwoBitBmpPicturesBecomeFourBitPngPictures)
{
    if (!HavePngEncoder()) GTEST_SKIP() << "no PNG encoder yet";
    for (const char* name : {"pal2.bmp", "pal2color.bmp"}) {
        SCOPED_TRACE(name);
        const fs::path input = fs::path(LUMET_TESTDATA) / "bmpsuite" / "q" / name, out = FDir / "out.png";
        auto original = Load(input);
        // Guards the premise: if the reader delivered another depth, the checks for 4 bits below
        // would say nothing about widening.
        ASSERT_EQ(DataOf(*original).BitCount, 2);
        TRun r = RunTool({input.string(), out.string()}, FDir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        auto png = Load(out);
        EXPECT_EQ(DataOf(*png).BitCount, 4);
        // The pixels are compared by colour, so a 2-bit index and a 4-bit index match when their
        // palette entries agree.
        EXPECT_EQ(Difference(DataOf(*original), DataOf(*png), true), "");
    }
}

TEST_F(ConvertTool, InfoPrintsTheFieldsInOrder)
{
    const fs::path bmp = fs::path(LUMET_TESTDATA) / "bmpsuite" / "g" / "pal8.bmp";
    const fs::path png = fs::path(LUMET_TESTDATA) / "pngsuite" / "ct1n0g04.png";
    const std::vector<std::string> common = {"Width", "Height", "BitCount", "ColorCount", "AlphaKind", "TransColor",
                                             "BGColor", "UnitSpecifier", "WidthSpecific", "HeightSpecific", "Gamma"};
    // Both lists start with the 11 common names. PNG adds 9 of its own, and both end with Frames
    // and Plays, which makes 22 names for PNG and 13 for BMP.
    std::vector<std::string> pngNames = common, bmpNames = common;
    for (const char* n : {"OffsetX", "OffsetY", "HeaderSkipped", "Interlace", "SourceWidth", "SourceHeight",
                          "SourceBitCount", "Grayscale", "Comment"})
        pngNames.push_back(n);
    for (auto* names : {&pngNames, &bmpNames}) names->insert(names->end(), {"Frames", "Plays"});

    for (const auto& [file, names] : {std::pair{bmp, bmpNames}, std::pair{png, pngNames}}) {
        SCOPED_TRACE(file.filename().string());
        TRun r = RunTool({"--info", file.string()}, FDir);
        ASSERT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::string> fields;
        std::vector<std::string> order;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // Splits at the first colon and space, so a value may contain the same pair again:
            // "Comment: a: b" gives the name Comment and the value "a: b".
            size_t colon = line.find(": ");
            ASSERT_NE(colon, std::string::npos) << line;
            order.push_back(line.substr(0, colon));
            fields[order.back()] = line.substr(colon + 2);
        }
        // The vector keeps order and repeats, which the map would hide: a field printed twice
        // makes the list too long and fails here.
        EXPECT_EQ(order, names);

        auto picture = Load(file);
        auto& g = dynamic_cast<ZIDURirizeRIV&>(*picture->Graphic());
        EXPECT_EQ(fields["Width"], std::to_string(g.GetWidth()));
        EXPECT_EQ(fields["BitCount"], std::to_string(g.GetBitCount()));
        EXPECT_EQ(fields["ColorCount"], std::to_string(g.FInternalDIB->GetColorCount()));
        EXPECT_EQ(fields["TransColor"], std::to_string(g.GetTransColor()));
        EXPECT_EQ(fields["WidthSpecific"], std::to_string(g.GetWidthSpecific()));
        EXPECT_EQ(fields["Frames"], "1");
        // True only for the PNG file, with 22 names against 13; the fields below do not exist for
        // a BMP.
        if (names.size() > bmpNames.size()) {
            EXPECT_EQ(fields["SourceBitCount"], std::to_string(g.FSourceBitCount));
            EXPECT_EQ(fields["Grayscale"], std::to_string(g.FGrayscale));
            // The multi-line comment stays on its line, escaped.
            ASSERT_NE(g.FComment.find("\r\n"), std::string::npos);
            // The doubled backslashes in the literal stand for a printed backslash followed by r
            // or n. A real line end here would have been split by getline above and would cut the
            // value short.
            EXPECT_EQ(fields["Comment"].rfind("$#Title\\r\\nPngSuite\\r\\n$#Author", 0), 0u) << fields["Comment"];
        }
    }
}

// Every kind of failure: one line "lumet-convert: FILE: reason" (or a
// line and the hint at --help for bad arguments), its exit status, and the
// target left alone.
TEST_F(ConvertTool, MessagesAndExitStatuses)
{
    const std::string good = (fs::path(LUMET_TESTDATA) / "bmpsuite" / "g" / "pal8.bmp").string();
    const std::string png = (fs::path(LUMET_TESTDATA) / "pngsuite" / "basn0g01.png").string();
    const std::string kept = (FDir / "kept.bmp").string();
    // The temporary stream is closed at the end of the statement, so the contents are on file
    // before the first run. Each case below then checks that they are unchanged.
    std::ofstream(kept, std::ios::binary) << "old contents";
    const std::string notBmp = (FDir / "text.bmp").string(), notPng = (FDir / "text.png").string();
    std::ofstream(notBmp, std::ios::binary) << std::string(300, 'x');
    std::ofstream(notPng, std::ios::binary) << std::string(300, 'x');
    const std::string fake = (FDir / "fake.bmp").string(), fakePng = (FDir / "fake.png").string();
    // From here two files have the extension of one format and the contents of the other, which
    // the program has to report by name and not as mere damage.
    fs::copy_file(png, fake);
    fs::copy_file(good, fakePng);
    const std::string truncated = (FDir / "cut.png").string();
    // The PNG signature takes 8 bytes and the IHDR chunk 25, so 60 bytes get past the format check
    // and the file runs out in what follows.
    std::ofstream(truncated, std::ios::binary) << ReadText(png).substr(0, 60);
    const std::string folder = (FDir / "adir").string();
    fs::create_directories(folder);
    // The second folder ends in .bmp so that, given as OUTPUT, it passes the check of the format
    // by name and fails only for being a folder.
    fs::create_directories(folder + ".bmp");
    const std::string hint = "Try 'lumet-convert --help' for more information.\n";
    auto usage = [&](const std::string& line) { return "lumet-convert: " + line + "\n" + hint; };
    auto failure = [](const std::string& file, const std::string& reason) {
        return "lumet-convert: " + file + ": " + reason + "\n";
    };

    // Status 2 goes with bad arguments and carries the hint; status 1 goes with a file that cannot
    // be read or written and does not. The escape byte 0x1b in one option name is expected back as
    // its octal form, \033.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{}, 2, usage("missing INPUT and OUTPUT")},
        {{good}, 2, usage("missing OUTPUT")},
        {{good, "a.bmp", "b.bmp"}, 2, usage("too many files: 'b.bmp' (several inputs need --to FORMAT -o OUTDIR)")},
        {{good, kept, "--filter", "6"}, 2, usage("invalid --filter value '6' (a whole number from 0 to 5)")},
        {{good, kept, "--level", "5"}, 2, usage("invalid --level value '5' (a whole number from 0 to 2)")},
        {{good, kept, "--bits", "7"}, 2, usage("invalid --bits value '7' (1, 4, 8, 24 or 32)")},
        {{good, kept, "--bits"}, 2, usage("option '--bits' requires an argument")},
        {{good, kept, "--frobnicate"}, 2, usage("unrecognized option '--frobnicate'")},
        {{good, kept, "-x"}, 2, usage("invalid option -- 'x'")},
        {{good, kept, "--in"}, 2, usage("option '--in' is ambiguous; possibilities: '--interlace' '--info'")},
        {{good, kept, "--strip=yes"}, 2, usage("option '--strip' doesn't allow an argument")},
        {{good, kept, "--\x1b[31m"}, 2, usage("unrecognized option '--\\033[31m'")},
        {{"--info", good, "--interlace"}, 2, usage("--info takes no conversion options")},
        {{good, kept, "--json"}, 2, usage("--json goes with --info")},
        {{good, kept, "-v", "-q"}, 2, usage("--verbose and --quiet exclude each other")},
        {{good, (FDir / "out.gif").string()}, 2,
         usage("cannot tell the format of OUTPUT '" + (FDir / "out.gif").string() + "': name it .png or .bmp, or give --to")},
        {{"--to", "png", good, kept}, 2, usage("--to png does not match OUTPUT '" + kept + "'")},
        {{good, "-"}, 2, usage("OUTPUT '-' (standard output) needs --to png or --to bmp")},
        {{notBmp, kept}, 1, failure(notBmp, "LoadFromStream: not BMPFile")},
        {{notPng, kept}, 1, failure(notPng, "PNG LoadStream: Not PNG Format")},
        {{fake, kept}, 1, failure(fake, "not a BMP file (it starts like a PNG file)")},
        {{fakePng, kept}, 1, failure(fakePng, "not a PNG file (it starts like a BMP file)")},
        {{truncated, kept}, 1, failure(truncated, "unexpected end of file")},
        {{folder, kept}, 1, failure(folder, "Is a directory")},
        {{good, folder + ".bmp"}, 1, failure(folder + ".bmp", "Is a directory")},
        {{(FDir / "missing.bmp").string(), kept}, 1, failure((FDir / "missing.bmp").string(), "No such file or directory")},
        {{good, (FDir / "no/such/out.bmp").string()}, 1,
         failure((FDir / "no/such/out.bmp").string(), "cannot create: No such file or directory")},
        {{"--info", good, notPng}, 1, failure(notPng, "PNG LoadStream: Not PNG Format")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        TRun r = RunTool(c.args, FDir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // Runs with status 1 are not held to empty output; the last case, for one, gives --info a
        // readable file before the bad one.
        if (c.status == 2) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(ReadText(kept), "old contents");  // a failed run leaves the target alone
    }
    EXPECT_FALSE(fs::exists(FDir / "a.bmp"));
    EXPECT_FALSE(fs::exists(FDir / "out.gif"));

    TRun help = RunTool({"-h"}, FDir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* option : {"--info", "--json", "--strip", "--preserve", "--dry-run", "--recursive", "--jobs",
                               "--output", "--force", "--verbose", "--quiet", "--version", "Exit status"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(RunTool({"--help"}, FDir).out, help.out);
    TRun version = RunTool({"--version"}, FDir);
    EXPECT_EQ(version.status, 0);
    // The first line; the second names the inflater (its own test below).
    EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), "lumet-convert " LUMET_VERSION "\n");
}

namespace {

// The chunk types of a PNG file in order, as pngcheck lists them; empty
// when pngcheck finds the file invalid.
std::vector<std::string> ChunksOf(const fs::path& file, const fs::path& scratch)
{
    // The shell is needed here for the redirection, and the quotes keep a path with spaces in one
    // piece.
    const std::string command = "pngcheck -v '" + file.string() + "' > '" + (scratch / "pngcheck.txt").string() + "'";
    // An empty list stands for refusal, so callers must check for it before they draw conclusions
    // from a chunk that is absent.
    if (std::system(command.c_str()) != 0) return {};
    std::vector<std::string> chunks;
    std::istringstream in(ReadText(scratch / "pngcheck.txt"));
    // The type is the four characters after "chunk ", which is six long: "chunk IDAT at offset"
    // yields IDAT. Lines without that word are passed over.
    for (std::string line; std::getline(in, line);)
        if (auto at = line.find("chunk "); at != std::string::npos) chunks.push_back(line.substr(at + 6, 4));
    return chunks;
}

} // namespace

TEST_F(ConvertTool, StripLeavesOnlyTheCriticalChunksAndTransparency)
{
    if (!HavePngEncoder()) GTEST_SKIP() << "no PNG encoder yet";
    if (std::system("pngcheck -h >/dev/null 2>&1") == 127) GTEST_SKIP() << "pngcheck is not installed";
    const fs::path suite = fs::path(LUMET_TESTDATA) / "pngsuite";
    // Text, gamma, a background, a resolution, a transparent colour or
    // palette entries, a true-colour picture's suggested palette, alpha.
    const std::set<std::string> allowed = {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"};
    // Collects, over all the files, the chunks that the unstripped copies had and --strip should
    // remove. The check after the loop uses it to show that the samples really put the option to
    // work.
    std::set<std::string> leftOut;
    for (const char* name : {"ct1n0g04.png", "tbbn3p08.png", "tbrn2c08.png", "cdfn2c08.png", "ps1n2c16.png",
                             "bggn4a16.png", "basn3p04.png", "g03n2c08.png"}) {
        SCOPED_TRACE(name);
        const fs::path input = suite / name, full = FDir / "full.png", stripped = FDir / "stripped.png";
        // The reference copy comes from the same program without --strip, so differences between
        // the two files are due to the option and not to the conversion.
        ASSERT_EQ(RunTool({input.string(), full.string()}, FDir).status, 0);
        TRun r = RunTool({"--strip", input.string(), stripped.string()}, FDir);
        ASSERT_EQ(r.status, 0) << r.err;
        // Both calls write to the same pngcheck.txt. That works because they run one after the
        // other and each returns its own copy of the list.
        const std::vector<std::string> before = ChunksOf(full, FDir), after = ChunksOf(stripped, FDir);
        ASSERT_FALSE(after.empty()) << "pngcheck refuses the stripped file";
        const bool palette = DataOf(*Load(stripped)).BitCount <= 8;
        for (const std::string& c : after) {
            EXPECT_TRUE(allowed.count(c)) << c;
            // PLTE is on the allowed list because palette pictures need it; in a true-colour
            // picture it is only a suggestion and has to go.
            if (c == "PLTE") {
                EXPECT_TRUE(palette) << "a true-colour picture kept its suggested palette";
            }
        }
        const auto has = [](const std::vector<std::string>& v, const char* c) {
            return std::find(v.begin(), v.end(), c) != v.end();
        };
        // Difference cannot see a transparent colour in a 24-bit picture, as AlphaAt reports 255
        // there, so the presence of the chunk is compared as well.
        EXPECT_EQ(has(after, "tRNS"), has(before, "tRNS"));
        for (const std::string& c : before)
            if (!allowed.count(c) || (c == "PLTE" && !palette)) leftOut.insert(c);
        EXPECT_EQ(Difference(DataOf(*Load(full)), DataOf(*Load(stripped)), true), "");
    }
    // The files did hold what --strip leaves out.
    for (const char* c : {"tEXt", "vxPg", "gAMA", "bKGD", "pHYs", "PLTE"}) EXPECT_TRUE(leftOut.count(c)) << c;
}

TEST_F(ConvertTool, VersionNamesTheInflaterOnItsSecondLine)
{
    TRun r = RunTool({"--version"}, FDir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The program decides as this process does: same libraries, same environment.
    EXPECT_EQ(r.out, std::string("lumet-convert ") + LUMET_VERSION + "\ninflater: " + InflaterDescription() + "\n");
    const char* before = std::getenv("LUMET_INFLATE");
    // Copied before setenv, which may invalidate the text that getenv pointed to. Afterwards the
    // pointer only tells whether the variable was set at all.
    const std::string saved = before ? before : "";
    ::setenv("LUMET_INFLATE", "zlib", 1);
    // SpawnTool passes on the environment of this process, which is how the variable reaches the
    // program.
    TRun z = RunTool({"--version"}, FDir);
    // Later tests in this process hand on the same environment, so the old state is put back, with
    // unset kept distinct from set but empty.
    if (before)
        ::setenv("LUMET_INFLATE", saved.c_str(), 1);
    else
        ::unsetenv("LUMET_INFLATE");
    // The line end at the front of the searched text ties the match to the start of a line. The
    // version is that of the zlib loaded in this process, so the program has to use the same one.
    EXPECT_NE(z.out.find(std::string("\ninflater: zlib ") + zlibVersion() + " (LUMET_INFLATE=zlib)\n"), std::string::npos)
        << z.out;
}
