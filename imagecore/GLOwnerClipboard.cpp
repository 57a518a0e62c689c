// CF_DIB clipboard interchange: a global memory block that holds a
// BITMAPINFO (header, masks, colour table) followed by the pixels.
#include <algorithm>
#include <cstring>
#include <memory>

#include "imagecore/GLOwner.h"
#include "imagecore/GLOwnerBmpInternal.h"
#include "platform/Checked.h"
#include "platform/Memory.h"

namespace {

constexpr const char* kBlockTooShort = "LoadFromClipboardFormat: Data Block Too Short";

// Reads from the locked block and never past its end: the block's own size,
// not its header, says how far that is.
class TBlockSource : public gldbmp::TDibSource {
public:
    TBlockSource(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

    void Read(void* buffer, int32_t count) override
    {
        Need(count);
        std::memcpy(buffer, FData + FPos, static_cast<size_t>(count));
        FPos += static_cast<size_t>(count);
    }
    void Skip(int64_t count) override
    {
        Need(count);
        FPos += static_cast<size_t>(count);
    }
    // The masks (and then the colour table) follow the header at the offset
    // its size field gives.
    void EndOfInfoHeader(uint32_t HeaderSize) override
    {
        if (HeaderSize > FSize) throw EGLDCustomDIB(kBlockTooShort);
        FPos = HeaderSize;
    }

private:
    void Need(int64_t count) const
    {
        if (count < 0 || static_cast<uint64_t>(count) > FSize - FPos) throw EGLDCustomDIB(kBlockTooShort);
    }

    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

// Keeps a global block locked for the length of one call.
class TBlockLock {
public:
    explicit TBlockLock(HGLOBAL block) : FBlock(block), FData(static_cast<uint8_t*>(GlobalLock(block))) {}
    ~TBlockLock()
    {
        if (FData) GlobalUnlock(FBlock);
    }
    TBlockLock(const TBlockLock&) = delete;
    TBlockLock& operator=(const TBlockLock&) = delete;
    uint8_t* Data() const { return FData; }

private:
    HGLOBAL FBlock;
    uint8_t* FData;
};

} // namespace

void ZIDURirizeRIV::LoadFromClipboardFormat(WORD AFormat, HGLOBAL AData, HPALETTE)
{
    constexpr const char* kNoData = "LoadFromClipBoardFormat: Invalid Clipboard Format or No Data";
    if (AFormat != CF_DIB || !AData) throw EGLDCustomDIB(kNoData);
    TBlockLock lock(AData);
    if (!lock.Data()) throw EGLDCustomDIB(kNoData);

    std::unique_ptr<TGLDCustomInternalDIB> dib(CreateInternalDIB());
    TBlockSource source(lock.Data(), GlobalSize(AData));
    gldbmp::ReadDib(source, *dib,
                    {"LoadFromClipboardFormat: Invalid Width or Height", "LoadFromClipBoardFormat: Invalid Masks"});
    InstallInternalDIB(dib.release());
}

void ZIDURirizeRIV::SaveToClipboardFormat(WORD& AFormat, HGLOBAL& AData, HPALETTE& APalette)
{
    CheckImage("SaveToClipboardFormat");
    AFormat = CF_DIB;
    APalette = nullptr;
    const TGLDImageData& img = gldbmp::CheckedImageData(*FInternalDIB, "SaveToClipboardFormat");
    const int32_t headerAndTable = 40 + 4 * img.ColorCount;
    const int32_t pixelBytes = checked::mul(img.Stride, img.Height);
    const int32_t size = checked::add(headerAndTable, pixelBytes);

    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<size_t>(size));
    if (!block) RaiseOutOfMemory();
    {
        TBlockLock lock(block);
        if (!lock.Data()) {
            GlobalFree(block);
            RaiseOutOfMemory();
        }
        std::memcpy(lock.Data(), img.BitmapInfo, static_cast<size_t>(headerAndTable));
        std::memcpy(lock.Data() + headerAndTable, img.Bits, static_cast<size_t>(pixelBytes));
    }
    AData = block;
}
