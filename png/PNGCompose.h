// The canvas of an animated PNG: each frame decoded in turn and put onto one
// picture-sized canvas by its blend op, then cleared or restored by its
// dispose op before the next, as the PNG standard lays down. Only the
// canvas, the region a "previous" frame saves and the frame being decoded
// are ever in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "png/PNGAnimation.h"

class TPNGComposer {
public:
    explicit TPNGComposer(std::shared_ptr<const TPNGAnimation> Animation, const TPNGDecodeOptions& Options = {});

    const TPNGAnimation& Animation() const { return *FAnimation; }
    int32_t Width() const { return FAnimation->Width(); }
    int32_t Height() const { return FAnimation->Height(); }
    // The frame now on the canvas; -1 before the first.
    int32_t Index() const { return FIndex; }
    // Puts the next frame on the canvas; after the last, the first again on
    // a clear canvas. Errors of the frame's data are exceptions.
    void Next();
    // Brings frame Index onto the canvas, from the start where it lies behind.
    void Seek(int32_t Index);
    // Row Y of the canvas (0 the top): blue, green, red, alpha (not
    // premultiplied) per pixel.
    const uint8_t* Row(int32_t Y) const { return FCanvas.data() + size_t(Y) * RowBytes(); }
    size_t RowBytes() const { return size_t(Width()) * 4; }
    // Whether every pixel of the canvas is opaque.
    bool Opaque() const;

private:
    void Rewind();

    std::shared_ptr<const TPNGAnimation> FAnimation;
    TPNGDecodeOptions FOptions;
    std::vector<uint8_t> FCanvas, FSaved, FRow;
    int32_t FIndex = -1;
    uint8_t FPendingDispose = kDisposeNone;  // of the frame on the canvas
};

// The canvas as a storage of its own: 32 bits with alpha where Alpha says
// so, else 24 bits (the alpha left out).
std::unique_ptr<TGLDCustomInternalDIB> PNGCanvasImage(const TPNGComposer& Composer, bool Alpha);

// One pixel of Src over Dst (both blue, green, red, alpha), with the PNG
// standard's 8-bit integer arithmetic.
void PNGBlendOver(const uint8_t* Src, uint8_t* Dst, int32_t Pixels);
