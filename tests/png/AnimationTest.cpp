// Animated PNG: every composed frame against Pillow's composition of the
// same file, over colour types, bit depths, dispose and blend ops and
// sub-frame offsets; the standard's rules where Pillow keeps its own; and
// broken animations, each dropped with its reason while the still image
// loads as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "PngFixture.h"
#include "png/PNGAnimation.h"
#include "png/PNGCompose.h"
#include "png/VxPNG.h"
#include "platform/Stream.h"

namespace {

using namespace pngfixture;
namespace fs = std::filesystem;

struct TFormat {
    const char* Name;
    int ColorType, Depth;
    bool Trns;
    int Interlace;
};

const TFormat kFormats[] = {
    {"grey1", 0, 1, false, 0},       {"grey2", 0, 2, false, 0},       {"grey4", 0, 4, false, 0},
    {"grey8", 0, 8, false, 0},       {"grey16", 0, 16, false, 0},     {"grey8_trns", 0, 8, true, 0},
    {"greyalpha8", 4, 8, false, 0},  {"greyalpha16", 4, 16, false, 0}, {"rgb8", 2, 8, false, 0},
    {"rgb16", 2, 16, false, 0},      {"rgb8_trns", 2, 8, true, 0},    {"rgba8", 6, 8, false, 0},
    {"rgba16", 6, 16, false, 0},     {"pal1", 3, 1, false, 0},        {"pal2", 3, 2, false, 0},
    {"pal4", 3, 4, false, 0},        {"pal8", 3, 8, false, 0},        {"pal8_trns", 3, 8, true, 0},
    {"rgba8_adam7", 6, 8, false, 1}, {"pal2_adam7", 3, 2, false, 1},  {"grey16_adam7", 0, 16, false, 1},
};

constexpr uint32_t kW = 9, kH = 7;

struct TRect {
    uint32_t X, Y, W, H;
};

// Frame 0 covers the canvas; then every dispose op with every blend op, at
// an offset inside the canvas and at one touching its corner.
struct TFramePlan {
    TRect Area;
    uint8_t Dispose, Blend;
    uint16_t DelayNum, DelayDen;
};

std::vector<TFramePlan> Plan(bool defaultInside)
{
    // Pillow restores the still image where the standard clears: the first
    // frame of an animation beside the still image disposes none.
    std::vector<TFramePlan> plan{{{0, 0, kW, kH}, uint8_t(defaultInside ? kDisposePrevious : kDisposeNone), 0, 1, 10}};
    const TRect areas[2] = {{1, 2, 5, 3}, {4, 3, 5, 4}};
    uint16_t delay = 2;
    for (uint8_t d = 0; d < 3; ++d)
        for (uint8_t b = 0; b < 2; ++b)
            for (const TRect& r : areas) plan.push_back({r, d, b, delay++, uint16_t(d == 1 ? 0 : 100)});
    return plan;
}

struct TAnimatedFile {
    Bytes Data;
    Bytes Twin;  // the same animation not interlaced, for Pillow (9.4 reads no interlaced frames)
    std::vector<TFramePlan> Frames;
};

Bytes MakeAnimated(const TFormat& f, const std::vector<TFramePlan>& frames, int interlace, uint32_t& seed);

TAnimatedFile MakeAnimated(const TFormat& f, bool defaultInside, uint32_t seed)
{
    TAnimatedFile out{{}, {}, Plan(defaultInside)};
    for (int interlace : {f.Interlace, 0}) {
        uint32_t s = seed;
        (interlace ? out.Data : out.Twin) = MakeAnimated(f, out.Frames, interlace, s);
    }
    if (!f.Interlace) out.Data = out.Twin;
    return out;
}

Bytes MakeAnimated(const TFormat& f, const std::vector<TFramePlan>& frames, int interlace, uint32_t& seed)
{
    PngWriter w;
    w.Signature().IHDR(kW, kH, f.Depth, f.ColorType, interlace);
    const int paletteSize = f.Trns ? 4 : (f.ColorType == 3 ? 1 << f.Depth : 0);
    if (f.ColorType == 3) {
        Bytes plte;
        uint32_t s = seed ^ 0x5a5a;
        for (int i = 0; i < paletteSize * 3; ++i) plte.push_back(static_cast<uint8_t>((s = s * 69069u + 1) >> 24));
        w.Chunk("PLTE", plte);
    }
    if (f.Trns) {
        if (f.ColorType == 3) w.Chunk("tRNS", {255, 0, 255, 0});
        if (f.ColorType == 0) w.Chunk("tRNS", {0, 2});
        if (f.ColorType == 2) w.Chunk("tRNS", {0, 1, 0, 0, 0, 1});
    }
    const uint8_t mask = f.Trns ? (f.ColorType == 0 ? 3 : 1) : 0xFF;
    auto rows = [&](const TRect& r, bool over) {
        Bytes b = PngWriter::RandomRows(r.W, r.H, f.ColorType, f.Depth, seed, f.ColorType == 3 ? paletteSize : 256, 0,
                                        true, mask);
        // Pillow 9.4 blends a grey or RGB frame "over" as if it had no
        // tRNS; such frames keep clear of the transparent colour.
        if (over && f.Trns && f.ColorType == 0)
            for (size_t i = 0; i < b.size(); ++i)
                if (i % (r.W + 1) != 0 && b[i] == 2) b[i] = 3;
        if (over && f.Trns && f.ColorType == 2)
            for (size_t y = 0; y < r.H; ++y)
                for (size_t x = 0; x < r.W; ++x) b[y * (r.W * 3 + 1) + 1 + x * 3 + 1] |= 1;
        return interlace ? PngWriter::Adam7(b, r.W, r.H, f.ColorType, f.Depth) : b;
    };
    const bool defaultInside = frames[0].Dispose == kDisposePrevious;
    w.acTL(static_cast<uint32_t>(frames.size()), 3);
    uint32_t seq = 0;
    auto control = [&](const TFramePlan& p) {
        w.fcTL(seq++, p.Area.W, p.Area.H, p.Area.X, p.Area.Y, p.DelayNum, p.DelayDen, p.Dispose, p.Blend);
    };
    if (defaultInside) control(frames[0]);
    w.IDAT(rows({0, 0, kW, kH}, false), 40);
    for (size_t i = defaultInside ? 1 : 0; i < frames.size(); ++i) {
        control(frames[i]);
        w.fdAT(seq, rows(frames[i].Area, frames[i].Blend == kBlendOver), 30);
    }
    return w.IEND().Data;
}

std::unique_ptr<TVxPNG> Load(const Bytes& data)
{
    auto png = std::make_unique<TVxPNG>();
    TReadOnlyMemoryStream s(data.data(), data.size());
    png->LoadFromStream(s);
    return png;
}

// Pillow's frames of each file, read back from what the script wrote.
struct TPillowFrames {
    uint8_t Zero[4];
    std::vector<Bytes> Frames;
};

std::vector<TPillowFrames> PillowFrames(const std::vector<Bytes>& files)
{
    char templ[] = "/tmp/lumet-apng-XXXXXX";
    const char* dir = mkdtemp(templ);
    EXPECT_NE(dir, nullptr);
    if (!dir) return {};
    std::string command = "/usr/bin/python3 '" LUMET_TESTS_DIR "/png/pillow_frames.py'";
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string path = std::string(dir) + "/" + std::to_string(i) + ".png";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(files[i].data()),
                                                    static_cast<std::streamsize>(files[i].size()));
        command += " '" + path + "'";
    }
    EXPECT_EQ(std::system(command.c_str()), 0) << "Pillow (Debian's python3-pil) could not read the files";
    std::vector<TPillowFrames> out;
    for (size_t i = 0; i < files.size(); ++i) {
        std::ifstream in(std::string(dir) + "/" + std::to_string(i) + ".png.frames", std::ios::binary);
        Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        TPillowFrames p{};
        if (all.size() >= 8) {
            uint32_t n;
            std::memcpy(&n, all.data(), 4);
            std::memcpy(p.Zero, all.data() + 4, 4);
            const size_t frame = size_t(kW) * kH * 4;
            for (uint32_t k = 0; k < n && 8 + (k + 1) * frame <= all.size(); ++k)
                p.Frames.emplace_back(all.begin() + long(8 + k * frame), all.begin() + long(8 + (k + 1) * frame));
        }
        out.push_back(std::move(p));
    }
    if (!std::getenv("LUMET_KEEP_APNG")) fs::remove_all(dir);
    return out;
}

TEST(AnimationTest, EveryFrameComposesAsPillowDoes)
{
    struct TCase {
        const TFormat* Format;
        bool DefaultInside;
        TAnimatedFile File;
    };
    std::vector<TCase> cases;
    std::vector<Bytes> files;
    uint32_t seed = 7;
    for (const TFormat& f : kFormats)
        for (bool inside : {true, false}) {
            cases.push_back({&f, inside, MakeAnimated(f, inside, seed += 101)});
            files.push_back(cases.back().File.Twin);
        }
    const std::vector<TPillowFrames> pillow = PillowFrames(files);
    ASSERT_EQ(pillow.size(), cases.size());

    for (size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        const bool hasAlpha = (c.Format->ColorType & 4) != 0;
        SCOPED_TRACE(std::string(c.Format->Name) + (c.DefaultInside ? ", still image is frame 1" : ", still image apart"));
        auto png = Load(c.File.Data);
        ASSERT_EQ(png->FAnimationRefusal, "");
        ASSERT_NE(png->FAnimation, nullptr);
        EXPECT_EQ(png->GetWidth(), int32_t(kW));
        const TPNGAnimation& a = *png->FAnimation;
        ASSERT_EQ(a.FrameCount(), int32_t(c.File.Frames.size()));
        EXPECT_EQ(a.Plays(), 3u);
        EXPECT_EQ(a.DefaultImageIsFrame(), c.DefaultInside);
        // Pillow counts the still image as a frame of its own when it is
        // not one of the animation's.
        const size_t skip = c.DefaultInside ? 0 : 1;
        ASSERT_EQ(pillow[i].Frames.size(), c.File.Frames.size() + skip);

        TPNGComposer composer(png->FAnimation);
        for (int32_t k = 0; k < a.FrameCount(); ++k) {
            SCOPED_TRACE("frame " + std::to_string(k + 1));
            const TFramePlan& p = c.File.Frames[size_t(k)];
            EXPECT_EQ(a.Frame(k).DelayMs(), (p.DelayNum * 1000 + (p.DelayDen ? p.DelayDen : 100) / 2) /
                                                 (p.DelayDen ? p.DelayDen : 100));
            composer.Next();
            ASSERT_EQ(composer.Index(), k);
            const Bytes& theirs = pillow[i].Frames[size_t(k) + skip];
            int mismatches = 0;
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x) {
                    const uint8_t* o = composer.Row(int32_t(y)) + 4 * x;
                    const uint8_t ours[4] = {o[2], o[1], o[0], o[3]};
                    const uint8_t* t = theirs.data() + 4 * (y * kW + x);
                    if (std::memcmp(ours, t, 4) == 0) continue;
                    // A fully transparent pixel has no colour to compare:
                    // Pillow keeps a tRNS colour's own there.
                    if (ours[3] == 0 && t[3] == 0) continue;
                    // Where the canvas is clear, Pillow shows its mode's zero
                    // fill: opaque black, or palette entry 0, for a picture
                    // without an alpha channel.
                    const bool clear = ours[0] == 0 && ours[1] == 0 && ours[2] == 0 && ours[3] == 0;
                    if (clear && !hasAlpha && std::memcmp(t, pillow[i].Zero, 4) == 0) continue;
                    if (++mismatches <= 3)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": ours " << int(ours[0]) << " " << int(ours[1])
                                      << " " << int(ours[2]) << " " << int(ours[3]) << ", Pillow's " << int(t[0]) << " "
                                      << int(t[1]) << " " << int(t[2]) << " " << int(t[3]);
                }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

// Where Pillow keeps rules of its own, the standard's: the canvas of an
// animation beside the still image starts clear (Pillow starts from the
// still image), a first frame that disposes "previous" clears, and "over"
// mixes partly transparent pixels with 8-bit integer arithmetic.
TEST(AnimationTest, StandardRulesWherePillowDiffers)
{
    uint32_t seed = 99;
    const Bytes still = PngWriter::RandomRows(4, 3, 6, 8, seed);
    // Frame 1: 2 x 1 at (1, 1), opaque red, disposes "previous"; frame 2:
    // one pixel over (1, 1) and one beside it, half transparent.
    Bytes red = {0, 255, 0, 0, 255, 255, 0, 0, 255};
    Bytes half = {0, 0, 0, 255, 128, 200, 100, 50, 128};
    uint32_t seq = 0;
    PngWriter w;
    w.Signature().IHDR(4, 3, 8, 6).acTL(3, 0).IDAT(still);
    w.fcTL(seq++, 2, 1, 1, 1, 1, 10, kDisposePrevious, kBlendSource).fdAT(seq, red);
    w.fcTL(seq++, 2, 1, 1, 1, 1, 10, kDisposeNone, kBlendOver).fdAT(seq, half);
    w.fcTL(seq++, 1, 1, 0, 0, 1, 10, kDisposeNone, kBlendOver).fdAT(seq, {0, 10, 20, 30, 200});
    w.IEND();
    auto png = Load(w.Data);
    ASSERT_NE(png->FAnimation, nullptr) << png->FAnimationRefusal;
    TPNGComposer c(png->FAnimation);
    auto pixel = [&](int x, int y) {
        const uint8_t* p = c.Row(y) + 4 * x;
        return std::vector<int>{p[2], p[1], p[0], p[3]};
    };
    c.Next();
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));  // not the still image's pixel
    EXPECT_EQ(pixel(1, 1), (std::vector<int>{255, 0, 0, 255}));
    c.Next();
    // The red frame was taken back to the clear canvas: half-transparent
    // blue over nothing is itself; (200,100,50,128) over nothing likewise.
    EXPECT_EQ(pixel(1, 1), (std::vector<int>{0, 0, 255, 128}));
    EXPECT_EQ(pixel(2, 1), (std::vector<int>{200, 100, 50, 128}));
    c.Next();
    // (10,20,30,200) over (0,0,0,0) at (0,0) is itself.
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{10, 20, 30, 200}));

    // A grey frame with tRNS blends "over" with its transparent grey left
    // out (Pillow 9.4 pastes it as if opaque).
    seq = 0;
    PngWriter g;
    g.Signature().IHDR(2, 1, 8, 0).Chunk("tRNS", {0, 2}).acTL(2, 0);
    g.fcTL(seq++, 2, 1, 0, 0, 1, 10, kDisposeNone, kBlendSource).IDAT({0, 5, 5});
    g.fcTL(seq++, 2, 1, 0, 0, 1, 10, kDisposeNone, kBlendOver).fdAT(seq, {0, 2, 7});
    png = Load(g.IEND().Data);
    ASSERT_NE(png->FAnimation, nullptr) << png->FAnimationRefusal;
    TPNGComposer grey(png->FAnimation);
    grey.Seek(1);
    EXPECT_EQ(Bytes(grey.Row(0), grey.Row(0) + 8), (Bytes{5, 5, 5, 255, 7, 7, 7, 255}));

    // Partly transparent over partly transparent, the sample code's way:
    // u = 128 * 255, v = 127 * 200, each channel (s*u + d*v) / (u + v)
    // truncated, alpha (u + v) / 255 truncated.
    const uint8_t src[4] = {50, 100, 200, 128};  // blue, green, red, alpha
    uint8_t dst[4] = {30, 20, 10, 200};
    PNGBlendOver(src, dst, 1);
    EXPECT_EQ((std::vector<int>{dst[0], dst[1], dst[2], dst[3]}), (std::vector<int>{41, 64, 116, 227}));
    // Opaque replaces, fully transparent leaves alone.
    const uint8_t opaque[8] = {1, 2, 3, 255, 9, 9, 9, 0};
    uint8_t two[8] = {7, 7, 7, 7, 5, 6, 7, 8};
    PNGBlendOver(opaque, two, 2);
    EXPECT_EQ(Bytes(two, two + 8), (Bytes{1, 2, 3, 255, 5, 6, 7, 8}));
}

TEST(AnimationTest, StillPictureHasNoAnimation)
{
    auto png = Load(PngWriter::Simple(2, 2, 0, {1, 2, 3, 4}));
    EXPECT_EQ(png->FAnimation, nullptr);
    EXPECT_EQ(png->FAnimationRefusal, "");
    // fcTL and fdAT without acTL are chunks like any unknown one.
    uint32_t seq = 0;
    PngWriter w;
    w.Signature().IHDR(2, 2, 8, 0).IDAT({0, 1, 2, 0, 3, 4}).fcTL(seq++, 2, 2, 0, 0, 1, 1, 0, 0).fdAT(seq, {0, 1, 2, 0, 3, 4});
    png = Load(w.IEND().Data);
    EXPECT_EQ(png->FAnimation, nullptr);
    EXPECT_EQ(png->FAnimationRefusal, "");
}

// A broken animation leaves the still image as it loads without one, and
// says why it was dropped.
TEST(AnimationTest, BrokenAnimationKeepsTheStillImage)
{
    const Bytes still = {0, 10, 20, 30, 40, 0, 50, 60, 70, 80, 0, 90, 100, 110, 120};  // 4 x 3 grey
    const Bytes frame = {0, 1, 2, 0, 3, 4};                                          // 2 x 2
    const Bytes z = Deflate(frame);
    struct TCase {
        const char* Name;
        std::function<void(PngWriter&)> BeforeIDAT, AfterIDAT;
        const char* Reason;
    };
    auto none = [](PngWriter&) {};
    auto actl = [](uint32_t n) { return [n](PngWriter& w) { w.acTL(n, 0); }; };
    auto frameAt = [&](uint32_t seq, uint32_t x, uint32_t y, uint32_t fw = 2, uint32_t fh = 2) {
        return [=](PngWriter& w) {
            uint32_t s = seq + 1;
            w.fcTL(seq, fw, fh, x, y, 1, 10, 0, 0).fdAT(s, frame);
        };
    };
    auto fdatRaw = [](uint32_t seq, Bytes data) {
        return [seq, data](PngWriter& w) {
            Bytes b;
            Put32(b, seq);
            b.insert(b.end(), data.begin(), data.end());
            w.Chunk("fdAT", b);
        };
    };
    auto both = [](std::function<void(PngWriter&)> a, std::function<void(PngWriter&)> b) {
        return [a, b](PngWriter& w) { a(w), b(w); };
    };
    auto fctl = [](uint32_t seq, uint32_t w_, uint32_t h, uint32_t x, uint32_t y, uint16_t dn, uint16_t dd, uint8_t d,
                   uint8_t b) { return [=](PngWriter& w) { w.fcTL(seq, w_, h, x, y, dn, dd, d, b); }; };
    const TCase cases[] = {
        {"fdAT out of sequence", actl(1), both(fctl(0, 2, 2, 0, 0, 1, 10, 0, 0), fdatRaw(2, z)),
         "fdAT with sequence number 2 where 1 was due"},
        {"fcTL out of sequence", actl(1), fctl(1, 2, 2, 0, 0, 1, 10, 0, 0), "fcTL with sequence number 1 where 0 was due"},
        {"frame outside the canvas", actl(1), frameAt(0, 3, 1), "frame 1 lies outside the canvas"},
        {"frame far outside the canvas", actl(1), frameAt(0, 0xFFFFFFFF, 0), "frame 1 lies outside the canvas"},
        {"fdAT without fcTL", actl(1), both(fdatRaw(0, z), frameAt(1, 0, 0)), "fdAT without its fcTL"},
        {"frame data cut short", actl(1),
         both(fctl(0, 2, 2, 0, 0, 1, 10, 0, 0), fdatRaw(1, Bytes(z.begin(), z.begin() + 5))),
         "frame 1: its image data ends early"},
        {"frame data corrupt", actl(1), both(fctl(0, 2, 2, 0, 0, 1, 10, 0, 0), fdatRaw(1, {0x78, 0x9c, 0xff, 0xff, 0xff})),
         "frame 1: zlib error"},
        {"frame without data", actl(2), both(fctl(0, 2, 2, 0, 0, 1, 10, 0, 0), frameAt(1, 0, 0)),
         "frame 1 has no image data"},
        {"fewer frames than announced", actl(3), frameAt(0, 0, 0), "acTL announces 3 frames, the file has 1"},
        {"no frames announced", actl(0), frameAt(0, 0, 0), "acTL announces no frames"},
        {"too many frames announced", actl(1u << 20), frameAt(0, 0, 0), "acTL announces 1048576 frames, more than 65536"},
        {"acTL after the image data", none, both(actl(1), frameAt(0, 0, 0)), nullptr},
        {"unknown dispose op", actl(1), both(fctl(0, 2, 2, 0, 0, 1, 10, 3, 0), fdatRaw(1, z)),
         "frame 1: unknown dispose op 3"},
        {"unknown blend op", actl(1), both(fctl(0, 2, 2, 0, 0, 1, 10, 0, 2), fdatRaw(1, z)), "frame 1: unknown blend op 2"},
        {"delay of hours", actl(1), both(fctl(0, 2, 2, 0, 0, 65535, 1, 0, 0), fdatRaw(1, z)),
         "frame 1: a delay of more than an hour"},
        {"empty frame", actl(1), both(fctl(0, 0, 2, 0, 0, 1, 10, 0, 0), fdatRaw(1, z)), "frame 1 is empty"},
        {"still image frame of another size", both(actl(1), fctl(0, 2, 2, 0, 0, 1, 10, 0, 0)), none,
         "frame 1 (the still image) differs from the picture in size"},
        {"filter type 5 in a frame", actl(1), both(fctl(0, 2, 2, 0, 0, 1, 10, 0, 0), fdatRaw(1, Deflate({5, 1, 2, 0, 3, 4}))),
         "frame 1: not support Filter"},
    };
    const Bytes plain = PngWriter().Signature().IHDR(4, 3, 8, 0).IDAT(still).IEND().Data;
    auto expected = Load(plain);
    const uint8_t* want = expected->FInternalDIB->GetImageData()->Bits;
    const size_t size = size_t(expected->FInternalDIB->GetStride()) * 3;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        PngWriter w;
        w.Signature().IHDR(4, 3, 8, 0);
        c.BeforeIDAT(w);
        w.IDAT(still);
        c.AfterIDAT(w);
        std::unique_ptr<TVxPNG> png;
        ASSERT_NO_THROW(png = Load(w.IEND().Data));
        EXPECT_EQ(png->FAnimation, nullptr);
        if (c.Reason)
            EXPECT_EQ(png->FAnimationRefusal, c.Reason);
        else
            EXPECT_EQ(png->FAnimationRefusal, "");  // acTL after IDAT: a still picture
        ASSERT_EQ(png->GetWidth(), 4);
        EXPECT_EQ(std::memcmp(png->FInternalDIB->GetImageData()->Bits, want, size), 0);
    }
}

// The limits: frames, canvas and the frames' total area.
TEST(AnimationTest, LimitsRefuseTheAnimation)
{
    uint32_t seq = 0;
    PngWriter w;
    w.Signature().IHDR(4, 4, 8, 0).acTL(3, 0).IDAT(Bytes(20, 0));
    for (int i = 0; i < 3; ++i) w.fcTL(seq++, 4, 4, 0, 0, 1, 10, 0, 0).fdAT(seq, Bytes(20, 0));
    const Bytes file = w.IEND().Data;
    auto png = Load(file);
    ASSERT_NE(png->FAnimation, nullptr);
    auto bytes = std::make_shared<const Bytes>(file);
    const TPNGFrameFormat& format = png->FAnimation->Format();
    TPNGAnimationLimits limits;
    limits.MaxTotalPixels = 47;
    EXPECT_EQ(PNGReadAnimation(bytes, format, true, limits).Refusal, "the frames hold more than 47 pixels");
    limits = {};
    limits.MaxFrames = 2;
    EXPECT_EQ(PNGReadAnimation(bytes, format, true, limits).Refusal, "acTL announces 3 frames, more than 2");
    limits = {};
    limits.MaxCanvasPixels = 15;
    EXPECT_EQ(PNGReadAnimation(bytes, format, true, limits).Refusal, "the canvas is too large to animate");
    EXPECT_NE(PNGReadAnimation(bytes, format, true, {}).Animation, nullptr);
}

} // namespace
