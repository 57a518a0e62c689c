// encode: our encoder (adaptive filters, zlib's default level) against
// libpng (its default filter heuristic, same level), libspng, stb_image_write
// and lodepng, and against the floor: zlib alone deflating, at the same
// level, the filtered rows that our encoder produced. Times are CPU times of
// the calling thread (ms), the best of several runs.
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <lodepng.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "platform/Stream.h"
#include "png/VxPNG.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Picture {
    int32_t W = 0, H = 0, Channels = 0; // 3: RGB, 4: RGBA
    Bytes Px;
};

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
    const bool ok = png_image_finish_read(&im, nullptr, p.Px.data(), 0, nullptr) != 0;
    png_image_free(&im);
    return ok;
}

// Our graphic holding the picture as a 24- or 32-bit DIB.
void Fill(TVxPNG& g, const Picture& p)
{
    TGLDImageData d;
    g.FInternalDIB->AllocImageData(d, p.W, p.H, p.Channels == 4 ? 32 : 24, 0, nullptr, p.Channels == 4);
    for (int32_t y = 0; y < p.H; ++y) {
        uint8_t* row = d.TopLine - static_cast<ptrdiff_t>(y) * d.Stride;
        const uint8_t* s = &p.Px[static_cast<size_t>(y) * p.W * p.Channels];
        for (int32_t x = 0; x < p.W; ++x, s += p.Channels, row += p.Channels) {
            row[0] = s[2];
            row[1] = s[1];
            row[2] = s[0];
            if (p.Channels == 4) row[3] = s[3];
        }
    }
    g.FInternalDIB->SetImageData(d);
}

Bytes EncodeOurs(TVxPNG& g)
{
    TMemoryStream s;
    g.SaveToStream(s);
    return std::move(s.Data());
}

Bytes EncodeLibpng(const Picture& p)
{
    Bytes out;
    png_structp w = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(w);
    if (setjmp(png_jmpbuf(w))) {
        png_destroy_write_struct(&w, &info);
        return {};
    }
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

Bytes EncodeSpng(const Picture& p)
{
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, Z_DEFAULT_COMPRESSION);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(p.W);
    ihdr.height = static_cast<uint32_t>(p.H);
    ihdr.bit_depth = 8;
    ihdr.color_type = p.Channels == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    Bytes out;
    if (spng_encode_image(ctx, p.Px.data(), p.Px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        size_t len = 0;
        int err = 0;
        auto* buf = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
        if (buf) out.assign(buf, buf + len);
        std::free(buf);
    }
    spng_ctx_free(ctx);
    return out;
}

Bytes EncodeStb(const Picture& p)
{
    Bytes out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* o = static_cast<Bytes*>(ctx);
            o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, p.W, p.H, p.Channels, p.Px.data(), p.W * p.Channels);
    return out;
}

Bytes EncodeLodepng(const Picture& p)
{
    unsigned char* buf = nullptr;
    size_t len = 0;
    lodepng_encode_memory(&buf, &len, p.Px.data(), static_cast<unsigned>(p.W), static_cast<unsigned>(p.H),
                          p.Channels == 4 ? LCT_RGBA : LCT_RGB, 8);
    Bytes out(buf, buf + (buf ? len : 0));
    std::free(buf);
    return out;
}

// The filtered rows inside a PNG stream (its IDAT data inflated).
Bytes FilteredRows(const Bytes& png)
{
    Bytes z;
    for (size_t i = 8; i + 12 <= png.size();) {
        const uint32_t len = (uint32_t(png[i]) << 24) | (uint32_t(png[i + 1]) << 16) | (uint32_t(png[i + 2]) << 8) | png[i + 3];
        if (std::memcmp(&png[i + 4], "IDAT", 4) == 0) z.insert(z.end(), &png[i + 8], &png[i + 8 + len]);
        i += 12 + len;
    }
    Bytes out(1 << 16);
    z_stream s{};
    inflateInit(&s);
    s.next_in = z.data();
    s.avail_in = static_cast<uInt>(z.size());
    size_t have = 0;
    int r;
    do {
        if (have == out.size()) out.resize(out.size() * 2);
        s.next_out = out.data() + have;
        s.avail_out = static_cast<uInt>(out.size() - have);
        r = inflate(&s, Z_NO_FLUSH);
        have = out.size() - s.avail_out;
    } while (r == Z_OK);
    inflateEnd(&s);
    out.resize(have);
    return out;
}

// zlib alone: one deflate call over the whole filtered data.
size_t DeflateFloor(const Bytes& rows, Bytes& scratch)
{
    z_stream s{};
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    scratch.resize(deflateBound(&s, static_cast<uLong>(rows.size())));
    s.next_in = const_cast<Bytef*>(rows.data());
    s.avail_in = static_cast<uInt>(rows.size());
    s.next_out = scratch.data();
    s.avail_out = static_cast<uInt>(scratch.size());
    deflate(&s, Z_FINISH);
    const size_t n = s.total_out;
    deflateEnd(&s);
    return n;
}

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

// Best thread CPU time in seconds of runs calls: the machine is shared, and
// wall time would count the time other processes hold the CPU.
template <class F>
double BestCpuOf(int runs, F&& fn)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        fn();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        best = std::min(best, double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9);
    }
    return best;
}

struct Totals {
    double Ours = 0, Libpng = 0, Spng = 0, Stb = 0, Lode = 0, Floor = 0;
    double OursSize = 0, LibpngSize = 0;
};

int RunEncode(const std::vector<std::string>& args)
{
    const auto files = CollectPngFiles(args.empty() ? DefaultBenchInputs() : args);
    stbi_write_png_compression_level = 6; // the level the others run at
    Totals t;
    int failures = 0, count = 0;
    std::printf("%-36s %11s | %16s | %16s | %16s | %16s | %16s | %16s\n", "encode (ms, bytes)", "size", "ours",
                "libpng", "spng", "stb", "lodepng", "zlib-floor");
    for (const auto& file : files) {
        Picture p;
        if (!Decode(file, p)) continue;
        TVxPNG g;
        Fill(g, p);
        Bytes ours = EncodeOurs(g);
        if (!SamePixels(ours, p)) {
            std::printf("%s: our output does not decode to the input pixels\n", file.c_str());
            ++failures;
            continue;
        }
        const size_t raw = p.Px.size();
        const int runs = raw >= (4u << 20) ? 3 : 5;
        // Small pictures are encoded many times per timing, so that each
        // timing spans a few milliseconds.
        auto timed = [&](auto&& fn) {
            const double once = BestCpuOf(1, fn);
            const int reps = static_cast<int>(std::min(1000.0, std::max(1.0, 0.003 / (once + 1e-9))));
            return BestCpuOf(runs, [&] { for (int i = 0; i < reps; ++i) fn(); }) / reps * 1000.0;
        };
        Bytes lib = EncodeLibpng(p), sp = EncodeSpng(p), st = EncodeStb(p), lo = EncodeLodepng(p);
        const Bytes rows = FilteredRows(ours);
        Bytes scratch;
        const size_t floorSize = DeflateFloor(rows, scratch);
        const double tOurs = timed([&] { EncodeOurs(g); });
        const double tLib = timed([&] { EncodeLibpng(p); });
        const double tSp = timed([&] { EncodeSpng(p); });
        const double tSt = timed([&] { EncodeStb(p); });
        // lodepng is slow on large pictures: one timing is enough there.
        const double tLo = raw >= (4u << 20) ? BestCpuOf(1, [&] { EncodeLodepng(p); }) * 1000.0 : timed([&] { EncodeLodepng(p); });
        const double tFloor = timed([&] { DeflateFloor(rows, scratch); });
        std::printf("%-36s %5dx%-5d | %7.2f %8zu | %7.2f %8zu | %7.2f %8zu | %7.2f %8zu | %7.2f %8zu | %7.2f %8zu\n",
                    std::filesystem::path(file).filename().string().substr(0, 36).c_str(), p.W, p.H, tOurs, ours.size(),
                    tLib, lib.size(), tSp, sp.size(), tSt, st.size(), tLo, lo.size(), tFloor, floorSize);
        t.Ours += tOurs;
        t.Libpng += tLib;
        t.Spng += tSp;
        t.Stb += tSt;
        t.Lode += tLo;
        t.Floor += tFloor;
        t.OursSize += static_cast<double>(ours.size());
        t.LibpngSize += static_cast<double>(lib.size());
        ++count;
    }
    if (count == 0) {
        std::printf("encode: no input\n");
        return 1;
    }
    std::printf("encode: ours/libpng=%.3f ours/spng=%.3f ours/stb=%.3f ours/lodepng=%.3f ours/zlib-floor=%.3f "
                "size ours/libpng=%.3f\n",
                t.Ours / t.Libpng, t.Ours / t.Spng, t.Ours / t.Stb, t.Ours / t.Lode, t.Ours / t.Floor,
                t.OursSize / t.LibpngSize);
    return failures ? 1 : 0;
}

} // namespace

LUMET_BENCH_SECTION(encode, "encode", RunEncode);
