// The encoder's rows: the pass geometry, and each pass's pixels taken from
// the storage into PNG byte order; the row buffers of a row filterer.
#include <algorithm>
#include <cstring>

#include "imagecore/SStdFunc.h"
#include "platform/Checked.h"
#include "platform/CpuFeatures.h"
#include "platform/Memory.h"
#include "png/Adam7.h"
#include "png/PNGFunc.h"
#include "png/PNGSaveInternal.h"

namespace {

// Non-interlaced rows.
void ExtractPacked(const TPNGWriteState& s, int32_t Left)
{
    // Byte 0 of CurrentRow is kept for the PNG filter type, so in every extractor the pixels start
    // at byte 1.
    CopyRowPixels(s.CurrentRow + 1, s.SourceRow, s.BitsPerPixel, Left, s.PassWidth);
}

// Storage holds blue, green, red and PNG wants red, green, blue, so bytes 0 and 2 of each pixel
// trade places.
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

// Exchanges bytes 0 and 2 and leaves green and alpha where they are: 0x44332211 becomes
// 0x44112233.
inline uint32_t SwapRB32(uint32_t v) { return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16); }

void Extract32(const TPNGWriteState& s, int32_t Left)
{
    const uint8_t* src = s.SourceRow + static_cast<ptrdiff_t>(Left) * 4;
    uint8_t* dst = s.CurrentRow + 1;
    for (int32_t i = 0, n = s.PassWidth; i < n; ++i) {
        uint32_t v;
        // Copying through memcpy keeps the 32-bit access valid whatever the alignment of the row
        // pointers; dst starts one byte into its row.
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
    // The loop below ORs pixels into place, so old bits must be cleared first. RowSize counts the
    // filter byte, hence the minus 1.
    std::memset(dst, 0, static_cast<size_t>(s.RowSize - 1));
    // The pass grid is anchored at the rectangle's left edge, not at the image's.
    int32_t x = Left + s.PassStart;
    for (int32_t k = 0; k < n; ++k, x += s.PassStep) {
        // The leftmost pixel sits in a byte's highest bits. With 4 bits, x = 5 reads the low half
        // of byte 2, and k = 0 then writes the high half of byte 0.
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
    // With Left 10, PassStart 4 and PassStep 8, reading begins at byte 42 and advances 24 bytes
    // per pixel.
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

} // namespace

// Without Zero the contents are indeterminate, so a caller must write them before reading.
TPNGBlock AllocPNGBlock(size_t Size, bool Zero)
{
    void* p = Zero ? std::calloc(Size, 1) : std::malloc(Size);
    if (!p) RaiseOutOfMemory();
    return TPNGBlock(static_cast<uint8_t*>(p));
}

// Needs State.FilterMask already set, as it decides which filter rows exist. State receives bare
// pointers into blocks held by this object, so they are usable only while those blocks live.
void TPNGRowBuffers::Allocate(TPNGWriteState& State, int32_t RowBufferSize)
{
    TPNGWriteState& ws = State;
    const size_t size = static_cast<size_t>(checked::add(RowBufferSize, kRowFrontPad + kRowTailPad));
    Current = AllocPNGBlock(size);
    Prior = AllocPNGBlock(size);
    ws.CurrentRow = Current.get() + kRowFrontPad;
    ws.PriorRow = Prior.get() + kRowFrontPad;
    // A filter outside the mask keeps a null row, and no pointer from an earlier allocation
    // survives.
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
    // The adaptive mask matches all four entries, mask 0 none. The filter type is stored here
    // once, as byte 0 of its row.
    for (const auto& fb : filters) {
        if (!(ws.FilterMask & fb.Bit)) continue;
        *fb.Holder = AllocPNGBlock(size);
        *fb.Row = fb.Holder->get() + kRowFrontPad;
        (*fb.Row)[0] = fb.Type;
    }
}

// Rounds the pixel bits up to whole bytes and adds the filter byte: 5 pixels of 4 bits give (20 +
// 7) >> 3 = 3, plus 1 = 4.
int32_t PNGRowSize(int32_t PassWidth, int32_t BitsPerPixel)
{
    return checked::add(
        static_cast<int32_t>(static_cast<uint32_t>(checked::add(checked::mul(PassWidth, BitsPerPixel), 7)) >> 3), 1);
}

// Pass counts from 0 and is ignored without interlacing. A small image can miss a pass: pass 1
// starts at column 4, so a width of 4 gives 0.
int32_t PNGPassWidth(const TPNGSaveContext& Context, int32_t Pass)
{
    return Context.WriteState.Interlaced == 1 ? adam7::Columns(Pass, Context.Width) : Context.Width;
}

int32_t PNGPassRows(const TPNGSaveContext& Context, int32_t Pass)
{
    // A pass with no column in the image writes no row at all.
    if (PNGPassWidth(Context, Pass) == 0) return 0;
    // This can be 0 too: pass 2 starts at row 4, so an image 4 rows high has none in it.
    return Context.WriteState.Interlaced == 1 ? adam7::Rows(Pass, Context.Height) : Context.Height;
}

// Depths 1 and 4 need the bit-gathering template when interlaced, since several pixels share a
// byte; at 8 bits whole bytes are picked.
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
        // Interlaced images have already returned, so this choice concerns contiguous rows only.
        // Both routines must produce the same bytes.
        if (CpuFeatures().Sse2) return ExtractRow32Sse2;
#endif
        return Extract32;
    default: throw EGSVPNG("PNG SaveStream: support BitCount");
    }
}

