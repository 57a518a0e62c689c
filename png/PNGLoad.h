// The decoder's per-call context and entry.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "imagecore/GLOwner.h"
#include "png/PNGInflate.h"

class TVxPNG;
class TStream;
struct TPNGLoadContext;

// How a load goes about its work; the defaults are what the program uses,
// the rest serves tests and measurements. Results never depend on them.
struct TPNGDecodeOptions {
    TInflateBackend Inflate = DefaultInflateBackend();
    int32_t Threads = 0;       // 0: a second thread where the picture is large enough to pay for it;
                               // 2 or more: at any size; 1: none. The thread comes from the
                               // process's budget (platform/Threads.h), when it has one free
    bool Vectors = true;       // false: scalar row operations only
    int32_t SegmentAbove = 0;  // rows of more filtered bytes are read in segments (0: built in)
    int32_t SegmentBytes = 0;  // their size, a multiple of 24 (0: built in)
};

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
    int32_t BitDepth;
    int32_t ColorType;
    int32_t CompressionMethod, FilterMethod, InterlaceMethod;

    // Bits of a filtered pixel; the row reader keeps the rest of its state.
    int32_t BitsPerPixel;
    bool InflateStarted;  // ZStream (compressed text) is set up
    bool InIDATRun;       // the chunk just read was the image's last IDAT chunk
    // The image data's inflater. It outlives the image: IDAT chunks after
    // the image is complete may hold only the rest of its stream, which it
    // follows to the end (ImageDataEnded).
    std::unique_ptr<TImageInflater> ImageInflater;
    bool ImageDataEnded;
    // The faster inflater failed and zlib read the image data again: right
    // for a broken stream, only slower for a sound one.
    bool ImageDataReadAgain;
    int32_t TransFlags;
    int32_t PaletteCount;
    RGBQUAD PaletteData[256];
    uint8_t AlphaValues[256];
    uint8_t InBuffer[32768];
};

// Reads one PNG stream from Context.Stream's position through IEND's CRC.
// Every failure is an exception; the caller releases Desc's storage.
void PNGLoadStream(TPNGLoadContext& Context, const TPNGDecodeOptions& Options = {});
