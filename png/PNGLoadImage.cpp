// The image data: storage format and colour table, creation of the storage
// with the hand-over of the ancillary values, and the row loop that
// inflates, unfilters, converts and places every row of every pass.
//
// zlib is asked for a batch of rows at a time (as many as fit a fixed
// buffer, never more than the pass still needs), each row is unfiltered in
// place against the row before it, and converted straight into its storage
// row, so memory use beyond the storage stays fixed whatever the image size.
#include <algorithm>
#include <cstring>
#include <new>

#include "imagecore/HfTable.h"
#include "png/PNGLoadInternal.h"
#include "platform/Checked.h"

namespace pngload {

namespace {

constexpr int32_t kBatchTarget = 256 * 1024;  // bytes of filtered rows per inflate call
constexpr int32_t kSlack = 32;                 // vector reads past a row's end stay inside the block
// Rows above this many filtered bytes are read in segments: a row, a batch
// and an interlaced row in storage layout then stay within about 640 KiB.
constexpr int32_t kSegmentAbove = 128 * 1024;
constexpr int32_t kSegmentBytes = 48 * 1024;  // a multiple of every pixel size (1, 2, 3, 4, 6, 8 bytes)
constexpr int32_t kContext = 8;               // bytes of the pixel left of a segment

const int32_t kPassStartX[7] = {0, 4, 0, 2, 0, 1, 0};
const int32_t kPassStepX[7] = {8, 8, 4, 4, 2, 2, 1};
const int32_t kPassStartY[7] = {0, 0, 4, 0, 2, 0, 1};
const int32_t kPassStepY[7] = {8, 8, 8, 4, 4, 2, 2};

// Bytes of a filtered row of Pixels pixels, filter-type byte included.
int32_t FilteredRowBytes(int32_t pixels, int32_t bpp)
{
    return checked::add(checked::add(checked::mul(pixels, bpp), 7) / 8, 1);
}

void BuildColorTable(TPNGLoadContext& C)
{
    if (C.Gray && C.StorageBitCount <= 8) {
        // Grey ramp: the grey value of a pixel is its index.
        int32_t n = C.BitDepth == 1 ? 2 : C.BitDepth == 2 ? 4 : C.BitDepth == 4 ? 16 : 256;
        int32_t step = 255 / (n - 1);
        for (int32_t i = 0; i < n; ++i) {
            auto level = static_cast<uint8_t>(i * step);
            C.PaletteData[i] = RGBQUAD{level, level, level, 0};
        }
        C.ColorCount = n;
    } else if (C.StorageBitCount == 24) {
        if (C.PaletteCount == 0) {
            SetDefaultPalette256(C.PaletteData);
            C.PaletteCount = 256;
        }
        C.ColorCount = C.PaletteCount;
    } else {
        if (!C.HasPLTE || C.PaletteCount < 1 || C.PaletteCount > 256) Fail("PNG Loadstream: error palette length");
        C.ColorCount = C.PaletteCount;
    }
}

void CreateStorage(TPNGLoadContext& C)
{
    if (C.Alpha)
        C.SourceBitCount = C.Gray ? C.BitsPerPixel / 2 : C.BitsPerPixel / 4 * 3;
    else
        C.SourceBitCount = C.BitsPerPixel;
    C.GrayFlag = C.Gray ? 1 : 0;
    BuildColorTable(C);

    // Sizes of 2^31 and above were read as negative numbers.
    if (C.Width < 0 || C.Height < 0) RaiseIntOverflow();
    TGLDImageData fresh;
    // An image with an alpha channel gets its 32-bit storage directly: asked
    // with the alpha flag, the storage would first paint every pixel opaque
    // black, and the decoder writes every pixel anyway. Format, colour table
    // and flags come out the same.
    if (C.Alpha) {
        C.Target->AllocImageData(fresh, C.Width, C.Height, 32, C.ColorCount, C.PaletteData, false);
        fresh.Flags = (fresh.Flags & ~0x70) | (2 << 4);
    } else {
        C.Target->AllocImageData(fresh, C.Width, C.Height, C.StorageBitCount, C.ColorCount, C.PaletteData, false);
    }
    // From here Desc owns the storage; the caller releases it on failure.
    TGLDImageData& d = C.Desc;
    d.Allocated = fresh.Allocated;
    d.Width = fresh.Width;
    d.Height = fresh.Height;
    d.BitCount = fresh.BitCount;
    d.ColorCount = fresh.ColorCount;
    d.BitmapInfo = fresh.BitmapInfo;
    d.Palette = fresh.Palette;
    d.HeaderBlock = fresh.HeaderBlock;
    d.Bits = fresh.Bits;
    d.TopLine = fresh.TopLine;
    d.Stride = fresh.Stride;
    d.Section = fresh.Section;
    if (d.AlphaCount > 0)
        std::memcpy(d.HeaderBlock + kAlphaTableOffset, C.AlphaValues, static_cast<size_t>(std::min(d.AlphaCount, 256)));
    d.UnitSpecifier = C.UnitSpecifier;
    d.WidthSpecific = C.WidthSpecific;
    d.HeightSpecific = C.HeightSpecific;
    d.Flags = C.Alpha ? ((fresh.Flags & 0xF0) | (C.TransFlags & 0x0F)) : C.TransFlags;
}

// Segmented reading: PrevRow and CurRow each hold one segment with room for
// the pixel to its left before it; ConvRow holds a segment in storage layout
// (the prior row's pixels picked from the storage, then the current row's
// converted pixels on their way to it).
void AllocateSegmentBuffers(TPNGLoadContext& C)
{
    const int32_t seg = C.SegmentBytes > 0 ? C.SegmentBytes : kSegmentBytes;
    const int32_t sideBytes = (kContext + seg + kSlack + 15) & ~15;
    // Storage layout takes at most twice the filtered bytes (2-bit pixels
    // widened to 4, grey and alpha widened to 32 bits).
    const int32_t convBytes = (checked::mul(seg, 2) + kSlack + 15) & ~15;
    C.RowBlock = new (std::nothrow) uint8_t[static_cast<size_t>(2 * sideBytes + convBytes)]();
    if (!C.RowBlock) RaiseOutOfMemory();
    C.PrevRow = C.RowBlock + kContext;
    C.CurRow = C.RowBlock + sideBytes + kContext;
    C.ConvRow = C.RowBlock + 2 * sideBytes;
    C.BatchBytes = seg;
    C.RowBufferSize = seg;
}

void AllocateRowBuffers(TPNGLoadContext& C, int32_t convertedBits)
{
    if (C.RowBlock) return;
    int32_t fullRow = FilteredRowBytes(C.Width, C.BitsPerPixel);
    C.Segmented = fullRow > (C.SegmentAbove > 0 ? C.SegmentAbove : kSegmentAbove);
    if (C.Segmented) return AllocateSegmentBuffers(C);
    int32_t rows = std::max<int32_t>(1, std::min(kBatchTarget / fullRow, C.Height));
    int32_t prevBytes = checked::add(fullRow, kSlack) & ~15;
    int32_t convBytes = 0;
    if (C.InterlaceMethod == 1)
        convBytes = checked::add(checked::add(checked::mul(C.Width, convertedBits), 7) / 8, kSlack + 15) & ~15;
    C.BatchBytes = checked::mul(rows, fullRow);
    int32_t total = checked::add(checked::add(prevBytes, convBytes), checked::add(C.BatchBytes, kSlack));
    C.RowBufferSize = fullRow;
    C.RowBlock = new (std::nothrow) uint8_t[static_cast<size_t>(total)]();
    if (!C.RowBlock) RaiseOutOfMemory();
    C.PrevRow = C.RowBlock;
    C.ConvRow = C.RowBlock + prevBytes;
    C.CurRow = C.ConvRow + convBytes;
}

// Gives inflate the next piece of image data, moving on to the next IDAT
// chunk when the current one is used up (an empty one is passed over).
void FetchInput(TPNGLoadContext& C)
{
    for (;;) {
        if (C.ChunkLength <= 0) {
            SkipBytes(C, 4);  // CRC of the used-up chunk
            C.ChunkLength = ReadChunkLength(C);
            if (ReadLong(C) != ChunkType("IDAT")) throw Exception("not next IDAT Chunk");
        }
        int32_t n = std::min(C.ChunkLength, int32_t(sizeof(C.InBuffer)));
        if (n == 0) continue;
        C.Stream->ReadBuffer(C.InBuffer, n);
        C.ChunkLength -= n;
        C.ZStream.next_in = C.InBuffer;
        C.ZStream.avail_in = static_cast<uInt>(n);
        return;
    }
}

void InflateRows(TPNGLoadContext& C, uint8_t* out, int32_t bytes)
{
    z_stream& z = C.ZStream;
    z.next_out = out;
    z.avail_out = static_cast<uInt>(bytes);
    while (z.avail_out > 0) {
        int rc = inflate(&z, Z_NO_FLUSH);
        // Input is fetched only when inflate cannot go on without it: it may
        // still hold output (the rest of a match) when its input is used up,
        // and the chunk after the image data need not be another IDAT.
        if (rc == Z_BUF_ERROR && z.avail_in == 0) {
            FetchInput(C);
            continue;
        }
        if (rc < 0 || rc == Z_NEED_DICT) Fail("PNG LoadStream: zlib error");
        // The compressed data is complete but the image is not: inflate
        // would make no further progress.
        if (rc == Z_STREAM_END && z.avail_out > 0) Fail("PNG LoadStream: image data too short");
    }
}

// Narrows the pass's placement to the pixels First .. First + Count - 1 of
// its row while Fn runs (placing or picking part of an interlaced row).
template <class Fn>
void WithPixelRange(TPNGLoadContext& C, int32_t first, int32_t count, Fn&& fn)
{
    const int32_t start = C.PassStart, pixels = C.RowPixels;
    C.PassStart = start + first * C.PassStep;
    C.RowPixels = count;
    fn();
    C.PassStart = start;
    C.RowPixels = pixels;
}

// Puts Pixels unfiltered pixels (Bytes bytes), the first of them pixel First
// of the current pass's row, into storage row Y.
inline void EmitPixels(TPNGLoadContext& C, const uint8_t* data, int32_t bytes, int32_t y, int32_t first,
                       int32_t pixels)
{
    uint8_t* dest = C.Desc.TopLine - static_cast<ptrdiff_t>(y) * C.Desc.Stride;
    C.DestRow = dest;
    if (!C.PlaceRow) {
        uint8_t* to = dest + int64_t(first) * C.Desc.BitCount / 8;
        if (C.ConvertRow)
            C.ConvertRow(data, to, pixels);
        else
            std::memcpy(to, data, static_cast<size_t>(bytes));
        return;
    }
    const uint8_t* rowData = data;
    if (C.ConvertRow) {
        C.ConvertRow(data, C.ConvRow, pixels);
        rowData = C.ConvRow;
    }
    WithPixelRange(C, first, pixels, [&] { C.PlaceRow(C, rowData, dest); });
}

inline void EmitBatchRow(TPNGLoadContext& C, uint8_t* row, int32_t dataBytes, int32_t y)
{
    C.RowIndex = y;
    C.RowData = row + 1;
    EmitPixels(C, row + 1, dataBytes, y, 0, C.RowPixels);
}

void SetChecksum(TPNGLoadContext& C, bool on)
{
#if ZLIB_VERNUM >= 0x1290
    inflateValidate(&C.ZStream, on ? 1 : 0);
#else
    (void)C;
    (void)on;
#endif
}

void ReadPassSegmented(TPNGLoadContext& C, int32_t startY, int32_t stepY, int32_t rows);

void ReadPass(TPNGLoadContext& C, bool simd)
{
    int32_t startY = 0, stepY = 1, rows = C.Height;
    if (C.LastPass == 0) {
        C.RowPixels = C.Width;
        C.PassStart = 0;
        C.PassStep = 1;
    } else {
        const int p = C.Pass;
        C.PassStart = kPassStartX[p];
        C.PassStep = kPassStepX[p];
        startY = kPassStartY[p];
        stepY = kPassStepY[p];
        // A pass without columns or rows inside the image reads nothing.
        if (C.Width <= C.PassStart || C.Height <= startY) return;
        C.RowPixels = (C.Width - C.PassStart - 1) / C.PassStep + 1;
        rows = (C.Height - startY - 1) / stepY + 1;
    }
    C.PassRows = rows;
    C.RowBytes = FilteredRowBytes(C.RowPixels, C.BitsPerPixel);
    const int32_t rowBytes = C.RowBytes;
    const int32_t dataBytes = rowBytes - 1;
    const int32_t distance = (C.BitsPerPixel + 7) / 8;
    if (C.Segmented) return ReadPassSegmented(C, startY, stepY, rows);
    std::memset(C.PrevRow, 0, static_cast<size_t>(rowBytes));

    const int32_t perBatch = std::max<int32_t>(1, C.BatchBytes / rowBytes);
    for (int32_t k = 0; k < rows;) {
        int32_t batch = std::min(perBatch, rows - k);
        InflateRows(C, C.CurRow, batch * rowBytes);
        for (int32_t j = 0; j < batch; ++j, ++k) {
            uint8_t* row = C.CurRow + static_cast<ptrdiff_t>(j) * rowBytes;
            const uint8_t* prev = j == 0 ? C.PrevRow : row - rowBytes;
            uint8_t* const quad[4] = {row + 1, row + rowBytes + 1, row + 2 * rowBytes + 1, row + 3 * rowBytes + 1};
            if (simd && row[0] == 4 && j + 3 < batch && quad[1][-1] == 4 && quad[2][-1] == 4 && quad[3][-1] == 4 &&
                PNGUnfilterPaethQuad(quad, prev + 1, dataBytes, distance)) {
                for (int r = 0; r < 3; ++r, ++j, ++k, row += rowBytes) EmitBatchRow(C, row, dataBytes, startY + k * stepY);
            } else if (simd && row[0] == 4 && j + 1 < batch && row[rowBytes] == 4 &&
                PNGUnfilterPaethPair(row + 1, row + rowBytes + 1, prev + 1, dataBytes, distance)) {
                EmitBatchRow(C, row, dataBytes, startY + k * stepY);
                ++j, ++k;
                row += rowBytes;
            } else {
                PNGUnfilterRow(row[0], row + 1, prev + 1, dataBytes, distance, simd);
            }
            EmitBatchRow(C, row, dataBytes, startY + k * stepY);
        }
        std::memcpy(C.PrevRow, C.CurRow + static_cast<ptrdiff_t>(batch - 1) * rowBytes,
                    static_cast<size_t>(rowBytes));
    }
}

// Undoes a filter on a segment: Row and Prev are preceded by Distance bytes
// of the pixel to the left (zero at the start of a row).
void UnfilterSegment(int type, uint8_t* x, const uint8_t* p, int32_t n, int32_t d)
{
    switch (type) {
    case 1:
        for (int32_t i = 0; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - d]);
        break;
    case 2:
        for (int32_t i = 0; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + p[i]);
        break;
    case 3:
        for (int32_t i = 0; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + ((x[i - d] + p[i]) >> 1));
        break;
    case 4:
        for (int32_t i = 0; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + PaethPredictor(x[i - d], p[i], p[i - d]));
        break;
    default:
        break;
    }
}

// Rebuilds bytes [Offset, Offset + Bytes) of the prior row of this pass, in
// PNG layout, from where the storage holds it.
// Offset is pixel First's byte; the segment holds Pixels pixels.
void RebuildPrior(TPNGLoadContext& C, int32_t y, int32_t offset, int32_t bytes, int32_t first, int32_t pixels,
                  uint8_t* out)
{
    const uint8_t* srow = C.Desc.TopLine - static_cast<ptrdiff_t>(y) * C.Desc.Stride;
    const uint8_t* from;
    if (C.PickRow) {
        WithPixelRange(C, first, pixels, [&] { C.PickRow(C, srow, C.ConvRow); });
        from = C.ConvRow;
    } else {
        from = srow + int64_t(first) * C.Desc.BitCount / 8;
    }
    if (C.UnconvertRow)
        C.UnconvertRow(from, out, pixels);
    else
        std::memcpy(out, from, static_cast<size_t>((int64_t(pixels) * C.BitsPerPixel + 7) / 8));
    // Bits past the last pixel are not in the storage, yet an addition can
    // carry from them into the pixels of that byte.
    if (offset + bytes == C.RowBytes - 1 && (int64_t(C.RowPixels) * C.BitsPerPixel) % 8 != 0)
        out[bytes - 1] = C.PrevTail;
}

void ReadPassSegmented(TPNGLoadContext& C, int32_t startY, int32_t stepY, int32_t rows)
{
    const int32_t dataBytes = C.RowBytes - 1;
    const int32_t d = (C.BitsPerPixel + 7) / 8;
    const int32_t seg = C.BatchBytes;
    uint8_t* cur = C.CurRow;
    uint8_t* prev = C.PrevRow;
    for (int32_t k = 0; k < rows; ++k) {
        const int32_t y = startY + k * stepY;
        uint8_t filter;
        InflateRows(C, &filter, 1);
        if (filter > 4) Fail("PNG LoadStream: not support Filter");
        std::memset(cur - kContext, 0, kContext);
        std::memset(prev - kContext, 0, kContext);
        for (int32_t offset = 0; offset < dataBytes; offset += seg) {
            const int32_t bytes = std::min(seg, dataBytes - offset);
            const int32_t first = static_cast<int32_t>(int64_t(offset) * 8 / C.BitsPerPixel);
            const bool last = offset + bytes == dataBytes;
            const int32_t pixels = last ? C.RowPixels - first : static_cast<int32_t>(int64_t(bytes) * 8 / C.BitsPerPixel);
            InflateRows(C, cur, bytes);
            if (filter >= 2) {
                if (k == 0)
                    std::memset(prev, 0, static_cast<size_t>(bytes));
                else
                    RebuildPrior(C, y - stepY, offset, bytes, first, pixels, prev);
            }
            UnfilterSegment(filter, cur, prev, bytes, d);
            if (last) C.PrevTail = cur[bytes - 1];
            EmitPixels(C, cur, bytes, y, first, pixels);
            std::memcpy(cur - d, cur + bytes - d, static_cast<size_t>(d));
            std::memcpy(prev - d, prev + bytes - d, static_cast<size_t>(d));
        }
    }
}

} // namespace

void ReadImageData(TPNGLoadContext& C)
{
    int32_t convertedBits = SelectRowOps(C);
    CreateStorage(C);
    AllocateRowBuffers(C, convertedBits);
    C.ZStream.avail_in = 0;
    // The image data's checksum is never read, so inflate need not compute
    // it; compressed text keeps its check.
    SetChecksum(C, false);
    const bool simd = PNGUnfilterHasSimd();
    for (C.Pass = 0; C.Pass <= C.LastPass; ++C.Pass) ReadPass(C, simd);
    C.Pass = C.LastPass;
    // The image is complete: what is left of this chunk, the zlib trailer
    // included, is passed over unread.
    if (C.ChunkLength > 0) SkipBytes(C, C.ChunkLength);
    C.ChunkLength = 0;
    inflateReset(&C.ZStream);
    SetChecksum(C, true);
    C.ZStream.avail_in = 0;
}

} // namespace pngload
