// Saving on several threads: the image data cut into blocks and joined into
// one zlib stream. Small blocks make every picture of the table a stream of
// many blocks, some of them crossing interlace passes.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "platform/Threads.h"
#include "tests/BudgetOf.h"
#include "tests/MemoryProbe.h"
#include "tests/png/EncodeTestSupport.h"

#ifdef LUMET_HAVE_LIBPNG
#include <png.h>
#endif

using namespace enc;
namespace fs = std::filesystem;

namespace {

// A picture with smooth runs, flat areas and noise, so that every filter
// wins somewhere and deflate finds long and short matches.
void MakePicture(TVxPNG& g, int32_t w, int32_t h, int32_t bitCount, uint32_t seed)
{
    const int32_t colors = bitCount <= 8 ? 1 << bitCount : 0;
    MakeImage(g, w, h, bitCount, colors, [&](TGLDImageData& d) {
        for (int32_t i = 0; i < d.ColorCount; ++i) d.Palette[i] = RGBQUAD{BYTE(i * 5), BYTE(255 - i), BYTE(i * 11), 0};
        uint32_t r = seed;
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = Row(d, y);
            const int32_t bytes = (w * bitCount + 7) / 8;
            for (int32_t i = 0; i < bytes; ++i) {
                r = r * 1103515245u + 12345u;
                const uint8_t noise = uint8_t(r >> 24);
                const uint8_t smooth = uint8_t(i * 3 + y * 2);
                row[i] = (y / 7) % 3 == 0 ? smooth : (y / 7) % 3 == 1 ? uint8_t(smooth + (noise & 7)) : (i % 40 < 20 ? 0x55 : noise);
            }
            if (bitCount < 8 && (w * bitCount) % 8) row[bytes - 1] &= uint8_t(0xFF << (8 - (w * bitCount) % 8));
        }
    }, bitCount == 32);
}

// The zlib stream inside a PNG: the IDAT data joined.
Bytes IdatStream(const std::vector<Chunk>& cs)
{
    Bytes z;
    for (auto& c : cs)
        if (c.Type == "IDAT") z.insert(z.end(), c.Data.begin(), c.Data.end());
    return z;
}

// The filtered rows as one plain deflate stream at the encoder's level for
// the option.
Bytes OneDeflateStream(const Bytes& rows, int32_t levelOption)
{
    const int level = levelOption == 1 ? 1 : levelOption == 2 ? 9 : Z_DEFAULT_COMPRESSION;
    z_stream s{};
    EXPECT_EQ(deflateInit(&s, level), Z_OK);
    Bytes out(deflateBound(&s, uLong(rows.size())));
    s.next_in = const_cast<Bytef*>(rows.data());
    s.avail_in = uInt(rows.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

#ifdef LUMET_HAVE_LIBPNG
// The pixels libpng reads from a stream, as RGBA; empty when it refuses it.
Bytes LibpngPixels(const Bytes& png)
{
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&im, png.data(), png.size())) return {};
    im.format = PNG_FORMAT_RGBA;
    Bytes px(PNG_IMAGE_SIZE(im));
    const bool ok = png_image_finish_read(&im, nullptr, px.data(), 0, nullptr) != 0;
    png_image_free(&im);
    return ok ? px : Bytes{};
}
#endif

std::string RunPngcheck(const std::vector<std::string>& files, int& rc)
{
    std::string cmd = "pngcheck -q";
    for (auto& f : files) cmd += " '" + f + "'";
    cmd += " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        rc = -1;
        return "popen failed";
    }
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    rc = pclose(p);
    return out;
}


} // namespace

TEST(EncodeParallel, EveryBitCountFilterInterlaceAndLevelGivesTheSameBytesAtAnyThreadCount)
{
    BudgetOf budget(8);
    const fs::path dir = fs::temp_directory_path() / ("lumet-encpar-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::string> written;
    int v = 0;
    for (int32_t bitCount : {1, 4, 8, 24, 32})
        for (int32_t filter = 0; filter <= 5; ++filter)
            for (int32_t interlace : {0, 1})
                for (int32_t level : {0, 1, 2}) {
                    ++v;
                    const std::string name = std::to_string(bitCount) + "-f" + std::to_string(filter) + "-i" +
                                             std::to_string(interlace) + "-l" + std::to_string(level);
                    SCOPED_TRACE(name);
                    TVxPNG g;
                    // Odd sizes, so that passes and packed rows end part way.
                    MakePicture(g, 37 + v % 13, 29 + v % 7, bitCount, uint32_t(v));
                    g.FOptions.FSaveFilter = filter;
                    g.FOptions.FSaveInterlace = interlace;
                    g.FOptions.FCompressionLevel = level;

                    // Under one block: one plain deflate stream of the
                    // filtered rows, whatever the thread count.
                    const Bytes single = Save(g);
                    const auto singleChunks = Chunks(single);
                    const Bytes rows = Inflated(singleChunks);
                    EXPECT_EQ(IdatStream(singleChunks), OneDeflateStream(rows, level));
                    EXPECT_EQ(SaveWith(g, Threads(1)), single);
                    EXPECT_EQ(SaveWith(g, Threads(3)), single);

                    // Blocks of a few rows: the same filtered rows, a valid
                    // checksum (inflate checks it), and the same bytes at 1,
                    // 2, 3 and 7 threads.
                    const Bytes multi = SaveWith(g, Threads(1, 64));
                    const auto multiChunks = Chunks(multi);
                    EXPECT_EQ(Inflated(multiChunks), rows);
                    EXPECT_NE(IdatStream(multiChunks), IdatStream(singleChunks)) << "not cut into blocks";
                    for (int32_t threads : {2, 3, 7}) EXPECT_EQ(SaveWith(g, Threads(threads, 64)), multi) << threads;
                    // Everything but the image data is as in the single stream.
                    ASSERT_EQ(Types(multiChunks), Types(singleChunks));
#ifdef LUMET_HAVE_LIBPNG
                    const Bytes px = LibpngPixels(single);
                    EXPECT_FALSE(px.empty());
                    EXPECT_EQ(LibpngPixels(multi), px);
#endif
                    const fs::path out = dir / (name + ".png");
                    std::ofstream(out, std::ios::binary)
                        .write(reinterpret_cast<const char*>(multi.data()), std::streamsize(multi.size()));
                    written.push_back(out.string());
                }
    int rc = 0;
    const std::string out = RunPngcheck(written, rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "");
    fs::remove_all(dir);
}

TEST(EncodeParallel, BlocksAtTheDefaultSizeCostAtMostAThirdOfAPercent)
{
    BudgetOf budget(4);
    // About 2.6 MB of filtered rows: five blocks of the default size.
    for (int32_t bitCount : {24, 32}) {
        SCOPED_TRACE(bitCount);
        TVxPNG g;
        MakePicture(g, 800, 900 * 24 / bitCount, bitCount, 7);
        const Bytes blocks = SaveWith(g, Threads(1));
        EXPECT_EQ(SaveWith(g, Threads(2)), blocks);
        EXPECT_EQ(SaveWith(g, Threads(3)), blocks);
        const Bytes rows = Inflated(Chunks(blocks));
        const size_t oneStream = OneDeflateStream(rows, 0).size();
        EXPECT_NE(IdatStream(Chunks(blocks)).size(), oneStream);
        EXPECT_LE(double(IdatStream(Chunks(blocks)).size()), double(oneStream) * 1.003) << oneStream;
        // IDAT chunks of 32768 bytes, the last one holding the rest.
        const auto cs = Chunks(blocks);
        std::vector<size_t> idat;
        for (auto& c : cs)
            if (c.Type == "IDAT") idat.push_back(c.Data.size());
        ASSERT_GT(idat.size(), 2u);
        for (size_t i = 0; i + 1 < idat.size(); ++i) EXPECT_EQ(idat[i], 32768u) << i;
        EXPECT_GE(idat.back(), 1u);
        EXPECT_LE(idat.back(), 32768u);
    }
}

TEST(EncodeParallel, TooSmallForTwoBlocksIsOneStream)
{
    auto oneStream = [](TVxPNG& g, int32_t blockSize) {
        const auto cs = Chunks(SaveWith(g, Threads(4, blockSize)));
        return IdatStream(cs) == OneDeflateStream(Inflated(cs), 0);
    };
    // 30 rows of 301 bytes: 9030 bytes, under two blocks of 8000.
    TVxPNG g;
    MakePicture(g, 100, 30, 24, 3);
    EXPECT_TRUE(oneStream(g, 8000));
    // A single row larger than the block is one block too.
    TVxPNG wide;
    MakePicture(wide, 5000, 1, 24, 3);
    EXPECT_TRUE(oneStream(wide, 100));
    // 54 rows: two blocks.
    TVxPNG two;
    MakePicture(two, 100, 54, 24, 3);
    EXPECT_FALSE(oneStream(two, 8000));
}

namespace {

// The most threads of this process seen when a block starts.
struct ThreadPeak {
    std::atomic<int> Most{0};
    static void Hook(void* data, int32_t)
    {
        auto* p = static_cast<ThreadPeak*>(data);
        const int n = memprobe::ProcessThreads();
        int seen = p->Most.load();
        while (n > seen && !p->Most.compare_exchange_weak(seen, n)) {
        }
        // Slow enough that helpers, if any, get blocks too.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

} // namespace

TEST(EncodeParallel, SavesTakeHelpersOnlyFromTheFreeBudget)
{
    TVxPNG g;
    MakePicture(g, 200, 120, 24, 5);
    BudgetOf budget(3);
    const Bytes full = SaveWith(g, Threads(0, 2000));
    // Counted after a first threaded save: a sanitizer starts a thread of
    // its own then.
    const int before = memprobe::ProcessThreads();
    // Held slots stand for the workers of jobs (this thread's own among
    // them): a save gets only what is left, and wants at most the budget
    // less its own thread.
    for (int32_t held : {0, 1, 2, 3}) {
        SCOPED_TRACE(held);
        TWorkerLease others(held);
        ASSERT_EQ(others.Count(), held);
        ThreadPeak peak;
        TPNGSaveParallel par = Threads(0, 2000);
        par.BlockStarted = ThreadPeak::Hook;
        par.BlockStartedData = &peak;
        EXPECT_EQ(SaveWith(g, par), full);
        EXPECT_EQ(peak.Most.load() - before, std::min(2, 3 - held));
        EXPECT_EQ(memprobe::ProcessThreads(), before);
    }
}

namespace {

struct FailAt {
    int32_t Block;
    int Kind; // 0: out of memory, 1: integer overflow
    std::mutex M;
    std::set<std::thread::id> Seen;
    int32_t Last = -1;
    static void Hook(void* data, int32_t block)
    {
        auto* f = static_cast<FailAt*>(data);
        {
            std::lock_guard<std::mutex> lock(f->M);
            f->Seen.insert(std::this_thread::get_id());
            f->Last = std::max(f->Last, block);
        }
        // Slow enough that the other threads take blocks too.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (block == f->Block) {
            if (f->Kind == 0) RaiseOutOfMemory();
            RaiseIntOverflow();
        }
    }
};

} // namespace

TEST(EncodeParallel, AFailingBlockReachesTheCallerAndNoThreadOutlivesTheSave)
{
    TVxPNG g;
    MakePicture(g, 200, 120, 24, 11);
    g.FOptions.FSaveInterlace = 1;
    BudgetOf budget(4);
    const Bytes full = SaveWith(g, Threads(3, 2000));
    // Counted after a first threaded save: a sanitizer starts a thread of
    // its own then.
    const int before = memprobe::ProcessThreads();
    // Without a failure the blocks are spread over the threads.
    FailAt none;
    none.Block = -1;
    none.Kind = 0;
    TPNGSaveParallel spread = Threads(3, 2000);
    spread.BlockStarted = FailAt::Hook;
    spread.BlockStartedData = &none;
    EXPECT_EQ(SaveWith(g, spread), full);
    EXPECT_GE(none.Seen.size(), 2u);
    EXPECT_EQ(memprobe::ProcessThreads(), before);
    const int32_t last = none.Last;
    ASSERT_GT(last, 20);
    for (int32_t threads : {2, 4})
        for (int32_t block : {0, 1, last / 2, last})
            for (int kind : {0, 1}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, block " << block << ", kind " << kind);
                FailAt fail;
                fail.Block = block;
                fail.Kind = kind;
                TPNGSaveParallel par = Threads(threads, 2000);
                par.BlockStarted = FailAt::Hook;
                par.BlockStartedData = &fail;
                TMemoryStream s;
                if (kind == 0)
                    EXPECT_THROW(SaveWith(g, s, par), EOutOfMemory);
                else
                    EXPECT_THROW(SaveWith(g, s, par), EIntOverflow);
                EXPECT_EQ(memprobe::ProcessThreads(), before);
                // What went out before the failure is the start of the full stream.
                ASSERT_LE(size_t(s.Size()), full.size());
                EXPECT_EQ(s.Data(), Bytes(full.begin(), full.begin() + ptrdiff_t(s.Size())));
            }
}
