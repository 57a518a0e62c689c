#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Exceptions.h"
#include "platform/SafeSave.h"
#include "platform/Stream.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir()
    {
        char buf[] = "/tmp/lumet-safesave-XXXXXX";
        path = ::mkdtemp(buf);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string readAll(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void writeText(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

auto writer(const std::string& text)
{
    return [text](TStream& s) { s.WriteBuffer(text.data(), static_cast<int32_t>(text.size())); };
}

size_t entries(const fs::path& dir)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

} // namespace

TEST(SafeSave, ReplacesContentAndKeepsPermissions)
{
    TempDir d;
    auto target = d.path / "a.bin";
    writeText(target, "old content that is longer");
    ::chmod(target.c_str(), 0640);
    SaveFileAtomically(target.string(), writer("new"));
    EXPECT_EQ(readAll(target), "new");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(d.path), 1u);
}

TEST(SafeSave, FailingWriterLeavesOldFileAndNoTemporary)
{
    TempDir d;
    auto target = d.path / "a.bin";
    writeText(target, "old");
    EXPECT_THROW(SaveFileAtomically(target.string(),
                                    [](TStream& s) {
                                        s.WriteBuffer("partial", 7);
                                        RaiseWriteError();
                                    }),
                 EWriteError);
    EXPECT_EQ(readAll(target), "old");
    EXPECT_EQ(entries(d.path), 1u);
}

TEST(SafeSave, SavingThroughASymlinkReplacesItsTarget)
{
    TempDir d;
    auto real = d.path / "real.png";
    auto link = d.path / "link.png";
    writeText(real, "old");
    fs::create_symlink(real, link);
    SaveFileAtomically(link.string(), writer("new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readAll(real), "new");
}

TEST(SafeSave, ExistingOnlyRefusesAMissingFile)
{
    TempDir d;
    auto target = d.path / "missing.bmp";
    EXPECT_THROW(SaveFileAtomically(target.string(), writer("x"), TSaveTarget::ExistingOnly), EFOpenError);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(entries(d.path), 0u);
}

TEST(SafeSave, LongestFileNameStillSaves)
{
    TempDir d;
    auto target = d.path / std::string(255, 'n');
    SaveFileAtomically(target.string(), writer("data"));
    EXPECT_EQ(readAll(target), "data");
    EXPECT_EQ(entries(d.path), 1u);
}
