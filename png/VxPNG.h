// TVxPNG: the PNG graphic. Reads and writes PNG streams through the codec
// and inherits everything else from the image core's graphic.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imagecore/GLOwner.h"
#include "png/PNGSave.h" // TPNGSaveOptions

class TPNGAnimation;

class TVxPNG : public ZIDURirizeRIV {
public:
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    void RectSaveToStream(TStream& Stream, int32_t X, int32_t Y, int32_t Width, int32_t Height) override;

    TPNGSaveOptions FOptions{};
    // The animation a load found beside the still image (which stays the
    // graphic's image), or why one was dropped. Not carried by assignment:
    // saving writes the still image.
    std::shared_ptr<const TPNGAnimation> FAnimation;
    std::string FAnimationRefusal;
};

// Registers TVxPNG for "PNG" and CF_DIB, and the image core's graphic for
// "BMP", with the picture registry. Called once at start-up.
void RegisterPNGGraphic();
void UnregisterPNGGraphic();
