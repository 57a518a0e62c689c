// decode: our decoder (through the PNG graphic, as the viewer loads) against
// libpng's simplified API (BGR or BGRA, bottom-up: what our storage holds),
// libspng, stb_image and lodepng, and against the floor: zlib alone
// inflating the file's concatenated IDAT data into one buffer. Every decoder
// reads from memory; each time is the best CPU time of several runs.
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

#include <lodepng.h>
#include <stb_image.h>

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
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
#include "png/VxPNG.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Best CPU time of this thread over `runs` calls: under a shared, loaded
// machine wall time mostly measures the other processes. System time (page
// faults of the output memory) counts.
template <class F>
double BestCpuOf(int runs, F&& fn)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        timespec a, b;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        fn();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        best = std::min(best, double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9);
    }
    return best;
}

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
    z.next_in = const_cast<Bytef*>(facts.Idat.data());
    z.avail_in = static_cast<uInt>(facts.Idat.size());
    z.next_out = out.Data();
    z.avail_out = static_cast<uInt>(facts.Filtered);
    int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return rc == Z_STREAM_END || (rc == Z_BUF_ERROR && z.avail_out == 0);
}

struct Ratios {
    double Sum[5] = {0, 0, 0, 0, 0};
    int Count = 0;
    void Add(const double r[5])
    {
        for (int i = 0; i < 5; ++i) Sum[i] += std::log(r[i]);
        ++Count;
    }
    double Mean(int i) const { return Count ? std::exp(Sum[i] / Count) : 0.0; }
    void Print(const char* label) const
    {
        std::printf("%s: ours/libpng=%.3f ours/spng=%.3f ours/stb=%.3f ours/lodepng=%.3f ours/zlib-floor=%.3f\n", label,
                    Mean(0), Mean(1), Mean(2), Mean(3), Mean(4));
    }
};

int RunDecode(const std::vector<std::string>& args)
{
    std::vector<std::string> files = CollectPngFiles(args.empty() ? DefaultBenchInputs() : args);
    Ratios all, photos;
    std::printf("%-40s %11s %4s %9s %9s %9s %9s %9s %9s  %s\n", "file", "size", "type", "ours ms", "libpng",
                "spng", "stb", "lodepng", "zlib", "ours/libpng ours/spng ours/floor");
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        Bytes f((std::istreambuf_iterator<char>(in)), {});
        PngFacts facts;
        std::string name = std::filesystem::path(file).filename().string();
        if (!ScanPng(f, facts) || !DecodeOurs(f)) {
            std::printf("%-40s skipped (not decoded by ours)\n", name.c_str());
            continue;
        }
        const bool alpha = (facts.ColorType & 4) != 0 || facts.ColorType == 3;
        // More runs for small pictures, so that every time is well above the clock's grain.
        double pixels = double(facts.Width) * facts.Height;
        int runs = pixels > 1e6 ? 7 : pixels > 1e5 ? 15 : 40;
        bool ok = true;
        double t[6];
        t[0] = BestCpuOf(runs, [&] { ok &= DecodeOurs(f); });
        t[1] = BestCpuOf(runs, [&] { ok &= DecodeLibpng(f); });
        t[2] = BestCpuOf(runs, [&] { ok &= DecodeSpng(f, alpha); });
        t[3] = BestCpuOf(runs, [&] { ok &= DecodeStb(f); });
        t[4] = BestCpuOf(runs, [&] { ok &= DecodeLodepng(f, alpha); });
        t[5] = BestCpuOf(runs, [&] { ok &= InflateFloor(facts); });
        if (!ok) {
            std::printf("%-40s skipped (a peer failed)\n", name.c_str());
            continue;
        }
        double r[5] = {t[0] / t[1], t[0] / t[2], t[0] / t[3], t[0] / t[4], t[0] / t[5]};
        all.Add(r);
        bool photo = facts.Depth == 8 && (facts.ColorType == 2 || facts.ColorType == 6) && facts.Interlace == 0 &&
                     pixels >= 1e6 && pixels <= 1e7;
        if (photo) photos.Add(r);
        char size[32];
        std::snprintf(size, sizeof size, "%ux%u", facts.Width, facts.Height);
        std::printf("%-40s %11s %2d/%-2d %8.3f %9.3f %9.3f %9.3f %9.3f %9.3f  %.3f %.3f %.3f%s\n", name.c_str(), size,
                    facts.ColorType, facts.Depth, t[0] * 1e3, t[1] * 1e3, t[2] * 1e3, t[3] * 1e3, t[4] * 1e3,
                    t[5] * 1e3, r[0], r[1], r[4], photo ? "  (photo)" : "");
    }
    if (!all.Count) {
        std::printf("decode: no input\n");
        return 1;
    }
    std::printf("files: %d, of which RGB/RGBA 8-bit 1-10 MP: %d\n", all.Count, photos.Count);
    if (photos.Count) photos.Print("decode (RGB/RGBA 1-10 MP)");
    all.Print("decode");
    return 0;
}

} // namespace

LUMET_BENCH_SECTION(decode, "decode", RunDecode);
