// The encoder's entry: argument checks and format choice, then the stream
// in its fixed order (signature, IHDR, metadata chunks, image data, IEND).
#include <cstdint>

#include "platform/Gdi.h"
#include "platform/Stream.h"
#include "png/PNGChunk.h"
#include "png/PNGFunc.h"
#include "png/PNGSaveInternal.h"

namespace {

void StreamWriteUInt32(void* UserData, uint32_t Value)
{
    uint8_t b[4] = {static_cast<uint8_t>(Value >> 24), static_cast<uint8_t>(Value >> 16),
                    static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value)};
    static_cast<TPNGSaveContext*>(UserData)->Stream->WriteBuffer(b, 4);
}

void StreamWriteBytes(void* UserData, const void* Buffer, int32_t Count)
{
    static_cast<TPNGSaveContext*>(UserData)->Stream->WriteBuffer(Buffer, Count);
}

// The rectangle (0 width or height: the whole image); refused when it does
// not lie inside the image, since its rows would be read outside the pixel
// memory.
void ChooseRectangle(TPNGSaveContext& c, int32_t Left, int32_t Top, int32_t Width, int32_t Height)
{
    const TGLDImageData& img = *c.Image;
    if (Width < 0 || Height < 0) throw EGSVPNG("PNG SaveStream: error param");
    if (Width == 0 || Height == 0) {
        Left = 0;
        Top = 0;
        Width = img.Width;
        Height = img.Height;
    } else if (Left < 0 || Top < 0 || Left > img.Width - Width || Top > img.Height - Height) {
        throw EGSVPNG("PNG SaveStream: error param");
    }
    if (Width <= 0 || Height <= 0) throw EGSVPNG("PNG SaveStream: error param");
    c.Left = Left;
    c.Top = Top;
    c.Width = Width;
    c.Height = Height;
    c.FirstRow = img.TopLine - static_cast<ptrdiff_t>(Top) * img.Stride;
}

// Colour type, bit depth and alpha from the image's bit count; returns the
// colour type.
int32_t ChooseFormat(TPNGSaveContext& c)
{
    TPNGWriteState& ws = c.WriteState;
    switch (c.Image->BitCount) {
    case 1: case 4: case 8:
        ws.BitsPerPixel = c.Image->BitCount;
        c.BitDepth = c.Image->BitCount;
        c.AlphaChannel = c.Graphic->GetAlphaFlag() ? 1 : 0;
        return 3;
    case 24:
        ws.BitsPerPixel = 24;
        c.BitDepth = 8;
        c.AlphaChannel = 0;
        return 2;
    case 32:
        ws.BitsPerPixel = 32;
        c.BitDepth = 8;
        c.AlphaChannel = 1;
        return 6;
    default:
        throw EGSVPNG("PNG SaveStream: support BitCount");
    }
}

// Interlacing, level and filter mask from the options.
void ApplyOptions(TPNGSaveContext& c)
{
    TPNGWriteState& ws = c.WriteState;
    ws.Interlaced = c.Options.FSaveInterlace == 1 ? 1 : 0;
    ws.OmitCodecChunk = c.Options.FStripAncillary ? 1 : 0;
    c.LastPass = ws.Interlaced ? 6 : 0;
    switch (c.Options.FCompressionLevel) {
    case 1: c.Level = 1; break;
    case 2: c.Level = 9; break;
    default: c.Level = Z_DEFAULT_COMPRESSION; break;
    }
    const int32_t f = c.Options.FSaveFilter;
    ws.FilterMask = (f >= 1 && f <= 5) ? (f == 1 ? 0 : 1 << (f - 2)) : kFilterMaskAdaptive;
}

void WriteHeader(TPNGSaveContext& c, int32_t ColorType)
{
    TPNGWriteState& ws = c.WriteState;
    ws.WriteBytes(ws.UserData, kPNGSignature, 8);
    uint8_t ihdr[13];
    for (int k = 0; k < 4; ++k) {
        ihdr[k] = static_cast<uint8_t>(static_cast<uint32_t>(c.Width) >> (24 - 8 * k));
        ihdr[4 + k] = static_cast<uint8_t>(static_cast<uint32_t>(c.Height) >> (24 - 8 * k));
    }
    ihdr[8] = static_cast<uint8_t>(c.BitDepth);
    ihdr[9] = static_cast<uint8_t>(ColorType);
    ihdr[10] = 0;
    ihdr[11] = 0;
    // Only 0 and 1 are interlace methods; any other option value means none.
    ihdr[12] = static_cast<uint8_t>(ws.Interlaced);
    WriteChunk(ws, kChunkIHDR, ihdr, 13);
}

} // namespace

void PNGSaveStream(TPNGSaveContext& Context, int32_t Left, int32_t Top, int32_t Width, int32_t Height,
                   const TPNGSaveOptions& Options)
{
    GdiFlush();
    TPNGSaveContext& c = Context;
    // Checks first, so that a refused save writes no byte.
    ChooseRectangle(c, Left, Top, Width, Height);
    const int32_t colorType = ChooseFormat(c);
    c.Options = Options;
    c.WriteState.UserData = &c;
    c.WriteState.WriteUInt32 = StreamWriteUInt32;
    c.WriteState.WriteBytes = StreamWriteBytes;
    ApplyOptions(c);

    const std::vector<TPNGChunkData> meta = BuildMetadataChunks(c);
    TPNGImageDataWriter imageData(c);

    WriteHeader(c, colorType);
    for (const auto& m : meta)
        WriteChunk(c.WriteState, m.Type, m.Data.data(), static_cast<int32_t>(m.Data.size()));
    imageData.Write();
    WriteChunk(c.WriteState, kChunkIEND, nullptr, 0);
}
