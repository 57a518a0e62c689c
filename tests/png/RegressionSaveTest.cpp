// Saves never lose a file: a save over an existing file that fails half way
// (the file system runs full, or the file may not grow) leaves the old file
// byte for byte and no temporary file beside it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "png/VxPNG.h"
#include "tests/OrdinaryUser.h"
#include "tests/PngFixture.h"
#include "tests/tools/ConvertTestSupport.h"

namespace fs = std::filesystem;

namespace {

// A picture of noise, which no compression level shrinks: 160 x 160 RGB
// saves to some 77 KB.
void LoadNoise(TVxPNG& png)
{
    const uint32_t w = 160, h = 160;
    std::mt19937 rng(7);
    pngfixture::Bytes pixels(size_t(w) * h * 3);
    for (uint8_t& b : pixels) b = uint8_t(rng());
    const pngfixture::Bytes file = pngfixture::PngWriter::Simple(w, h, 2, pixels);
    TReadOnlyMemoryStream s(file.data(), file.size());
    png.LoadFromStream(s);
}

std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> FolderEntries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// A fresh folder holding one old file; removed at the end.
struct TScratch {
    fs::path dir;
    fs::path file;
    std::string oldContent = std::string("old picture, must survive\n") + std::string(300, 'o');

    explicit TScratch(const fs::path& where)
    {
        dir = where;
        file = dir / "picture.png";
        std::ofstream(file, std::ios::binary) << oldContent;
    }
};

fs::path MakeTempDir()
{
    std::string templ = (fs::temp_directory_path() / "lumet-save-XXXXXX").string();
    if (!mkdtemp(templ.data())) return {};
    return templ;
}

// Runs Body while no file of this process may grow beyond Limit bytes.
void WithFileSizeLimit(rlim_t limit, const std::function<void()>& body)
{
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    lim.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lim);
    try {
        body();
    } catch (...) {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        throw;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
}

struct TSaveCase {
    const char* name;
    std::function<void(TVxPNG&, const std::string&)> save;
};

const TSaveCase kSaves[] = {
    {"SaveToFile", [](TVxPNG& g, const std::string& f) { g.SaveToFile(f); }},
    {"RectSaveToFile", [](TVxPNG& g, const std::string& f) { g.RectSaveToFile(f, 0, 0, 0, 0); }},
    // The viewer's BMP save goes through the platform bitmap.
    {"TBitmap::SaveToFile",
     [](TVxPNG& g, const std::string& f) {
         TBitmap b;
         b.Assign(&g);
         b.SaveToFile(f);
     }},
};

void ExpectOldFileKept(const TScratch& s)
{
    EXPECT_EQ(ReadFile(s.file), s.oldContent);
    EXPECT_EQ(FolderEntries(s.dir), std::vector<std::string>{"picture.png"}) << "a temporary file was left behind";
}

} // namespace

TEST(RegressionSave, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    TVxPNG png;
    ASSERT_NO_FATAL_FAILURE(LoadNoise(png));
    fs::path dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    for (const TSaveCase& c : kSaves) {
        SCOPED_TRACE(c.name);
        TScratch s(dir);
        bool raised = false;
        WithFileSizeLimit(16 * 1024, [&] {
            try {
                c.save(png, s.file.string());
            } catch (const Exception&) {
                raised = true;
            }
        });
        EXPECT_TRUE(raised) << "a save that could not be written reported success";
        ExpectOldFileKept(s);

        // Without the limit the same save replaces the file and leaves nothing else.
        c.save(png, s.file.string());
        EXPECT_GT(fs::file_size(s.file), 160u * 160 * 3) << "the new picture was not written";
        EXPECT_EQ(FolderEntries(s.dir), std::vector<std::string>{"picture.png"});
        fs::remove(s.file);
    }
    fs::remove_all(dir);
}

TEST(RegressionSave, AFullFileSystemKeepsTheOldFileAndLeavesNoTemporary)
{
    TVxPNG png;
    ASSERT_NO_FATAL_FAILURE(LoadNoise(png));
    fs::path dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "mounting a small tmpfs is not permitted here";
    }
    for (const TSaveCase& c : kSaves) {
        SCOPED_TRACE(c.name);
        TScratch s(dir);
        EXPECT_THROW(c.save(png, s.file.string()), Exception);
        ExpectOldFileKept(s);
        fs::remove(s.file);
    }
    umount2(dir.c_str(), MNT_DETACH);
    fs::remove_all(dir);
}

TEST(RegressionSave, RectSaveToFileNeedsAnExistingFileAndCreatesNone)
{
    TVxPNG png;
    ASSERT_NO_FATAL_FAILURE(LoadNoise(png));
    fs::path dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_THROW(png.RectSaveToFile((dir / "missing.png").string(), 0, 0, 0, 0), EFOpenError);
    EXPECT_TRUE(FolderEntries(dir).empty());
    fs::remove_all(dir);
}

// Every way of saving keeps write protection: a file we may not write is
// refused with the error of opening it for writing and kept byte for byte;
// a writable file in a folder that takes no temporary file is written in place.
TEST(RegressionSave, WriteProtectionIsKeptByEveryWayOfSaving)
{
    TVxPNG png;
    ASSERT_NO_FATAL_FAILURE(LoadNoise(png));
    // Returns the message of the refusal, empty when saved.
    using TSave = std::function<std::string(TVxPNG&, const fs::path&, const fs::path&)>;
    auto inProcess = [](std::function<void(TVxPNG&, const std::string&)> save) -> TSave {
        return [save](TVxPNG& g, const fs::path& file, const fs::path&) {
            try {
                save(g, file.string());
            } catch (const EStreamError& e) {
                return e.Message();
            }
            return std::string();
        };
    };
    struct TCase {
        const char* name;
        TSave save;
        const char* refusal;
    };
    const TCase cases[] = {
        {kSaves[0].name, inProcess(kSaves[0].save), "Cannot create file"},
        {kSaves[1].name, inProcess(kSaves[1].save), "Cannot open file"},
        {kSaves[2].name, inProcess(kSaves[2].save), "Cannot create file"},
        {"lumet-convert",
         [](TVxPNG& g, const fs::path& file, const fs::path& work) {
             const fs::path input = work / "input.png";
             g.SaveToFile(input.string());
             auto run = converttest::RunTool({input.string(), file.string()}, work);
             EXPECT_EQ(run.status == 0, run.err.empty()) << run.err;
             // "lumet-convert: FILE: cannot create: REASON" said as the
             // platform says it, for the comparison below.
             const std::string head = "lumet-convert: " + file.string() + ": cannot create: ";
             if (run.err.rfind(head, 0) != 0) return run.err;
             return "Cannot create file \"" + file.string() + "\". " + run.err.substr(head.size());

         },
         "Cannot create file"},
    };
    std::string why;
    bool ran = testsupport::RunAsOrdinaryUser([&] {
        for (const TCase& c : cases)
            for (bool closedFolder : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (closedFolder ? ", closed folder" : ""));
                fs::path dir = MakeTempDir(), work = MakeTempDir();
                ASSERT_FALSE(dir.empty() || work.empty());
                TScratch s(dir);
                // Read-only where the folder is open; writable where it is closed.
                ::chmod(s.file.c_str(), closedFolder ? 0644 : 0444);
                if (closedFolder) ::chmod(dir.c_str(), 0555);
                std::string message = c.save(png, s.file, work);
                ::chmod(dir.c_str(), 0755);
                ::chmod(s.file.c_str(), 0644);
                if (closedFolder) {
                    EXPECT_EQ(message, "");
                    EXPECT_GT(fs::file_size(s.file), 160u * 160 * 3) << "the new picture was not written";
                    EXPECT_EQ(FolderEntries(s.dir), std::vector<std::string>{"picture.png"});
                } else {
                    EXPECT_EQ(message.rfind(std::string(c.refusal) + " \"" + s.file.string() + "\". ", 0), 0u) << message;
                    ExpectOldFileKept(s);
                }
                fs::remove_all(dir);
                fs::remove_all(work);
            }
    }, why);
    if (!ran) GTEST_SKIP() << why;
}
