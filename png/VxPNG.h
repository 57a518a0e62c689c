// TVxPNG: the PNG graphic. Reads and writes PNG streams through the codec
// and inherits everything else from the image core's graphic.
#pragma once

#include <cstdint>

#include "imagecore/GLOwner.h"

// The five save options, handed to the encoder as one block.
struct TPNGSaveOptions {
    int32_t Reserved1;
    int32_t FSaveFilter;
    int32_t FSaveInterlace;
    int32_t Reserved2;
    int32_t FCompressionLevel;
};

class TVxPNG : public ZIDURirizeRIV {
public:
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    void RectSaveToStream(TStream& Stream, int32_t X, int32_t Y, int32_t Width, int32_t Height) override;

    TPNGSaveOptions FOptions{};
};

// Registers TVxPNG for "PNG" and CF_DIB, and the image core's graphic for
// "BMP", with the picture registry. Called once at start-up.
void RegisterPNGGraphic();
void UnregisterPNGGraphic();
