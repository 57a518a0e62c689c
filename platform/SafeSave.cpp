#include "platform/SafeSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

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
    if (exists && S_ISDIR(old.st_mode))
        throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(EISDIR));

    std::string name = std::filesystem::path(fileName).filename().string();
    // Long names would push the temporary name past the file-name limit.
    if (name.size() > 200) name = name.substr(0, 200);
    std::string templ = folderOf(fileName) + "/." + name + ".XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    std::string tempName(buf.data());

    try {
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
        if (::close(fd) != 0) {
            fd = -1;
            RaiseWriteError();
        }
        fd = -1;
        if (::rename(tempName.c_str(), fileName.c_str()) != 0)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
        // Make the rename itself durable.
        int dirFd = ::open(folderOf(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(tempName.c_str());
        throw;
    }
}
