// Moving pixels between DIBs: StretchDIBits into a memory bitmap and
// GetDIBits out of a bitmap. Stretching is nearest neighbour (what
// COLORONCOLOR gives: rows and columns are dropped or repeated, never
// blended); colours travel through the source's colour table and, for a
// palette target, to the nearest entry of the target's table.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Gdi.h"
#include "platform/GdiObjects.h"

namespace {

// Where pixels go: a bitmap object or a caller's buffer.
struct TDibTarget {
    int32_t Width = 0;
    int32_t Height = 0;
    bool BottomUp = true;
    int BitCount = 0;
    uint8_t* Bits = nullptr;
    int32_t Stride = 0;
    const RGBQUAD* Colors = nullptr;
    int ColorCount = 0;
    uint32_t Masks[3] = {};

    uint8_t* Row(int32_t y) const
    {
        int32_t memRow = BottomUp ? Height - 1 - y : y;
        return Bits + static_cast<ptrdiff_t>(memRow) * Stride;
    }
};

struct TMaskShift {
    uint32_t Mask;
    int Shift;
    int Width;
};

TMaskShift Analyse(uint32_t mask)
{
    TMaskShift m{mask, 0, 0};
    if (!mask) return m;
    while (!((mask >> m.Shift) & 1)) ++m.Shift;
    for (uint32_t v = mask >> m.Shift; v & 1; v >>= 1) ++m.Width;
    return m;
}

inline uint32_t Component(uint32_t pixel, const TMaskShift& m)
{
    if (m.Width == 0) return 0;
    uint32_t v = (pixel & m.Mask) >> m.Shift;
    if (m.Width >= 8) return v >> (m.Width - 8);
    // Widen by repeating the bits, as the display path does: 5 bits
    // 0b11000 become 0b11000110.
    uint32_t r = v << (8 - m.Width);
    for (int filled = m.Width; filled < 8; filled += m.Width) r |= r >> m.Width;
    return r & 0xFF;
}

inline uint32_t Compose(uint32_t rgb, const TMaskShift& m, int component)
{
    if (m.Width == 0) return 0;
    uint32_t c = (rgb >> component) & 0xFF;
    uint32_t v = m.Width >= 8 ? c << (m.Width - 8) : c >> (8 - m.Width);
    return (v << m.Shift) & m.Mask;
}

void FetchIndices(const TDibView& v, const uint8_t* row, const int32_t* cols, int n, uint8_t* out)
{
    switch (v.BitCount) {
    case 1:
        for (int i = 0; i < n; ++i) out[i] = (row[cols[i] >> 3] >> (7 - (cols[i] & 7))) & 1;
        break;
    case 4:
        for (int i = 0; i < n; ++i) out[i] = (cols[i] & 1) ? (row[cols[i] >> 1] & 15) : (row[cols[i] >> 1] >> 4);
        break;
    default:
        for (int i = 0; i < n; ++i) out[i] = row[cols[i]];
        break;
    }
}

// Colours as 0xAARRGGBB; the alpha byte is a 32-bit pixel's fourth byte and
// 0 for every other format.
void FetchColors(const TDibView& v, const TMaskShift* ms, const uint8_t* row, const int32_t* cols, int n,
                 uint8_t* scratch, uint32_t* out)
{
    switch (v.BitCount) {
    case 1:
    case 4:
    case 8:
        FetchIndices(v, row, cols, n, scratch);
        for (int i = 0; i < n; ++i) out[i] = v.Lut[scratch[i]] & 0xFFFFFF;
        break;
    case 16:
        for (int i = 0; i < n; ++i) {
            uint32_t p = row[2 * cols[i]] | (uint32_t(row[2 * cols[i] + 1]) << 8);
            out[i] = (Component(p, ms[0]) << 16) | (Component(p, ms[1]) << 8) | Component(p, ms[2]);
        }
        break;
    case 24:
        for (int i = 0; i < n; ++i) {
            const uint8_t* p = row + 3 * cols[i];
            out[i] = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        }
        break;
    default:
        if (!v.Bitfields) {
            for (int i = 0; i < n; ++i) std::memcpy(&out[i], row + 4 * cols[i], 4);
        } else {
            for (int i = 0; i < n; ++i) {
                uint32_t p;
                std::memcpy(&p, row + 4 * cols[i], 4);
                out[i] = (Component(p, ms[0]) << 16) | (Component(p, ms[1]) << 8) | Component(p, ms[2]);
            }
        }
        break;
    }
}

void StoreIndices(const TDibTarget& t, uint8_t* row, int32_t x0, const uint8_t* idx, int n)
{
    switch (t.BitCount) {
    case 1:
        for (int i = 0; i < n; ++i) {
            int32_t x = x0 + i;
            uint8_t bit = uint8_t(0x80 >> (x & 7));
            row[x >> 3] = idx[i] & 1 ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit);
        }
        break;
    case 4:
        for (int i = 0; i < n; ++i) {
            int32_t x = x0 + i;
            uint8_t& b = row[x >> 1];
            b = (x & 1) ? uint8_t((b & 0xF0) | (idx[i] & 15)) : uint8_t((b & 0x0F) | (idx[i] << 4));
        }
        break;
    default:
        std::memcpy(row + x0, idx, static_cast<size_t>(n));
        break;
    }
}

void StoreColors(const TDibTarget& t, const TMaskShift* ms, uint8_t* row, int32_t x0, const uint32_t* c, int n)
{
    switch (t.BitCount) {
    case 16:
        for (int i = 0; i < n; ++i) {
            uint32_t p = Compose(c[i], ms[0], 16) | Compose(c[i], ms[1], 8) | Compose(c[i], ms[2], 0);
            row[2 * (x0 + i)] = uint8_t(p);
            row[2 * (x0 + i) + 1] = uint8_t(p >> 8);
        }
        break;
    case 24:
        for (int i = 0; i < n; ++i) {
            uint8_t* p = row + 3 * (x0 + i);
            p[0] = uint8_t(c[i]);
            p[1] = uint8_t(c[i] >> 8);
            p[2] = uint8_t(c[i] >> 16);
        }
        break;
    default:
        std::memcpy(row + 4 * x0, c, static_cast<size_t>(n) * 4);
        break;
    }
}

int Nearest(const RGBQUAD* colors, int count, uint32_t rgb)
{
    int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    int best = 0, bestDist = 1 << 30;
    for (int i = 0; i < count; ++i) {
        int dr = colors[i].rgbRed - r, dg = colors[i].rgbGreen - g, db = colors[i].rgbBlue - b;
        int d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = i;
            if (d == 0) break;
        }
    }
    return best;
}

// Copies the column table's pixels of each mapped row; rows[i] is the
// source row (from the top) of target row y0 + i, or -1 for none.
int Transfer(const TDibTarget& t, const TDibView& s, const std::vector<int32_t>& rows, int32_t y0,
             const std::vector<int32_t>& cols, int32_t x0)
{
    int n = static_cast<int>(cols.size());
    if (n == 0) return 0;
    TMaskShift sm[3] = {Analyse(s.Masks[0]), Analyse(s.Masks[1]), Analyse(s.Masks[2])};
    TMaskShift tm[3] = {Analyse(t.Masks[0]), Analyse(t.Masks[1]), Analyse(t.Masks[2])};
    std::vector<uint8_t> idx(static_cast<size_t>(n));
    std::vector<uint32_t> rgb(static_cast<size_t>(n));
    bool targetIndexed = t.BitCount <= 8;
    int targetColors = std::max(1, std::min(t.ColorCount, 1 << (targetIndexed ? t.BitCount : 8)));

    // Index to index: the same index when both tables agree there, else
    // the nearest colour.
    uint8_t map[256];
    if (targetIndexed && s.BitCount <= 8) {
        for (int i = 0; i < 256; ++i) {
            bool same = i < t.ColorCount && i < s.ColorCount && t.Colors[i].rgbRed == s.Colors[i].rgbRed &&
                        t.Colors[i].rgbGreen == s.Colors[i].rgbGreen && t.Colors[i].rgbBlue == s.Colors[i].rgbBlue;
            map[i] = same ? uint8_t(i) : (t.Colors ? uint8_t(Nearest(t.Colors, targetColors, s.Lut[i])) : 0);
        }
    }
    // Colour to index: a small cache in front of the search.
    std::vector<uint32_t> cacheKey, cacheVal;
    if (targetIndexed && s.BitCount > 8) cacheKey.assign(4096, 0xFFFFFFFFu), cacheVal.assign(4096, 0);

    int drawn = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] < 0) continue;
        const uint8_t* srcRow = s.Row(rows[i]);
        uint8_t* dstRow = t.Row(y0 + static_cast<int32_t>(i));
        if (targetIndexed && s.BitCount <= 8) {
            FetchIndices(s, srcRow, cols.data(), n, idx.data());
            for (int k = 0; k < n; ++k) idx[k] = map[idx[k]];
            StoreIndices(t, dstRow, x0, idx.data(), n);
        } else if (targetIndexed) {
            FetchColors(s, sm, srcRow, cols.data(), n, idx.data(), rgb.data());
            for (int k = 0; k < n; ++k) {
                uint32_t key = rgb[k] & 0xFFFFFF;
                uint32_t slot = (key ^ (key >> 12)) & 4095;
                if (cacheKey[slot] != key) {
                    cacheKey[slot] = key;
                    cacheVal[slot] = t.Colors ? static_cast<uint32_t>(Nearest(t.Colors, targetColors, key)) : 0;
                }
                idx[k] = static_cast<uint8_t>(cacheVal[slot]);
            }
            StoreIndices(t, dstRow, x0, idx.data(), n);
        } else {
            FetchColors(s, sm, srcRow, cols.data(), n, idx.data(), rgb.data());
            StoreColors(t, tm, dstRow, x0, rgb.data(), n);
        }
        ++drawn;
    }
    return drawn;
}

TDibTarget TargetOf(TBitmapObject& b)
{
    TDibTarget t;
    t.Width = b.Width();
    t.Height = b.Height();
    t.BottomUp = b.Header.biHeight > 0;
    t.BitCount = b.BitCount();
    t.Bits = b.Bits;
    t.Stride = b.Stride;
    t.Colors = b.Colors.data();
    t.ColorCount = static_cast<int>(b.Colors.size());
    std::memcpy(t.Masks, b.Masks, sizeof(t.Masks));
    return t;
}

// Source coordinate of a destination pixel: the source pixel under the
// destination pixel's centre.
inline int64_t Sample(int64_t d, int64_t destLen, int64_t srcLen) { return ((2 * d + 1) * srcLen) / (2 * destLen); }

} // namespace

int StretchIntoBitmap(TBitmapObject& dest, const TDibView& src, const TStretchArgs& a)
{
    if (a.Rop != SRCCOPY || !dest.Bits) return 0;
    int64_t dl = a.XDest, dt = a.YDest, dw = a.DestWidth, dh = a.DestHeight;
    bool mirrorX = false, mirrorY = false;
    if (dw < 0) dl += dw, dw = -dw, mirrorX = true;
    if (dh < 0) dt += dh, dh = -dh, mirrorY = true;
    if (dw == 0 || dh == 0 || a.SrcWidth <= 0 || a.SrcHeight <= 0) return 0;
    // The source rectangle's top row, counted from the image top. For a
    // bottom-up DIB the source origin is its lower-left corner.
    int64_t srcTop = src.BottomUp ? int64_t(src.Height) - a.YSrc - a.SrcHeight : a.YSrc;

    TDibTarget t = TargetOf(dest);
    int64_t x0 = std::max<int64_t>(dl, 0), x1 = std::min<int64_t>(dl + dw, t.Width);
    int64_t y0 = std::max<int64_t>(dt, 0), y1 = std::min<int64_t>(dt + dh, t.Height);
    if (x0 >= x1 || y0 >= y1) return 0;

    std::vector<int32_t> cols;
    int64_t firstX = -1;
    for (int64_t x = x0; x < x1; ++x) {
        int64_t d = x - dl;
        if (mirrorX) d = dw - 1 - d;
        int64_t sc = a.XSrc + Sample(d, dw, a.SrcWidth);
        if (sc < 0 || sc >= src.Width) {
            // The valid columns form one run; stop at its end.
            if (firstX >= 0) break;
            continue;
        }
        if (firstX < 0) firstX = x;
        cols.push_back(static_cast<int32_t>(sc));
    }
    if (cols.empty()) return 0;
    std::vector<int32_t> rows;
    for (int64_t y = y0; y < y1; ++y) {
        int64_t d = y - dt;
        if (mirrorY) d = dh - 1 - d;
        int64_t sr = srcTop + Sample(d, dh, a.SrcHeight);
        rows.push_back(sr < 0 || sr >= src.Height ? -1 : static_cast<int32_t>(sr));
    }
    return Transfer(t, src, rows, static_cast<int32_t>(y0), cols, static_cast<int32_t>(firstX));
}

int TDCObject::StretchDIB(const TStretchArgs& args)
{
    if (Screen || !IsLiveBitmap(Bitmap) || Bitmap->Stock) return 0;
    TDibView view;
    if (!MakeDibView(args.Info, args.Bits, args.Usage, view)) return 0;
    return StretchIntoBitmap(*Bitmap, view, args);
}

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop)
{
    if (!IsLiveDC(dc)) return 0;
    TStretchArgs args{xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, bits, info, usage, rop};
    return dc->StretchDIB(args);
}

int GetDIBits(HDC dc, HBITMAP bitmap, UINT startScan, UINT scanLines, void* bits, BITMAPINFO* info, UINT usage)
{
    if (!IsLiveBitmap(bitmap) || !info || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < 40) return 0;
    TDibView src;
    if (!MakeDibView(*bitmap, src)) return 0;
    // A device bitmap's indices mean the colours of the palette selected
    // into the context.
    if (!bitmap->IsSection && src.BitCount <= 8 && IsLiveDC(dc) && IsLivePalette(dc->Palette) &&
        !dc->Palette->Stock) {
        const auto& e = dc->Palette->Entries;
        int n = std::min<int>(static_cast<int>(e.size()), 1 << src.BitCount);
        src.ColorCount = n;
        for (int i = 0; i < 256; ++i) {
            src.Colors[i] = i < n ? RGBQUAD{e[i].peBlue, e[i].peGreen, e[i].peRed, 0} : RGBQUAD{0, 0, 0, 0};
            src.Lut[i] = (uint32_t(src.Colors[i].rgbRed) << 16) | (uint32_t(src.Colors[i].rgbGreen) << 8) |
                         src.Colors[i].rgbBlue;
        }
    }
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (!bits) {
        // Asked for the format only.
        if (h.biBitCount == 0) {
            h = bitmap->Header;
            h.biSize = 40;
        }
        return src.Height;
    }
    // Paletted targets are given the source's own format only: mapping a
    // different format onto an unknown table would be a guess.
    int tb = h.biBitCount;
    if (h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return 0;
    if (!(tb == 24 || tb == 32 || (tb <= 8 && tb == src.BitCount && (tb == 1 || tb == 4 || tb == 8)))) return 0;
    int32_t stride = DibStride(h.biWidth, tb);
    if (stride < 0) return 0;
    int32_t height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (startScan >= static_cast<UINT>(height) || scanLines == 0) return 0;
    int32_t lines = static_cast<int32_t>(std::min<UINT>(scanLines, static_cast<UINT>(height) - startScan));

    if (tb <= 8) {
        int n = 1 << tb;
        for (int i = 0; i < n; ++i) info->bmiColors[i] = src.Colors[i];
    }
    // The caller's buffer holds scans startScan.. in its own row order;
    // describe just those rows as the target.
    TDibTarget t;
    t.Width = h.biWidth;
    t.Height = lines;
    t.BottomUp = h.biHeight > 0;
    t.BitCount = tb;
    t.Bits = static_cast<uint8_t*>(bits);
    t.Stride = stride;
    t.Colors = info->bmiColors;
    t.ColorCount = tb <= 8 ? 1 << tb : 0;
    int32_t width = std::min(t.Width, src.Width);
    std::vector<int32_t> cols(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x) cols[x] = x;
    // Scan s counts from the bottom in a bottom-up target and from the top
    // in a top-down one; the source row follows the same count.
    std::vector<int32_t> rows(static_cast<size_t>(lines));
    for (int32_t i = 0; i < lines; ++i) {
        int32_t scan = t.BottomUp ? static_cast<int32_t>(startScan) + (lines - 1 - i) : static_cast<int32_t>(startScan) + i;
        int32_t srcRow = t.BottomUp ? src.Height - 1 - scan : scan;
        rows[i] = srcRow >= 0 && srcRow < src.Height ? srcRow : -1;
    }
    return Transfer(t, src, rows, 0, cols, 0);
}
