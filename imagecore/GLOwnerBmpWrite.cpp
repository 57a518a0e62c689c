// BMP writers: the whole image, and a rectangle of it to a stream or a file.
// They serialise the installed storage as it is held.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imagecore/GLOwner.h"
#include "imagecore/GLOwnerBmpInternal.h"
#include "imagecore/SStdFunc.h"
#include "platform/Checked.h"
#include "platform/SafeSave.h"
#include "platform/Stream.h"

namespace gldbmp {

const TGLDImageData& CheckedImageData(const TGLDCustomInternalDIB& dib, const char* MethodName)
{
    // The writers copy ColorCount entries out of the 256-entry table and
    // Stride x Height bytes out of the pixel block; a record that would make
    // them read beyond either is refused instead.
    const TGLDImageData& img = *dib.GetImageData();
    bool sound = img.BitmapInfo && img.Palette && img.Bits && img.ColorCount >= 0 && img.ColorCount <= 256 &&
                 img.Width >= 0 && img.Height >= 0 && img.Stride >= 0 && img.Stride == RowBytes(img.Width, img.BitCount);
    if (!sound) throw EGLDCustomDIB(std::string(MethodName) + ": Invalid Image Data");
    return img;
}

} // namespace gldbmp

namespace {

void WriteFileHeader(TStream& Stream, int32_t headerAndTable, int32_t pixelBytes)
{
    const int32_t offBits = checked::add(14, headerAndTable);
    const int32_t size = checked::add(offBits, pixelBytes);
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;  // "BM"
    fh.bfSize = static_cast<DWORD>(size);
    fh.bfOffBits = static_cast<DWORD>(offBits);
    Stream.WriteBuffer(&fh, sizeof fh);
}

} // namespace

void ZIDURirizeRIV::SaveToStream(TStream& Stream)
{
    CheckImage("SaveToStream");
    const TGLDImageData& img = gldbmp::CheckedImageData(*FInternalDIB, "SaveToStream");
    const int32_t headerAndTable = 40 + 4 * img.ColorCount;
    const int32_t pixelBytes = checked::mul(img.Stride, img.Height);
    WriteFileHeader(Stream, headerAndTable, pixelBytes);
    Stream.WriteBuffer(img.BitmapInfo, headerAndTable);
    Stream.WriteBuffer(img.Bits, pixelBytes);
}

void ZIDURirizeRIV::RectSaveToStream(TStream& Stream, int32_t X, int32_t Y, int32_t Width, int32_t Height)
{
    CheckImage("RectSaveToStream");
    const TGLDImageData& img = gldbmp::CheckedImageData(*FInternalDIB, "RectSaveToStream");
    if (Width == 0) Width = img.Width;
    if (Height == 0) Height = img.Height;
    // In 64 bits, so that a far-off corner cannot wrap back inside.
    if (X < 0 || Y < 0 || Width < 0 || Height < 0 || int64_t(X) + Width > img.Width || int64_t(Y) + Height > img.Height)
        throw EGLDCustomDIB("RectSaveToStream: error param");

    const int32_t rowBytes = RowBytes(Width, img.BitCount);
    const int32_t headerAndTable = 40 + 4 * img.ColorCount;
    WriteFileHeader(Stream, headerAndTable, checked::mul(rowBytes, Height));

    // One buffer for the header and then for each row. CopyRowPixels fills at
    // most RowBytes(Width) bytes and nothing at all for bit counts it does
    // not know; the rest of each row is written as zeros.
    std::vector<uint8_t> buf(static_cast<size_t>(std::max(headerAndTable, rowBytes)));
    std::memcpy(buf.data(), img.BitmapInfo, static_cast<size_t>(headerAndTable));
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(buf.data());
    header->biWidth = Width;
    header->biHeight = Height;
    Stream.WriteBuffer(buf.data(), headerAndTable);

    for (int32_t row = Y + Height - 1; row >= Y; --row) {
        std::memset(buf.data(), 0, static_cast<size_t>(rowBytes));
        const uint8_t* src = img.TopLine - static_cast<ptrdiff_t>(row) * img.Stride;
        CopyRowPixels(buf.data(), src, img.BitCount, X, Width);
        Stream.WriteBuffer(buf.data(), rowBytes);
    }
}

void ZIDURirizeRIV::RectSaveToFile(const std::string& FileName, int32_t X, int32_t Y, int32_t Width, int32_t Height)
{
    // Written beside the file and renamed over it when complete: a failed
    // save leaves the old file whole, and a longer old file leaves no tail.
    SaveFileAtomically(
        FileName, [&](TStream& s) { RectSaveToStream(s, X, Y, Width, Height); }, TSaveTarget::ExistingOnly);
}
