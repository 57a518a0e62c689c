// The decode benchmark's photo set: the photographs of mate-backgrounds
// (1 to 18 megapixels), each written by libpng (default level, libpng's own
// filter choice) in the six formats the viewer meets: grey 8-bit, palette
// 8-bit, RGB 8-bit, RGBA 8-bit, RGB 16-bit and Adam7 RGB 8-bit. The files
// are made once and kept in a folder beside the build's programs.
#include <png.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/Bench.h"

namespace {

namespace fs = std::filesystem;

// Builds a set of PNG files from a fixed list of JPEG photographs and returns the folder that
// holds them. BenchPhotoFolder decodes each source to packed RGB, MakeSet derives the other pixel
// layouts from that one buffer, and WritePng passes each to libpng. The palette file is written
// last and its presence marks a source as done, so the order of writes in MakeSet decides what the
// next run skips.
const char* const kSources[] = {
    "abstract/Elephants_5640x3172.jpg",  // 17.9 MP
    "abstract/Elephants_3840x2160.jpg",  // 8.3 MP
    "nature/Wood.jpg",                   // 4.9 MP
    "nature/LadyBird.jpg",               // 4.1 MP
    "nature/RainDrops.jpg",              // 2.3 MP
    "nature/GreenMeadow.jpg",            // 1.3 MP
};

struct Rgb {
    int W = 0, H = 0;
    std::vector<uint8_t> Px;  // R, G, B
};

// The rows must already be in PNG's own sample layout, top row first, with at least h * rowBytes
// bytes; nothing is converted here.
bool WritePng(const fs::path& path, int w, int h, int colorType, int depth, bool interlace,
              const std::vector<uint8_t>& rows, size_t rowBytes, const std::vector<png_color>& palette = {})
{
    FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // No error handler was given to libpng, so it reports an error by jumping back here, where the
    // file is closed and false returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, colorType,
                 interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes the chunks that precede the
    // image data.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    std::vector<png_bytep> ptrs(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) ptrs[static_cast<size_t>(y)] = const_cast<png_bytep>(rows.data() + y * rowBytes);
    // png_write_image makes all the Adam7 passes itself, so interlaced output needs no loop of its
    // own.
    png_write_image(png, ptrs.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the last buffered bytes, so a full disk may show up only here.
    return std::fclose(f) == 0;
}

// A 6 x 7 x 6 colour cube with Floyd-Steinberg error diffusion: what a
// palette photograph looks like after a quantiser.
std::vector<uint8_t> Quantise(const Rgb& im, std::vector<png_color>& palette)
{
    palette.clear();
    // The loop order fixes the index as r * 42 + g * 6 + b, which the mapping below relies on. The
    // 252 entries fit an 8-bit palette.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 6; ++b)
                palette.push_back(png_color{uint8_t(r * 51), uint8_t(g * 255 / 6), uint8_t(b * 51)});
    std::vector<uint8_t> out(size_t(im.W) * im.H);
    // Two rows of errors, with a spare pixel at either end: pixel x uses slot x + 1, so its
    // neighbours need no edge tests.
    std::vector<float> err(size_t(im.W + 2) * 3 * 2, 0.f);
    for (int y = 0; y < im.H; ++y) {
        float* cur = err.data() + size_t(y & 1) * (im.W + 2) * 3;
        float* nxt = err.data() + size_t((y + 1) & 1) * (im.W + 2) * 3;
        // The two rows swap roles by the parity of y, so the next one still holds old errors and
        // must be cleared before new ones are added.
        std::fill(nxt, nxt + (im.W + 2) * 3, 0.f);
        for (int x = 0; x < im.W; ++x) {
            const uint8_t* p = &im.Px[(size_t(y) * im.W + x) * 3];
            float v[3];
            int q[3];
            // Clamping keeps the rounded levels inside the cube, at 0 to 5 for red and blue and 0
            // to 6 for green.
            for (int c = 0; c < 3; ++c) v[c] = std::clamp(p[c] + cur[(x + 1) * 3 + c], 0.f, 255.f);
            // A red of 130 gives 2.55, so level 3 with the value 153; the error of -23 is then
            // spread over the neighbours.
            q[0] = int(std::lround(v[0] / 51.f));
            q[1] = int(std::lround(v[1] * 6.f / 255.f));
            q[2] = int(std::lround(v[2] / 51.f));
            out[size_t(y) * im.W + x] = uint8_t(q[0] * 42 + q[1] * 6 + q[2]);
            const png_color& pc = palette[q[0] * 42 + q[1] * 6 + q[2]];
            const float e[3] = {v[0] - pc.red, v[1] - pc.green, v[2] - pc.blue};
            for (int c = 0; c < 3; ++c) {
                // The weights 7, 3, 5 and 1 add up to 16, so the whole error is passed on, except
                // what falls into the spare slots.
                cur[(x + 2) * 3 + c] += e[c] * 7 / 16;
                nxt[x * 3 + c] += e[c] * 3 / 16;
                nxt[(x + 1) * 3 + c] += e[c] * 5 / 16;
                nxt[(x + 2) * 3 + c] += e[c] / 16;
            }
        }
    }
    return out;
}

// A failed write clears ok but does not stop the later formats from being tried.
bool MakeSet(const Rgb& im, const fs::path& dir, const std::string& stem)
{
    const int w = im.W, h = im.H;
    const size_t n = size_t(w) * h;
    bool ok = true;
    // RGB 8-bit, plain and Adam7.
    ok &= WritePng(dir / (stem + "-rgb8.png"), w, h, PNG_COLOR_TYPE_RGB, 8, false, im.Px, size_t(w) * 3);
    ok &= WritePng(dir / (stem + "-adam7-rgb8.png"), w, h, PNG_COLOR_TYPE_RGB, 8, true, im.Px, size_t(w) * 3);
    // Grey 8-bit.
    std::vector<uint8_t> grey(n);
    // The weights add up to 256, so white stays 255 after the shift.
    for (size_t i = 0; i < n; ++i)
        grey[i] = uint8_t((77 * im.Px[3 * i] + 150 * im.Px[3 * i + 1] + 29 * im.Px[3 * i + 2]) >> 8);
    ok &= WritePng(dir / (stem + "-grey8.png"), w, h, PNG_COLOR_TYPE_GRAY, 8, false, grey, size_t(w));
    // RGBA 8-bit: a soft vignette in the alpha channel.
    std::vector<uint8_t> rgba(n * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t i = size_t(y) * w + x;
            double dx = (x - w / 2.0) / w, dy = (y - h / 2.0) / h;
            std::memcpy(&rgba[4 * i], &im.Px[3 * i], 3);
            // Opaque up to a distance of 0.1 from the centre and fully transparent from 0.6; a
            // corner, at about 0.71, gives a negative value that is clamped to 0.
            rgba[4 * i + 3] = uint8_t(std::clamp(255.0 * (1.2 - 2.0 * std::sqrt(dx * dx + dy * dy)), 0.0, 255.0));
        }
    ok &= WritePng(dir / (stem + "-rgba8.png"), w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, rgba, size_t(w) * 4);
    // RGB 16-bit: the low byte carries the sensor-like noise of real 16-bit photographs.
    std::vector<uint8_t> rgb16(n * 6);
    // A fixed seed gives the same noise, and so the same samples, each time the set is made.
    uint32_t seed = 12345;
    for (size_t i = 0; i < n * 3; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // PNG stores 16-bit samples high byte first: a value of 200 with noise 17 becomes 200 *
        // 256 + 17 = 51217.
        rgb16[2 * i] = im.Px[i];
        rgb16[2 * i + 1] = uint8_t(seed >> 24);
    }
    ok &= WritePng(dir / (stem + "-rgb16.png"), w, h, PNG_COLOR_TYPE_RGB, 16, false, rgb16, size_t(w) * 6);
    // Palette 8-bit.
    std::vector<png_color> palette;
    std::vector<uint8_t> indexed = Quantise(im, palette);
    ok &= WritePng(dir / (stem + "-pal8.png"), w, h, PNG_COLOR_TYPE_PALETTE, 8, false, indexed, size_t(w), palette);
    return ok;
}

} // namespace

std::string BenchPhotoFolder()
{
    const fs::path src = "/usr/share/backgrounds/mate";
    const fs::path dir = fs::path(LUMET_BENCH_PHOTOS);
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (const char* name : kSources) {
        const fs::path from = src / name;
        const std::string stem = from.stem().string();
        // Wood.jpg is passed over once Wood-pal8.png exists; removing that file has all six
        // formats written again.
        if (fs::exists(dir / (stem + "-pal8.png"))) continue;
        if (!fs::exists(from)) {
            std::fprintf(stderr, "photo set: %s is missing (install mate-backgrounds)\n", from.string().c_str());
            continue;
        }
        std::fprintf(stderr, "photo set: writing %s in six formats...\n", stem.c_str());
        Rgb im;
        int n = 0;
        // The last argument asks for three channels whatever the file holds, which the packed RGB
        // buffer depends on; n only receives the file's own count.
        uint8_t* px = stbi_load(from.string().c_str(), &im.W, &im.H, &n, 3);
        if (!px) continue;
        im.Px.assign(px, px + size_t(im.W) * im.H * 3);
        stbi_image_free(px);
        if (!MakeSet(im, dir, stem)) std::fprintf(stderr, "photo set: writing %s failed\n", stem.c_str());
    }
    // The folder is returned even when sources were missing or writes failed, so it may hold fewer
    // files or none.
    return dir.string();
}
