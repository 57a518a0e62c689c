// encode: our encoder (adaptive filters, zlib's default level) against
// libpng (its default filter heuristic, same level) on photographs of 4 to 18
// megapixels (the RGB and RGBA files of the photo set, or the files given),
// side by side in one run. Ours runs at 1, 2, 3 and 7 threads, the machine's
// core count and the configured count (LUMET_THREADS or the cores), and must
// write the same bytes at every one of them. Times are wall clock (ms, best of a few
// runs) with the CPU time of all threads beside them; sizes in bytes.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Bench.h"
#include "platform/Stream.h"
#include "platform/Threads.h"
#include "png/PNGFunc.h"
#include "png/VxPNG.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Compares two PNG encoders on the same pixels and checks that each of our outputs decodes back to
// them. A file is decoded by libpng into a Picture, copied into a TVxPNG by Fill, then encoded by
// EncodeLibpng and, once per thread count, by EncodeOurs. RunEncode adds a file to the columns
// only after SamePixels has accepted all of our outputs, so every total covers the same files. The
// thread counts and the columns share one index, and the sorted counts put the single-thread
// baseline at index 0.
struct Picture {
    int32_t W = 0, H = 0, Channels = 0; // 3: RGB, 4: RGBA
    // Rows run from the top down with no padding, W * Channels bytes each; Fill and EncodeLibpng
    // compute row starts from that.
    Bytes Px;
};

// Whatever the file's own format, libpng converts it to 8-bit RGB, or RGBA if it has transparency,
// so both encoders start from the same samples. On false the Picture may be partly filled and must
// not be used.
bool Decode(const std::string& file, Picture& p)
{
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&im, file.c_str())) return false;
    const bool alpha = (im.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    im.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    p.W = static_cast<int32_t>(im.width);
    p.H = static_cast<int32_t>(im.height);
    p.Channels = alpha ? 4 : 3;
    p.Px.assign(PNG_IMAGE_SIZE(im), 0);
    // A row stride of 0 asks libpng for packed rows, top row first.
    const bool ok = png_image_finish_read(&im, nullptr, p.Px.data(), 0, nullptr) != 0;
    png_image_free(&im);
    return ok;
}

// Our graphic holding the picture as a 24- or 32-bit DIB.
void Fill(TVxPNG& g, const Picture& p)
{
    // The pixels are written into d first, and SetImageData then passes the finished image to the
    // graphic.
    TGLDImageData d;
    g.FInternalDIB->AllocImageData(d, p.W, p.H, p.Channels == 4 ? 32 : 24, 0, nullptr, p.Channels == 4);
    for (int32_t y = 0; y < p.H; ++y) {
        // Rows are addressed through Stride, not W * Channels, because DIB rows may be padded, and
        // they go down in memory as y grows.
        uint8_t* row = d.TopLine - static_cast<ptrdiff_t>(y) * d.Stride;
        const uint8_t* s = &p.Px[static_cast<size_t>(y) * p.W * p.Channels];
        for (int32_t x = 0; x < p.W; ++x, s += p.Channels, row += p.Channels) {
            // Red and blue change places: the RGB pixel 10, 20, 30 is stored as 30, 20, 10.
            row[0] = s[2];
            row[1] = s[1];
            row[2] = s[0];
            if (p.Channels == 4) row[3] = s[3];
        }
    }
    g.FInternalDIB->SetImageData(d);
}

// Our save as the graphic does it, with the thread count set (0: configured).
Bytes EncodeOurs(TVxPNG& g, int32_t threads)
{
    // Each call starts with a new stream and context, so repeated timed runs do not append to one
    // another.
    TMemoryStream s;
    auto context = std::make_unique<TPNGSaveContext>();
    context->Graphic = &g;
    context->Stream = &s;
    context->Image = g.FInternalDIB->GetImageData();
    context->Parallel.Threads = threads;
    PNGSaveStream(*context, 0, 0, 0, 0, g.FOptions);
    return std::move(s.Data());
}

Bytes EncodeLibpng(const Picture& p)
{
    Bytes out;
    png_structp w = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(w);
    // libpng reports an error by jumping back here. w and info are set before setjmp and unchanged
    // until they are destroyed, so they are still valid for the cleanup. The empty result makes
    // RunEncode count the file as failed.
    if (setjmp(png_jmpbuf(w))) {
        png_destroy_write_struct(&w, &info);
        return {};
    }
    // libpng hands over the compressed file in pieces; the callback gets out back through the io
    // pointer and appends each one.
    png_set_write_fn(
        w, &out,
        [](png_structp pp, png_bytep d, png_size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(pp));
            o->insert(o->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(w, info, static_cast<png_uint_32>(p.W), static_cast<png_uint_32>(p.H), 8,
                 p.Channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(w, Z_DEFAULT_COMPRESSION);
    png_write_info(w, info);
    const size_t stride = static_cast<size_t>(p.W) * p.Channels;
    for (int32_t y = 0; y < p.H; ++y) png_write_row(w, const_cast<png_bytep>(&p.Px[y * stride]));
    png_write_end(w, info);
    png_destroy_write_struct(&w, &info);
    return out;
}

// Decoding with libpng instead of our own decoder means that an error shared by our encoder and
// decoder cannot go unnoticed. The output format follows p, so the two buffers can be compared
// byte by byte.
bool SamePixels(const Bytes& png, const Picture& p)
{
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&im, png.data(), png.size())) return false;
    im.format = p.Channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    Bytes px(PNG_IMAGE_SIZE(im));
    const bool ok = png_image_finish_read(&im, nullptr, px.data(), 0, nullptr) != 0;
    png_image_free(&im);
    return ok && px == p.Px;
}

// Geometric mean and largest value of a series of ratios.
struct Series {
    double LogSum = 0, Max = 0;
    int Count = 0;
    // Ratios must be above zero for the logarithm. Summing logarithms weighs a halving and a
    // doubling alike: 0.5 and 2.0 give a mean of 1.0.
    void Add(double r)
    {
        LogSum += std::log(r);
        Max = std::max(Max, r);
        ++Count;
    }
    double Mean() const { return Count ? std::exp(LogSum / Count) : 0.0; }
};

// One thread count's column: per-file ratios and totals.
struct Column {
    int32_t Threads = 0;
    // Time and Size are relative to libpng, SizeVsSingle to our own output at one thread.
    Series Time, Size, SizeVsSingle;
    // Sums over the counted files, with times in seconds.
    double Wall = 0, Cpu = 0, Bytes = 0;
};

void Verdict(const char* what, double value, double limit)
{
    std::printf("encode target: %-46s %.3f (<= %.3f) %s\n", what, value, limit, value <= limit ? "met" : "MISSED");
}

// The photo set's RGB and RGBA files of 4 megapixels or more.
std::vector<std::string> DefaultPhotos()
{
    std::vector<std::string> out;
    for (const auto& f : CollectPngFiles({BenchPhotoFolder()})) {
        const std::string name = std::filesystem::path(f).filename().string();
        // "-rgb8.png" is itself nine characters long, so the length test asks for something before
        // it.
        const bool wanted = name.size() > 9 && (name.ends_with("-rgb8.png") || name.ends_with("-rgba8.png")) &&
                            name.find("adam7") == std::string::npos;
        if (!wanted) continue;
        png_image im{};
        im.version = PNG_IMAGE_VERSION;
        // Beginning the read is enough to learn the dimensions; no pixels are decoded here. A
        // picture of 2000 x 2000 just qualifies.
        if (!png_image_begin_read_from_file(&im, f.c_str())) continue;
        const double pixels = double(im.width) * im.height;
        png_image_free(&im);
        if (pixels >= 4e6) out.push_back(f);
    }
    return out;
}

int RunEncode(const std::vector<std::string>& args)
{
    const std::vector<std::string> files = args.empty() ? DefaultPhotos() : CollectPngFiles(args);
    // Must be read before SetThreadBudget below replaces the budget.
    const int32_t configured = ThreadBudget();
    // hardware_concurrency may return 0 when the count is unknown; that is taken as one core.
    const int32_t cores = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int32_t> counts = {1, 2, 3, 7};
    // A count already listed is not added twice. With 8 cores and 4 configured threads the sorted
    // list is 1, 2, 3, 4, 7, 8.
    if (std::find(counts.begin(), counts.end(), cores) == counts.end()) counts.push_back(cores);
    if (std::find(counts.begin(), counts.end(), configured) == counts.end()) counts.push_back(configured);
    std::sort(counts.begin(), counts.end());
    // Room in the budget for the widest column (LUMET_THREADS still caps it).
    SetThreadBudget(counts.back());
    std::vector<Column> cols(counts.size());
    for (size_t i = 0; i < counts.size(); ++i) cols[i].Threads = counts[i];
    Column lib;

    std::printf("encode: ours at %d configured thread(s) (LUMET_THREADS or cores), %d core(s); wall ms / cpu ms of "
                "all threads / bytes\n",
                configured, cores);
    std::printf("%-30s %10s | %25s", "file", "size", "libpng");
    for (int32_t n : counts) std::printf(" | %20s %-4s", "ours threads", std::to_string(n).c_str());
    std::printf("\n");
    int failures = 0, count = 0, differing = 0;
    for (const auto& file : files) {
        Picture p;
        // A file libpng cannot read is passed over without counting as a failure.
        if (!Decode(file, p)) continue;
        TVxPNG g;
        Fill(g, p);
        const int runs = double(p.W) * p.H > 1e7 ? 2 : 3;
        Bytes libOut;
        const Timing tLib = BestWallOf(runs, [&] { libOut = EncodeLibpng(p); });
        std::vector<Timing> t(counts.size());
        std::vector<Bytes> out(counts.size());
        bool ok = !libOut.empty(), sameBytes = true;
        for (size_t i = 0; i < counts.size(); ++i) {
            // out[i] keeps the last run's bytes. The check comes after the timing, so decoding
            // does not count towards it.
            t[i] = BestWallOf(runs, [&] { out[i] = EncodeOurs(g, counts[i]); });
            if (!SamePixels(out[i], p)) ok = false;
        }
        const std::string name = std::filesystem::path(file).filename().string().substr(0, 30);
        // An empty libpng result also ends up here. The file is left out of all columns, libpng's
        // included.
        if (!ok) {
            std::printf("%-30s our output does not decode to the input pixels\n", name.c_str());
            ++failures;
            continue;
        }
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", p.W, p.H);
        std::printf("%-30s %10s | %7.0f %7.0f %9zu", name.c_str(), size, tLib.Wall * 1e3, tLib.Cpu * 1e3,
                    libOut.size());
        lib.Wall += tLib.Wall;
        lib.Cpu += tLib.Cpu;
        lib.Bytes += double(libOut.size());
        for (size_t i = 0; i < counts.size(); ++i) {
            std::printf(" | %6.0f %6.0f %9zu", t[i].Wall * 1e3, t[i].Cpu * 1e3, out[i].size());
            Column& c = cols[i];
            c.Time.Add(t[i].Wall / tLib.Wall);
            c.Size.Add(double(out[i].size()) / double(libOut.size()));
            c.SizeVsSingle.Add(double(out[i].size()) / double(out[0].size()));
            if (out[i] != out[0]) sameBytes = false;
            c.Wall += t[i].Wall;
            c.Cpu += t[i].Cpu;
            c.Bytes += double(out[i].size());
        }
        std::printf("%s\n", sameBytes ? "" : "  BYTES DIFFER between thread counts");
        if (!sameBytes) ++differing;
        std::fflush(stdout);
        ++count;
    }
    // Also reached when files were found but none passed the check.
    if (count == 0) {
        std::printf("encode: no input\n");
        return 1;
    }

    std::printf("\nencode: %d file(s); geometric means over the files, worst = largest\n", count);
    std::printf("%-8s %10s %10s %8s %14s %12s %12s %12s %14s\n", "threads", "wall ms", "cpu ms", "speedup",
                "time/libpng", "size/libpng", "worst size", "bytes", "size/1 thread");
    std::printf("%-8s %10.0f %10.0f %8s %14s %12s %12s %12.0f %14s\n", "libpng", lib.Wall * 1e3, lib.Cpu * 1e3, "",
                "1", "1", "1", lib.Bytes, "");
    // The speedup divides summed times, so large files weigh more; the geometric means give each
    // file the same weight.
    for (const Column& c : cols)
        std::printf("%-8d %10.0f %10.0f %8.2f %14.3f %12.3f %12.3f %12.0f %9.4f (max %.4f)\n", c.Threads,
                    c.Wall * 1e3, c.Cpu * 1e3, cols[0].Wall / c.Wall, c.Time.Mean(), c.Size.Mean(), c.Size.Max,
                    c.Bytes, c.SizeVsSingle.Mean(), c.SizeVsSingle.Max);

    const Column& single = cols[0];
    // The search always finds a column, because the configured count was added to the list above.
    const Column& conf = *std::find_if(cols.begin(), cols.end(), [&](const Column& c) { return c.Threads == configured; });
    char label[96];
    std::snprintf(label, sizeof label, "time ours/libpng, %d thread(s)", configured);
    Verdict(label, conf.Time.Mean(), 0.50);
    Verdict("time ours/libpng, LUMET_THREADS=1", single.Time.Mean(), 0.85);
    std::snprintf(label, sizeof label, "size ours/libpng, %d thread(s)", configured);
    Verdict(label, conf.Size.Mean(), 1.02);
    std::snprintf(label, sizeof label, "worst size ours/libpng, %d thread(s)", configured);
    Verdict(label, conf.Size.Max, 1.04);
    std::snprintf(label, sizeof label, "files whose bytes differ at %d to %d threads", counts.front(), counts.back());
    // With a limit of 0, a single differing file misses the target.
    Verdict(label, differing, 0);
    // Only failed files set the exit code; missed targets and differing bytes are just printed.
    return failures ? 1 : 0;
}

} // namespace

LUMET_BENCH_SECTION(encode, "encode", RunEncode);
