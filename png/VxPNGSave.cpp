// TVxPNG saving: the whole image or a rectangle of it, through the encoder.
#include <memory>

#include "png/PNGFunc.h"
#include "png/VxPNG.h"

namespace {

void SaveThroughEncoder(TVxPNG& Graphic, TStream& Stream, int32_t X, int32_t Y, int32_t Width, int32_t Height)
{
    // The context is large (it holds the palette bytes and zlib's stream
    // record); it lives on the heap for this one call.
    auto context = std::make_unique<TPNGSaveContext>();
    context->Stream = &Stream;
    context->Graphic = &Graphic;
    context->Image = Graphic.FInternalDIB->GetImageData();
    PNGSaveStream(*context, X, Y, Width, Height, Graphic.FOptions);
}

} // namespace

void TVxPNG::SaveToStream(TStream& Stream)
{
    CheckImage("SaveToStream");
    SaveThroughEncoder(*this, Stream, 0, 0, 0, 0);
}

void TVxPNG::RectSaveToStream(TStream& Stream, int32_t X, int32_t Y, int32_t Width, int32_t Height)
{
    CheckImage("RectSaveToStream");
    SaveThroughEncoder(*this, Stream, X, Y, Width, Height);
}
