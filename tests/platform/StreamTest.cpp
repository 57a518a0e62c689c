/*
 * Checks that a short exact read and 32-bit overflow raise exceptions, then compares a file stream
 * with an in-memory model. Each scripted step goes through one Apply overload for the stream and
 * another for the vector, and the bytes returned, position and size must agree before the next
 * step. Position carries over between steps, so their order within a case matters. Once the stream
 * is destroyed, the file is read back and compared with the model too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Checked.h"
#include "platform/Stream.h"

TEST(Stream, ReadBufferRaisesReadErrorWhenShort)
{
    TMemoryStream s({1, 2, 3});
    uint8_t buf[4];
    EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
}

TEST(Checked, OverflowRaises)
{
    // The product is 2147483648, one more than INT32_MAX; the magnitude of INT32_MIN is that same
    // value.
    EXPECT_THROW(checked::mul(65536, 32768), EIntOverflow);
    EXPECT_THROW(checked::abs(INT32_MIN), EIntOverflow);
    EXPECT_EQ(checked::add(2, 3), 5);
}

namespace {

// One step on a stream and on a plain byte vector that models it: reads
// return what they read, every step returns the position after it.
struct TStep {
    enum { Read, Write, Seek, Truncate } Kind;
    int64_t Amount = 0;  // bytes to read or write, or the seek's offset
    TSeekOrigin Origin = TSeekOrigin::soBeginning;
};

struct TModel {
    std::vector<uint8_t> Data;
    int64_t Pos = 0;
};

// Depends on the index within one write, not on the file offset, so both Apply overloads produce
// the same bytes: 0xA5, 0xA4, 0xA7 and so on.
uint8_t Written(int64_t i) { return static_cast<uint8_t>(0xA5 ^ i); }

std::vector<uint8_t> Apply(TModel& m, const TStep& s)
{
    std::vector<uint8_t> out;
    switch (s.Kind) {
    case TStep::Read: {
        // Clamps to what is left: after End(-5) on 150000 bytes the position is 149995, so R(10)
        // yields 5 bytes and moves to 150000.
        int64_t n = std::max<int64_t>(0, std::min<int64_t>(s.Amount, int64_t(m.Data.size()) - m.Pos));
        out.assign(m.Data.begin() + m.Pos, m.Data.begin() + m.Pos + n);
        m.Pos += n;
        break;
    }
    case TStep::Write:
        // Grows only when the write passes the end: W(7) at 150000 makes 150007 bytes, while a
        // write inside the data overwrites in place.
        if (m.Pos + s.Amount > int64_t(m.Data.size())) m.Data.resize(size_t(m.Pos + s.Amount));
        for (int64_t i = 0; i < s.Amount; ++i) m.Data[size_t(m.Pos + i)] = Written(i);
        m.Pos += s.Amount;
        break;
    case TStep::Seek:
        m.Pos = s.Amount + (s.Origin == TSeekOrigin::soCurrent ? m.Pos : s.Origin == TSeekOrigin::soEnd ? int64_t(m.Data.size()) : 0);
        break;
    // Cuts at the current position, not at Amount: R(10) then Cut() leaves 10 bytes.
    case TStep::Truncate: m.Data.resize(size_t(m.Pos)); break;
    }
    return out;
}

std::vector<uint8_t> Apply(TFileStream& f, const TStep& s)
{
    std::vector<uint8_t> out;
    switch (s.Kind) {
    case TStep::Read:
        out.resize(size_t(s.Amount));
        // Shrinks to the count Read returned, so a short read at the end compares equal to the
        // model's clamped one.
        out.resize(size_t(f.Read(out.data(), int32_t(s.Amount))));
        break;
    case TStep::Write: {
        std::vector<uint8_t> bytes(size_t(s.Amount));
        for (int64_t i = 0; i < s.Amount; ++i) bytes[size_t(i)] = Written(i);
        f.WriteBuffer(bytes.data(), int32_t(s.Amount));
        break;
    }
    case TStep::Seek: f.Seek(s.Amount, s.Origin); break;
    case TStep::Truncate: f.Truncate(); break;
    }
    return out;
}

// Origin keeps its default here; only Seek steps look at it.
TStep R(int64_t n) { return {TStep::Read, n}; }
TStep W(int64_t n) { return {TStep::Write, n}; }
TStep Cur(int64_t off) { return {TStep::Seek, off, TSeekOrigin::soCurrent}; }
TStep Beg(int64_t off) { return {TStep::Seek, off, TSeekOrigin::soBeginning}; }
TStep End(int64_t off) { return {TStep::Seek, off, TSeekOrigin::soEnd}; }
TStep Cut() { return {TStep::Truncate}; }

} // namespace

// Reads go through a 64 KiB buffer, so the file's own position runs ahead
// of the stream's: seeks inside and outside the buffer, and writes after
// reads, must still act at the position the reader sees.
TEST(FileStream, BufferedSeekAndReadAfterWriteActWhereTheReaderIs)
{
    // Offsets are relative to what was read before: 10 + 65526 lands exactly on 65536, the 64 KiB
    // edge, and 10 + 70000 lands beyond it.
    const std::vector<std::pair<const char*, std::vector<TStep>>> cases = {
        {"seek forward inside the buffer", {R(10), Cur(5), R(10)}},
        {"seek back inside the buffer", {R(100), Cur(-60), R(20)}},
        {"seek back before the buffer", {R(70000), R(10), Cur(-200), R(300)}},
        {"seek forward past the buffer", {R(10), Cur(70000), R(10)}},
        {"seek to the buffer's end", {R(10), Cur(65526), R(10)}},
        {"seek from the start into the buffer", {R(10), Beg(3), R(5)}},
        {"seek from the end", {R(10), End(-5), R(10)}},
        {"write after a read", {R(10), W(5), Beg(0), R(20)}},
        {"write after a seek back inside the buffer", {R(100), Cur(-50), W(3), R(10), Beg(45), R(15)}},
        {"read after a write", {W(5), R(10)}},
        {"read after a write past the end", {End(0), W(7), Beg(0), R(20), End(-10), R(20)}},
        {"large direct read, then back", {R(5), R(100000), Cur(-100), R(50)}},
        {"cut after a read", {R(10), Cut(), Beg(0), R(20), End(0), R(1)}},
    };
    const int64_t fileSize = 150000;
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        // A writable array, because mkstemp replaces the X's in place with the name it created.
        char path[] = "/tmp/lumet-stream-XXXXXX";
        int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        TModel model;
        // The i / 256 term shifts each 256-byte block by one, so a read that is off by 256 bytes
        // shows: byte 0 is 0, byte 256 is 1.
        for (int64_t i = 0; i < fileSize; ++i) model.Data.push_back(uint8_t(i * 7 + i / 256));
        ASSERT_EQ(::write(fd, model.Data.data(), model.Data.size()), ssize_t(model.Data.size()));
        ::close(fd);
        {
            TFileStream f(path, fmOpenReadWrite);
            for (size_t i = 0; i < steps.size(); ++i) {
                SCOPED_TRACE("step " + std::to_string(i));
                // The two calls change separate objects, so the order in which the arguments are
                // evaluated does not matter.
                EXPECT_EQ(Apply(f, steps[i]), Apply(model, steps[i]));
                EXPECT_EQ(f.Position(), model.Pos);
                EXPECT_EQ(f.Size(), int64_t(model.Data.size()));
            }
        }
        // Opened only after the block above has destroyed the stream, so this sees what the stream
        // left in the file.
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(onDisk == model.Data) << "the file differs from the model";
        ::unlink(path);
    }
}
