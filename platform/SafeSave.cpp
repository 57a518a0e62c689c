#include "platform/SafeSave.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace {

// A file stream over a descriptor we opened ourselves.
class TTempStream : public TStream {
public:
    explicit TTempStream(int fd) : FFd(fd) {}
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override { return WriteToDescriptor(FFd, buffer, count); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
        return ::lseek(FFd, offset, whence);
    }

private:
    int FFd;
};

std::string folderOf(const std::string& fileName)
{
    std::filesystem::path p(fileName);
    auto parent = p.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

std::atomic<bool> gUseUnnamed{true};

// The named temporary files that exist right now, for the signal handler:
// fixed slots and lock-free flags, since a handler may neither lock nor
// allocate. A save that finds every slot taken goes on unlisted.
struct TNameSlot {
    std::atomic<int> State{0};  // 0 free, 1 being filled, 2 listed
    char Name[PATH_MAX];
};
constexpr int kNameSlots = 64;
TNameSlot gNameSlots[kNameSlots];

// Lists a temporary file's name for as long as it lives.
class TListedName {
public:
    explicit TListedName(const std::string& name)
    {
        if (name.size() >= PATH_MAX) return;
        for (TNameSlot& s : gNameSlots) {
            int expected = 0;
            if (s.State.compare_exchange_strong(expected, 1)) {
                std::memcpy(s.Name, name.c_str(), name.size() + 1);
                s.State.store(2);
                FSlot = &s;
                return;
            }
        }
    }
    ~TListedName() { Drop(); }
    void Drop()
    {
        if (FSlot) FSlot->State.store(0);
        FSlot = nullptr;
    }
    TListedName(const TListedName&) = delete;
    TListedName& operator=(const TListedName&) = delete;

private:
    TNameSlot* FSlot = nullptr;
};

// Removes a temporary file that exists, unless it was put in place.
class TTemporaryFile {
public:
    explicit TTemporaryFile(const std::string& name) : FName(name) {}
    ~TTemporaryFile()
    {
        if (!FPlaced) ::unlink(FName.c_str());
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;
    void Placed() { FPlaced = true; }

private:
    const std::string& FName;
    bool FPlaced = false;
};

[[noreturn]] void RaiseCreateError(const std::string& fileName, int error)
{
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(error));
}

// A name beside the target that nobody uses yet: ".NAME.XXXXXX".
std::string TemporaryName(const std::string& fileName)
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::string name = std::filesystem::path(fileName).filename().string();
    // Long names would push the temporary name past the file-name limit.
    if (name.size() > 200) name = name.substr(0, 200);
    std::string result = folderOf(fileName) + "/." + name + ".";
    for (int i = 0; i < 6; ++i) result += kChars[random() % (sizeof kChars - 1)];
    return result;
}

// Gives the complete unnamed file a name. AT_EMPTY_PATH needs a privilege
// that ordinary users lack; the descriptor's entry under /proc serves them.
int LinkUnnamed(int fd, const std::string& name)
{
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

void SyncFolder(const std::string& fileName)
{
    // Makes the new name itself durable.
    int dirFd = ::open(folderOf(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

// Closes the descriptor on every path.
struct TFd {
    int Fd = -1;
    ~TFd()
    {
        if (Fd >= 0) ::close(Fd);
    }
    void Close()
    {
        int fd = Fd;
        Fd = -1;
        if (::close(fd) != 0) RaiseWriteError();
    }
};

void WriteContent(int fd, bool exists, const struct stat& old, const std::function<void(TStream&)>& write)
{
    // Keep the old file's permissions; a new file gets the usual ones.
    mode_t mode = exists ? (old.st_mode & 07777) : [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return static_cast<mode_t>(0666 & ~m);
    }();
    if (::fchmod(fd, mode) != 0) RaiseWriteError();
    // Keep owner and group where we may (as root, or a group we belong to).
    if (exists && ::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    {
        TTempStream s(fd);
        write(s);
    }
    if (::fsync(fd) != 0) RaiseWriteError();
}

// Puts the complete file at Temp in place of the target.
void PutInPlace(const std::string& temp, const std::string& fileName, TSaveTarget target)
{
    if (target == TSaveTarget::NewOnly) {
        // link refuses an existing name where rename would replace it.
        if (::link(temp.c_str(), fileName.c_str()) != 0) RaiseCreateError(fileName, errno);
        ::unlink(temp.c_str());
    } else if (::rename(temp.c_str(), fileName.c_str()) != 0) {
        RaiseCreateError(fileName, errno);
    }
}

// The unnamed way. Returns false, having done nothing, where the file
// system refuses unnamed files.
bool SaveThroughUnnamedFile(const std::string& fileName, bool exists, const struct stat& old,
                            const std::function<void(TStream&)>& write, TSaveTarget target)
{
    TFd fd;
    fd.Fd = ::open(folderOf(fileName).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd.Fd < 0) return false;
    WriteContent(fd.Fd, exists, old, write);
    if (target == TSaveTarget::NewOnly) {
        if (LinkUnnamed(fd.Fd, fileName) != 0) RaiseCreateError(fileName, errno);
        fd.Close();
        return true;
    }
    // A name of its own first, then renamed over the target: linkat cannot
    // replace a file.
    for (int attempt = 0;; ++attempt) {
        std::string temp = TemporaryName(fileName);
        TListedName listed(temp);
        if (LinkUnnamed(fd.Fd, temp) != 0) {
            if (errno == EEXIST && attempt < 100) continue;
            RaiseCreateError(fileName, errno);
        }
        TTemporaryFile file(temp);
        fd.Close();
        PutInPlace(temp, fileName, target);
        file.Placed();
        return true;
    }
}

// Returns false, having done nothing, where the folder refuses us a new file
// for lack of permission.
bool SaveThroughNamedFile(const std::string& fileName, bool exists, const struct stat& old,
                          const std::function<void(TStream&)>& write, TSaveTarget target)
{
    for (int attempt = 0;; ++attempt) {
        std::string temp = TemporaryName(fileName);
        // Listed before the file exists, so that a signal never finds it unlisted.
        TListedName listed(temp);
        TFd fd;
        fd.Fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd.Fd < 0) {
            if (errno == EEXIST && attempt < 100) continue;
            if (errno == EACCES || errno == EPERM) return false;
            RaiseCreateError(fileName, errno);
        }
        TTemporaryFile file(temp);
        WriteContent(fd.Fd, exists, old, write);
        fd.Close();
        PutInPlace(temp, fileName, target);
        file.Placed();
        return true;
    }
}

// Where the folder takes no new file but the target itself may be written,
// the data goes straight into the emptied target, as creating the file over
// it would: nothing safer can be had there, and a failure midway leaves a
// part of the new data. The file keeps its inode, owner and permissions.
void SaveInPlace(int fd, const std::function<void(TStream&)>& write)
{
    if (::ftruncate(fd, 0) != 0) RaiseWriteError();
    {
        TTempStream s(fd);
        write(s);
    }
    if (::fsync(fd) != 0) RaiseWriteError();
}

std::atomic<void (*)(int)> gFirstSignal{nullptr};
std::atomic<bool> gSignalled{false};

void OnSignal(int sig)
{
    void (*first)(int) = gFirstSignal.load();
    if (first && !gSignalled.exchange(true)) {
        first(sig);
        return;
    }
    RemoveSaveTemporaryFiles();
    ::_exit(128 + sig);
}

} // namespace

void SaveFileAtomically(const std::string& requestedName, const std::function<void(TStream&)>& write,
                        TSaveTarget target)
{
    // Saving through a symbolic link replaces the file it points to, not the link.
    std::string fileName = requestedName;
    {
        std::error_code ec;
        if (std::filesystem::is_symlink(requestedName, ec)) {
            auto resolved = std::filesystem::weakly_canonical(requestedName, ec);
            if (!ec) fileName = resolved.string();
        }
    }
    struct stat old {};
    bool exists = ::stat(fileName.c_str(), &old) == 0;
    if (target == TSaveTarget::ExistingOnly && !exists)
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(ENOENT));
    if (exists && S_ISDIR(old.st_mode)) RaiseCreateError(fileName, EISDIR);
    if (exists && target == TSaveTarget::NewOnly) RaiseCreateError(fileName, EEXIST);
    if (target == TSaveTarget::NewOnly) exists = false;

    // Replacing a file goes through its folder, which would let us replace
    // one we may not write (mode 0444, another user's file). Opening it for
    // writing asks the system the real question, and refuses as opening it
    // would: an existing file is opened, any other is created.
    TFd targetFd;
    if (exists) {
        targetFd.Fd = ::open(fileName.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (targetFd.Fd < 0) {
            int err = errno;
            if (target == TSaveTarget::ExistingOnly)
                throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(err));
            RaiseCreateError(fileName, err);
        }
    }

    bool replaced = (gUseUnnamed.load() && SaveThroughUnnamedFile(fileName, exists, old, write, target)) ||
                    SaveThroughNamedFile(fileName, exists, old, write, target);
    if (!replaced) {
        if (targetFd.Fd < 0) RaiseCreateError(fileName, EACCES);
        SaveInPlace(targetFd.Fd, write);
        targetFd.Close();
        return;
    }
    SyncFolder(fileName);
}

void RemoveSaveTemporaryFiles() noexcept
{
    for (TNameSlot& s : gNameSlots)
        if (s.State.load() == 2) ::unlink(s.Name);
}

void RemoveSaveTemporaryFilesOnSignals(void (*firstSignal)(int))
{
    gFirstSignal.store(firstSignal);
    gSignalled.store(false);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // One handler at a time: the first signal's handler finishes before a
    // second one runs.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void SetUnnamedTemporaryFiles(bool use) { gUseUnnamed.store(use); }
