/*
 * Checks that SaveFileAtomically leaves either the old file or the complete new one, with no
 * leftovers, when a writer fails, the process is killed or permissions forbid the save. Each test
 * makes its own folder, saves through a callback that fills a TStream, then compares the file's
 * text or the folder's entries. The kill tests run the save in a forked child that reports its
 * progress over a pipe. SetUnnamedTemporaryFiles chooses how the temporary file is made and holds
 * for the whole process, so tests that switch it set it back to true.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/Exceptions.h"
#include "platform/SafeSave.h"
#include "platform/Stream.h"
#include "tests/OrdinaryUser.h"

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

// A file that cannot be opened reads as an empty string, so tests that care whether it exists look
// at the folder as well.
std::string readAll(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void writeText(const fs::path& p, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // next step. The test that creates a file in the middle of a save relies on this.
    std::ofstream(p, std::ios::binary) << text;
}

auto writer(const std::string& text)
{
    // The text is captured by value, so the returned callback stays valid after the argument is
    // gone.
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
    // The old text is longer than the new one on purpose: overwriting it without truncation would
    // leave a tail behind "new".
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
                                        // Seven bytes are accepted before the failure, so the save
                                        // already has partial data that it must discard.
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
    // Renaming over the path as given would turn the link into a regular file. The link must be
    // followed first and the file it points to replaced.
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
    // 255 bytes is the usual limit for one file name on Linux. A temporary name built by adding to
    // the target's name would exceed it and make the save fail.
    auto target = d.path / std::string(255, 'n');
    SaveFileAtomically(target.string(), writer("data"));
    EXPECT_EQ(readAll(target), "data");
    EXPECT_EQ(entries(d.path), 1u);
}

namespace {

std::set<std::string> names(const fs::path& dir)
{
    std::set<std::string> n;
    for (const auto& e : fs::directory_iterator(dir)) n.insert(e.path().filename().string());
    return n;
}

// The points at which the child halts: with nothing written, after 2 of 4 MiB, or with all data
// written but the callback not yet returned. NotKilled lets the save finish.
enum class TMoment { BeforeFirstByte, Midway, AfterLastByte, NotKilled };

// Saves 4 MiB over "old" in a child process that stops at Moment and tells
// the parent so through a pipe; the parent then kills it with Sig. Returns
// the child's wait status; NamesAtMoment receives the folder's entries at
// the moment of the kill.
int SaveInChildAndKill(const fs::path& target, bool unnamed, TMoment moment, int sig, std::set<std::string>& namesAtMoment)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        // Both calls run after the fork, so the chosen mode and the signal handlers exist in the
        // child alone and the test process keeps its own.
        SetUnnamedTemporaryFiles(unnamed);
        RemoveSaveTemporaryFilesOnSignals();
        // One byte tells the parent that the moment is reached. The pause sits in a loop because
        // it returns whenever a handler has run; without the loop the save would carry on. The
        // child leaves through _exit on each path, so it does not go on to run the remaining
        // tests.
        auto stopHere = [&] {
            if (::write(pipeFds[1], "x", 1) != 1) ::_exit(3);
            for (;;) ::pause();
        };
        try {
            SaveFileAtomically(target.string(), [&](TStream& s) {
                const std::string block(1 << 20, 'n');
                for (int i = 0; i < 4; ++i) {
                    // Block 2 is about to be written when i is 2, so the midway stop has exactly 2
                    // MiB behind it.
                    if ((i == 0 && moment == TMoment::BeforeFirstByte) || (i == 2 && moment == TMoment::Midway)) stopHere();
                    s.WriteBuffer(block.data(), int32_t(block.size()));
                }
                if (moment == TMoment::AfterLastByte) stopHere();
            });
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char c;
    // A child that finishes or fails without stopping closes the pipe, and read then returns 0.
    // This works because the parent has closed its own copy of the write end; otherwise the read
    // would wait forever.
    bool stopped = ::read(pipeFds[0], &c, 1) == 1;
    ::close(pipeFds[0]);
    if (stopped) {
        // The names are collected while the child is halted and before the signal is sent, because
        // the child's handler may remove the temporary file at once.
        namesAtMoment = names(target.parent_path());
        ::kill(pid, sig);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

} // namespace

// Signals x moments, through an unnamed and through a named temporary file:
// the folder keeps exactly the old file, or the complete new one. SIGKILL
// cannot be caught, so only the unnamed file can promise that for it.
TEST(SafeSave, KilledSavesLeaveTheOldFileAndNothingElse)
{
    const TMoment moments[] = {TMoment::BeforeFirstByte, TMoment::Midway, TMoment::AfterLastByte};
    for (bool unnamed : {true, false})
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL})
            for (TMoment moment : moments) {
                // SIGKILL gives the process no chance to clean up, so a named temporary file would
                // stay behind.
                if (sig == SIGKILL && !unnamed) continue;
                SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + ", " + strsignal(sig) + ", moment " +
                             std::to_string(int(moment)));
                TempDir d;
                auto target = d.path / "a.bin";
                writeText(target, "old");
                std::set<std::string> during;
                int status = SaveInChildAndKill(target, unnamed, moment, sig, during);
                // SIGKILL shows in the wait status as death by signal. The other signals are
                // handled and end in a normal exit with 128 plus the signal number, for example
                // 130 for SIGINT and 143 for SIGTERM.
                if (sig == SIGKILL) {
                    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
                } else {
                    ASSERT_TRUE(WIFEXITED(status)) << status;
                    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
                }
                // The named way really had its hidden file when killed.
                EXPECT_EQ(during.size(), unnamed ? 1u : 2u);
                // The halted child had one entry more in the named mode, so finding a.bin alone
                // here shows that the handler removed its file.
                EXPECT_EQ(names(d.path), std::set<std::string>{"a.bin"});
                EXPECT_EQ(readAll(target), "old");
            }
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed, not killed" : "named, not killed");
        TempDir d;
        auto target = d.path / "a.bin";
        writeText(target, "old");
        std::set<std::string> during;
        // The control case: the child does not stop, so the signal argument is not used and the
        // set stays empty. It shows that the same save completes when nobody interrupts it.
        int status = SaveInChildAndKill(target, unnamed, TMoment::NotKilled, 0, during);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(names(d.path), std::set<std::string>{"a.bin"});
        EXPECT_EQ(readAll(target), std::string(4 << 20, 'n'));
    }
}

TEST(SafeSave, NewOnlyCreatesAMissingFileAndRefusesAnExistingOne)
{
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        SetUnnamedTemporaryFiles(unnamed);
        TempDir d;
        auto target = d.path / "a.bin";
        SaveFileAtomically(target.string(), writer("first"), TSaveTarget::NewOnly);
        EXPECT_EQ(readAll(target), "first");
        // Refused even when the file appears while the data is written.
        EXPECT_THROW(SaveFileAtomically(target.string(), writer("second"), TSaveTarget::NewOnly), EFCreateError);
        auto late = d.path / "late.bin";
        // The callback creates the target itself, after the save has begun. A check for existence
        // at the start would miss this, so the last step that gives the file its name must refuse
        // to replace another.
        EXPECT_THROW(SaveFileAtomically(late.string(), [&](TStream& s) {
                         writeText(late, "someone else's");
                         s.WriteBuffer("mine", 4);
                     }, TSaveTarget::NewOnly),
                     EFCreateError);
        EXPECT_EQ(readAll(target), "first");
        EXPECT_EQ(readAll(late), "someone else's");
        // Two files and nothing else: both refused saves have discarded their data.
        EXPECT_EQ(names(d.path), (std::set<std::string>{"a.bin", "late.bin"}));
    }
    SetUnnamedTemporaryFiles(true);
}


// Write protection is kept: a file we may not write is refused as opening it
// for writing would refuse it, and a folder that takes no temporary file
// gets the data written into the target itself, where that may be written.
TEST(SafeSave, RespectsWriteProtection)
{
    enum class TOutcome { Replaced, RefusedOpen, RefusedCreate };
    struct TCase {
        const char* Name;
        mode_t FileMode;  // 0: no file; 1: a folder in its place
        mode_t FolderMode;
        TSaveTarget Target;
        TOutcome Outcome;
    };
    const TCase cases[] = {
        {"read-only file", 0444, 0755, TSaveTarget::CreateOrReplace, TOutcome::RefusedCreate},
        {"read-only file, existing only", 0444, 0755, TSaveTarget::ExistingOnly, TOutcome::RefusedOpen},
        {"write-only file", 0200, 0755, TSaveTarget::CreateOrReplace, TOutcome::Replaced},
        {"writable file, closed folder", 0644, 0555, TSaveTarget::CreateOrReplace, TOutcome::Replaced},
        {"writable file, closed folder, existing only", 0600, 0555, TSaveTarget::ExistingOnly, TOutcome::Replaced},
        {"read-only file, closed folder", 0444, 0555, TSaveTarget::CreateOrReplace, TOutcome::RefusedCreate},
        {"no file, closed folder", 0, 0555, TSaveTarget::CreateOrReplace, TOutcome::RefusedCreate},
        {"folder in its place", 1, 0755, TSaveTarget::CreateOrReplace, TOutcome::RefusedCreate},
    };
    std::string why;
    // The superuser passes most permission checks, so the cases mean something only for an
    // ordinary user. If that cannot be arranged, why receives the reason and the test is skipped.
    bool ran = testsupport::RunAsOrdinaryUser([&] {
        for (bool unnamed : {true, false})
            for (const TCase& c : cases) {
                SCOPED_TRACE(std::string(c.Name) + (unnamed ? ", unnamed" : ", named"));
                SetUnnamedTemporaryFiles(unnamed);
                TempDir d;
                auto target = d.path / "a.png";
                // Longer than "new", so a write in place that forgot to truncate would be noticed.
                const std::string oldText = "old content, longer than the new";
                if (c.FileMode == 1) {
                    fs::create_directory(target);
                } else if (c.FileMode != 0) {
                    writeText(target, oldText);
                    ::chmod(target.c_str(), c.FileMode);
                }
                // Taken before the save to compare inode numbers later. The folder's mode is
                // changed only after the file is in place, since a 0555 folder would not accept
                // it.
                struct stat before {};
                ::stat(target.c_str(), &before);
                ::chmod(d.path.c_str(), c.FolderMode);
                std::string message;
                try {
                    SaveFileAtomically(target.string(), writer("new"), c.Target);
                    // Reached only when nothing was thrown. Each handler below likewise checks
                    // that its exception is the one the case expects, and keeps the message.
                    EXPECT_EQ(c.Outcome, TOutcome::Replaced);
                } catch (const EFOpenError& e) {
                    EXPECT_EQ(c.Outcome, TOutcome::RefusedOpen);
                    message = e.Message();
                } catch (const EFCreateError& e) {
                    EXPECT_EQ(c.Outcome, TOutcome::RefusedCreate);
                    message = e.Message();
                }
                struct stat after {};
                ::stat(target.c_str(), &after);
                ::chmod(d.path.c_str(), 0755);
                // The modes are opened up again so that the write-only file can be read back and
                // the folder emptied. The result was recorded in after beforehand. Values 0 and 1
                // are markers and not modes, hence the bound of 2.
                if (c.FileMode >= 2) ::chmod(target.c_str(), 0600);
                std::set<std::string> expectedNames{"a.png"};
                if (c.FileMode == 0) expectedNames.clear();
                EXPECT_EQ(names(d.path), expectedNames);
                if (c.Outcome == TOutcome::Replaced) {
                    EXPECT_EQ(readAll(target), "new");
                    // Written in place or renamed over, the file keeps its permissions.
                    EXPECT_EQ(after.st_mode & 07777, c.FileMode);
                    if (c.FolderMode == 0555) {
                        // The same inode shows that the data was written into the existing file; a
                        // rename over it would have brought a new one.
                        EXPECT_EQ(after.st_ino, before.st_ino);
                    }
                } else {
                    const std::string opening = c.Outcome == TOutcome::RefusedOpen ? "Cannot open file \"" : "Cannot create file \"";
                    // Searching backwards from position 0 can match only at the start, so this
                    // tests a prefix. The reason that follows the path is left open.
                    EXPECT_EQ(message.rfind(opening + target.string() + "\". ", 0), 0u) << message;
                    if (c.FileMode >= 2) {
                        EXPECT_EQ(readAll(target), oldText);
                    }
                }
            }
        // Restores the mode that the other tests expect.
        SetUnnamedTemporaryFiles(true);
    }, why);
    if (!ran) GTEST_SKIP() << why;
}
