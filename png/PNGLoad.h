// The decoder's per-call context and entry.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "imagecore/GLOwner.h"

class TVxPNG;
class TStream;
struct TPNGLoadContext;

// Row operations chosen once per image. A converter turns Pixels unfiltered
// PNG pixels into the storage's layout; a placer puts one converted row of an
// Adam7 pass into its storage row.
using TPNGConvertRowProc = void (*)(const uint8_t* Src, uint8_t* Dest, int32_t Pixels);
using TPNGPlaceRowProc = void (*)(const TPNGLoadContext& Context, const uint8_t* RowData, uint8_t* Dest);
// The reverse pair, for rows too wide to keep a copy of: a picker gathers an
// Adam7 row's pixels from its storage row, an unconverter turns Pixels
// storage-layout pixels back into PNG layout (16-bit samples get a low byte
// of zero, which the filters never carry into the high byte).
using TPNGPickRowProc = void (*)(const TPNGLoadContext& Context, const uint8_t* StorageRow, uint8_t* Dest);

// One load. The caller value-initialises it (all zero), sets Owner, Stream
// and Target, calls PNGLoadStream and takes the results.
struct TPNGLoadContext {
    TVxPNG* Owner;
    z_stream ZStream;
    TStream* Stream;
    TGLDCustomInternalDIB* Target;
    TGLDImageData Desc;
    int32_t ChunkLength;
    bool HasIHDR, HasIEND, HasIDAT, HasPLTE, HasTRNS, HasBKGD, HasGAMA, HasPHYS, HasOFFS;
    std::string Comment;
    int32_t OffsetX, OffsetY;
    int32_t SourceBitCount;
    int32_t GrayFlag;
    bool HeaderSkipped;
    int32_t Width, Height;
    int32_t StorageBitCount, ColorCount;
    int32_t UnitSpecifier, WidthSpecific, HeightSpecific;
    bool Alpha;
    bool Gray;
    bool Indexed;
    int32_t BitDepth;
    int32_t ColorType;
    int32_t CompressionMethod, FilterMethod, InterlaceMethod;

    // Image-data machinery. RowBlock is the one allocation behind the row
    // buffers: PrevRow (the prior row of the first row of a batch), ConvRow
    // (an interlaced row in storage layout) and CurRow (a batch of filtered
    // rows that inflate fills in one go).
    int32_t BitsPerPixel, RowPixels, RowBytes, RowBufferSize, PassRows, RowIndex, LastPass, Pass, PassStart,
        PassStep;
    uint8_t* DestRow;
    uint8_t* RowData;
    uint8_t* RowBlock;
    uint8_t* CurRow;
    uint8_t* ConvRow;
    uint8_t* PrevRow;
    int32_t BatchBytes;  // room of CurRow for a batch of rows
    // Rows wider than SegmentAbove filtered bytes (0: a built-in size) are
    // read in segments of SegmentBytes (0: built-in; a multiple of 24, so
    // that segments end on whole pixels), against a prior row rebuilt from
    // the storage, so that no whole row is ever buffered.
    int32_t SegmentAbove, SegmentBytes;
    bool Segmented;
    uint8_t PrevTail;  // the prior row's last byte, where pixels leave it part-filled
    TPNGConvertRowProc UnconvertRow;
    TPNGPickRowProc PickRow;
    bool InflateStarted;
    bool InIDATRun;  // the chunk just read was the image's last IDAT chunk
    int32_t TransFlags;
    TPNGPlaceRowProc PlaceRow;
    TPNGConvertRowProc ConvertRow;
    int32_t PaletteCount;
    RGBQUAD PaletteData[256];
    uint8_t AlphaValues[256];
    uint8_t InBuffer[32768];
};

// Reads one PNG stream from Context.Stream's position through IEND's CRC.
// Every failure is an exception; the caller releases Desc's storage.
void PNGLoadStream(TPNGLoadContext& Context);

// Undoes one row's filter in place. Row holds Length data bytes (without the
// filter-type byte), Prev the same bytes of the unfiltered prior row, and
// Distance is the byte distance to the pixel on the left. Simd selects the
// vector paths (used when the processor has them); both give equal bytes.
// The vector paths may read up to 16 bytes after Row and 4 after Prev, and
// write the byte after Row back with the value it has.
// Raises "PNG LoadStream: not support Filter" for a type above 4.
void PNGUnfilterRow(int FilterType, uint8_t* Row, const uint8_t* Prev, int32_t Length, int32_t Distance,
                    bool Simd);
// Undoes the Paeth filter of two consecutive rows at once, Row1 being the
// row after Row0 (same Length, same slack rules as above). Returns false,
// touching nothing, where no vector path serves this pixel size.
bool PNGUnfilterPaethPair(uint8_t* Row0, uint8_t* Row1, const uint8_t* Prev, int32_t Length, int32_t Distance);
// The same for four consecutive rows.
bool PNGUnfilterPaethQuad(uint8_t* const Rows[4], const uint8_t* Prev, int32_t Length, int32_t Distance);
// Whether this processor runs the vector unfilter paths.
bool PNGUnfilterHasSimd();
