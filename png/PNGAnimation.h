// Animated PNG: the acTL and fcTL chunks, the frames' image data (fdAT, or
// the IDAT run where the still image is the first frame) and the decoding of
// one frame at a time on the still image's row reader.
//
// The still image loads as it always has; the animation is read beside it
// from the same bytes and is kept only when every part of it is sound. A
// broken animation is dropped with its reason, never the picture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagecore/GLOwner.h"
#include "png/PNGLoad.h"

class TStream;

enum : uint8_t { kDisposeNone = 0, kDisposeBackground = 1, kDisposePrevious = 2 };
enum : uint8_t { kBlendSource = 0, kBlendOver = 1 };

// One fcTL chunk.
struct TPNGFrameControl {
    uint32_t Sequence;
    int32_t Width, Height, X, Y;
    uint16_t DelayNum, DelayDen;
    uint8_t Dispose, Blend;
    // The delay in milliseconds as the file gives it (a denominator of 0
    // means hundredths), rounded to the nearest.
    int32_t DelayMs() const;
};

// What a hostile file may ask for before its animation is refused.
struct TPNGAnimationLimits {
    int32_t MaxFrames = 65536;
    int64_t MaxCanvasPixels = int64_t(1) << 27;  // 512 MiB of canvas
    int64_t MaxTotalPixels = int64_t(1) << 30;   // all frames' areas together
    int32_t MaxDelayMs = 3600 * 1000;            // one frame shown longer is no animation
};

// The still image's pixel format, which every frame shares: what IHDR,
// PLTE and tRNS said, taken from the decoder's context after the load.
struct TPNGFrameFormat {
    int32_t Width, Height;  // the canvas
    int32_t BitDepth, ColorType, InterlaceMethod;
    bool Alpha, Gray, Indexed, HasPLTE;
    int32_t PaletteCount;
    RGBQUAD PaletteData[256];
    uint8_t AlphaValues[256];
    int32_t TransFlags, TransValue, AlphaCount;
};

class TPNGAnimation {
public:
    // A piece of a frame's compressed data inside the file's bytes.
    struct TPiece {
        uint32_t Offset, Size;
    };
    struct TFrame {
        TPNGFrameControl Control;
        std::vector<TPiece> Data;
    };

    int32_t FrameCount() const { return static_cast<int32_t>(FFrames.size()); }
    uint32_t Plays() const { return FPlays; }  // 0: forever
    // The still image is the first frame (its fcTL came before IDAT).
    bool DefaultImageIsFrame() const { return FDefaultIsFrame; }
    const TPNGFrameControl& Frame(int32_t Index) const { return FFrames[static_cast<size_t>(Index)].Control; }
    const TPNGFrameFormat& Format() const { return FFormat; }
    int32_t Width() const { return FFormat.Width; }
    int32_t Height() const { return FFormat.Height; }

    // Decodes frame Index into a storage of the still image's layout made
    // with Target's AllocImageData; the caller frees Desc with
    // Target.FreeImageData, also after a failure. Errors are exceptions.
    void DecodeFrame(int32_t Index, TGLDCustomInternalDIB& Target, TGLDImageData& Desc,
                     const TPNGDecodeOptions& Options = {}) const;

private:
    friend struct TPNGAnimationReader;
    std::shared_ptr<const std::vector<uint8_t>> FBytes;  // the file from its signature (or prefix) on
    TPNGFrameFormat FFormat{};
    std::vector<TFrame> FFrames;
    uint32_t FPlays = 0;
    bool FDefaultIsFrame = false;
};

// What a load learnt of the animation: none (a still picture), a sound one,
// or one dropped for Refusal.
struct TPNGAnimationResult {
    std::shared_ptr<const TPNGAnimation> Animation;
    std::string Refusal;  // empty unless an animation was dropped
};

TPNGFrameFormat PNGFrameFormatOf(const TPNGLoadContext& Context);

// Reads the animation of the PNG file in Bytes (from its signature, or its
// 256-byte prefix, on) whose still image decoded into Format: its chunks,
// their order and the limits. Each frame's data is checked by decoding it
// only where Verify says so. Never raises for a fault of the file.
TPNGAnimationResult PNGReadAnimation(std::shared_ptr<const std::vector<uint8_t>> Bytes, const TPNGFrameFormat& Format,
                                     bool Verify = true, const TPNGAnimationLimits& Limits = {},
                                     const TPNGDecodeOptions& Options = {});

// For a load from Stream that began at Start and has just read IEND: an
// animation only where an acTL chunk comes before the image data (the
// chunk headers up to there are looked at, nothing else for a still
// picture); then the file's bytes are read into memory once. The stream is
// left where the decoder left it.
TPNGAnimationResult PNGReadAnimation(TStream& Stream, int64_t Start, const TPNGLoadContext& Context);
