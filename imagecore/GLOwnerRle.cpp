// BI_RLE8 and BI_RLE4 decoding. The position may wander anywhere (runs past
// a row's end, deltas and line ends past the last row); pixels that fall
// outside the image are dropped one by one, and decoding goes on to the
// end-of-bitmap command. The position is kept in 64 bits so that no stream,
// however long, can make it wrap back into the image.
#include <algorithm>
#include <cstring>

#include "imagecore/GLOwner.h"
#include "imagecore/GLOwnerBmpInternal.h"

namespace gldbmp {

namespace {

enum : uint8_t { kEndOfLine = 0, kEndOfBitmap = 1, kDelta = 2 };

class TRlePosition {
public:
    // Limit: how many pixels of a row the storage can take at this pixel
    // size (the image width, or fewer when the storage's rows are narrower,
    // as for bit counts the run-length formats do not describe).
    TRlePosition(TGLDImageData& img, int64_t limit) : FImage(img), FLimit(limit) {}

    int64_t x = 0;
    int64_t y = 0;  // from the bottom row

    int64_t Rows = 0;  // rows from the bottom up to the highest one a pixel landed in

    bool RowInside() const { return y < FImage.Height; }
    // Pixels from x that still land inside the row, at most Count.
    int64_t InsideFrom(int64_t Count)
    {
        if (!RowInside() || x >= FLimit) return 0;
        Rows = std::max(Rows, y + 1);
        return std::min(Count, FLimit - x);
    }
    uint8_t* Row() const { return FImage.Bits + static_cast<size_t>(y) * static_cast<size_t>(FImage.Stride); }

private:
    TGLDImageData& FImage;
    int64_t FLimit;
};

void PutNibble(uint8_t* row, int64_t x, uint8_t nibble)
{
    uint8_t& b = row[x >> 1];
    b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | nibble) : static_cast<uint8_t>((b & 0x0F) | (nibble << 4));
}

// The shared command loop; Run and Absolute place the pixels of one command
// and advance x.
template <class TRun, class TAbsolute>
void DecodeCommands(TDibSource& src, TRlePosition& pos, TRun run, TAbsolute absolute)
{
    for (;;) {
        uint8_t n = src.ReadByte();
        if (n > 0) {
            run(n, src.ReadByte());
            continue;
        }
        uint8_t m = src.ReadByte();
        switch (m) {
        case kEndOfLine:
            ++pos.y;
            pos.x = 0;
            break;
        case kEndOfBitmap:
            return;
        case kDelta: {
            uint8_t d[2];
            src.Read(d, 2);
            pos.x += d[0];
            pos.y += d[1];
            break;
        }
        default:
            absolute(m);
            break;
        }
    }
}

} // namespace

int32_t DecodeRle8(TDibSource& src, TGLDImageData& img)
{
    TRlePosition pos(img, std::min<int64_t>(img.Width, img.Stride));
    uint8_t literal[256];
    DecodeCommands(
        src, pos,
        [&](uint8_t n, uint8_t v) {
            if (int64_t k = pos.InsideFrom(n)) std::memset(pos.Row() + pos.x, v, static_cast<size_t>(k));
            pos.x += n;
        },
        [&](uint8_t m) {
            src.Read(literal, m + (m & 1));  // odd runs carry one padding byte
            if (int64_t k = pos.InsideFrom(m)) std::memcpy(pos.Row() + pos.x, literal, static_cast<size_t>(k));
            pos.x += m;
        });
    return static_cast<int32_t>(pos.Rows);
}

int32_t DecodeRle4(TDibSource& src, TGLDImageData& img)
{
    TRlePosition pos(img, std::min<int64_t>(img.Width, static_cast<int64_t>(img.Stride) * 2));
    uint8_t literal[129];
    DecodeCommands(
        src, pos,
        [&](uint8_t n, uint8_t v) {
            int64_t k = pos.InsideFrom(n);
            uint8_t* row = k ? pos.Row() : nullptr;
            for (int64_t i = 0; i < k; ++i) PutNibble(row, pos.x + i, (i & 1) ? (v & 0x0F) : (v >> 4));
            pos.x += n;
        },
        [&](uint8_t m) {
            int32_t bytes = (m + 1) / 2;
            src.Read(literal, bytes + (bytes & 1));  // padded to a whole 16-bit word
            int64_t k = pos.InsideFrom(m);
            uint8_t* row = k ? pos.Row() : nullptr;
            for (int64_t i = 0; i < k; ++i) {
                uint8_t b = literal[i >> 1];
                PutNibble(row, pos.x + i, (i & 1) ? (b & 0x0F) : (b >> 4));
            }
            pos.x += m;
        });
    return static_cast<int32_t>(pos.Rows);
}

} // namespace gldbmp
