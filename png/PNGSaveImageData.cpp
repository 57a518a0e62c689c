// The encoder's image data: passes, row extraction into PNG byte order,
// deflate and the IDAT chunks.
#include <algorithm>
#include <cstring>

#include "imagecore/SStdFunc.h"
#include "platform/Checked.h"
#include "platform/CpuFeatures.h"
#include "platform/Memory.h"
#include "png/Adam7.h"
#include "png/PNGChunk.h"
#include "png/PNGFunc.h"
#include "png/PNGSaveInternal.h"
#include "png/VxZLIB.h"

namespace {

// Non-interlaced rows.
void ExtractPacked(const TPNGWriteState& s, int32_t Left)
{
    CopyRowPixels(s.CurrentRow + 1, s.SourceRow, s.BitsPerPixel, Left, s.PassWidth);
}

void Extract24(const TPNGWriteState& s, int32_t Left)
{
    const uint8_t* src = s.SourceRow + static_cast<ptrdiff_t>(Left) * 3;
    uint8_t* dst = s.CurrentRow + 1;
    for (int32_t i = 0, n = s.PassWidth; i < n; ++i, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
}

inline uint32_t SwapRB32(uint32_t v) { return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16); }

void Extract32(const TPNGWriteState& s, int32_t Left)
{
    const uint8_t* src = s.SourceRow + static_cast<ptrdiff_t>(Left) * 4;
    uint8_t* dst = s.CurrentRow + 1;
    for (int32_t i = 0, n = s.PassWidth; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, src + i * 4, 4);
        v = SwapRB32(v);
        std::memcpy(dst + i * 4, &v, 4);
    }
}

// Interlaced rows: the pass's columns gathered from the source row.
template <int Bits>
void ExtractInterlacedPacked(const TPNGWriteState& s, int32_t Left)
{
    constexpr int32_t perByte = 8 / Bits;
    constexpr uint32_t mask = (1u << Bits) - 1;
    uint8_t* dst = s.CurrentRow + 1;
    const int32_t n = s.PassWidth;
    std::memset(dst, 0, static_cast<size_t>(s.RowSize - 1));
    int32_t x = Left + s.PassStart;
    for (int32_t k = 0; k < n; ++k, x += s.PassStep) {
        const uint32_t v = (s.SourceRow[x / perByte] >> ((perByte - 1 - x % perByte) * Bits)) & mask;
        dst[k / perByte] |= static_cast<uint8_t>(v << ((perByte - 1 - k % perByte) * Bits));
    }
}

void ExtractInterlaced8(const TPNGWriteState& s, int32_t Left)
{
    const uint8_t* src = s.SourceRow + Left + s.PassStart;
    uint8_t* dst = s.CurrentRow + 1;
    for (int32_t k = 0, n = s.PassWidth; k < n; ++k) dst[k] = src[static_cast<ptrdiff_t>(k) * s.PassStep];
}

void ExtractInterlaced24(const TPNGWriteState& s, int32_t Left)
{
    const uint8_t* src = s.SourceRow + static_cast<ptrdiff_t>(Left + s.PassStart) * 3;
    const ptrdiff_t step = static_cast<ptrdiff_t>(s.PassStep) * 3;
    uint8_t* dst = s.CurrentRow + 1;
    for (int32_t k = 0, n = s.PassWidth; k < n; ++k, src += step, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
}

void ExtractInterlaced32(const TPNGWriteState& s, int32_t Left)
{
    const uint8_t* src = s.SourceRow + static_cast<ptrdiff_t>(Left + s.PassStart) * 4;
    const ptrdiff_t step = static_cast<ptrdiff_t>(s.PassStep) * 4;
    uint8_t* dst = s.CurrentRow + 1;
    for (int32_t k = 0, n = s.PassWidth; k < n; ++k, src += step, dst += 4) {
        uint32_t v;
        std::memcpy(&v, src, 4);
        v = SwapRB32(v);
        std::memcpy(dst, &v, 4);
    }
}

constexpr int32_t kDirectRowSize = 4096;

[[noreturn]] void ZlibError() { throw EGSVPNG("PNG SaveStream: error ZLIB"); }

void FlushOutBuffer(TPNGSaveContext& c, int32_t Count)
{
    WriteChunk(c.WriteState, kChunkIDAT, c.OutBuffer, Count);
    c.ZStream.next_out = c.OutBuffer;
    c.ZStream.avail_out = static_cast<uInt>(c.OutBufferSize);
}

// Runs Data through deflate with Z_NO_FLUSH; every full output buffer goes out
// as one IDAT chunk.
void Deflate(TPNGSaveContext& c, const uint8_t* Data, int32_t Count)
{
    c.ZStream.next_in = const_cast<Bytef*>(Data);
    c.ZStream.avail_in = static_cast<uInt>(Count);
    while (c.ZStream.avail_in > 0) {
        if (deflate(&c.ZStream, Z_NO_FLUSH) < 0) ZlibError();
        if (c.ZStream.avail_out == 0) FlushOutBuffer(c, c.OutBufferSize);
    }
}

void FlushDeflateBuffer(TPNGSaveContext& c)
{
    if (c.DeflateFill > 0) Deflate(c, c.DeflateBuffer, c.DeflateFill);
    c.DeflateFill = 0;
}

// Gathering room for short rows, so that deflate sees large blocks.
constexpr int32_t kDeflateBufferSize = 128 * 1024;

} // namespace

TPNGBlock AllocPNGBlock(size_t Size, bool Zero)
{
    void* p = Zero ? std::calloc(Size, 1) : std::malloc(Size);
    if (!p) RaiseOutOfMemory();
    return TPNGBlock(static_cast<uint8_t*>(p));
}

void TPNGRowBuffers::Allocate(TPNGWriteState& State, int32_t RowBufferSize)
{
    TPNGWriteState& ws = State;
    const size_t size = static_cast<size_t>(checked::add(RowBufferSize, kRowFrontPad + kRowTailPad));
    Current = AllocPNGBlock(size);
    Prior = AllocPNGBlock(size);
    ws.CurrentRow = Current.get() + kRowFrontPad;
    ws.PriorRow = Prior.get() + kRowFrontPad;
    ws.SubRow = ws.UpRow = ws.AverageRow = ws.PaethRow = nullptr;
    const struct {
        int32_t Bit;
        TPNGBlock* Holder;
        uint8_t** Row;
        uint8_t Type;
    } filters[] = {{kFilterMaskSub, &Sub, &ws.SubRow, 1},
                   {kFilterMaskUp, &Up, &ws.UpRow, 2},
                   {kFilterMaskAverage, &Average, &ws.AverageRow, 3},
                   {kFilterMaskPaeth, &Paeth, &ws.PaethRow, 4}};
    for (const auto& fb : filters) {
        if (!(ws.FilterMask & fb.Bit)) continue;
        *fb.Holder = AllocPNGBlock(size);
        *fb.Row = fb.Holder->get() + kRowFrontPad;
        (*fb.Row)[0] = fb.Type;
    }
}

TPNGImageDataResources::TPNGImageDataResources(TPNGSaveContext& c) : Context(c)
{
    TPNGWriteState& ws = c.WriteState;
    c.RowBufferSize = PNGRowSize(c.Width, ws.BitsPerPixel);
    Rows.Allocate(ws, c.RowBufferSize);
    Out = AllocPNGBlock(kPNGOutBufferSize, false);
    c.OutBuffer = Out.get();
    c.OutBufferSize = kPNGOutBufferSize;
    // A small picture needs no more gathering room than its rows fill.
    const int64_t allRows = static_cast<int64_t>(c.RowBufferSize) * c.Height;
    c.DeflateBufferSize = static_cast<int32_t>(std::min<int64_t>(kDeflateBufferSize, allRows));
    Deflate = AllocPNGBlock(static_cast<size_t>(c.DeflateBufferSize), false);
    c.DeflateBuffer = Deflate.get();
    c.DeflateFill = 0;
    c.ExtractRowProc = SelectExtractRow(c.Image->BitCount, ws.Interlaced != 0);
    ws.FilterRowProc = SelectFilterRow();

    c.ZStream.next_out = c.OutBuffer;
    c.ZStream.avail_out = static_cast<uInt>(c.OutBufferSize);
    const int zr = VxDeflateInit(c.ZStream, c.Level);
    if (zr == Z_MEM_ERROR) RaiseOutOfMemory();
    if (zr != Z_OK) throw EGSVPNG("PNG SaveStream: error ZLIB");
    DeflateStarted = true;
}

TPNGImageDataResources::~TPNGImageDataResources()
{
    if (DeflateStarted) deflateEnd(&Context.ZStream);
    TPNGWriteState& s = Context.WriteState;
    s.CurrentRow = s.PriorRow = s.SubRow = s.UpRow = s.AverageRow = s.PaethRow = nullptr;
    Context.OutBuffer = nullptr;
    Context.DeflateBuffer = nullptr;
}

int32_t PNGRowSize(int32_t PassWidth, int32_t BitsPerPixel)
{
    return checked::add(
        static_cast<int32_t>(static_cast<uint32_t>(checked::add(checked::mul(PassWidth, BitsPerPixel), 7)) >> 3), 1);
}

int32_t PNGPassWidth(const TPNGSaveContext& Context, int32_t Pass)
{
    return Context.WriteState.Interlaced == 1 ? adam7::Columns(Pass, Context.Width) : Context.Width;
}

int32_t PNGPassRows(const TPNGSaveContext& Context, int32_t Pass)
{
    // A pass with no column in the image writes no row at all.
    if (PNGPassWidth(Context, Pass) == 0) return 0;
    return Context.WriteState.Interlaced == 1 ? adam7::Rows(Pass, Context.Height) : Context.Height;
}

TPNGExtractRowProc SelectExtractRow(int32_t BitCount, bool Interlaced)
{
    switch (BitCount) {
    case 1: return Interlaced ? ExtractInterlacedPacked<1> : ExtractPacked;
    case 4: return Interlaced ? ExtractInterlacedPacked<4> : ExtractPacked;
    case 8: return Interlaced ? ExtractInterlaced8 : ExtractPacked;
    case 24: return Interlaced ? ExtractInterlaced24 : Extract24;
    case 32:
        if (Interlaced) return ExtractInterlaced32;
#if defined(__x86_64__) || defined(__i386__)
        if (CpuFeatures().Sse2) return ExtractRow32Sse2;
#endif
        return Extract32;
    default: throw EGSVPNG("PNG SaveStream: support BitCount");
    }
}

void ExtractRow(TPNGSaveContext& Context) { Context.ExtractRowProc(Context.WriteState, Context.Left); }

void FinishRow(TPNGSaveContext& Context)
{
    TPNGSaveContext& c = Context;
    c.RowCounter = checked::add(c.RowCounter, 1);
    if (c.RowCounter < c.Height || (c.WriteState.Interlaced == 1 && c.Pass < 6)) return;
    FlushDeflateBuffer(c);
    for (;;) {
        const int r = deflate(&c.ZStream, Z_FINISH);
        if (r < 0) ZlibError();
        if (r == Z_STREAM_END) break;
        if (c.ZStream.avail_out == 0) FlushOutBuffer(c, c.OutBufferSize);
    }
    if (c.ZStream.avail_out < static_cast<uInt>(c.OutBufferSize))
        FlushOutBuffer(c, c.OutBufferSize - static_cast<int32_t>(c.ZStream.avail_out));
}

void CompressRow(TPNGSaveContext& Context)
{
    TPNGSaveContext& c = Context;
    TPNGWriteState& s = c.WriteState;
    const uint8_t* row = ChooseRowFilter(s);
    const int32_t size = s.RowSize;
    // Short rows are gathered so that deflate sees large blocks; a long row
    // goes to deflate straight from its filter buffer. A row that does not fit
    // beside what is gathered pushes it out first.
    if (size > c.DeflateBufferSize - c.DeflateFill || size >= kDirectRowSize) FlushDeflateBuffer(c);
    if (size >= c.DeflateBufferSize || size >= kDirectRowSize) {
        Deflate(c, row, size);
    } else {
        std::memcpy(c.DeflateBuffer + c.DeflateFill, row, static_cast<size_t>(size));
        c.DeflateFill += size;
    }
    std::swap(s.CurrentRow, s.PriorRow);
    FinishRow(c);
}

void WriteImageData(TPNGSaveContext& Context)
{
    TPNGSaveContext& c = Context;
    if (WriteImageDataParallel(c)) return;
    TPNGWriteState& s = c.WriteState;
    const bool interlaced = s.Interlaced == 1;
    c.ZStream.next_out = c.OutBuffer;
    c.ZStream.avail_out = static_cast<uInt>(c.OutBufferSize);
    const ptrdiff_t stride = c.Image->Stride;
    for (c.Pass = 0; c.Pass <= c.LastPass; ++c.Pass) {
        const adam7::TPass& p = interlaced ? adam7::kPass[c.Pass] : adam7::TPass{0, 1, 0, 1};
        s.PassWidth = PNGPassWidth(c, c.Pass);
        s.PassStart = p.StartX;
        s.PassStep = p.StepX;
        s.RowSize = PNGRowSize(s.PassWidth, s.BitsPerPixel);
        std::memset(s.PriorRow, 0, static_cast<size_t>(c.RowBufferSize));
        std::memset(s.CurrentRow, 0, static_cast<size_t>(c.RowBufferSize));
        c.RowCounter = 0;
        s.SourceRow = c.FirstRow;
        for (int32_t y = 0; y < c.Height; ++y, s.SourceRow -= stride) {
            // A pass with no column in the image writes no row at all.
            const bool inPass = s.PassWidth > 0 && y % p.StepY == p.StartY;
            if (!inPass) {
                FinishRow(c);
                continue;
            }
            ExtractRow(c);
            CompressRow(c);
        }
    }
}
