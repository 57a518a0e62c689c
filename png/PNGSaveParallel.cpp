// The image data deflated on several threads, the way parallel gzip
// compressors do it: the filtered rows are cut into blocks of whole rows;
// each block is filtered and deflated on its own, primed with the last 32 KiB
// of the rows before it as a preset dictionary and ended with a sync flush
// (the last one finished), so that the raw deflate blocks join on byte
// boundaries into one stream; its Adler-32 is combined from the blocks'.
//
// The blocks depend only on the block size, never on the thread count, so
// every thread count above one writes the same bytes. The calling thread
// writes the blocks in order and compresses too while it waits; at most a
// few blocks per thread are in flight, so memory stays bounded whatever the
// picture's size. Every thread is joined before the call returns, on every
// path; a worker's exception is raised on the calling thread.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <zlib.h>

#include "platform/Checked.h"
#include "platform/Exceptions.h"
#include "platform/Threads.h"
#include "png/Adam7.h"
#include "png/PNGChunk.h"
#include "png/PNGFunc.h"
#include "png/PNGSaveInternal.h"
#include "png/VxZLIB.h"

namespace {

constexpr size_t kDictionarySize = 32768; // deflate's window
// Blocks in flight (being compressed or waiting to be written) per thread.
constexpr size_t kBlocksPerThread = 2;

[[noreturn]] void ZlibError() { throw EGSVPNG("PNG SaveStream: error ZLIB"); }

// A growable byte buffer on the heap; a refused allocation raises the
// platform's out-of-memory error.
class TBytes {
public:
    uint8_t* Data() { return Block.get(); }
    size_t Capacity() const { return Cap; }
    void Reserve(size_t Size)
    {
        if (Size <= Cap) return;
        Block = AllocPNGBlock(Size, false);
        Cap = Size;
    }
    // Grows keeping the first Used bytes.
    void Grow(size_t Size, size_t Used)
    {
        TPNGBlock bigger = AllocPNGBlock(Size, false);
        if (Used) std::memcpy(bigger.get(), Block.get(), Used);
        Block = std::move(bigger);
        Cap = Size;
    }
    void Release()
    {
        Block.reset();
        Cap = 0;
    }

private:
    TPNGBlock Block;
    size_t Cap = 0;
};

// The rows of the image data as one sequence over the passes.
struct TPassRows {
    int64_t First; // index of the pass's first row in the sequence
    int32_t Rows, RowSize, PassWidth;
};

// Everything the threads read, copied before any of them starts.
struct TJob {
    TPassRows Passes[adam7::kPasses];
    int32_t PassCount;
    int64_t RowCount;
    bool Interlaced;
    const uint8_t* FirstRow;
    ptrdiff_t Stride;
    int32_t Left;
    int32_t Level;
    int32_t RowBufferSize;
    TPNGExtractRowProc Extract;
    TPNGWriteState Template; // format, mask and filter routine; buffers are each thread's own
    std::vector<int64_t> BlockStart; // first row of each block, and RowCount at the end
    TPNGSaveParallel Parallel;

    int32_t PassOf(int64_t Row) const
    {
        int32_t p = PassCount - 1;
        while (p > 0 && (Passes[p].First > Row || Passes[p].Rows == 0)) --p;
        return p;
    }
    int32_t RowSizeOf(int64_t Row) const { return Passes[PassOf(Row)].RowSize; }
    size_t Blocks() const { return BlockStart.size() - 1; }
};

// One thread's filter buffers, block input and deflate stream, reused from
// block to block.
class TBlockCompressor {
public:
    explicit TBlockCompressor(const TJob& Job) : Job(Job), State(Job.Template) {}
    ~TBlockCompressor()
    {
        if (Started) deflateEnd(&Z);
    }
    TBlockCompressor(const TBlockCompressor&) = delete;
    TBlockCompressor& operator=(const TBlockCompressor&) = delete;

    // Filters and deflates block Block into Out (Out's first OutSize bytes);
    // Adler and Length describe the block's filtered rows.
    void Run(size_t Block, TBytes& Out, size_t& OutSize, uint32_t& Adler, size_t& Length);

private:
    void Start();
    void FilterRows(int64_t First, int64_t End, size_t& Used);
    void SetPass(int32_t Pass);
    void ExtractInto(int32_t Pass, int32_t Index);

    const TJob& Job;
    TPNGWriteState State;
    TPNGRowBuffers Buffers;
    TBytes Input;
    z_stream Z{};
    bool Started = false;
};

void TBlockCompressor::Start()
{
    if (Started) return;
    Buffers.Allocate(State, Job.RowBufferSize);
    Z.zalloc = VxZAlloc;
    Z.zfree = VxZFree;
    Z.opaque = Z_NULL;
    // Raw deflate: the zlib header and the checksum belong to the joined stream.
    const int r = deflateInit2_(&Z, Job.Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                                static_cast<int>(sizeof(z_stream)));
    if (r == Z_MEM_ERROR) RaiseOutOfMemory();
    if (r != Z_OK) ZlibError();
    Started = true;
}

void TBlockCompressor::SetPass(int32_t Pass)
{
    const adam7::TPass& p = Job.Interlaced ? adam7::kPass[Pass] : adam7::TPass{0, 1, 0, 1};
    State.PassWidth = Job.Passes[Pass].PassWidth;
    State.PassStart = p.StartX;
    State.PassStep = p.StepX;
    State.RowSize = Job.Passes[Pass].RowSize;
    std::memset(State.PriorRow, 0, static_cast<size_t>(Job.RowBufferSize));
    std::memset(State.CurrentRow, 0, static_cast<size_t>(Job.RowBufferSize));
}

// Row Index of pass Pass into CurrentRow.
void TBlockCompressor::ExtractInto(int32_t Pass, int32_t Index)
{
    const adam7::TPass& p = Job.Interlaced ? adam7::kPass[Pass] : adam7::TPass{0, 1, 0, 1};
    const int64_t y = p.StartY + static_cast<int64_t>(Index) * p.StepY;
    State.SourceRow = Job.FirstRow - y * Job.Stride;
    Job.Extract(State, Job.Left);
}

// The filtered rows First to End - 1 appended to Input from byte Used on,
// each filtered against the raw row before it in its pass, as the single
// stream filters them.
void TBlockCompressor::FilterRows(int64_t First, int64_t End, size_t& Used)
{
    int32_t pass = -1;
    for (int64_t row = First; row < End; ++row) {
        const int32_t rowPass = Job.PassOf(row);
        const int32_t index = static_cast<int32_t>(row - Job.Passes[rowPass].First);
        if (rowPass != pass) {
            pass = rowPass;
            SetPass(pass);
            if (index > 0) {
                ExtractInto(pass, index - 1);
                std::swap(State.CurrentRow, State.PriorRow);
            }
        }
        ExtractInto(pass, index);
        const uint8_t* filtered = State.FilterRowProc(State);
        std::memcpy(Input.Data() + Used, filtered, static_cast<size_t>(State.RowSize));
        Used += static_cast<size_t>(State.RowSize);
        std::swap(State.CurrentRow, State.PriorRow);
    }
}

void TBlockCompressor::Run(size_t Block, TBytes& Out, size_t& OutSize, uint32_t& Adler, size_t& Length)
{
    Start();
    const int64_t first = Job.BlockStart[Block], end = Job.BlockStart[Block + 1];
    // The rows before the block that fill the dictionary.
    int64_t dictFirst = first;
    size_t dictBytes = 0;
    while (dictFirst > 0 && dictBytes < kDictionarySize) dictBytes += static_cast<size_t>(Job.RowSizeOf(--dictFirst));
    size_t blockBytes = 0;
    for (int64_t row = first; row < end; ++row) blockBytes += static_cast<size_t>(Job.RowSizeOf(row));
    Input.Reserve(dictBytes + blockBytes);
    size_t used = 0;
    FilterRows(dictFirst, end, used);

    const uint8_t* data = Input.Data() + dictBytes;
    Length = blockBytes;
    Adler = static_cast<uint32_t>(adler32_z(adler32_z(0, Z_NULL, 0), data, blockBytes));

    if (deflateReset(&Z) != Z_OK) ZlibError();
    const size_t dict = std::min(dictBytes, kDictionarySize);
    if (dict > 0 && deflateSetDictionary(&Z, Input.Data() + dictBytes - dict, static_cast<uInt>(dict)) != Z_OK)
        ZlibError();
    const bool last = Block + 1 == Job.Blocks();
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    Out.Reserve(deflateBound(&Z, static_cast<uLong>(blockBytes)) + 64);
    Z.next_in = const_cast<Bytef*>(data);
    Z.avail_in = static_cast<uInt>(blockBytes);
    OutSize = 0;
    for (;;) {
        if (OutSize == Out.Capacity()) Out.Grow(Out.Capacity() * 2, OutSize);
        Z.next_out = Out.Data() + OutSize;
        Z.avail_out = static_cast<uInt>(std::min<size_t>(Out.Capacity() - OutSize, UINT32_MAX));
        const uInt room = Z.avail_out;
        const int r = deflate(&Z, flush);
        if (r < 0 && r != Z_BUF_ERROR) ZlibError();
        OutSize += room - Z.avail_out;
        // Done when the stream is finished, or all input is in and the flush
        // left room in the output (so nothing is pending).
        if (last ? r == Z_STREAM_END : (Z.avail_in == 0 && Z.avail_out > 0)) break;
    }
}

// One save's blocks, threads and writer.
class TParallelDeflate {
public:
    TParallelDeflate(TPNGSaveContext& Context, const TJob& Job) : C(Context), Job(Job), Results(Job.Blocks()) {}
    ~TParallelDeflate()
    {
        {
            std::lock_guard<std::mutex> lock(M);
            Stop = true;
        }
        Wake.notify_all();
        for (auto& t : Threads) t.join();
    }

    void Run(int32_t ThreadCount);

private:
    struct TResult {
        TBytes Out;
        size_t OutSize = 0, Length = 0;
        uint32_t Adler = 0;
        bool Done = false;
        std::exception_ptr Error;
    };

    void Work();
    // Claims the next block when the window allows; Lock is held.
    bool Claim(size_t& Block);
    void Compress(TBlockCompressor& Compressor, size_t Block);
    void Emit(const uint8_t* Data, size_t Count);

    TPNGSaveContext& C;
    const TJob& Job;
    std::vector<TResult> Results;
    std::mutex M;
    std::condition_variable Wake;
    size_t Next = 0, Written = 0, Window = 0;
    bool Stop = false;
    std::vector<std::thread> Threads;
    size_t Fill = 0; // bytes of the IDAT being gathered in C.OutBuffer
};

bool TParallelDeflate::Claim(size_t& Block)
{
    if (Stop || Next >= Results.size() || Next >= Written + Window) return false;
    Block = Next++;
    return true;
}

void TParallelDeflate::Compress(TBlockCompressor& Compressor, size_t Block)
{
    TResult& r = Results[Block];
    try {
        if (Job.Parallel.BlockStarted) Job.Parallel.BlockStarted(Job.Parallel.BlockStartedData, static_cast<int32_t>(Block));
        Compressor.Run(Block, r.Out, r.OutSize, r.Adler, r.Length);
    } catch (...) {
        r.Error = std::current_exception();
        r.Out.Release();
    }
    {
        std::lock_guard<std::mutex> lock(M);
        r.Done = true;
    }
    Wake.notify_all();
}

void TParallelDeflate::Work()
{
    TBlockCompressor compressor(Job);
    for (;;) {
        size_t block;
        {
            std::unique_lock<std::mutex> lock(M);
            Wake.wait(lock, [&] { return Stop || Next >= Results.size() || Next < Written + Window; });
            if (!Claim(block)) return;
        }
        Compress(compressor, block);
    }
}

void TParallelDeflate::Emit(const uint8_t* Data, size_t Count)
{
    while (Count > 0) {
        const size_t take = std::min(Count, static_cast<size_t>(C.OutBufferSize) - Fill);
        std::memcpy(C.OutBuffer + Fill, Data, take);
        Fill += take;
        Data += take;
        Count -= take;
        if (Fill == static_cast<size_t>(C.OutBufferSize)) {
            WriteChunk(C.WriteState, kChunkIDAT, C.OutBuffer, C.OutBufferSize);
            Fill = 0;
        }
    }
}

void TParallelDeflate::Run(int32_t ThreadCount)
{
    const size_t blocks = Results.size();
    Window = kBlocksPerThread * static_cast<size_t>(ThreadCount);
    // The calling thread is one of the threads. One that cannot be started
    // leaves its share to the others.
    const size_t workers = std::min(static_cast<size_t>(ThreadCount) - 1, blocks - 1);
    try {
        Threads.reserve(workers);
        for (size_t i = 0; i < workers; ++i) Threads.emplace_back([this] { Work(); });
    } catch (...) {
    }

    // zlib header: deflate, 32 KiB window, the level's flags, no dictionary.
    const int level = Job.Level == Z_DEFAULT_COMPRESSION ? 6 : Job.Level;
    const uint32_t levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    uint32_t header = (0x78u << 8) | (levelFlags << 6);
    header += 31 - header % 31;
    const uint8_t head[2] = {static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header)};
    Emit(head, 2);

    TBlockCompressor own(Job);
    uint32_t adler = static_cast<uint32_t>(adler32_z(0, Z_NULL, 0));
    for (size_t i = 0; i < blocks; ++i) {
        for (;;) {
            std::unique_lock<std::mutex> lock(M);
            if (Results[i].Done) break;
            size_t block;
            if (Claim(block)) {
                lock.unlock();
                Compress(own, block);
                continue;
            }
            Wake.wait(lock);
        }
        TResult& r = Results[i];
        if (r.Error) std::rethrow_exception(r.Error);
        Emit(r.Out.Data(), r.OutSize);
        adler = static_cast<uint32_t>(adler32_combine(adler, r.Adler, static_cast<z_off_t>(r.Length)));
        r.Out.Release();
        {
            std::lock_guard<std::mutex> lock(M);
            ++Written;
        }
        Wake.notify_all();
    }
    const uint8_t tail[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                             static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
    Emit(tail, 4);
    if (Fill > 0) WriteChunk(C.WriteState, kChunkIDAT, C.OutBuffer, static_cast<int32_t>(Fill));
}

} // namespace

bool WriteImageDataParallel(TPNGSaveContext& Context)
{
    TPNGSaveContext& c = Context;
    TPNGSaveParallel par = c.Parallel;
    if (par.Threads <= 0) par.Threads = ConfiguredThreads();
    if (par.BlockSize <= 0) par.BlockSize = kPNGDefaultBlockSize;
    if (par.Threads <= 1) return false;

    TJob job;
    job.Interlaced = c.WriteState.Interlaced == 1;
    job.PassCount = c.LastPass + 1;
    int64_t rows = 0;
    for (int32_t p = 0; p < job.PassCount; ++p) {
        TPassRows& pr = job.Passes[p];
        pr.First = rows;
        pr.PassWidth = PNGPassWidth(c, p);
        pr.Rows = PNGPassRows(c, p);
        pr.RowSize = PNGRowSize(pr.PassWidth, c.WriteState.BitsPerPixel);
        rows += pr.Rows;
    }
    job.RowCount = rows;
    // Blocks of whole rows, each at least BlockSize bytes but the last.
    job.BlockStart.push_back(0);
    size_t bytes = 0;
    for (int32_t p = 0; p < job.PassCount; ++p)
        for (int32_t k = 0; k < job.Passes[p].Rows; ++k) {
            bytes += static_cast<size_t>(job.Passes[p].RowSize);
            if (bytes >= static_cast<size_t>(par.BlockSize)) {
                job.BlockStart.push_back(job.Passes[p].First + k + 1);
                bytes = 0;
            }
        }
    if (job.BlockStart.back() != rows) {
        // A short tail joins the block before it, so that every block but
        // the last is full.
        if (job.BlockStart.size() > 1 && bytes < static_cast<size_t>(par.BlockSize) / 2) job.BlockStart.pop_back();
        job.BlockStart.push_back(rows);
    }
    if (job.Blocks() < 2) return false;

    job.FirstRow = c.FirstRow;
    job.Stride = c.Image->Stride;
    job.Left = c.Left;
    job.Level = c.Level;
    job.RowBufferSize = c.RowBufferSize;
    job.Extract = c.ExtractRowProc;
    job.Template = c.WriteState;
    job.Template.CurrentRow = job.Template.PriorRow = nullptr;
    job.Template.SubRow = job.Template.UpRow = job.Template.AverageRow = job.Template.PaethRow = nullptr;
    job.Parallel = par;

    TParallelDeflate run(c, job);
    run.Run(par.Threads);
    return true;
}
