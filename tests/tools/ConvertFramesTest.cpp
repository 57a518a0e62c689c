// lumet-convert and animated PNG: --info's Frames, Plays and the reason a
// broken animation was dropped; --frames writing every composed frame and
// its delay, within the output rules; a conversion that keeps the still
// image only and says so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "PngFixture.h"
#include "platform/Stream.h"
#include "png/PNGCompose.h"
#include "png/VxPNG.h"
#include "tests/tools/ConvertTestSupport.h"

using namespace converttest;
using namespace pngfixture;
namespace fs = std::filesystem;

namespace {

// Google Test builds a new fixture for each test, but FDir depends only on the process id, so
// tests of one run share the path one after another. TearDown must empty it, or a later test would
// find files from an earlier one. Two runs at the same time stay apart.
class ConvertFrames : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so a program that was not built
        // gives one plain message instead of a row of failed launches.
        ASSERT_TRUE(fs::exists(kProgram)) << kProgram << " is not built";
        FDir = fs::temp_directory_path() / ("lumet-frames-test-" + std::to_string(::getpid()));
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }
    fs::path Write(const std::string& name, const Bytes& data)
    {
        // The unnamed stream closes at the end of this statement, so the file is complete on disk
        // before its path goes to the program.
        std::ofstream(FDir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return FDir / name;
    }
    fs::path FDir;
};

// 5 x 4 RGB: the still image as frame 1, then a 2 x 2 frame over it that
// disposes to the background, then a 3 x 1 frame.
Bytes ThreeFrames(int colorType = 2, bool brokenLast = false)
{
    // In an animated PNG the fcTL and fdAT chunks draw from one sequence count, so a chunk added
    // in between has to take its number from seq too. The fixed seed gives every call with the
    // same arguments the same pixels.
    uint32_t seed = 4, seq = 0;
    PngWriter w;
    w.Signature().IHDR(5, 4, 8, colorType).acTL(3, 0);
    // The two numbers before the dispose mode are the delay as a fraction of a second: 1/10 is 100
    // ms. The next frame has 3/0, where the format reads a zero denominator as 100, giving 30 ms,
    // and the last has 7/1000, giving 7 ms.
    w.fcTL(seq++, 5, 4, 0, 0, 1, 10, kDisposeNone, kBlendSource);
    w.IDAT(PngWriter::RandomRows(5, 4, colorType, 8, seed, 256, 0, true));
    w.fcTL(seq++, 2, 2, 3, 2, 3, 0, kDisposeBackground, kBlendOver);
    w.fdAT(seq, PngWriter::RandomRows(2, 2, colorType, 8, seed, 256, 0, true));
    w.fcTL(seq++, 3, 1, 1, 1, 7, 1000, kDisposeNone, kBlendSource);
    Bytes last = PngWriter::RandomRows(3, 1, colorType, 8, seed, 256, 0, true);
    // One byte less makes only the third frame short. The still image stays whole, so the picture
    // itself must still load.
    if (brokenLast) last.pop_back();
    w.fdAT(seq, last);
    return w.IEND().Data;
}

std::map<std::string, std::string> Fields(const std::string& out)
{
    std::map<std::string, std::string> f;
    std::istringstream lines(out);
    // Cuts at the first ": ", so a value may hold another one, as "frame 3: its image data ends
    // early" does. A line without the separator, such as a heading that ends in a bare colon, is
    // skipped.
    for (std::string line; std::getline(lines, line);)
        if (auto c = line.find(": "); c != std::string::npos) f[line.substr(0, c)] = line.substr(c + 2);
    return f;
}

TEST_F(ConvertFrames, InfoCountsFramesAndPlaysAndSaysWhyAnAnimationWasDropped)
{
    TRun r = RunTool({"--info", Write("a.png", ThreeFrames()).string()}, FDir);
    ASSERT_EQ(r.status, 0) << r.err;
    auto f = Fields(r.out);
    EXPECT_EQ(f["Frames"], "3");
    EXPECT_EQ(f["Plays"], "0");
    // Looked up with count, because the [] used above would add an empty entry for a missing name.
    EXPECT_EQ(f.count("AnimationDropped"), 0u);
    r = RunTool({"--info", "--json", (FDir / "a.png").string()}, FDir);
    // The closing brace is part of the match: Plays has to be the last member, with no reason for
    // a dropped animation after it.
    EXPECT_NE(r.out.find("\"Frames\": 3, \"Plays\": 0}"), std::string::npos) << r.out;

    r = RunTool({"--info", Write("b.png", ThreeFrames(2, true)).string()}, FDir);
    // A broken animation is no failure: the status stays 0 and the picture counts as one frame.
    ASSERT_EQ(r.status, 0) << r.err;
    f = Fields(r.out);
    EXPECT_EQ(f["Width"], "5");
    EXPECT_EQ(f["Frames"], "1");
    EXPECT_EQ(f["AnimationDropped"], "frame 3: its image data ends early");
}

TEST_F(ConvertFrames, FramesWritesEveryComposedFrameAndTheDelays)
{
    for (int colorType : {2, 6}) {
        SCOPED_TRACE(colorType);
        const Bytes file = ThreeFrames(colorType);
        // Each colour type gets its own folder, since without --force the second round would be
        // refused for the files of the first.
        const fs::path input = Write("in.png", file), out = FDir / "out" / std::to_string(colorType);
        TRun r = RunTool({"--frames", input.string(), out.string()}, FDir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadText(out / "frames.txt"), "0001.png 100\n0002.png 30\n0003.png 7\n");

        TVxPNG source;
        TReadOnlyMemoryStream s(file.data(), file.size());
        source.LoadFromStream(s);
        ASSERT_NE(source.FAnimation, nullptr);
        // The expected pixels come from composing the same bytes in this process, so the test
        // compares what the program wrote with the library's composer and does not judge the
        // composer itself.
        TPNGComposer c(source.FAnimation);
        for (int i = 1; i <= 3; ++i) {
            // The composer moves through the animation in order, so each step must be paired with
            // the file of the same number.
            c.Next();
            char name[16];
            std::snprintf(name, sizeof name, "%04d.png", i);
            TVxPNG frame;
            TFileStream in((out / name).string(), fmOpenRead);
            frame.LoadFromStream(in);
            const TGLDImageData& d = *frame.FInternalDIB->GetImageData();
            // The cleared 2 x 2 corner makes frame 3 transparent there, so
            // every frame but the first of an RGB picture has alpha too.
            const bool alpha = colorType == 6 || i == 3;
            // Fatal, because the pixel step and the compared length below depend on this depth.
            ASSERT_EQ(d.BitCount, alpha ? 32 : 24) << name;
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 5; ++x) {
                    const uint8_t* want = c.Row(y) + 4 * x;
                    // TopLine is the top row and each row further down lies Stride bytes lower in
                    // memory. A pixel takes 3 or 4 bytes here but always 4 in the composer's row;
                    // without alpha only the three colour bytes are compared.
                    const uint8_t* got = d.TopLine - y * d.Stride + x * (d.BitCount / 8);
                    ASSERT_EQ(std::memcmp(want, got, alpha ? 4 : 3), 0) << name << " pixel " << x << "," << y;
                }
        }
    }
}

TEST_F(ConvertFrames, FramesFollowsTheOutputRules)
{
    const fs::path input = Write("in.png", ThreeFrames()), out = FDir / "out";
    ASSERT_EQ(RunTool({"--frames", input.string(), out.string()}, FDir).status, 0);
    // The second frame is changed, not the first, so the refused run also shows that nothing after
    // the first clash was written.
    std::ofstream(out / "0002.png") << "mine";
    TRun r = RunTool({"--frames", input.string(), out.string()}, FDir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("0001.png: exists (--force replaces it)"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(out / "0002.png"), "mine");
    r = RunTool({"--frames", "--force", input.string(), out.string()}, FDir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadText(out / "0002.png"), "mine");

    // An input among the outputs is never written over, --force or not.
    fs::copy_file(input, FDir / "0001.png");
    // The output folder is the one that holds the input, so frame 1 would land on 0001.png, the
    // input itself.
    r = RunTool({"--frames", "--force", (FDir / "0001.png").string(), FDir.string()}, FDir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("0001.png: is the input; not written over"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(FDir / "0001.png"), ReadText(input));

    // A missing output folder and an option that does not go with --frames are both errors of
    // usage, with status 2, where a refused output gives 1.
    EXPECT_EQ(RunTool({"--frames", input.string()}, FDir).status, 2);
    EXPECT_EQ(RunTool({"--frames", "--bits", "8", input.string(), out.string()}, FDir).status, 2);
}

TEST_F(ConvertFrames, ConvertingKeepsTheStillImageWithANote)
{
    const Bytes file = ThreeFrames();
    const fs::path input = Write("in.png", file);
    TRun r = RunTool({input.string(), (FDir / "still.png").string()}, FDir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "lumet-convert: " + input.string() +
                         ": warning: the animation (3 frames) was not kept; the still image was written\n");
    TVxPNG still;
    TFileStream in((FDir / "still.png").string(), fmOpenRead);
    still.LoadFromStream(in);
    EXPECT_EQ(still.FAnimation, nullptr);
    EXPECT_EQ(still.GetWidth(), 5);
    // A still picture converts without a note.
    r = RunTool({(FDir / "still.png").string(), (FDir / "again.bmp").string()}, FDir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

} // namespace
