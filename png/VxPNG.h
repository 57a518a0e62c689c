// TVxPNG: the PNG graphic. Reads and writes PNG streams through the codec
// and inherits everything else from the image core's graphic.
#pragma once

#include <cstdint>

#include "imagecore/GLOwner.h"
#include "png/PNGSave.h" // TPNGSaveOptions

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
