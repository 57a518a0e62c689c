/*
 * Moves bytes between callers and a file, a growing memory block or a read-only one. Read and
 * Write may transfer less than asked; the base class builds on them the transfers that either
 * complete or raise, and the copy between streams. The file stream reads small pieces ahead
 * through a 64 KiB buffer, so the descriptor's position can be ahead of the reader's. Whatever
 * writes, truncates, flushes or seeks outside that buffer must first bring the two together
 * through dropReadBuffer. Writes are not buffered here and go straight to the descriptor.
 */
#include "platform/Stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Exceptions.h"

// Repeats Read until the count is met, since one call may return less. When it raises, the bytes
// already read have been stored and the position has moved past them.
void TStream::ReadBuffer(void* buffer, int32_t count)
{
    if (count < 0) RaiseReadError();
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        int32_t n = Read(p, count);
        if (n <= 0) RaiseReadError();
        p += n;
        count -= n;
    }
}

void TStream::WriteBuffer(const void* buffer, int32_t count)
{
    if (count < 0) RaiseWriteError();
    auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        int32_t n = Write(p, count);
        // Zero counts as failure too; otherwise a stream that accepts nothing would keep this loop
        // running forever.
        if (n <= 0) RaiseWriteError();
        p += n;
        count -= n;
    }
}

// Measures by seeking to the end, then returns to the position it started from.
int64_t TStream::Size()
{
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

// A count of 0 means the whole source from its beginning; a positive count starts at the source's
// current position. The data goes in pieces of up to 65536 bytes: 150000 bytes go as 65536, 65536
// and 18928.
int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 65536)));
    int64_t left = count;
    while (left > 0) {
        auto n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return count;
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : FFileName(fileName)
{
    if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
        // An existing file is emptied at this moment, before anything is written. The umask still
        // reduces the 0666 permissions.
        FFd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FFd < 0)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    } else {
        int flags = O_CLOEXEC;
        switch (mode & 3) {
        case fmOpenWrite: flags |= O_WRONLY; break;
        case fmOpenReadWrite: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
        }
        FFd = ::open(fileName.c_str(), flags);
        if (FFd < 0)
            throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
        // A folder can be opened for reading without error, so it is recognised and refused here
        // instead of failing at the first read.
        struct stat st {};
        if (::fstat(FFd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(FFd);
            // The destructor does not run when a constructor throws, so the descriptor has to be
            // closed before the throw.
            FFd = -1;
            throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(EISDIR));
        }
        // LOCK_NB makes a file locked elsewhere fail at once instead of waiting. The lock is
        // advisory: it holds off those who also call flock.
        if ((mode & fmShareExclusive) && ::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
            // Saved first, because close may overwrite errno.
            int err = errno;
            ::close(FFd);
            FFd = -1;
            throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(err));
        }
    }
}

TFileStream::~TFileStream()
{
    if (FFd >= 0) ::close(FFd);
}

void TFileStream::dropReadBuffer()
{
    // After 100 bytes taken from a full buffer of 65536, the descriptor moves back by 65436. With
    // the buffer used up, both positions already agree.
    if (FBufPos < FBufLen) {
        // Put the file position back where the reader believes it is.
        ::lseek(FFd, -static_cast<off_t>(FBufLen - FBufPos), SEEK_CUR);
    }
    FBufPos = FBufLen = 0;
}

// Returns less than count at the end of the file or on an error; the two look alike to the caller.
int32_t TFileStream::Read(void* buffer, int32_t count)
{
    if (count <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        if (FBufPos < FBufLen) {
            size_t n = std::min<size_t>(FBufLen - FBufPos, static_cast<size_t>(count - done));
            std::memcpy(out + done, FBuf.data() + FBufPos, n);
            FBufPos += n;
            done += static_cast<int32_t>(n);
            continue;
        }
        size_t want = static_cast<size_t>(count - done);
        // The buffer is empty at this point, so a large remainder can go directly into the
        // caller's memory in the right order. With 10 bytes buffered and 100000 asked, 10 are
        // copied and 99990 are requested directly.
        if (want >= 65536) {
            ssize_t r = ::read(FFd, out + done, want);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            done += static_cast<int32_t>(r);
            continue;
        }
        // Allocated at the first small read, so a stream used just for writing does without it.
        if (FBuf.empty()) FBuf.resize(65536);
        ssize_t r = ::read(FFd, FBuf.data(), FBuf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        FBufPos = 0;
        FBufLen = static_cast<size_t>(r);
    }
    return done;
}

// Goes on after partial writes and interruptions by signals. On another error it returns the count
// written so far, which WriteBuffer turns into an exception.
int32_t WriteToDescriptor(int fd, const void* buffer, int32_t count)
{
    auto* p = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t r = ::write(fd, p + done, static_cast<size_t>(count - done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<int32_t>(r);
    }
    return done;
}

int32_t TFileStream::Write(const void* buffer, int32_t count)
{
    if (count <= 0) return 0;
    // Without this the data would land after the bytes read ahead, not where the reader stopped.
    dropReadBuffer();
    return WriteToDescriptor(FFd, buffer, count);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    if (origin == TSeekOrigin::soCurrent) {
        // Stay inside the read buffer when possible.
        int64_t target = static_cast<int64_t>(FBufPos) + offset;
        // With file bytes 0 to 65535 buffered and FBufPos at 100, an offset of 20 sets FBufPos to
        // 120 and returns 65536 - (65536 - 120) = 120. A target equal to FBufLen is allowed: the
        // next Read refills.
        if (FBufLen > 0 && target >= 0 && target <= static_cast<int64_t>(FBufLen)) {
            FBufPos = static_cast<size_t>(target);
            off_t filePos = ::lseek(FFd, 0, SEEK_CUR);
            return filePos - static_cast<int64_t>(FBufLen - FBufPos);
        }
    }
    // Also needed for soCurrent, since lseek counts from the descriptor's position, which must
    // first match the reader's.
    dropReadBuffer();
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FFd, offset, whence);
    return r;
}

// Asks the system, so neither the position nor the read buffer changes; a failure gives 0.
int64_t TFileStream::Size()
{
    struct stat st {};
    if (::fstat(FFd, &st) != 0) return 0;
    return st.st_size;
}

void TFileStream::Truncate()
{
    // The cut falls where the reader stands, and no buffered bytes from beyond it survive.
    dropReadBuffer();
    off_t pos = ::lseek(FFd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(FFd, pos) != 0) RaiseWriteError();
}

void TFileStream::Flush()
{
    dropReadBuffer();
    // EINVAL and EROFS are what fsync reports for descriptors that cannot be synchronised, such as
    // pipes; they do not count as a lost write.
    if (::fsync(FFd) != 0 && errno != EINVAL && errno != EROFS) RaiseWriteError();
}

// ---- TMemoryStream ----

int32_t TMemoryStream::Read(void* buffer, int32_t count)
{
    // Seek may leave the position beyond the end, so this test also keeps the subtraction below
    // from wrapping around.
    if (count <= 0 || FPos >= FData.size()) return 0;
    size_t n = std::min<size_t>(static_cast<size_t>(count), FData.size() - FPos);
    std::memcpy(buffer, FData.data() + FPos, n);
    FPos += n;
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count)
{
    if (count <= 0) return 0;
    size_t end = FPos + static_cast<size_t>(count);
    // Grows only when the write passes the end: 5 bytes at position 8 of 10 make the length 13,
    // while 2 bytes there leave it at 10.
    if (end > FData.size()) FData.resize(end);
    std::memcpy(FData.data() + FPos, buffer, static_cast<size_t>(count));
    FPos = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent ? static_cast<int64_t>(FPos)
                                                    : static_cast<int64_t>(FData.size());
    int64_t target = base + offset;
    // A target before the start becomes 0, where lseek would fail. Past the end is allowed.
    if (target < 0) target = 0;
    FPos = static_cast<size_t>(target);
    return target;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    TFileStream f(fileName, fmOpenRead);
    int64_t size = f.Size();
    FData.resize(static_cast<size_t>(size));
    if (size > 0) f.ReadBuffer(FData.data(), static_cast<int32_t>(size));
    // Reading starts at the first byte, wherever the position was before.
    FPos = 0;
}

// Writes the whole content regardless of the position, which stays put; an empty stream gives an
// empty file.
void TMemoryStream::SaveToFile(const std::string& fileName)
{
    TFileStream f(fileName, fmCreate);
    if (!FData.empty()) f.WriteBuffer(FData.data(), static_cast<int32_t>(FData.size()));
}

// ---- TReadOnlyMemoryStream ----

int32_t TReadOnlyMemoryStream::Read(void* buffer, int32_t count)
{
    if (count <= 0 || FPos >= FSize) return 0;
    size_t n = std::min<size_t>(static_cast<size_t>(count), FSize - FPos);
    std::memcpy(buffer, FData + FPos, n);
    FPos += n;
    return static_cast<int32_t>(n);
}

// Accepts nothing, so WriteBuffer raises a write error for a positive count.
int32_t TReadOnlyMemoryStream::Write(const void*, int32_t) { return 0; }

int64_t TReadOnlyMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent ? static_cast<int64_t>(FPos)
                                                    : static_cast<int64_t>(FSize);
    int64_t target = base + offset;
    if (target < 0) target = 0;
    FPos = static_cast<size_t>(target);
    return target;
}
