// The operations of the image-data row pipeline, chosen once per image:
// undoing the row filters, converting PNG pixels into the storage's layout
// (and back, to rebuild a prior row from the storage), and placing Adam7
// pass rows into storage rows (and picking them back out).
//
// Shared by the decoder's source files; not for other callers. The vector
// implementations live in files of their own, one instruction set each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pngrows {

// Pixels PNG-layout pixels at Src to storage layout at Dest (or back).
// Vector converters may read up to 16 bytes past the last source pixel.
using TConvertProc = void (*)(const uint8_t* Src, uint8_t* Dest, int32_t Pixels);
// Pixels storage-layout pixels at Src into columns FirstX, FirstX + StepX, ...
// of the storage row Row, every other bit of the row kept as it is.
using TPlaceProc = void (*)(const uint8_t* Src, uint8_t* Row, int32_t FirstX, int32_t StepX, int32_t Pixels);
// The reverse: those columns of Row gathered to Dest.
using TPickProc = void (*)(const uint8_t* Row, uint8_t* Dest, int32_t FirstX, int32_t StepX, int32_t Pixels);

// The pixel to the left of a run of bytes, in the run's row and in the
// prior row: zeros at the start of a row, the last pixel of the previous
// segment inside one.
struct TLeft {
    uint8_t Row[8];
    uint8_t Prior[8];
};
extern const TLeft kNoLeft;

// Undoes one filter type on Length bytes of Row (a whole number of pixels,
// except at the end of a row), against the same bytes of the unfiltered
// prior row. Vector paths may read up to 16 bytes past Row and Prior, and
// write bytes past Row back with the values they have.
using TUnfilterProc = void (*)(uint8_t* Row, const uint8_t* Prior, int32_t Length, const TLeft& Left);
// Undoes the filters of several whole rows at once, where a path for that
// exists: Count rows of Length bytes start at First, Stride bytes apart,
// each preceded by its filter-type byte; the row before First is Prior.
// Returns how many rows it finished (0: none, where these rows do not suit
// it, for example one of them has an invalid filter type).
using TUnfilterRowsProc = int32_t (*)(uint8_t* First, ptrdiff_t Stride, int32_t Count, const uint8_t* Prior,
                                      int32_t Length);

struct TUnfilterSet {
    TUnfilterProc Filter[5];  // by filter type; type 0 leaves the row as it is
    TUnfilterRowsProc Rows;
};

// One PNG pixel format: colour type (alpha bit included) and bit depth.
struct TRowFormat {
    int32_t ColorType, BitDepth;
    int32_t StorageBitCount;  // asked of the storage (24 with alpha gives a 32-bit storage)
    int32_t StorageBits;      // bits of one pixel as the storage holds it
    TConvertProc Convert;     // PNG layout to storage layout
    TConvertProc Unconvert;   // back (16-bit samples get a zero low byte)
};

// The format, or nullptr for a combination the header check refuses.
const TRowFormat* FindRowFormat(int32_t ColorType, int32_t BitDepth);

// Instruction sets the row pipeline can use.
enum class TVectorLevel { None, Ssse3, Avx2 };
// The best level this processor runs.
TVectorLevel MachineVectorLevel();

struct TRowOps {
    TConvertProc Convert, Unconvert;
    TPlaceProc Place;
    TPickProc Pick;
    TUnfilterSet Unfilter;
};

// The operations for Format, whose pixels are BytesPerPixel bytes apart in a
// filtered row (1 for depths below 8), at the given level.
TRowOps SelectRowOps(const TRowFormat& Format, int32_t BytesPerPixel, TVectorLevel Level);

// Scalar operations, also the vector files' fallback for row ends.
TUnfilterSet ScalarUnfilter(int32_t BytesPerPixel);
int32_t NoRows(uint8_t* First, ptrdiff_t Stride, int32_t Count, const uint8_t* Prior, int32_t Length);

// Vector operations (SSSE3): the set for this pixel size, with scalar
// entries where no vector path serves; converters for the formats that have
// one, else the scalar converter given.
TUnfilterSet Ssse3Unfilter(int32_t BytesPerPixel, const TUnfilterSet& Scalar);
TConvertProc Ssse3Convert(const TRowFormat& Format, TConvertProc Scalar);
// AVX2: the SSSE3 set with wider several-row paths where they pay.
TUnfilterSet Avx2Unfilter(int32_t BytesPerPixel, const TUnfilterSet& Ssse3);

} // namespace pngrows
