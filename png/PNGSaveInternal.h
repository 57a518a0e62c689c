// The encoder's parts, shared by its source files only: the metadata chunks,
// the image-data writer and the row routines.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "png/PNGSave.h"

// ---- Metadata chunks (PNGSaveChunks.cpp) ----

struct TPNGChunkData {
    uint32_t Type;
    std::vector<uint8_t> Data;
};

// The comment as keyword and text pairs: a plain comment is one "Comment"
// entry; a comment in the "$#" entry format gives one per entry with text.
std::vector<std::pair<std::string, std::string>> SplitTextComment(const std::string& Comment);

// Every metadata chunk between IHDR and the image data, in file order (tEXt,
// gAMA, oFFs, PLTE, bKGD, tRNS, pHYs). Put together before the first byte
// goes out, so that a value that cannot be written fails the save early.
std::vector<TPNGChunkData> BuildMetadataChunks(TPNGSaveContext& Context);

// ---- The image-data writer (PNGSaveImageData.cpp) and its rows (PNGSaveExtract.cpp) ----

// The raw-row buffers keep this many zero bytes in front of their filter-type
// byte, so that the filters may read "the pixel to the left" of the first
// pixel (up to 4 bytes back) without a bounds test, and room behind for
// vector loads.
constexpr int32_t kRowFrontPad = 16;
constexpr int32_t kRowTailPad = 16;

struct TFreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using TPNGBlock = std::unique_ptr<uint8_t, TFreeDeleter>;

// Zero-filled when Zero is set; raises the platform's out-of-memory error.
TPNGBlock AllocPNGBlock(size_t Size, bool Zero = true);

// The six row buffers of one row filterer (raw, prior and the four filtered
// rows the mask asks for), bound into State.
struct TPNGRowBuffers {
    TPNGBlock Current, Prior, Sub, Up, Average, Paeth;
    void Allocate(TPNGWriteState& State, int32_t RowBufferSize);
};

// The image-data writer of one save: the blocks planned, the output buffer,
// the calling thread's row buffers and deflate stream allocated by the
// constructor (before the first byte of the save is written), released by
// the destructor on every path.
class TPNGImageDataWriter {
public:
    explicit TPNGImageDataWriter(TPNGSaveContext& Context);
    ~TPNGImageDataWriter();
    TPNGImageDataWriter(const TPNGImageDataWriter&) = delete;
    TPNGImageDataWriter& operator=(const TPNGImageDataWriter&) = delete;

    // The IDAT chunks.
    void Write();

    class TBlocks;

private:
    TPNGSaveContext& Context;
    TPNGBlock Out;
    std::unique_ptr<TBlocks> Blocks;
};

// RowSize of a pass Width pixels wide: the filter-type byte and the packed pixels.
int32_t PNGRowSize(int32_t PassWidth, int32_t BitsPerPixel);
// Pixels of the rectangle's rows in pass Pass (0 when the pass has none).
int32_t PNGPassWidth(const TPNGSaveContext& Context, int32_t Pass);
int32_t PNGPassRows(const TPNGSaveContext& Context, int32_t Pass);

TPNGExtractRowProc SelectExtractRow(int32_t BitCount, bool Interlaced);
TPNGFilterRowProc SelectFilterRow();

// ---- Vector row routines, one instruction set per file ----

uint8_t* FilterRowSse2(TPNGWriteState& State);
void ExtractRow32Sse2(const TPNGWriteState& State, int32_t Left);
