// The encoder's per-call context and entry.
#pragma once

#include <cstdint>

#include <zlib.h>

#include "imagecore/GLOwner.h"

class TStream;

// The five save options of the PNG graphic, handed to the encoder as one block.
struct TPNGSaveOptions {
    int32_t Reserved1;
    int32_t FSaveFilter;
    int32_t FSaveInterlace;
    int32_t Reserved2;
    int32_t FCompressionLevel;
    // Not one of the graphic's own options: set, the stream holds only the
    // critical chunks and tRNS (no text, vxPg, gAMA, oFFs, bKGD, pHYs, nor
    // a true-colour picture's suggested palette).
    int32_t FStripAncillary;
};

// How the image data is cut and spread over threads. 0 in a field takes the
// default: ThreadBudget() threads (helpers as far as the process's budget has
// them free), kPNGDefaultBlockSize bytes of filtered rows per block. The
// bytes written depend on the block size only, never on the threads.
struct TPNGSaveParallel {
    int32_t Threads;
    int32_t BlockSize;
    // When set, called on the thread that compresses a block, before it
    // starts; an exception thrown there travels as the block's own would.
    // For tests.
    void (*BlockStarted)(void* Data, int32_t Block);
    void* BlockStartedData;
};
constexpr int32_t kPNGDefaultBlockSize = 512 * 1024;

struct TPNGWriteState;
// Filters the raw row of State with the filters of its mask and returns the
// buffer to compress (ChooseRowFilter's work; one implementation per
// instruction set).
using TPNGFilterRowProc = uint8_t* (*)(TPNGWriteState& State);
// Takes the pass's pixels of State.SourceRow, starting at column Left, into
// State.CurrentRow in PNG byte order.
using TPNGExtractRowProc = void (*)(const TPNGWriteState& State, int32_t Left);

// Chunk framing state (CRC and type of the chunk being written) and the
// row and filter state of the image-data writer, one per save.
struct TPNGWriteState {
    uint32_t Crc;
    uint8_t ChunkType[4];
    int32_t BitsPerPixel;
    int32_t PassWidth;
    int32_t RowSize;
    int32_t PassStart;
    int32_t PassStep;
    const uint8_t* SourceRow;
    int32_t FilterMask;
    int32_t Interlaced;
    uint8_t* PriorRow;
    uint8_t* CurrentRow;
    uint8_t* SubRow;
    uint8_t* UpRow;
    uint8_t* AverageRow;
    uint8_t* PaethRow;
    void* UserData;
    void (*WriteUInt32)(void* UserData, uint32_t Value);
    void (*WriteBytes)(void* UserData, const void* Buffer, int32_t Count);
    // Chosen once per image.
    TPNGFilterRowProc FilterRowProc;
    // Set: the IHDR chunk is not followed by the codec's own chunk.
    int32_t OmitCodecChunk;
};

// Filter masks: which filters the row filter may try.
constexpr int32_t kFilterMaskNone = 0;
constexpr int32_t kFilterMaskSub = 1;
constexpr int32_t kFilterMaskUp = 2;
constexpr int32_t kFilterMaskAverage = 4;
constexpr int32_t kFilterMaskPaeth = 8;
constexpr int32_t kFilterMaskAdaptive = 0xFFFF;

constexpr int32_t kPNGOutBufferSize = 32768;

// One save. Allocated zero-filled by the caller, which sets Graphic, Stream
// and Image; the encoder owns every buffer it allocates and releases them on
// every path before it returns.
struct TPNGSaveContext {
    ZIDURirizeRIV* Graphic;
    TStream* Stream;
    TGLDImageData* Image;
    uint8_t* OutBuffer;
    int32_t OutBufferSize;
    int32_t LastPass;
    int32_t RowBufferSize;
    int32_t Width;
    int32_t Height;
    int32_t Left;
    int32_t Top;
    uint8_t* FirstRow;
    int32_t AlphaChannel;
    int32_t BitDepth;
    int32_t Level;
    uint8_t PaletteBytes[768];
    TPNGSaveOptions Options;
    TPNGWriteState WriteState;
    // Chosen once per image from bit count and interlacing.
    TPNGExtractRowProc ExtractRowProc;
    // Set by the caller (zero-filled: the defaults).
    TPNGSaveParallel Parallel;
};

// Writes the image of Context.Graphic (or the rectangle Left, Top, Width,
// Height of it; a width or height of 0 means the whole image) to
// Context.Stream as a PNG stream.
void PNGSaveStream(TPNGSaveContext& Context, int32_t Left, int32_t Top, int32_t Width, int32_t Height,
                   const TPNGSaveOptions& Options);

// The image data (PNGSaveImageData.cpp), and the filter choice for one row
// (ChooseRowFilter returns the buffer to compress).
void WriteImageData(TPNGSaveContext& Context);
uint8_t* ChooseRowFilter(TPNGWriteState& State);
