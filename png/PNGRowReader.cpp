// The row reader: inflates the image data, undoes the row filters, converts
// every row into the storage's layout and places it, pass by pass.
//
// The inflated data is read as a fixed sequence of units: a batch of whole
// rows of one pass, or, for rows too wide to keep, one segment of a row (a
// whole row is a row of one segment). The prior row of a unit's first row is
// rebuilt from the storage, so that nothing beyond a unit is ever kept.
//
// Inflating is one stage and everything after it another. On a large
// picture, with more than one thread allowed, the inflating stage runs on a
// second thread a few units ahead; the stages meet only at the units, which
// are handed over in order, so results and errors are the same either way.
// An error met while inflating travels with its unit and is raised only
// after the complete rows before it have been handled, in the order a
// row-by-row reading meets them.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/Checked.h"
#include "platform/Memory.h"
#include "platform/Threads.h"
#include "png/Adam7.h"
#include "png/PNGInflate.h"
#include "png/PNGLoadInternal.h"
#include "png/PNGRowOps.h"

namespace pngload {

namespace {

using pngrows::TLeft;

constexpr int32_t kBatchBytes = 96 * 1024;    // filtered bytes of whole rows inflated at a time
constexpr int32_t kSegmentAbove = 64 * 1024;  // wider rows (filtered data bytes) are read in segments
constexpr int32_t kSegmentBytes = 48 * 1024;  // a multiple of every pixel size and of 24
constexpr int32_t kSlack = 32;                // vector reads past a row's end stay inside a buffer
constexpr int kSlots = 3;                     // units in flight between the stages
constexpr int64_t kThreadedAbove = 1 << 20;   // filtered bytes from which the second thread pays
constexpr int64_t kIsalLookahead = 16;        // input bytes ISA-L may want beyond what zlib needs

// One pass's rows (the whole image when not interlaced).
struct TPass {
    int32_t Columns, Rows, DataBytes;  // DataBytes: a filtered row without its filter-type byte
    int32_t StartX, StepX, StartY, StepY;
};

// Rows rows of one pass from row Row, each Bytes data bytes from byte Offset,
// each preceded in the inflated data by its filter-type byte where Offset is 0.
struct TUnit {
    size_t Pass;
    int32_t Row, Rows, Offset, Bytes;
    int32_t RowSize() const { return Bytes + (Offset == 0 ? 1 : 0); }
    int32_t Size() const { return Rows * RowSize(); }
};

// The sequence of units; each stage walks its own copy.
class TPlan {
public:
    TPlan(const std::vector<TPass>& Passes, int32_t SegmentBytes) : FPasses(Passes), FSegment(SegmentBytes) {}

    bool Next(TUnit& u)
    {
        while (FPass < FPasses.size()) {
            const TPass& g = FPasses[FPass];
            if (FRow >= g.Rows) {
                ++FPass;
                FRow = 0;
                continue;
            }
            if (FSegment > 0) {
                u = {FPass, FRow, 1, FOffset, std::min(FSegment, g.DataBytes - FOffset)};
                FOffset += u.Bytes;
                if (FOffset >= g.DataBytes) FOffset = 0, ++FRow;
            } else {
                int32_t rows = kBatchBytes / (g.DataBytes + 1);
                // Whole groups of eight or four: the several-row filter
                // paths take rows so many at a time.
                if (rows >= 8)
                    rows &= ~7;
                else if (rows >= 4)
                    rows &= ~3;
                rows = std::clamp(rows, 1, g.Rows - FRow);
                u = {FPass, FRow, rows, 0, g.DataBytes};
                FRow += rows;
            }
            return true;
        }
        return false;
    }

private:
    const std::vector<TPass>& FPasses;
    int32_t FSegment;  // 0: whole rows
    size_t FPass = 0;
    int32_t FRow = 0, FOffset = 0;
};

// What the inflating stage made of one unit.
struct TSlot {
    uint8_t* Data;
    int32_t Produced;
    std::exception_ptr Error;  // why it stopped short
};

class TRowReader {
public:
    TRowReader(TPNGLoadContext& C, const TPNGDecodeOptions& O, const pngrows::TRowFormat& Format);
    void Run();

private:
    void ReadAll(TInflateBackend Backend);
    void ReadPipelined();
    void Produce(const TUnit& u, TSlot& s);
    void NextChunk();
    void FetchInput();
    void FollowTail();
    bool PrefaultAhead();
    void PrefaultTo(int32_t Rows);
    // The storage rows from the top down to the unit's last row.
    int32_t StorageRowsOf(const TUnit& u) const
    {
        const TPass& g = FPasses[u.Pass];
        return g.StartY + (u.Row + u.Rows - 1) * g.StepY + 1;
    }
    void Consume(const TUnit& u, const TSlot& s);
    const uint8_t* Prior(const TUnit& u, int32_t Row, bool RowEnd);
    void Emit(const TUnit& u, int32_t Row, const uint8_t* Data, bool RowEnd);
    uint8_t* StorageRow(const TPass& g, int32_t Row) const
    {
        return C.Desc.TopLine - static_cast<ptrdiff_t>(g.StartY + static_cast<int64_t>(Row) * g.StepY) * C.Desc.Stride;
    }
    // The first pixel of byte Offset of a row, and the pixels from there to
    // the end of Bytes bytes (or of the row).
    int32_t FirstPixel(int32_t Offset) const { return static_cast<int32_t>(int64_t(Offset) * 8 / C.BitsPerPixel); }
    int32_t PixelsOf(const TUnit& u, bool RowEnd) const
    {
        return RowEnd ? FPasses[u.Pass].Columns - FirstPixel(u.Offset)
                      : static_cast<int32_t>(int64_t(u.Bytes) * 8 / C.BitsPerPixel);
    }

    TPNGLoadContext& C;
    const TPNGDecodeOptions& O;
    const pngrows::TRowFormat& FFormat;
    pngrows::TRowOps FOps;
    std::vector<TPass> FPasses;
    bool FInterlaced;
    int32_t FDistance;  // bytes from a byte to the same byte of the pixel on its left
    int32_t FSegment;   // segment size, 0 for whole rows
    bool FThreaded;
    std::optional<TWorkerGroup> FHelper;  // the inflating stage's thread, when it has one
    std::unique_ptr<uint8_t[]> FBlock;  // the slots, the rebuilt prior row and the converted row
    TSlot FSlots[kSlots];
    uint8_t* FPrior;
    uint8_t* FConv;
    // State of the consuming stage between units.
    uint8_t FFilter = 0;     // filter type of the row being read
    uint8_t FPrevTail = 0;   // last byte of the prior row, where pixels leave it part-filled
    TLeft FLeft{};           // the pixel left of the next segment
    int32_t FPrefaultRow = 0;  // the storage rows above this one are backed with memory
    TInflateBackend FInflating = TInflateBackend::Zlib;  // the back end of the current reading
    int32_t FChunksFetched = 0;     // IDAT chunks after the first one taken in
    int64_t FChunkBytesGiven = 0;   // bytes of the current chunk given to the inflater
};

TRowReader::TRowReader(TPNGLoadContext& Ctx, const TPNGDecodeOptions& Opt, const pngrows::TRowFormat& Format)
    : C(Ctx), O(Opt), FFormat(Format)
{
    FInterlaced = C.InterlaceMethod == 1;
    FDistance = (C.BitsPerPixel + 7) / 8;
    const pngrows::TVectorLevel level = O.Vectors ? pngrows::MachineVectorLevel() : pngrows::TVectorLevel::None;
    FOps = pngrows::SelectRowOps(Format, FDistance, level);

    int64_t total = 0;
    int32_t widest = 0;
    for (int p = 0, last = FInterlaced ? adam7::kPasses - 1 : 0; p <= last; ++p) {
        TPass g{C.Width, C.Height, 0, 0, 1, 0, 1};
        if (FInterlaced) {
            const adam7::TPass& a = adam7::kPass[p];
            g = {adam7::Columns(p, C.Width), adam7::Rows(p, C.Height), 0, a.StartX, a.StepX, a.StartY, a.StepY};
        }
        // A pass without columns or rows inside the image reads nothing.
        if (g.Columns <= 0 || g.Rows <= 0) continue;
        g.DataBytes = checked::add(checked::mul(g.Columns, C.BitsPerPixel), 7) / 8;
        widest = std::max(widest, g.DataBytes);
        total += int64_t(g.Rows) * (g.DataBytes + 1);
        FPasses.push_back(g);
    }
    const int32_t above = O.SegmentAbove > 0 ? O.SegmentAbove : kSegmentAbove;
    FSegment = widest > above ? (O.SegmentBytes > 0 ? O.SegmentBytes : kSegmentBytes) : 0;
    const int32_t rowBytes = FSegment > 0 ? FSegment : widest;  // data bytes of a row in a unit, at most
    const int32_t slotBytes = FSegment > 0 ? FSegment + 1 : std::max(kBatchBytes, widest + 1);
    // A number of threads given is taken at any size.
    // The second thread comes from the process's budget, when it has one free;
    // the calling thread is one of the budget's, so a budget of one keeps
    // the load on it.
    const bool wanted = O.Threads > 0 ? O.Threads > 1 : total > kThreadedAbove && ThreadBudget() > 1;
    if (wanted) FHelper.emplace(1);
    FThreaded = FHelper && FHelper->Slots() > 0;

    auto rounded = [](int64_t n) { return checked::narrow((n + kSlack + 15) & ~int64_t(15)); };
    const int32_t slot = rounded(slotBytes);
    const int32_t prior = rounded(rowBytes);
    // Storage layout takes at most twice the filtered bytes (2-bit pixels
    // widened to 4, grey and alpha widened to 32 bits).
    const int32_t conv = rounded(int64_t(rowBytes) * 2);
    const int slots = FThreaded ? kSlots : 1;
    const int64_t size = int64_t(slots) * slot + prior + conv;
    FBlock.reset(new (std::nothrow) uint8_t[static_cast<size_t>(checked::narrow(size))]());
    if (!FBlock) RaiseOutOfMemory();
    for (int i = 0; i < slots; ++i) FSlots[i].Data = FBlock.get() + int64_t(i) * slot;
    FPrior = FBlock.get() + int64_t(slots) * slot;
    FConv = FPrior + prior;
}

void TRowReader::Run()
{
    const int64_t start = C.Stream->Position();
    const int32_t length = C.ChunkLength;
    const TInflateBackend backend = InflateBackendBuiltIn(O.Inflate) ? O.Inflate : TInflateBackend::Zlib;
    try {
        ReadAll(backend);
        // ISA-L may want a few bytes more than zlib before it gives out the
        // image's last bytes. Where those came from a chunk that zlib would
        // not have needed, the image would end in another chunk than
        // zlib's; read it as zlib does.
        if (FInflating == TInflateBackend::Isal && FChunksFetched > 0 &&
            FChunkBytesGiven - int64_t(C.ImageInflater->UnusedInput()) < kIsalLookahead)
            Fail("PNG LoadStream: image data read ahead");
        FollowTail();
    } catch (const Exception&) {
        if (backend == TInflateBackend::Zlib) throw;
        // ISA-L's verdict on a stream it fails on is not final: read the
        // image data again with zlib, whose verdict is.
        C.Stream->Seek(start - C.Stream->Position(), TSeekOrigin::soCurrent);
        C.ChunkLength = length;
        C.ImageDataReadAgain = true;
        ReadAll(TInflateBackend::Zlib);
        FollowTail();
    }
    // What is left of this chunk is passed over unread.
    if (C.ChunkLength > 0) SkipBytes(C, C.ChunkLength);
    C.ChunkLength = 0;
}

void TRowReader::ReadAll(TInflateBackend Backend)
{
    FInflating = Backend;
    FChunksFetched = 0;
    FChunkBytesGiven = 0;
    C.ImageInflater = TImageInflater::Create(Backend);
    FFilter = FPrevTail = 0;
    FPrefaultRow = 0;
    FLeft = pngrows::kNoLeft;
    if (FThreaded) {
        try {
            return ReadPipelined();
        } catch (const std::system_error&) {
            // No second thread to be had: the calling thread does it all.
            C.ImageInflater = TImageInflater::Create(Backend);
        }
    }
    TPlan plan(FPasses, FSegment);
    TUnit u;
    while (plan.Next(u)) {
        Produce(u, FSlots[0]);
        PrefaultTo(StorageRowsOf(u));
        Consume(u, FSlots[0]);
    }
}

void TRowReader::ReadPipelined()
{
    std::mutex m;
    std::condition_variable changed;
    int64_t produced = 0, consumed = 0;
    bool cancel = false;

    auto produce = [&] {
        TPlan plan(FPasses, FSegment);
        TUnit u;
        for (int64_t i = 0; plan.Next(u); ++i) {
            {
                std::unique_lock<std::mutex> lock(m);
                changed.wait(lock, [&] { return cancel || i - consumed < kSlots; });
                if (cancel) return;
            }
            TSlot& s = FSlots[i % kSlots];
            Produce(u, s);
            const bool stop = s.Error != nullptr;
            {
                std::lock_guard<std::mutex> lock(m);
                produced = i + 1;
            }
            changed.notify_all();
            if (stop) return;
        }
    };
    // The worker is stopped and joined on every way out.
    struct TJoin {
        TWorkerGroup& Group;
        std::mutex& M;
        std::condition_variable& Changed;
        bool& Cancel;
        ~TJoin()
        {
            {
                std::lock_guard<std::mutex> lock(M);
                Cancel = true;
            }
            Changed.notify_all();
            Group.Join();
        }
    } join{*FHelper, m, changed, cancel};
    // No second thread to be had: the calling thread does it all.
    if (FHelper->Start(produce) == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));

    TPlan plan(FPasses, FSegment);
    TUnit u;
    for (int64_t i = 0; plan.Next(u); ++i) {
        for (;;) {
            std::unique_lock<std::mutex> lock(m);
            if (produced > i) break;
            // Waiting for the inflating stage: back the storage rows ahead
            // meanwhile.
            lock.unlock();
            if (PrefaultAhead()) continue;
            lock.lock();
            changed.wait(lock, [&] { return produced > i; });
            break;
        }
        PrefaultTo(StorageRowsOf(u));
        Consume(u, FSlots[i % kSlots]);
        {
            std::lock_guard<std::mutex> lock(m);
            consumed = i + 1;
        }
        changed.notify_all();
    }
}

void TRowReader::NextChunk()
{
    NextImageDataChunk(C);
    ++FChunksFetched;
    FChunkBytesGiven = 0;
}

// Gives inflate the next piece of image data, moving on to the next IDAT
// chunk when the current one is used up (an empty one is passed over).
void TRowReader::FetchInput()
{
    for (;;) {
        if (C.ChunkLength <= 0) NextChunk();
        if (const int32_t n = FeedImageData(C)) {
            FChunkBytesGiven += n;
            return;
        }
    }
}

// The image is complete; whether its zlib stream is too decides whether
// later IDAT chunks may follow. The rest of this chunk is inflated to find
// out. Data there beyond the image, or broken, is dropped as the image never
// needs it; only a broken rest that ISA-L finds counts as ISA-L's failure.
void TRowReader::FollowTail()
{
    constexpr int64_t kTailLimit = 1 << 20;  // output past the image worth following
    uint8_t scratch[4096];
    int64_t beyond = 0;
    C.ImageDataEnded = false;
    for (;;) {
        uint32_t got = 0;
        auto status = C.ImageInflater->Inflate(scratch, sizeof scratch, got);
        beyond += got;
        if (status == TImageInflater::TStatus::End) break;
        if (status == TImageInflater::TStatus::Error) {
            if (FInflating == TInflateBackend::Isal) Fail("PNG LoadStream: zlib error");
            break;
        }
        if (status == TImageInflater::TStatus::NeedInput) {
            // The stream may go on in the next IDAT chunk.
            if (FeedImageData(C) == 0) return;
            continue;
        }
        if (beyond > kTailLimit) break;
    }
    // Ended (or given up on): no later IDAT chunk may bring data.
    C.ImageDataEnded = true;
}

void TRowReader::Produce(const TUnit& u, TSlot& s)
{
    const int32_t size = u.Size();
    s.Produced = 0;
    s.Error = nullptr;
    try {
        while (s.Produced < size) {
            uint32_t got = 0;
            auto status = C.ImageInflater->Inflate(s.Data + s.Produced, static_cast<uint32_t>(size - s.Produced), got);
            s.Produced += static_cast<int32_t>(got);
            switch (status) {
            case TImageInflater::TStatus::Full: break;
            case TImageInflater::TStatus::NeedInput: FetchInput(); break;
            case TImageInflater::TStatus::End:
                // The compressed data is complete but the image is not.
                // Where it ended with its chunk, a row-by-row reading
                // fetches the next chunk first: what follows decides.
                if (s.Produced < size) {
                    while (C.ImageInflater->UnusedInput() == 0 && C.ChunkLength == 0) NextChunk();
                    Fail("PNG LoadStream: image data too short");
                }
                break;
            case TImageInflater::TStatus::Error:
                Fail("PNG LoadStream: zlib error");
            }
        }
    } catch (...) {
        s.Error = std::current_exception();
    }
}

// Backs the next rows of the storage, top down, with memory, so that the
// consuming stage takes no page faults there (one call for many pages costs
// far less than a fault on each); false when all are. Only the consuming
// stage does it, ahead of its rows and while it waits: fresh pages cleared
// on another core make its writes slower than clearing them itself.
bool TRowReader::PrefaultAhead()
{
    if (FPrefaultRow >= C.Height) return false;
    const int32_t rows = std::clamp(int32_t(256 * 1024 / std::max(C.Desc.Stride, 1)), 1, C.Height - FPrefaultRow);
    const uint8_t* last = C.Desc.TopLine - static_cast<ptrdiff_t>(FPrefaultRow + rows - 1) * C.Desc.Stride;
    PrefaultForWriting(const_cast<uint8_t*>(last), static_cast<size_t>(rows) * static_cast<size_t>(C.Desc.Stride));
    FPrefaultRow += rows;
    return true;
}

// Backs the storage rows above row Rows before they are written.
void TRowReader::PrefaultTo(int32_t Rows)
{
    while (FPrefaultRow < std::min(Rows, C.Height) && PrefaultAhead()) {
    }
}

void TRowReader::Consume(const TUnit& u, const TSlot& s)
{
    const TPass& g = FPasses[u.Pass];
    const int32_t rowSize = u.RowSize();
    const int32_t complete = s.Produced / rowSize;
    const bool rowEnd = u.Offset + u.Bytes == g.DataBytes;
    const int32_t d = FDistance;
    for (int32_t j = 0; j < complete;) {
        uint8_t* row = s.Data + static_cast<ptrdiff_t>(j) * rowSize + (u.Offset == 0 ? 1 : 0);
        const int32_t r = u.Row + j;
        if (u.Offset == 0) {
            FFilter = row[-1];
            FLeft = pngrows::kNoLeft;
        }
        if (FFilter > 4) {
            // Only once the whole row is read, as row by row. The filter
            // type wins over corrupt data found after the row: whether the
            // inflater has met that data yet depends on how much it was
            // asked for, which must not change the answer.
            if (rowEnd) Fail("PNG LoadStream: not support Filter");
            ++j;
            continue;
        }
        const uint8_t* prior = j > 0 ? row - rowSize : Prior(u, r, rowEnd);
        int32_t done = 0;
        if (u.Offset == 0 && rowEnd) done = FOps.Unfilter.Rows(row, rowSize, complete - j, prior, u.Bytes);
        if (done == 0) {
            FOps.Unfilter.Filter[FFilter](row, prior, u.Bytes, FLeft);
            done = 1;
        }
        for (int32_t k = 0; k < done; ++k) Emit(u, r + k, row + static_cast<ptrdiff_t>(k) * rowSize, rowEnd);
        if (!rowEnd) {
            std::memcpy(FLeft.Row, row + u.Bytes - d, static_cast<size_t>(d));
            std::memcpy(FLeft.Prior, prior + u.Bytes - d, static_cast<size_t>(d));
        }
        j += done;
    }
    if (s.Error) std::rethrow_exception(s.Error);
}

// The unfiltered bytes of the unit's prior row (zeros above a pass's first
// row), rebuilt from where the storage holds them.
const uint8_t* TRowReader::Prior(const TUnit& u, int32_t Row, bool RowEnd)
{
    if (Row == 0) {
        std::memset(FPrior, 0, static_cast<size_t>(u.Bytes));
        return FPrior;
    }
    const TPass& g = FPasses[u.Pass];
    const uint8_t* srow = StorageRow(g, Row - 1);
    const int32_t first = FirstPixel(u.Offset), pixels = PixelsOf(u, RowEnd);
    if (FInterlaced) {
        FOps.Pick(srow, FConv, g.StartX + first * g.StepX, g.StepX, pixels);
        FOps.Unconvert(FConv, FPrior, pixels);
    } else {
        FOps.Unconvert(srow + int64_t(first) * FFormat.StorageBits / 8, FPrior, pixels);
    }
    // Bits past the last pixel are not in the storage, yet an addition can
    // carry from them into the pixels of that byte.
    if (RowEnd && (int64_t(g.Columns) * C.BitsPerPixel) % 8 != 0) FPrior[u.Bytes - 1] = FPrevTail;
    return FPrior;
}

void TRowReader::Emit(const TUnit& u, int32_t Row, const uint8_t* Data, bool RowEnd)
{
    const TPass& g = FPasses[u.Pass];
    uint8_t* srow = StorageRow(g, Row);
    const int32_t first = FirstPixel(u.Offset), pixels = PixelsOf(u, RowEnd);
    if (FInterlaced) {
        FOps.Convert(Data, FConv, pixels);
        FOps.Place(FConv, srow, g.StartX + first * g.StepX, g.StepX, pixels);
    } else {
        FOps.Convert(Data, srow + int64_t(first) * FFormat.StorageBits / 8, pixels);
    }
    if (RowEnd) FPrevTail = Data[u.Bytes - 1];
}

} // namespace

void ReadImageRows(TPNGLoadContext& C, const TPNGDecodeOptions& O, const pngrows::TRowFormat& Format)
{
    TRowReader reader(C, O, Format);
    reader.Run();
}

} // namespace pngload
