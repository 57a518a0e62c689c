// Bitmap objects: DIB sections (over a caller's pixel section or memory of
// their own), device bitmaps of the screen's depth, their description
// through GetObject, and validated views of DIBs handed in by callers.
#include <cstdlib>
#include <cstring>

#include "platform/Gdi.h"
#include "platform/GdiObjects.h"
#include "platform/Memory.h"

namespace {

bool KnownBitCount(int bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The memory is cleared, so new pixels start as zero. At least one byte is requested, since a
// zero-sized calloc may return null without having failed. Own frees the block with the object;
// Bits only points to it.
bool AllocOwn(TBitmapObject& b, size_t bytes)
{
    void* p = std::calloc(1, bytes ? bytes : 1);
    if (!p) return false;
    b.Own = std::unique_ptr<uint8_t, void (*)(void*)>(static_cast<uint8_t*>(p), std::free);
    b.Bits = b.Own.get();
    return true;
}

// Red, green and blue masks of a 16- or 32-bit DIB; empty for an unusable set.
bool MasksOf(const BITMAPINFOHEADER& h, const void* afterHeader, uint32_t masks[3])
{
    // BI_RGB implies fixed masks: 5-5-5 at 16 bits, 8-8-8 at 32. Otherwise three masks are read
    // from afterHeader, and a zero one would leave a colour without bits.
    if (h.biCompression == BI_RGB) {
        if (h.biBitCount == 16) {
            masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        } else {
            masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
        }
        return true;
    }
    std::memcpy(masks, afterHeader, 12);
    for (int i = 0; i < 3; ++i)
        if (masks[i] == 0) return false;
    return true;
}

} // namespace

// Bytes per row, rounded up to a multiple of 4: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 =
// 3 words, 12 bytes. The product is made in 64 bits so that a 32-bit width cannot wrap it; -1
// reports a bad argument or a row too long for int32_t.
int32_t DibStride(int64_t width, int bitCount)
{
    if (width <= 0 || bitCount <= 0) return -1;
    int64_t stride = ((width * bitCount + 31) / 32) * 4;
    return stride > INT32_MAX ? -1 : static_cast<int32_t>(stride);
}

static bool FillView(const BITMAPINFOHEADER& h, const RGBQUAD* colors, const uint32_t* masks, const void* bits,
                     TDibView& view)
{
    // A negative height means rows stored top down. INT32_MIN is refused because its positive
    // counterpart does not fit, so the negation below would overflow.
    if (!bits || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return false;
    if (!KnownBitCount(h.biBitCount)) return false;
    bool bitfields = h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32);
    if (h.biCompression != BI_RGB && !bitfields) return false;
    int32_t stride = DibStride(h.biWidth, h.biBitCount);
    if (stride < 0) return false;
    view.Width = h.biWidth;
    view.Height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    view.BottomUp = h.biHeight > 0;
    view.BitCount = h.biBitCount;
    // The pixels are borrowed, so the view is valid only while they stay allocated; the colour
    // table is copied.
    view.Bits = static_cast<const uint8_t*>(bits);
    view.Stride = stride;
    view.ColorCount = 0;
    std::memset(view.Colors, 0, sizeof(view.Colors));
    // Opaque black for each index, so that a pixel value beyond the colour count still finds a
    // defined colour.
    for (uint32_t& v : view.Lut) v = 0xFF000000u;
    if (h.biBitCount <= 8) {
        int max = 1 << h.biBitCount;
        // Zero means a full table, and a larger count is cut to it: at 4 bits, 0 and 300 both give
        // 16. The colors array must hold that many entries.
        int n = (h.biClrUsed == 0 || h.biClrUsed > static_cast<DWORD>(max)) ? max : static_cast<int>(h.biClrUsed);
        view.ColorCount = n;
        for (int i = 0; i < n; ++i) {
            view.Colors[i] = colors[i];
            view.Lut[i] = 0xFF000000u | (uint32_t(colors[i].rgbRed) << 16) | (uint32_t(colors[i].rgbGreen) << 8) |
                          colors[i].rgbBlue;
        }
    } else if (h.biBitCount != 24) {
        std::memcpy(view.Masks, masks, sizeof(view.Masks));
        view.Bitfields = !(h.biBitCount == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF);
    }
    return true;
}

bool MakeDibView(const BITMAPINFO* info, const void* bits, UINT usage, TDibView& view)
{
    if (!info || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < 40) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const auto* after = reinterpret_cast<const uint8_t*>(info) + h.biSize;
    uint32_t masks[3] = {};
    if ((h.biBitCount == 16 || h.biBitCount == 32) && !MasksOf(h, after, masks)) return false;
    return FillView(h, reinterpret_cast<const RGBQUAD*>(after), masks, bits, view);
}

bool MakeDibView(const TBitmapObject& bitmap, TDibView& view)
{
    BITMAPINFOHEADER h = bitmap.Header;
    h.biClrUsed = static_cast<DWORD>(bitmap.Colors.size());
    // Zero-filled to 256 entries, because FillView reads a full table when the count is 0; a
    // palette-format bitmap without colours then shows as black.
    RGBQUAD colors[256] = {};
    if (!bitmap.Colors.empty())
        std::memcpy(colors, bitmap.Colors.data(), std::min<size_t>(bitmap.Colors.size(), 256) * sizeof(RGBQUAD));
    if (h.biBitCount <= 8 && bitmap.Colors.empty()) h.biClrUsed = 0;
    return FillView(h, colors, bitmap.Masks, bitmap.Bits, view);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset)
{
    // Cleared first, so that each failure below leaves the caller with null.
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < 40) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (!KnownBitCount(h.biBitCount) || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return nullptr;
    bool bitfields = h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32);
    if (h.biCompression != BI_RGB && !bitfields) return nullptr;
    int32_t stride = DibStride(h.biWidth, h.biBitCount);
    if (stride < 0) return nullptr;
    int64_t rows = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    // 64 bits hold the largest stride times the largest height; biSizeImage has only 32 and is 0
    // when the size does not fit.
    uint64_t bytes = uint64_t(stride) * uint64_t(rows);

    // Held by a unique_ptr until the end, so an early return also frees the object and takes it
    // off the registry.
    auto b = std::make_unique<TBitmapObject>();
    b->IsSection = true;
    b->Header = h;
    b->Header.biSize = 40;
    b->Header.biPlanes = 1;
    b->Header.biSizeImage = bytes <= UINT32_MAX ? static_cast<DWORD>(bytes) : 0;
    b->Stride = stride;
    const auto* after = reinterpret_cast<const uint8_t*>(info) + h.biSize;
    if (h.biBitCount <= 8) {
        DWORD max = 1u << h.biBitCount;
        DWORD n = (h.biClrUsed == 0 || h.biClrUsed > max) ? max : h.biClrUsed;
        const auto* colors = reinterpret_cast<const RGBQUAD*>(after);
        b->Colors.assign(colors, colors + n);
        b->Header.biClrUsed = n;
    } else if (h.biBitCount != 24 && !MasksOf(h, after, b->Masks)) {
        return nullptr;
    }
    if (section) {
        // The section's own memory: the caller and the bitmap share pixels.
        uint8_t* base = static_cast<uint8_t*>(SectionBase(section));
        // The whole image must fit behind the offset: a 4096-byte section with offset 96 has room
        // for 4000 bytes. Own stays empty here, so deleting the bitmap does not free the section's
        // memory.
        if (!base || uint64_t(offset) + bytes > SectionSize(section)) return nullptr;
        b->Bits = base + offset;
    } else if (!AllocOwn(*b, bytes)) {
        return nullptr;
    }
    if (bits) *bits = b->Bits;
    return b.release();
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height)
{
    if (width <= 0 || height <= 0) return nullptr;
    // Compatible with the screen, or with what a memory context holds.
    int bits = GetScreenBitsPixel();
    // A fresh memory context holds the 1-bit stock bitmap, so asking through it gives a 1-bit
    // bitmap. The screen's context, or null, gives the screen's depth.
    if (IsLiveDC(dc) && !dc->Screen && IsLiveBitmap(dc->Bitmap)) bits = dc->Bitmap->BitCount();
    int32_t stride = DibStride(width, bits);
    if (stride < 0) return nullptr;
    auto b = std::make_unique<TBitmapObject>();
    b->Header = UncompressedDIBHeader(width, height, bits);
    b->Stride = stride;
    if (bits == 16) b->Masks[0] = 0x7C00, b->Masks[1] = 0x03E0, b->Masks[2] = 0x001F;
    if (bits == 32) b->Masks[0] = 0xFF0000, b->Masks[1] = 0x00FF00, b->Masks[2] = 0x0000FF;
    if (bits <= 8) {
        // At 8 bits a context with the default palette supplies 20 entries; without a live context
        // the table stays empty.
        if (IsLiveDC(dc) && IsLivePalette(dc->Palette)) {
            for (const PALETTEENTRY& e : dc->Palette->Entries)
                if (b->Colors.size() < (1u << bits)) b->Colors.push_back(RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0});
        }
        if (bits == 1 && b->Colors.size() < 2) b->Colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    }
    if (!AllocOwn(*b, uint64_t(stride) * uint64_t(height))) return nullptr;
    return b.release();
}

// Returns the number of bytes written, or 0 on refusal. For a device bitmap the reported row size
// can differ from the stored one: width 1 at 8 bits reports 2 while Stride is 4, so it must not be
// used to step through Bits.
int GetObject(HBITMAP bitmap, int size, void* buffer)
{
    if (!IsLiveBitmap(bitmap) || !buffer || size < 24) return 0;
    // The description in the original 32-bit layout: BITMAP in 24 bytes
    // (bmBits not given), then for a DIB section its BITMAPINFOHEADER,
    // colour masks and section fields, 84 bytes in all.
    auto* out = static_cast<uint8_t*>(buffer);
    // Zeroing covers what is not filled in below: bmBits at offset 20 and the section fields from
    // 76 to 83.
    std::memset(out, 0, size >= 84 && bitmap->IsSection ? 84 : 24);
    LONG fields[4] = {0, bitmap->Width(), bitmap->Height(), bitmap->Stride};
    // A device bitmap's rows are counted in 2-byte words on the original
    // platform; a DIB section's are the DIB's 4-byte rows.
    if (!bitmap->IsSection) fields[3] = ((bitmap->Width() * bitmap->BitCount() + 15) / 16) * 2;
    WORD planes = 1, bpp = static_cast<WORD>(bitmap->BitCount());
    std::memcpy(out, fields, 16);
    std::memcpy(out + 16, &planes, 2);
    std::memcpy(out + 18, &bpp, 2);
    if (!bitmap->IsSection || size < 84) return 24;
    std::memcpy(out + 24, &bitmap->Header, 40);
    std::memcpy(out + 64, bitmap->Masks, 12);
    return 84;
}
