// Resource hygiene of the readers and writers: a thousand loads in a row,
// each followed by a PNG save and a clipboard export, and failed loads of every
// kind, must not leave memory behind. In the sanitizer build LeakSanitizer
// checks the whole run at exit; here the heap (and, outside the sanitizers,
// the address space holding the pixel sections) must not grow with the count.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "imagecore/GLOwner.h"
#include "platform/Exceptions.h"
#include "platform/Memory.h"
#include "platform/Stream.h"
#include "png/VxPNG.h"
#include "tests/MemoryProbe.h"
#include "tests/PngFixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMET_LEAKTEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LUMET_LEAKTEST_ASAN 1
#endif
#ifdef LUMET_LEAKTEST_ASAN
// From the sanitizer runtime (g++ ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace fs = std::filesystem;

namespace {

size_t HeapInUse()
{
#ifdef LUMET_LEAKTEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return memprobe::MallocInUse();
#endif
}

using memprobe::VmSizeKb;
using pngfixture::PngWriter;

std::vector<uint8_t> ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put32le(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 0; s <= 24; s += 8) v.push_back(uint8_t(x >> s));
}
void Put16le(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

// An 8-bit RGB picture of W x H with filter type 0 rows.
std::vector<uint8_t> RgbPng(uint32_t w, uint32_t h, const std::vector<uint8_t>* idatOverride = nullptr)
{
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < w * 3; ++x) raw.push_back(uint8_t(x * 7 + y));
    }
    PngWriter png;
    png.Signature().IHDR(w, h, 8, 2);
    if (idatOverride)
        png.Chunk("IDAT", *idatOverride);
    else
        png.IDAT(raw);
    return png.IEND().Data;
}

// A BMP of W x H with a 40-byte info header; masks are written when given.
std::vector<uint8_t> Bmp(int32_t w, int32_t h, uint16_t bits, uint32_t compression, std::vector<uint32_t> masks,
                         size_t pixelBytes)
{
    std::vector<uint8_t> b = {'B', 'M'};
    Put32le(b, 0);
    Put32le(b, 0);
    Put32le(b, 0);
    Put32le(b, 40);
    Put32le(b, uint32_t(w));
    Put32le(b, uint32_t(h));
    Put16le(b, 1);
    Put16le(b, bits);
    Put32le(b, compression);
    for (int i = 0; i < 5; ++i) Put32le(b, 0);
    for (uint32_t m : masks) Put32le(b, m);
    b.insert(b.end(), pixelBytes, 0x5A);
    return b;
}

// A clipboard block: the BMP without its file header.
std::vector<uint8_t> Dib(const std::vector<uint8_t>& bmp) { return {bmp.begin() + 14, bmp.end()}; }

enum class TReader { Png, Bmp, Clipboard };

struct THostile {
    std::string name;
    TReader reader;
    std::vector<uint8_t> bytes;
    bool mustFail;  // false where the reader may either fail or read what it can
};

std::vector<THostile> HostileInputs()
{
    std::vector<uint8_t> good = RgbPng(5, 4);
    std::vector<uint8_t> badSig = good;
    badSig[1] = 'Q';
    std::vector<uint8_t> negLen = PngWriter().Signature().IHDR(5, 4, 8, 2).RawChunk(0x80000000, "abCD", {1, 2, 3}).Data;
    std::vector<uint8_t> junk(64, 0xFF);
    std::vector<uint8_t> hugePng =
        PngWriter().Signature().IHDR(0x7FFFFFFF, 0x7FFFFFFF, 16, 6).Chunk("IDAT", junk).IEND().Data;

    std::vector<uint8_t> goodBmp = Bmp(3, 2, 24, 0, {}, 24);
    std::vector<uint8_t> truncBmp(goodBmp.begin(), goodBmp.end() - 5);
    std::vector<uint8_t> dib = Dib(goodBmp);
    std::vector<uint8_t> shortDib(dib.begin(), dib.begin() + 10);
    std::vector<uint8_t> truncDib(dib.begin(), dib.end() - 7);

    std::vector<THostile> v = {
        {"png bad signature", TReader::Png, badSig, true},
        {"png corrupt deflate data", TReader::Png, RgbPng(5, 4, &junk), true},
        {"png negative chunk length", TReader::Png, negLen, true},
        {"png size beyond 32 bits", TReader::Png, hugePng, true},
        {"bmp bad magic", TReader::Bmp, std::vector<uint8_t>(300, 'X'), true},
        {"bmp truncated pixels", TReader::Bmp, truncBmp, true},
        {"bmp zero width", TReader::Bmp, Bmp(0, 2, 24, 0, {}, 24), true},
        {"bmp zero mask", TReader::Bmp, Bmp(2, 2, 16, 3, {0xF800, 0, 0x1F}, 8), true},
        {"bmp size beyond 32 bits", TReader::Bmp, Bmp(0x7FFFFFFF, 0x7FFFFFFF, 32, 0, {}, 16), true},
        {"clipboard block shorter than its header", TReader::Clipboard, shortDib, false},
        {"clipboard truncated pixels", TReader::Clipboard, truncDib, false},
        {"clipboard zero mask", TReader::Clipboard, Dib(Bmp(2, 2, 16, 3, {0, 0x7E0, 0x1F}, 8)), true},
    };
    // A stream cut at every few bytes must fail each time.
    for (size_t cut = 0; cut < good.size(); cut += 9) {
        v.push_back({"png cut at " + std::to_string(cut), TReader::Png,
                     std::vector<uint8_t>(good.begin(), good.begin() + cut), true});
    }
    return v;
}

bool LoadInto(ZIDURirizeRIV& g, TReader reader, const std::vector<uint8_t>& bytes)
{
    try {
        if (reader == TReader::Clipboard) {
            struct TBlock {
                HGLOBAL h;
                ~TBlock() { GlobalFree(h); }
            } block{GlobalAlloc(GMEM_MOVEABLE, bytes.size())};
            std::memcpy(GlobalLock(block.h), bytes.data(), bytes.size());
            GlobalUnlock(block.h);
            g.LoadFromClipboardFormat(8, block.h, nullptr);
        } else {
            TReadOnlyMemoryStream s(bytes.data(), bytes.size());
            g.LoadFromStream(s);
        }
        return true;
    } catch (const Exception&) {
        return false;
    }
}

struct TSample {
    TReader reader;
    std::vector<uint8_t> bytes;
};

// Every picture of the shared suites (good, odd and broken ones), read as
// PNG, as BMP and, without its file header, as a clipboard block.
std::vector<TSample> SuiteSamples()
{
    std::vector<TSample> v;
    fs::path root(LUMET_TESTDATA);
    std::vector<fs::path> files;
    for (const char* sub : {"pngsuite", "bmpsuite/g", "bmpsuite/q", "bmpsuite/b"})
        if (fs::is_directory(root / sub))
            for (const auto& e : fs::directory_iterator(root / sub)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        if (f.extension() == ".png") v.push_back({TReader::Png, ReadAll(f)});
        if (f.extension() == ".bmp") {
            auto bytes = ReadAll(f);
            if (bytes.size() > 14) v.push_back({TReader::Clipboard, {bytes.begin() + 14, bytes.end()}});
            v.push_back({TReader::Bmp, std::move(bytes)});
        }
    }
    return v;
}

// Loads Count samples in a row, each into a fresh graphic, and puts every
// loaded picture through the PNG writer and the clipboard export.
int LoadMany(const std::vector<TSample>& samples, int count)
{
    int loaded = 0;
    for (int i = 0; i < count; ++i) {
        const TSample& s = samples[size_t(i) % samples.size()];
        std::unique_ptr<ZIDURirizeRIV> g(s.reader == TReader::Bmp ? new ZIDURirizeRIV : new TVxPNG);
        if (!LoadInto(*g, s.reader, s.bytes)) continue;
        ++loaded;
        try {
            TMemoryStream out;
            TVxPNG png;
            png.Assign(g.get());
            png.SaveToStream(out);
            WORD format = 0;
            HGLOBAL block = nullptr;
            HPALETTE palette = nullptr;
            g->SaveToClipboardFormat(format, block, palette);
            GlobalFree(block);
        } catch (const Exception&) {
            // A picture that the PNG writer refuses is no leak.
        }
    }
    return loaded;
}

} // namespace

TEST(RegressionLeak, HostileInputsFailCleanlyAndKeepThePicture)
{
    const std::vector<uint8_t> keepPng = RgbPng(3, 3);
    const std::vector<uint8_t> keepBmp = Bmp(3, 3, 24, 0, {}, 36);
    for (const THostile& h : HostileInputs()) {
        SCOPED_TRACE(h.name);
        bool bmp = h.reader == TReader::Bmp;
        std::unique_ptr<ZIDURirizeRIV> g(bmp ? new ZIDURirizeRIV : new TVxPNG);
        ASSERT_TRUE(LoadInto(*g, bmp ? TReader::Bmp : TReader::Png, bmp ? keepBmp : keepPng));
        bool ok = LoadInto(*g, h.reader, h.bytes);
        if (h.mustFail) {
            EXPECT_FALSE(ok);
            // A failed read leaves the graphic's picture as it was.
            EXPECT_EQ(g->GetWidth(), 3);
            EXPECT_EQ(g->GetHeight(), 3);
        }
    }
}

TEST(RegressionLeak, AThousandLoadsAndFailuresLeaveNoMemoryBehind)
{
    std::vector<TSample> samples = SuiteSamples();
    for (THostile& h : HostileInputs()) samples.push_back({h.reader, std::move(h.bytes)});
    ASSERT_GT(samples.size(), 100u) << "shared test data not found at " LUMET_TESTDATA;

    // A first pass over every sample lets caches and pools settle.
    LoadMany(samples, int(samples.size()));
    size_t heapBefore = HeapInUse();
    long vmBefore = VmSizeKb();
    int loaded = LoadMany(samples, 1000);
    size_t heapAfter = HeapInUse();
    long vmAfter = VmSizeKb();

    EXPECT_GT(loaded, 500);
    // A single leaked header block (1588 bytes) per load would add 1.5 MB.
    EXPECT_LT(heapAfter > heapBefore ? heapAfter - heapBefore : 0, 256u * 1024) << "heap grew over 1000 loads";
#ifndef LUMET_LEAKTEST_ASAN
    // Each pixel section is at least one page: a leaked one per load adds 4 MB.
    EXPECT_LT(vmAfter - vmBefore, 1024) << "address space grew over 1000 loads (KiB)";
#else
    (void)vmBefore;
    (void)vmAfter;
#endif
}
