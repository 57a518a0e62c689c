// Composing an animated PNG's frames on its canvas.
#include "png/PNGCompose.h"

#include <algorithm>
#include <cstring>

namespace {

// One row of a decoded frame (in the still image's storage layout) as blue,
// green, red, alpha; tRNS and the palette's alpha applied.
class TRowUnpacker {
public:
    // Reads the palette and bit count at once, so D must already hold the decoded frame. Both
    // arguments are kept by reference and must outlive the unpacker.
    TRowUnpacker(const TGLDImageData& D, const TPNGFrameFormat& F) : FD(D), FF(F)
    {
        const int32_t transKind = F.TransFlags & 3;
        const bool paletteAlpha = ((F.TransFlags >> 4) & 7) == 1;
        if (D.BitCount <= 8) {
            // Indices past the colour table show black, as PNG leaves them.
            for (int32_t i = 0; i < 256; ++i) {
                uint8_t* e = FLookup + 4 * i;
                if (i < D.ColorCount) {
                    e[0] = D.Palette[i].rgbBlue;
                    e[1] = D.Palette[i].rgbGreen;
                    e[2] = D.Palette[i].rgbRed;
                } else {
                    e[0] = e[1] = e[2] = 0;
                }
                e[3] = 255;
                if (paletteAlpha && i < F.AlphaCount) e[3] = F.AlphaValues[i];
                // Comes after the palette's alpha, so the one transparent index ends at 0 whatever
                // AlphaValues gave it.
                if (transKind == 1 && i == F.TransValue) e[3] = 0;
            }
        }
        FTransRGB = transKind == 2 && D.BitCount == 24;
    }

    void Unpack(int32_t Y, uint8_t* Out) const
    {
        // Rows lie at falling multiples of Stride from the top one: row 2 starts at TopLine - 2 *
        // Stride.
        const uint8_t* s = FD.TopLine - static_cast<ptrdiff_t>(Y) * FD.Stride;
        const int32_t w = FD.Width;
        switch (FD.BitCount) {
        case 1:
            // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
            for (int32_t x = 0; x < w; ++x) std::memcpy(Out + 4 * x, FLookup + 4 * ((s[x >> 3] >> (7 - (x & 7))) & 1), 4);
            break;
        case 4:
            // The left pixel of each pair is the high half of its byte: x = 3 reads the low half
            // of byte 1.
            for (int32_t x = 0; x < w; ++x)
                std::memcpy(Out + 4 * x, FLookup + 4 * ((s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15), 4);
            break;
        case 8:
            for (int32_t x = 0; x < w; ++x) std::memcpy(Out + 4 * x, FLookup + 4 * s[x], 4);
            break;
        case 24: {
            // TransValue keeps red in its lowest byte while the stored pixel starts with blue, so
            // s[0] is compared with the third byte.
            const uint8_t tr = static_cast<uint8_t>(FF.TransValue), tg = static_cast<uint8_t>(FF.TransValue >> 8),
                          tb = static_cast<uint8_t>(FF.TransValue >> 16);
            for (int32_t x = 0; x < w; ++x, s += 3) {
                uint8_t* o = Out + 4 * x;
                o[0] = s[0], o[1] = s[1], o[2] = s[2];
                o[3] = FTransRGB && s[0] == tb && s[1] == tg && s[2] == tr ? 0 : 255;
            }
            break;
        }
        default: std::memcpy(Out, s, size_t(w) * 4); break;
        }
    }

private:
    const TGLDImageData& FD;
    const TPNGFrameFormat& FF;
    uint8_t FLookup[256 * 4];
    bool FTransRGB = false;
};

// Frees a decoded frame on every way out.
struct TFrameGuard {
    TGLDCustomInternalDIB& Storage;
    TGLDImageData& Desc;
    ~TFrameGuard() { Storage.FreeImageData(Desc); }
};

} // namespace

void PNGBlendOver(const uint8_t* Src, uint8_t* Dst, int32_t Pixels)
{
    for (int32_t i = 0; i < Pixels; ++i, Src += 4, Dst += 4) {
        const int32_t a = Src[3];
        // An opaque source or a fully clear destination needs no mixing, and a clear source
        // changes nothing. What is left has both alphas above 0, so the divisor al below cannot be
        // 0.
        if (a == 255 || Dst[3] == 0) {
            if (a != 0) std::memcpy(Dst, Src, 4);
        } else if (a != 0) {
            // The standard's sample code: weights u and v, their sum al,
            // each channel truncated.
            const int32_t u = a * 255, v = (255 - a) * Dst[3], al = u + v;
            // With a = 128 over an opaque pixel, u = 32640, v = 32385 and al = 65025; source 200
            // over 100 gives 9766500 / 65025 = 150, and alpha stays 255.
            for (int c = 0; c < 3; ++c) Dst[c] = static_cast<uint8_t>((Src[c] * u + Dst[c] * v) / al);
            Dst[3] = static_cast<uint8_t>(al / 255);
        }
    }
}

TPNGComposer::TPNGComposer(std::shared_ptr<const TPNGAnimation> Animation, const TPNGDecodeOptions& Options)
    : FAnimation(std::move(Animation)), FOptions(Options)
{
    // Width() and Height() read FAnimation, which is set by now; the parameter itself has been
    // moved from.
    FCanvas.assign(size_t(Width()) * size_t(Height()) * 4, 0);
    FRow.resize(RowBytes());
}

// With FIndex at -1, Next skips the dispose step and draws frame 0. FSaved may stay stale, since
// it is read only after Next has refilled it.
void TPNGComposer::Rewind()
{
    std::fill(FCanvas.begin(), FCanvas.end(), 0);
    FIndex = -1;
    FPendingDispose = kDisposeNone;
}

void TPNGComposer::Next()
{
    const TPNGAnimation& a = *FAnimation;
    // Also true after a failed frame, which leaves FIndex at FrameCount().
    if (FIndex + 1 >= a.FrameCount()) Rewind();
    // The frame on the canvas leaves as its dispose op says.
    if (FIndex >= 0) {
        const TPNGFrameControl& p = a.Frame(FIndex);
        const size_t bytes = size_t(p.Width) * 4;
        for (int32_t y = 0; y < p.Height; ++y) {
            uint8_t* row = FCanvas.data() + size_t(p.Y + y) * RowBytes() + size_t(p.X) * 4;
            if (FPendingDispose == kDisposeBackground) std::memset(row, 0, bytes);
            // FSaved holds just the frame's rectangle, its rows packed without gaps, hence the
            // stride of bytes and not RowBytes().
            if (FPendingDispose == kDisposePrevious) std::memcpy(row, FSaved.data() + size_t(y) * bytes, bytes);
        }
    }
    const int32_t index = FIndex + 1;
    const TPNGFrameControl& c = a.Frame(index);
    uint8_t dispose = c.Dispose;
    // Nothing to go back to before the first frame: it clears instead.
    if (index == 0 && dispose == kDisposePrevious) dispose = kDisposeBackground;
    const size_t bytes = size_t(c.Width) * 4;
    // The copy has to be taken after the old frame's disposal and before the new one is drawn.
    // Nothing here clips, so the frame's rectangle must lie within the canvas.
    if (dispose == kDisposePrevious) {
        FSaved.resize(bytes * size_t(c.Height));
        for (int32_t y = 0; y < c.Height; ++y)
            std::memcpy(FSaved.data() + size_t(y) * bytes,
                        FCanvas.data() + size_t(c.Y + y) * RowBytes() + size_t(c.X) * 4, bytes);
    }
    // Marked as past the canvas's last frame until this one is complete, so
    // that a failure leaves a composer that starts afresh.
    FIndex = a.FrameCount();
    FPendingDispose = kDisposeNone;
    TGLDCustomInternalDIB storage;
    TGLDImageData desc{};
    // Declared after storage and desc, so it is destroyed before them and frees the pixels while
    // both still exist, also when DecodeFrame throws.
    TFrameGuard guard{storage, desc};
    a.DecodeFrame(index, storage, desc, FOptions);
    TRowUnpacker unpack(desc, a.Format());
    for (int32_t y = 0; y < c.Height; ++y) {
        uint8_t* dst = FCanvas.data() + size_t(c.Y + y) * RowBytes() + size_t(c.X) * 4;
        // A source frame replaces the canvas pixels, alpha included, so it can be unpacked in
        // place. Blending needs the old pixels too, so the new row goes through FRow first.
        if (c.Blend == kBlendSource) {
            unpack.Unpack(y, dst);
        } else {
            unpack.Unpack(y, FRow.data());
            PNGBlendOver(FRow.data(), dst, c.Width);
        }
    }
    FIndex = index;
    FPendingDispose = dispose;
}

// Each frame builds on the canvas left by those before it, so none can be skipped: from 5, Seek(7)
// decodes 6 and 7, while Seek(2) rewinds and decodes 0, 1 and 2. After a failure FIndex lies past
// every valid index, which forces the rewind.
void TPNGComposer::Seek(int32_t Index)
{
    Index = std::clamp(Index, 0, FAnimation->FrameCount() - 1);
    if (Index < FIndex) Rewind();
    while (FIndex < Index) Next();
}

bool TPNGComposer::Opaque() const
{
    // Alpha is the fourth byte of each pixel, so the scan starts at 3 and stops at the first value
    // below 255.
    for (size_t i = 3; i < FCanvas.size(); i += 4)
        if (FCanvas[i] != 255) return false;
    return true;
}

std::unique_ptr<TGLDCustomInternalDIB> PNGCanvasImage(const TPNGComposer& C, bool Alpha)
{
    auto dib = std::make_unique<TGLDCustomInternalDIB>();
    dib->CreateImage(C.Width(), C.Height(), 24, 0, nullptr, Alpha);
    const TGLDImageData& d = *dib->GetImageData();
    for (int32_t y = 0; y < C.Height(); ++y) {
        uint8_t* row = d.TopLine - static_cast<ptrdiff_t>(y) * d.Stride;
        const uint8_t* src = C.Row(y);
        // Goes by the layout the storage reports, not by the Alpha argument.
        if (d.BitCount == 32) {
            std::memcpy(row, src, C.RowBytes());
        } else {
            // Drops the alpha byte without blending, so a clear pixel shows whatever colour it
            // holds.
            for (int32_t x = 0; x < C.Width(); ++x) std::memcpy(row + 3 * x, src + 4 * x, 3);
        }
    }
    return dib;
}
