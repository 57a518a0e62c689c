// TVxPNG's loading and its registration with the picture registry.
#include "png/VxPNG.h"

#include <memory>

#include "imagecore/GLOwnerGuard.h"
#include "png/PNGAnimation.h"
#include "png/PNGFunc.h"
#include "platform/Picture.h"
#include "platform/Stream.h"

void TVxPNG::LoadFromStream(TStream& Stream)
{
    auto context = std::make_unique<TPNGLoadContext>();  // value-initialised: all zero
    std::unique_ptr<TGLDCustomInternalDIB> storage(CreateInternalDIB());
    context->Stream = &Stream;
    context->Owner = this;
    context->Target = storage.get();
    // Frees what the decoder allocated on any failure, but never memory that
    // the storage has already taken over.
    TLocalImageGuard guard(*storage, context->Desc);
    const int64_t start = Stream.Position();
    PNGLoadStream(*context);
    // A stream that ends before any image data decodes without error but
    // holds no pixels; installing that would leave a graphic without memory
    // behind its image.
    if (!context->Desc.Bits) throw EGLDPNG("PNG LoadStream: no image data");
    // Never raises: a broken animation is dropped, not the picture.
    TPNGAnimationResult animation = PNGReadAnimation(Stream, start, *context);
    // Refuses a transparent or background index beyond the colour table
    // before taking the memory over.
    storage->SetImageData(context->Desc);
    guard.Release();
    // The storage owns the decoded memory now. Nothing below can fail before
    // the graphic has taken the new storage, so a failure never leaves the
    // graphic half-changed.
    TakeInternalDIB(std::move(storage));
    FComment = std::move(context->Comment);
    FOffsetX = context->OffsetX;
    FOffsetY = context->OffsetY;
    FHeaderSkipped = context->HeaderSkipped;
    FFormatCode = 13;
    FInterlace = context->InterlaceMethod;
    FSourceWidth = context->Width;
    FSourceHeight = context->Height;
    FSourceBitCount = context->SourceBitCount;
    FGrayscale = context->GrayFlag;
    FAnimation = std::move(animation.Animation);
    FAnimationRefusal = std::move(animation.Refusal);
    Changed();
}

namespace {
TGraphicClass PNGClass() { return GraphicClassOf<TVxPNG>("TVxPNG"); }
TGraphicClass BMPClass() { return GraphicClassOf<ZIDURirizeRIV>("ZIDURirizeRIV"); }
} // namespace

void RegisterPNGGraphic()
{
    TPicture::RegisterClipboardFormat(CF_DIB, PNGClass());
    TPicture::RegisterFileFormat("PNG", "Portable Network Graphics", PNGClass());
    TPicture::RegisterFileFormat("BMP", "Bitmap", BMPClass());
}

void UnregisterPNGGraphic()
{
    TPicture::UnregisterGraphicClass(PNGClass());
    TPicture::UnregisterGraphicClass(BMPClass());
}
