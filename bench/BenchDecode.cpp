// decode: our decoder (through the PNG graphic, as the viewer loads) against
// libpng's simplified API (BGR or BGRA, bottom-up: what our storage holds),
// libspng, stb_image and lodepng, and against three floors: zlib alone and
// ISA-L alone inflating the file's concatenated IDAT data into one buffer
// (no checksum, as the decoders do), and ISA-L streaming: the data taken in
// 32 KiB pieces, as the decoder reads them, and inflated into one reused
// 256 KiB buffer whose contents are thrown away, with no large allocation;
// what one zlib stream costs at least. Every decoder reads from memory. Times
// are wall clock, best of several runs; our decoder may use a second thread,
// so the CPU time of all threads is printed beside it.
//
// Output memory: our decoder writes into a fresh pixel block each load (the
// storage's page-file mapping). libpng, libspng and the zlib floor are given
// the same kind of fresh block for their output, so that all of them pay the
// first touch of new memory, as a program loading one picture does; a heap
// block reused from the previous run would hide that cost for them alone.
// stb_image and lodepng allocate their output themselves.
#include <png.h>
#include <spng.h>
#include <zlib.h>
#include <isa-l/igzip_lib.h>

#include <lodepng.h>
#include <stb_image.h>

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "platform/Stream.h"
#include "png/PNGAnimation.h"
#include "png/PNGCompose.h"
#include "png/PNGFormat.h"
#include "png/VxPNG.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct PngFacts {
    uint32_t Width = 0, Height = 0;
    int Depth = 0, ColorType = 0, Interlace = 0;
    Bytes Idat;           // concatenated IDAT data
    size_t Filtered = 0;  // bytes of filtered rows the data inflates to
};

// Fresh, zero-filled output memory, obtained like the storage's pixel block:
// from the heap below 64 KiB, else a mapping of its own.
class FreshBlock {
public:
    explicit FreshBlock(size_t size) : FSize(size ? size : 1), FHeap(FSize < 64 * 1024)
    {
        if (FHeap) {
            FData = static_cast<uint8_t*>(std::calloc(1, FSize));
            return;
        }
        void* p = mmap(nullptr, FSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        FData = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        if (FData && FSize >= (size_t(2) << 20)) madvise(FData, FSize, MADV_HUGEPAGE);
    }
    ~FreshBlock()
    {
        if (FHeap)
            std::free(FData);
        else if (FData)
            munmap(FData, FSize);
    }
    FreshBlock(const FreshBlock&) = delete;
    FreshBlock& operator=(const FreshBlock&) = delete;
    uint8_t* Data() const { return FData; }

private:
    size_t FSize;
    bool FHeap;
    uint8_t* FData;
};

uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

bool ScanPng(const Bytes& f, PngFacts& facts)
{
    if (f.size() < 33 || std::memcmp(f.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return false;
    facts.Width = Be32(&f[16]);
    facts.Height = Be32(&f[20]);
    facts.Depth = f[24];
    facts.ColorType = f[25];
    facts.Interlace = f[28];
    for (size_t pos = 8; pos + 12 <= f.size();) {
        uint32_t len = Be32(&f[pos]);
        if (len > f.size() - pos - 12) return false;
        if (std::memcmp(&f[pos + 4], "IDAT", 4) == 0)
            facts.Idat.insert(facts.Idat.end(), f.begin() + static_cast<long>(pos + 8),
                              f.begin() + static_cast<long>(pos + 8 + len));
        pos += 12 + len;
    }
    int channels = facts.ColorType == 2 ? 3 : facts.ColorType == 4 ? 2 : facts.ColorType == 6 ? 4 : 1;
    size_t bpp = static_cast<size_t>(channels) * facts.Depth;
    auto rowBytes = [&](size_t px) { return (px * bpp + 7) / 8 + 1; };
    if (facts.Interlace == 0) {
        facts.Filtered = rowBytes(facts.Width) * facts.Height;
    } else {
        const int sx[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
        const int sy[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < 7; ++p) {
            if (facts.Width <= uint32_t(sx[p]) || facts.Height <= uint32_t(sy[p])) continue;
            size_t cols = (facts.Width - sx[p] - 1) / dx[p] + 1, rows = (facts.Height - sy[p] - 1) / dy[p] + 1;
            facts.Filtered += rowBytes(cols) * rows;
        }
    }
    return !facts.Idat.empty();
}

bool DecodeOurs(const Bytes& f)
{
    TVxPNG graphic;
    TReadOnlyMemoryStream s(f.data(), f.size());
    try {
        graphic.LoadFromStream(s);
    } catch (const Exception&) {
        return false;
    }
    return true;
}

bool DecodeLibpng(const Bytes& f)
{
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&im, f.data(), f.size())) return false;
    im.format = (im.format & PNG_FORMAT_FLAG_ALPHA) ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    // Rows padded to 4 bytes and stored bottom-up, like a DIB.
    size_t stride = (PNG_IMAGE_ROW_STRIDE(im) + 3) & ~size_t(3);
    FreshBlock buf(stride * im.height);
    bool ok = buf.Data() &&
              png_image_finish_read(&im, nullptr, buf.Data(), -static_cast<png_int_32>(stride), nullptr) != 0;
    png_image_free(&im);
    return ok;
}

bool DecodeSpng(const Bytes& f, bool alpha)
{
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, f.data(), f.size());
    int fmt = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    size_t size = 0;
    bool ok = spng_decoded_image_size(ctx, fmt, &size) == 0;
    if (ok) {
        FreshBlock out(size);
        ok = out.Data() && spng_decode_image(ctx, out.Data(), size, fmt, 0) == 0;
    }
    spng_ctx_free(ctx);
    return ok;
}

bool DecodeStb(const Bytes& f)
{
    int w, h, n;
    stbi_uc* p = stbi_load_from_memory(f.data(), static_cast<int>(f.size()), &w, &h, &n, 0);
    stbi_image_free(p);
    return p != nullptr;
}

bool DecodeLodepng(const Bytes& f, bool alpha)
{
    unsigned char* out = nullptr;
    unsigned w, h;
    unsigned err = lodepng_decode_memory(&out, &w, &h, f.data(), f.size(), alpha ? LCT_RGBA : LCT_RGB, 8);
    std::free(out);
    return err == 0;
}

bool InflateFloor(const PngFacts& facts)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    FreshBlock out(facts.Filtered);
    if (!out.Data()) return false;
    inflateValidate(&z, 0);  // the decoders never check it either
    z.next_in = const_cast<Bytef*>(facts.Idat.data());
    z.avail_in = static_cast<uInt>(facts.Idat.size());
    z.next_out = out.Data();
    z.avail_out = static_cast<uInt>(facts.Filtered);
    int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return rc == Z_STREAM_END || (rc == Z_BUF_ERROR && z.avail_out == 0);
}

bool IsalFloor(const PngFacts& facts)
{
    // Raw deflate after the two-byte zlib header, no checksum: what our
    // decoder asks of ISA-L.
    if (facts.Idat.size() < 2) return false;
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_DEFLATE;
    FreshBlock out(facts.Filtered);
    if (!out.Data()) return false;
    state->next_in = const_cast<uint8_t*>(facts.Idat.data() + 2);
    state->avail_in = static_cast<uint32_t>(facts.Idat.size() - 2);
    state->next_out = out.Data();
    state->avail_out = static_cast<uint32_t>(facts.Filtered);
    int rc = isal_inflate(state.get());
    return rc >= 0 && state->avail_out == 0;
}

bool IsalStreamingFloor(const PngFacts& facts)
{
    constexpr size_t kPiece = 32768, kOut = 256 * 1024;
    if (facts.Idat.size() < 2) return false;
    static uint8_t out[kOut];
    inflate_state state;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_DEFLATE;
    size_t at = 2, produced = 0;
    for (;;) {
        if (state.avail_in == 0 && at < facts.Idat.size()) {
            const size_t n = std::min(kPiece, facts.Idat.size() - at);
            state.next_in = const_cast<uint8_t*>(facts.Idat.data() + at);
            state.avail_in = static_cast<uint32_t>(n);
            at += n;
        }
        state.next_out = out;
        state.avail_out = kOut;
        if (isal_inflate(&state) < 0) return false;
        produced += kOut - state.avail_out;
        if (state.block_state == ISAL_BLOCK_FINISH || produced >= facts.Filtered) break;
        if (state.avail_in == 0 && at >= facts.Idat.size() && state.avail_out > 0) break;
    }
    return produced >= facts.Filtered;
}

// Ratios ours / peer, one entry per peer column.
enum Peer { kLibpng, kSpng, kStb, kLodepng, kZlibFloor, kIsalFloor, kIsalStream, kPeers };
const char* const kPeerNames[kPeers] = {"libpng", "spng", "stb", "lodepng", "zlib-floor", "isal-floor", "isal-stream"};

struct Ratios {
    double LogSum[kPeers] = {};
    double Max[kPeers] = {};
    int Count = 0;
    void Add(const double r[kPeers])
    {
        for (int i = 0; i < kPeers; ++i) {
            LogSum[i] += std::log(r[i]);
            Max[i] = std::max(Max[i], r[i]);
        }
        ++Count;
    }
    double Mean(int i) const { return Count ? std::exp(LogSum[i] / Count) : 0.0; }
    void Print(const std::string& label) const
    {
        std::printf("%-28s files=%-3d", label.c_str(), Count);
        for (int i = 0; i < kPeers; ++i) std::printf(" ours/%s=%.3f", kPeerNames[i], Mean(i));
        std::printf("\n");
    }
};

// The format group of a file, by colour type, depth and interlace.
std::string FormatGroup(const PngFacts& f)
{
    if (f.Interlace) return f.ColorType == 2 && f.Depth == 8 ? "Adam7 RGB 8" : "Adam7 other";
    switch (f.ColorType) {
    case 0: return "grey " + std::to_string(f.Depth);
    case 2: return "RGB " + std::to_string(f.Depth);
    case 3: return "palette " + std::to_string(f.Depth);
    case 4: return "grey+alpha " + std::to_string(f.Depth);
    default: return "RGBA " + std::to_string(f.Depth);
    }
}

void Verdict(const char* what, double value, double limit, bool strictlyBelow = false)
{
    bool met = strictlyBelow ? value < limit : value <= limit;
    std::printf("decode target: %-34s %.3f (%s %.2f) %s\n", what, value, strictlyBelow ? "<" : "<=", limit,
                met ? "met" : "MISSED");
}

void RunAnimation();

int RunDecode(const std::vector<std::string>& args)
{
    std::vector<std::string> files = CollectPngFiles(args.empty() ? std::vector<std::string>{BenchPhotoFolder()} : args);
    Ratios all;
    std::map<std::string, Ratios> groups;
    std::printf("%-34s %10s %-12s %8s %8s %8s %8s %8s %8s %8s %8s %8s  %s\n", "file", "size", "format", "ours ms",
                "cpu ms", "libpng", "spng", "stb", "lodepng", "zlib", "isal", "isal-s", "/libpng /zlib /isal /isal-s");
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        Bytes f((std::istreambuf_iterator<char>(in)), {});
        PngFacts facts;
        std::string name = std::filesystem::path(file).filename().string();
        if (!ScanPng(f, facts) || !DecodeOurs(f)) {
            std::printf("%-34s skipped (not decoded by ours)\n", name.c_str());
            continue;
        }
        const bool alpha = (facts.ColorType & 4) != 0 || facts.ColorType == 3;
        // More runs for small pictures, so that every time is well above the clock's grain.
        double pixels = double(facts.Width) * facts.Height;
        int runs = pixels > 1e6 ? 7 : pixels > 1e5 ? 15 : 40;
        int peerRuns = pixels > 4e6 ? 3 : runs;
        bool ok = true;
        Timing ours = BestWallOf(runs, [&] { ok &= DecodeOurs(f); });
        double t[kPeers];
        t[kLibpng] = BestWallOf(peerRuns, [&] { ok &= DecodeLibpng(f); }).Wall;
        t[kSpng] = BestWallOf(peerRuns, [&] { ok &= DecodeSpng(f, alpha); }).Wall;
        t[kStb] = BestWallOf(peerRuns, [&] { ok &= DecodeStb(f); }).Wall;
        t[kLodepng] = BestWallOf(peerRuns, [&] { ok &= DecodeLodepng(f, alpha); }).Wall;
        t[kZlibFloor] = BestWallOf(runs, [&] { ok &= InflateFloor(facts); }).Wall;
        t[kIsalFloor] = BestWallOf(runs, [&] { ok &= IsalFloor(facts); }).Wall;
        t[kIsalStream] = BestWallOf(runs, [&] { ok &= IsalStreamingFloor(facts); }).Wall;
        if (!ok) {
            std::printf("%-34s skipped (a peer failed)\n", name.c_str());
            continue;
        }
        double r[kPeers];
        for (int i = 0; i < kPeers; ++i) r[i] = ours.Wall / t[i];
        all.Add(r);
        const std::string group = FormatGroup(facts);
        groups[group].Add(r);
        char size[32];
        std::snprintf(size, sizeof size, "%ux%u", facts.Width, facts.Height);
        std::printf("%-34s %10s %-12s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f  %.3f %.3f %.3f %.3f\n",
                    name.c_str(), size, group.c_str(), ours.Wall * 1e3, ours.Cpu * 1e3, t[kLibpng] * 1e3,
                    t[kSpng] * 1e3, t[kStb] * 1e3, t[kLodepng] * 1e3, t[kZlibFloor] * 1e3, t[kIsalFloor] * 1e3,
                    t[kIsalStream] * 1e3, r[kLibpng], r[kZlibFloor], r[kIsalFloor], r[kIsalStream]);
        std::fflush(stdout);
    }
    if (!all.Count) {
        std::printf("decode: no input\n");
        return 1;
    }
    std::printf("\nby format (geometric means):\n");
    for (const auto& [name, g] : groups) g.Print("  " + name);
    all.Print("decode (all files)");
    Verdict("ours/zlib-floor geometric mean", all.Mean(kZlibFloor), 0.60);
    Verdict("ours/zlib-floor worst file", all.Max[kZlibFloor], 1.00);
    Verdict("ours/libpng geometric mean", all.Mean(kLibpng), 0.40);
    Verdict("ours/libpng worst file", all.Max[kLibpng], 0.75);
    Verdict("ours/isal-floor geometric mean", all.Mean(kIsalFloor), 1.15);
    Verdict("ours/isal-stream geometric mean", all.Mean(kIsalStream), 1.35);
    Verdict("ours/isal-stream worst file", all.Max[kIsalStream], 1.70);
    Verdict("ours/libpng geometric mean (now)", all.Mean(kLibpng), 0.30);
    Verdict("ours/spng worst file", all.Max[kSpng], 1.0, true);
    Verdict("ours/stb worst file", all.Max[kStb], 1.0, true);
    Verdict("ours/lodepng worst file", all.Max[kLodepng], 1.0, true);
    RunAnimation();
    return 0;
}

void PutChunk(Bytes& out, const char* type, const Bytes& data)
{
    auto be = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
    };
    be(uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be(uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// An animation of 100 frames on a 1000 x 1000 RGBA canvas, every frame the
// whole canvas, half-transparent in places, through every dispose op and
// both blend ops; the frames share their compressed data.
Bytes AnimationFile(int Frames, uint32_t Side)
{
    Bytes rows;
    for (uint32_t y = 0; y < Side; ++y) {
        rows.push_back(1);  // Sub: the gradient compresses well
        for (uint32_t x = 0; x < Side; ++x)
            for (int c = 0; c < 4; ++c) rows.push_back(uint8_t(x == 0 ? (c == 3 ? (y & 255) : y * (c + 1)) : (c == 3 ? 1 : c + 1)));
    }
    uLongf zsize = compressBound(uLong(rows.size()));
    Bytes z(zsize);
    compress2(z.data(), &zsize, rows.data(), uLong(rows.size()), 1);
    z.resize(zsize);
    auto be = [](Bytes& b, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
    };
    Bytes f(kPNGSignature, kPNGSignature + 8), ihdr, actl;
    be(ihdr, Side), be(ihdr, Side);
    for (uint8_t v : {8, 6, 0, 0, 0}) ihdr.push_back(v);
    PutChunk(f, "IHDR", ihdr);
    be(actl, uint32_t(Frames)), be(actl, 0);
    PutChunk(f, "acTL", actl);
    uint32_t seq = 0;
    for (int i = 0; i < Frames; ++i) {
        Bytes fctl;
        for (uint32_t v : {seq++, Side, Side, 0u, 0u}) be(fctl, v);
        for (int v : {0, 4, 0, 100, i % 3, i % 2}) fctl.push_back(uint8_t(v));
        PutChunk(f, "fcTL", fctl);
        if (i == 0) {
            PutChunk(f, "IDAT", z);
        } else {
            Bytes fdat;
            be(fdat, seq++);
            fdat.insert(fdat.end(), z.begin(), z.end());
            PutChunk(f, "fdAT", fdat);
        }
    }
    PutChunk(f, "IEND", {});
    return f;
}

// Frames a second of composition (decoding each frame and putting it on the
// canvas), and the load, which checks every frame once.
void RunAnimation()
{
    constexpr int kFrames = 100;
    const Bytes file = AnimationFile(kFrames, 1000);
    TVxPNG png;
    const Timing load = BestWallOf(3, [&] {
        TReadOnlyMemoryStream s(file.data(), file.size());
        png.LoadFromStream(s);
    });
    if (!png.FAnimation) {
        std::printf("decode animation: not loaded (%s)\n", png.FAnimationRefusal.c_str());
        return;
    }
    const Timing compose = BestWallOf(3, [&] {
        TPNGComposer c(png.FAnimation);
        for (int i = 0; i < kFrames; ++i) c.Next();
    });
    std::printf("\ndecode animation: %d frames of 1000x1000 RGBA, %.1f MB: compose %.1f frames/s (%.2f ms a frame, "
                "CPU %.2f ms); load with every frame checked %.0f ms (CPU %.0f ms)\n",
                kFrames, double(file.size()) / 1e6, kFrames / compose.Wall, compose.Wall * 1e3 / kFrames,
                compose.Cpu * 1e3 / kFrames, load.Wall * 1e3, load.Cpu * 1e3);
}

} // namespace

LUMET_BENCH_SECTION(decode, "decode", RunDecode);
