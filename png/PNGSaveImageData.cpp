// The encoder's image data, written the way parallel gzip compressors do it:
// the filtered rows are cut into blocks of whole rows; each block is deflated
// on its own, primed with the last 32 KiB of the filtered rows before it as a
// preset dictionary and ended with a sync flush (the last one finished), so
// that the raw deflate blocks join on byte boundaries into one zlib stream
// whose Adler-32 is combined from the blocks'. Image data too small for two
// blocks is one block: one plain deflate stream.
//
// The blocks depend only on the block size, never on how many threads there
// are: every thread count, one included, writes the same bytes; the helper
// threads of the process's budget only change who does the work. Each block
// filters its own rows once; the dictionary it needs is the tail its
// predecessor leaves behind. The calling thread writes the blocks in order
// and compresses too while it waits; at most a few blocks per thread are in
// flight, so memory stays bounded whatever the picture's size. Every thread
// is joined before the call returns, on every path; a helper's exception is
// raised on the calling thread.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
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

// Everything the threads read, fixed before any of them starts.
struct TPlan {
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

TPlan MakePlan(const TPNGSaveContext& c)
{
    TPlan plan;
    TPNGSaveParallel par = c.Parallel;
    if (par.BlockSize <= 0) par.BlockSize = kPNGDefaultBlockSize;
    plan.Interlaced = c.WriteState.Interlaced == 1;
    plan.PassCount = c.LastPass + 1;
    int64_t rows = 0;
    for (int32_t p = 0; p < plan.PassCount; ++p) {
        TPassRows& pr = plan.Passes[p];
        pr.First = rows;
        pr.PassWidth = PNGPassWidth(c, p);
        pr.Rows = PNGPassRows(c, p);
        pr.RowSize = PNGRowSize(pr.PassWidth, c.WriteState.BitsPerPixel);
        rows += pr.Rows;
    }
    plan.RowCount = rows;
    // Blocks of whole rows, each at least BlockSize bytes but the last.
    plan.BlockStart.push_back(0);
    size_t bytes = 0;
    for (int32_t p = 0; p < plan.PassCount; ++p)
        for (int32_t k = 0; k < plan.Passes[p].Rows; ++k) {
            bytes += static_cast<size_t>(plan.Passes[p].RowSize);
            if (bytes >= static_cast<size_t>(par.BlockSize)) {
                plan.BlockStart.push_back(plan.Passes[p].First + k + 1);
                bytes = 0;
            }
        }
    if (plan.BlockStart.back() != rows || rows == 0) {
        // A short tail joins the block before it, so that every block but
        // the last is full.
        if (plan.BlockStart.size() > 1 && bytes < static_cast<size_t>(par.BlockSize) / 2) plan.BlockStart.pop_back();
        plan.BlockStart.push_back(rows);
    }
    plan.FirstRow = c.FirstRow;
    plan.Stride = c.Image->Stride;
    plan.Left = c.Left;
    plan.Level = c.Level;
    plan.RowBufferSize = c.RowBufferSize;
    plan.Extract = c.ExtractRowProc;
    plan.Template = c.WriteState;
    plan.Template.CurrentRow = plan.Template.PriorRow = nullptr;
    plan.Template.SubRow = plan.Template.UpRow = plan.Template.AverageRow = plan.Template.PaethRow = nullptr;
    plan.Parallel = par;
    return plan;
}

// One thread's filter buffers, block input and deflate stream, reused from
// block to block. Input holds the dictionary's room, then the block's rows.
class TBlockCompressor {
public:
    explicit TBlockCompressor(const TPlan& Plan) : Plan(Plan), State(Plan.Template) {}
    ~TBlockCompressor()
    {
        if (Started) deflateEnd(&Z);
    }
    TBlockCompressor(const TBlockCompressor&) = delete;
    TBlockCompressor& operator=(const TBlockCompressor&) = delete;

    void Start();
    // The filtered rows of block Block behind the dictionary's room of Input;
    // returns their number of bytes.
    size_t FilterBlock(size_t Block);
    uint8_t* Rows() { return Input.Data() + kDictionarySize; }
    // Deflates the Bytes filtered bytes behind the Dictionary bytes before
    // them into Out (its first OutSize bytes).
    void Deflate(size_t Bytes, size_t Dictionary, bool Last, TBytes& Out, size_t& OutSize);

private:
    void SetPass(int32_t Pass);
    void ExtractInto(int32_t Pass, int32_t Index);

    const TPlan& Plan;
    TPNGWriteState State;
    TPNGRowBuffers Buffers;
    TBytes Input;
    z_stream Z{};
    bool Started = false;
};

void TBlockCompressor::Start()
{
    if (Started) return;
    Buffers.Allocate(State, Plan.RowBufferSize);
    Z.zalloc = VxZAlloc;
    Z.zfree = VxZFree;
    Z.opaque = Z_NULL;
    // Raw deflate: the zlib header and the checksum belong to the joined stream.
    const int r = deflateInit2_(&Z, Plan.Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                                static_cast<int>(sizeof(z_stream)));
    if (r == Z_MEM_ERROR) RaiseOutOfMemory();
    if (r != Z_OK) ZlibError();
    Started = true;
}

void TBlockCompressor::SetPass(int32_t Pass)
{
    const adam7::TPass& p = Plan.Interlaced ? adam7::kPass[Pass] : adam7::TPass{0, 1, 0, 1};
    State.PassWidth = Plan.Passes[Pass].PassWidth;
    State.PassStart = p.StartX;
    State.PassStep = p.StepX;
    State.RowSize = Plan.Passes[Pass].RowSize;
    std::memset(State.PriorRow, 0, static_cast<size_t>(Plan.RowBufferSize));
    std::memset(State.CurrentRow, 0, static_cast<size_t>(Plan.RowBufferSize));
}

// Row Index of pass Pass into CurrentRow.
void TBlockCompressor::ExtractInto(int32_t Pass, int32_t Index)
{
    const adam7::TPass& p = Plan.Interlaced ? adam7::kPass[Pass] : adam7::TPass{0, 1, 0, 1};
    const int64_t y = p.StartY + static_cast<int64_t>(Index) * p.StepY;
    State.SourceRow = Plan.FirstRow - y * Plan.Stride;
    Plan.Extract(State, Plan.Left);
}

// Each row filtered against the raw row before it in its pass, as one walk
// over all rows would filter it; the raw row before the block is taken from
// the storage again, which costs a copy, not a filtering.
size_t TBlockCompressor::FilterBlock(size_t Block)
{
    const int64_t first = Plan.BlockStart[Block], end = Plan.BlockStart[Block + 1];
    size_t bytes = 0;
    for (int64_t row = first; row < end; ++row) bytes += static_cast<size_t>(Plan.RowSizeOf(row));
    Input.Reserve(kDictionarySize + bytes);
    uint8_t* out = Rows();
    int32_t pass = -1;
    for (int64_t row = first; row < end; ++row) {
        const int32_t rowPass = Plan.PassOf(row);
        const int32_t index = static_cast<int32_t>(row - Plan.Passes[rowPass].First);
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
        std::memcpy(out, filtered, static_cast<size_t>(State.RowSize));
        out += State.RowSize;
        std::swap(State.CurrentRow, State.PriorRow);
    }
    return bytes;
}

void TBlockCompressor::Deflate(size_t Bytes, size_t Dictionary, bool Last, TBytes& Out, size_t& OutSize)
{
    if (deflateReset(&Z) != Z_OK) ZlibError();
    if (Dictionary > 0 &&
        deflateSetDictionary(&Z, Rows() - Dictionary, static_cast<uInt>(Dictionary)) != Z_OK)
        ZlibError();
    const int flush = Last ? Z_FINISH : Z_SYNC_FLUSH;
    Out.Reserve(deflateBound(&Z, static_cast<uLong>(Bytes)) + 64);
    Z.next_in = Rows();
    Z.avail_in = static_cast<uInt>(Bytes);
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
        if (Last ? r == Z_STREAM_END : (Z.avail_in == 0 && Z.avail_out > 0)) break;
    }
}

} // namespace

// One save's blocks, threads and output.
class TPNGImageDataWriter::TBlocks {
public:
    TBlocks(TPNGSaveContext& Context) : C(Context), Plan(MakePlan(Context)), Results(Plan.Blocks()), Own(Plan)
    {
        // The calling thread's buffers and deflate stream, before the first
        // byte of the save goes out.
        Own.Start();
    }
    ~TBlocks()
    {
        {
            std::lock_guard<std::mutex> lock(M);
            Stop = true;
        }
        Wake.notify_all();
        if (Helpers) Helpers->Join();
    }

    void Run();

private:
    struct TResult {
        TBytes Out;
        size_t OutSize = 0, Length = 0;
        uint32_t Adler = 0;
        // The last filtered bytes up to the block's end (up to the
        // dictionary's size), for the next block.
        TBytes Tail;
        size_t TailSize = 0;
        bool TailReady = false, Done = false;
        std::exception_ptr Error;
    };

    void Work();
    // Claims the next block when the window allows; Lock is held.
    bool Claim(size_t& Block);
    void Compress(TBlockCompressor& Compressor, size_t Block);
    // The dictionary of block Block (the tail of the one before) copied in
    // front of its rows; returns its size. Waits for that tail.
    size_t TakeDictionary(TBlockCompressor& Compressor, size_t Block);
    void Emit(const uint8_t* Data, size_t Count);

    TPNGSaveContext& C;
    const TPlan Plan;
    std::vector<TResult> Results;
    std::mutex M;
    std::condition_variable Wake;
    size_t Next = 0, Written = 0, Window = 0;
    bool Stop = false;
    TBlockCompressor Own;
    std::optional<TWorkerGroup> Helpers;
    size_t Fill = 0; // bytes of the IDAT being gathered in C.OutBuffer
};

bool TPNGImageDataWriter::TBlocks::Claim(size_t& Block)
{
    if (Stop || Next >= Results.size() || Next >= Written + Window) return false;
    Block = Next++;
    return true;
}

size_t TPNGImageDataWriter::TBlocks::TakeDictionary(TBlockCompressor& Compressor, size_t Block)
{
    if (Block == 0) return 0;
    TResult& prev = Results[Block - 1];
    {
        std::unique_lock<std::mutex> lock(M);
        Wake.wait(lock, [&] { return Stop || prev.TailReady; });
        // The caller raises the earlier failure; this block is never written.
        if (Stop || prev.Error) throw EGSVPNG("PNG SaveStream: error ZLIB");
    }
    // Only this block reads the tail, and nobody writes it any more.
    const size_t size = prev.TailSize;
    std::memcpy(Compressor.Rows() - size, prev.Tail.Data(), size);
    std::lock_guard<std::mutex> lock(M);
    prev.Tail.Release();
    return size;
}

void TPNGImageDataWriter::TBlocks::Compress(TBlockCompressor& Compressor, size_t Block)
{
    TResult& r = Results[Block];
    std::exception_ptr error;
    try {
        if (Plan.Parallel.BlockStarted) Plan.Parallel.BlockStarted(Plan.Parallel.BlockStartedData, static_cast<int32_t>(Block));
        Compressor.Start();
        const size_t bytes = Compressor.FilterBlock(Block);
        const size_t dict = TakeDictionary(Compressor, Block);
        // Handed on before deflating, so that the next block need not wait
        // for this one's compression.
        const size_t tail = std::min(kDictionarySize, dict + bytes);
        r.Tail.Reserve(tail);
        std::memcpy(r.Tail.Data(), Compressor.Rows() + bytes - tail, tail);
        {
            std::lock_guard<std::mutex> lock(M);
            r.TailSize = tail;
            r.TailReady = true;
        }
        Wake.notify_all();
        r.Length = bytes;
        r.Adler = static_cast<uint32_t>(adler32_z(adler32_z(0, Z_NULL, 0), Compressor.Rows(), bytes));
        Compressor.Deflate(bytes, dict, Block + 1 == Plan.Blocks(), r.Out, r.OutSize);
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(M);
        if (error) {
            r.Error = error;
            r.Out.Release();
        }
        r.TailReady = true;
        r.Done = true;
    }
    Wake.notify_all();
}

void TPNGImageDataWriter::TBlocks::Work()
{
    TBlockCompressor compressor(Plan);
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

void TPNGImageDataWriter::TBlocks::Emit(const uint8_t* Data, size_t Count)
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

void TPNGImageDataWriter::TBlocks::Run()
{
    const size_t blocks = Results.size();
    // The calling thread is one of the threads; helpers come from the
    // process's budget, as many as are free.
    const int32_t threads = Plan.Parallel.Threads > 0 ? Plan.Parallel.Threads : ThreadBudget();
    Helpers.emplace(static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(threads - 1), blocks - 1)));
    Window = kBlocksPerThread * (1 + static_cast<size_t>(Helpers->Slots()));
    Helpers->Start([this] { Work(); });

    // zlib header: deflate, 32 KiB window, the level's flags, no dictionary.
    const int level = Plan.Level == Z_DEFAULT_COMPRESSION ? 6 : Plan.Level;
    const uint32_t levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    uint32_t header = (0x78u << 8) | (levelFlags << 6);
    header += 31 - header % 31;
    const uint8_t head[2] = {static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header)};
    Emit(head, 2);

    uint32_t adler = static_cast<uint32_t>(adler32_z(0, Z_NULL, 0));
    for (size_t i = 0; i < blocks; ++i) {
        for (;;) {
            std::unique_lock<std::mutex> lock(M);
            if (Results[i].Done) break;
            size_t block;
            if (Claim(block)) {
                lock.unlock();
                Compress(Own, block);
                continue;
            }
            Wake.wait(lock);
        }
        TResult& r = Results[i];
        if (r.Error) std::rethrow_exception(r.Error);
        Emit(r.Out.Data(), r.OutSize);
        adler = static_cast<uint32_t>(adler32_combine(adler, r.Adler, static_cast<z_off_t>(r.Length)));
        {
            std::lock_guard<std::mutex> lock(M);
            r.Out.Release();
            ++Written;
        }
        Wake.notify_all();
    }
    const uint8_t tail[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                             static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
    Emit(tail, 4);
    if (Fill > 0) WriteChunk(C.WriteState, kChunkIDAT, C.OutBuffer, static_cast<int32_t>(Fill));
}

TPNGImageDataWriter::TPNGImageDataWriter(TPNGSaveContext& c) : Context(c)
{
    TPNGWriteState& ws = c.WriteState;
    c.RowBufferSize = PNGRowSize(c.Width, ws.BitsPerPixel);
    Out = AllocPNGBlock(kPNGOutBufferSize, false);
    c.OutBuffer = Out.get();
    c.OutBufferSize = kPNGOutBufferSize;
    c.ExtractRowProc = SelectExtractRow(c.Image->BitCount, ws.Interlaced != 0);
    ws.FilterRowProc = SelectFilterRow();
    Blocks = std::make_unique<TBlocks>(c);
}

TPNGImageDataWriter::~TPNGImageDataWriter()
{
    Blocks.reset();
    Context.OutBuffer = nullptr;
}

void TPNGImageDataWriter::Write() { Blocks->Run(); }

void WriteImageData(TPNGSaveContext& Context)
{
    TPNGImageDataWriter writer(Context);
    writer.Write();
}
