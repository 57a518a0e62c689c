// The converter's folder form, run as the built program: which files a
// folder contributes, existing outputs, a failing file among good ones, the
// same output whatever the number of workers, quiet output on a pipe, and
// interrupted runs that leave only whole files.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/imagecore/BmpFixtures.h"
#include "tests/tools/ConvertTestSupport.h"

using namespace converttest;
namespace fs = std::filesystem;

namespace {

const fs::path kSuite = fs::path(LUMET_TESTDATA) / "pngsuite";

class ConvertBatch : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(kProgram)) << kProgram << " is not built";
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        FDir = base / ("lumet-batch-test-" + std::to_string(::getpid()));
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }

    fs::path Put(const std::string& relative, const fs::path& from)
    {
        fs::path p = FDir / relative;
        fs::create_directories(p.parent_path());
        fs::copy_file(from, p, fs::copy_options::overwrite_existing);
        return p;
    }
    fs::path PutText(const std::string& relative, const std::string& text)
    {
        fs::path p = FDir / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    TRun Run(std::vector<std::string> args) { return RunTool(args, FDir); }

    fs::path FDir;
};

// Every file under Folder, relative to it, hidden ones included.
std::set<std::string> Tree(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) names.insert(e.path().lexically_relative(folder).string());
    return names;
}

// A 24-bit BMP of noise: slow to compress, so that a conversion takes a while.
void WriteNoiseBmp(const fs::path& file, int32_t width, int32_t height, uint32_t seed)
{
    bmptest::TDib d;
    d.width = width;
    d.height = height;
    d.bitCount = 24;
    const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    d.pixels.resize(stride * size_t(height));
    std::mt19937 random(seed);
    for (auto& b : d.pixels) b = uint8_t(random());
    bmptest::Bytes bytes = bmptest::BmpBytes(d);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

TEST_F(ConvertBatch, FoldersContributeTheirPngAndBmpFilesAndMinusRTheirSubfolders)
{
    Put("in/a.png", kSuite / "basn0g01.png");
    Put("in/B.BMP", fs::path(LUMET_TESTDATA) / "bmpsuite" / "g" / "pal8.bmp");
    PutText("in/notes.txt", "not a picture");
    Put("in/sub/d.PNG", kSuite / "basn2c08.png");
    Put("in/sub/deeper/e.bmp", fs::path(LUMET_TESTDATA) / "bmpsuite" / "g" / "rgb24.bmp");

    TRun flat = Run({"--to", "bmp", "-o", (FDir / "flat").string(), (FDir / "in").string()});
    EXPECT_EQ(flat.status, 0) << flat.err;
    EXPECT_EQ(Tree(FDir / "flat"), (std::set<std::string>{"B.bmp", "a.bmp"}));
    EXPECT_EQ(flat.out, "2 converted, 0 skipped, 0 failed\n");

    TRun deep = Run({"--to", "png", "-r", "-o", (FDir / "deep").string(), (FDir / "in").string()});
    EXPECT_EQ(deep.status, 0) << deep.err;
    EXPECT_EQ(Tree(FDir / "deep"), (std::set<std::string>{"B.png", "a.png", "sub/d.png", "sub/deeper/e.png"}));

    // Files named one by one land directly in OUTDIR.
    TRun files = Run({"--to", "png", "-o", (FDir / "files").string(), (FDir / "in/sub/deeper/e.bmp").string(),
                      (FDir / "in/a.png").string()});
    EXPECT_EQ(files.status, 0) << files.err;
    EXPECT_EQ(Tree(FDir / "files"), (std::set<std::string>{"a.png", "e.png"}));

    // An output folder inside the input is not read back as input.
    TRun inside = Run({"--to", "png", "-r", "-o", (FDir / "in/conv").string(), (FDir / "in").string()});
    EXPECT_EQ(inside.status, 0) << inside.err;
    TRun again = Run({"--to", "png", "-r", "-o", (FDir / "in/conv").string(), (FDir / "in").string()});
    EXPECT_EQ(again.out, "0 converted, 4 skipped, 0 failed\n");
    EXPECT_FALSE(fs::exists(FDir / "in/conv/conv"));
}

TEST_F(ConvertBatch, ExistingOutputsAreLeftAloneAndReportedUnlessForced)
{
    Put("in/a.png", kSuite / "basn0g01.png");
    Put("in/b.png", kSuite / "basn2c08.png");
    const fs::path old = PutText("out/a.bmp", "old contents");
    const std::vector<std::string> args = {"--to", "bmp", "-o", (FDir / "out").string(), (FDir / "in").string()};

    TRun r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadText(old), "old contents");
    EXPECT_EQ(r.err, "lumet-convert: " + old.string() + ": exists, left alone (--force replaces it)\n");
    EXPECT_EQ(r.out, "1 converted, 1 skipped, 0 failed\n");

    std::vector<std::string> forced = args;
    forced.insert(forced.begin(), "--force");
    TRun f = Run(forced);
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "2 converted, 0 skipped, 0 failed\n");
    EXPECT_EQ(ReadText(old).substr(0, 2), "BM");
    EXPECT_EQ(Tree(FDir / "out"), (std::set<std::string>{"a.bmp", "b.bmp"}));
}

TEST_F(ConvertBatch, AFailingFileDoesNotStopTheOthers)
{
    Put("in/a.png", kSuite / "basn0g01.png");
    PutText("in/broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'x'));
    Put("in/c.bmp", fs::path(LUMET_TESTDATA) / "bmpsuite" / "g" / "pal8.bmp");
    // Two inputs for one output: the first by name is converted, the other fails.
    Put("in/c.png", kSuite / "basn2c08.png");

    TRun r = Run({"--to", "bmp", "-j", "2", "-o", (FDir / "out").string(), (FDir / "in").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Tree(FDir / "out"), (std::set<std::string>{"a.bmp", "c.bmp"}));
    EXPECT_EQ(r.out, "2 converted, 0 skipped, 2 failed\n");
    std::vector<std::string> err = Lines(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    std::sort(err.begin(), err.end());
    EXPECT_NE(err[0].find((FDir / "in/broken.png").string() + ": "), std::string::npos) << err[0];
    EXPECT_NE(err[1].find((FDir / "in/c.png").string() + ": "), std::string::npos) << err[1];
    EXPECT_NE(err[1].find("same file"), std::string::npos) << err[1];
    // The converted BMP is the very one the single-file form writes.
    TRun single = Run({(FDir / "in/c.bmp").string(), (FDir / "single.bmp").string()});
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(ReadText(FDir / "out/c.bmp"), ReadText(FDir / "single.bmp"));
}

TEST_F(ConvertBatch, OneWorkerAndFourGiveTheSameFilesAndOnAPipeOnlyFailuresAndTheSummary)
{
    const fs::path bmps = fs::path(LUMET_TESTDATA) / "bmpsuite" / "g";
    for (const char* to : {"png", "bmp"}) {
        SCOPED_TRACE(to);
        TRun one = Run({"--to", to, "-j", "1", "-o", (FDir / "one" / to).string(), kSuite.string(), bmps.string()});
        TRun four = Run({"--to", to, "-j4", "-o", (FDir / "four" / to).string(), kSuite.string(), bmps.string()});
        EXPECT_EQ(one.status, four.status);
        EXPECT_EQ(one.out, four.out);
        const std::set<std::string> files = Tree(FDir / "one" / to);
        EXPECT_GT(files.size(), 150u);
        ASSERT_EQ(files, Tree(FDir / "four" / to));
        for (const std::string& f : files)
            ASSERT_EQ(ReadText(FDir / "one" / to / f), ReadText(FDir / "four" / to / f)) << f;

        // Not a terminal: no progress line, one line for each failure, and
        // the summary alone on standard output.
        for (const TRun* r : {&one, &four}) {
            ASSERT_EQ(Lines(r->out).size(), 1u);
            const std::string& s = r->out;
            size_t failed = std::stoul(s.substr(s.find("skipped, ") + 9));
            EXPECT_EQ(s, std::to_string(files.size()) + " converted, 0 skipped, " + std::to_string(failed) + " failed\n");
            EXPECT_GT(failed, 0u);  // the suite's broken files
            // Besides the warnings for what the 16-bit and transparent
            // pictures lose, one line for each failure.
            std::vector<std::string> failures;
            for (const std::string& line : Lines(r->err)) {
                EXPECT_EQ(line.rfind("lumet-convert: " + kSuite.string(), 0), 0u) << line;
                if (line.find(": warning: ") == std::string::npos) failures.push_back(line);
            }
            EXPECT_EQ(failures.size(), failed) << r->err;
            EXPECT_EQ(r->err.find_first_of("\r\x1b"), std::string::npos);
        }
    }
}

TEST_F(ConvertBatch, BadArgumentsGiveStatus2AndAHint)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--to", "gif", "-o", "x", "a.png"},
        {"--to", "png", "a.png"},
        {"-o", "x", "a.png", "b.png"},
        {"--to", "png", "-o", "x"},
        {"--to", "png", "-j", "0", "-o", "x", "a.png"},
        {"--to", "png", "-j", "257", "-o", "x", "a.png"},
        {"--force", "a.png", "b.bmp"},
        {"-r", "a.png", "b.bmp"},
        {"--info", "--to", "png", "-o", "x", "a.png"},
        {"--to", "png", "-x", "-o", "x", "a.png"},
        {"--to", "png", "-o", "x", "-"},
        {"--to", "png", "--json", "-o", "x", "a.png"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        TRun r = Run(args);
        EXPECT_EQ(r.status, 2);
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0].rfind("lumet-convert: ", 0), 0u) << r.err;
        EXPECT_EQ(lines[1], "Try 'lumet-convert --help' for more information.");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(FDir / "x"));
    TRun help = Run({"--help"});
    EXPECT_NE(help.out.find("lumet-convert --to png -r -j 4 -o"), std::string::npos);
}

// Stopped while converting, the run leaves every output either as it was or
// whole (the same bytes as an uninterrupted run), and nothing else.
TEST_F(ConvertBatch, AnInterruptedRunLeavesOnlyWholeFiles)
{
    const int kFiles = 12;
    fs::create_directories(FDir / "in");
    for (int i = 0; i < kFiles; ++i) WriteNoiseBmp(FDir / "in" / ("p" + std::to_string(i) + ".bmp"), 1200, 900, i);
    TRun reference = Run({"--to", "png", "-o", (FDir / "ref").string(), (FDir / "in").string()});
    ASSERT_EQ(reference.status, 0) << reference.err;

    const struct {
        int signal;
        int status;
        bool summary;
    } kills[] = {{SIGINT, 130, true}, {SIGTERM, 143, true}, {SIGHUP, 129, true}, {SIGKILL, 128 + SIGKILL, false}};
    for (const auto& k : kills) {
        SCOPED_TRACE(strsignal(k.signal));
        const fs::path out = FDir / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        for (int i = 0; i < kFiles; i += 2) PutText("out/p" + std::to_string(i) + ".png", "old");
        pid_t pid = SpawnTool({"--to", "png", "--force", "-j", "2", "-o", out.string(), (FDir / "in").string()}, FDir);
        ASSERT_GT(pid, 0);
        // Wait for the first complete output, then stop the run midway.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Sizes only: reading the files would be slow under the sanitizers.
        auto whole = [&] {
            for (int i = 0; i < kFiles; ++i) {
                std::error_code ec;
                uintmax_t size = fs::file_size(out / ("p" + std::to_string(i) + ".png"), ec);
                if (!ec && size != 3) return true;
            }
            return false;
        };
        while (!whole() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(pid, k.signal);
        TRun r = WaitTool(pid, FDir);
        EXPECT_EQ(r.status, k.status) << r.err;

        size_t fresh = 0;
        for (const std::string& f : Tree(out)) {
            const std::string text = ReadText(out / f);
            const fs::path ref = FDir / "ref" / f;
            ASSERT_TRUE(fs::exists(ref)) << "left behind: " << f;
            if (text == "old") continue;
            EXPECT_EQ(text, ReadText(ref)) << f << " is not whole";
            ++fresh;
        }
        EXPECT_GE(fresh, 1u);
        if (k.summary) {
            EXPECT_EQ(r.out.rfind(std::to_string(fresh) + " converted, 0 skipped, 0 failed, ", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("not done (interrupted)"), std::string::npos) << r.out;
        }
    }
}

namespace {

// Threads of a running process, from /proc; -1 once it has ended (a zombie
// keeps no threads worth counting).
int TaskCount(pid_t pid)
{
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    const std::string stat = ReadText(proc / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') return -1;
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(proc / "task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return ec ? -1 : n;
}

int Cores()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(std::thread::hardware_concurrency());
}

// ThreadSanitizer runs a thread of its own in every program it instruments.
#if defined(__SANITIZE_THREAD__)
constexpr int kSanitizerThreads = 1;
#else
constexpr int kSanitizerThreads = 0;
#endif

// Restores an environment variable when the test ends.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const char* value) : FName(name)
    {
        if (const char* v = std::getenv(name)) FOld = v, FHad = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvironmentVariable()
    {
        if (FHad)
            ::setenv(FName, FOld.c_str(), 1);
        else
            ::unsetenv(FName);
    }

private:
    const char* FName;
    std::string FOld;
    bool FHad = false;
};

} // namespace

// The job workers, the helpers of each save and the second stage of each
// load all come from one budget: max(cores, N) busy threads for -j N (or
// LUMET_THREADS), plus the main thread that waits for them. The most threads
// seen in /proc while the run goes on never pass it, and the files are the
// same at every N.
TEST_F(ConvertBatch, TheThreadsOfARunNeverPassTheBudget)
{
    const int kFiles = 4;
    fs::create_directories(FDir / "in");
    // Noise of 1000 x 700: four blocks of image data to save on helpers.
    for (int i = 0; i < kFiles; ++i) WriteNoiseBmp(FDir / "in" / ("p" + std::to_string(i) + ".bmp"), 1000, 700, 40 + i);
    const int cores = Cores();
    std::string reference;
    struct Case {
        int jobs;
        const char* limitVariable;  // LUMET_THREADS, or nullptr for none
        int budget;
    };
    const Case cases[] = {
        {1, nullptr, std::max(cores, 1)}, {2, nullptr, std::max(cores, 2)}, {4, nullptr, std::max(cores, 4)},
        {4, "1", 1},                      {2, "3", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "-j " << c.jobs << ", LUMET_THREADS=" << (c.limitVariable ? c.limitVariable : "unset"));
        EnvironmentVariable limit("LUMET_THREADS", c.limitVariable);
        const fs::path out = FDir / ("out-" + std::to_string(c.jobs) + (c.limitVariable ? c.limitVariable : ""));
        pid_t pid = SpawnTool({"--to", "png", "-j", std::to_string(c.jobs), "-o", out.string(), (FDir / "in").string()},
                              FDir);
        ASSERT_GT(pid, 0);
        int most = 0;
        for (int n; (n = TaskCount(pid)) >= 0;) {
            most = std::max(most, n);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        TRun r = WaitTool(pid, FDir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_LE(most, c.budget + 1 + kSanitizerThreads);
        // More than the main thread and one worker where the budget has room:
        // the sampling sees the run's threads at all.
        if (c.budget > 1) {
            EXPECT_GT(most, 2 + kSanitizerThreads);
        }
        std::string files;
        for (int i = 0; i < kFiles; ++i) files += ReadText(out / ("p" + std::to_string(i) + ".png"));
        if (reference.empty()) reference = files;
        EXPECT_TRUE(files == reference) << "the files differ at this thread count";
    }
}
