// The bodies of the fuzz targets, shared by the libFuzzer entries, the plain
// replay programs and the regression test over tests/data/crashers/.
//
// Every reader is run over untrusted bytes. Errors derived from Exception are
// the readers' normal answer to bad input and are returned as a message; a
// crash, a sanitizer report, a leak or a round trip that changes the picture
// is a finding (the round trip aborts with a description).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>
#include <algorithm>
#include <string>

#include "imagecore/GLOwner.h"
#include "platform/Exceptions.h"
#include "platform/Memory.h"
#include "platform/Stream.h"
#include "png/PNGFormat.h"
#include "png/PNGFunc.h"
#include "png/PNGCompose.h"
#include "png/PNGHeader.h"
#include "png/VxPNG.h"

namespace lumet_fuzz {

// A header may claim a picture whose storage or row buffers are large but
// still addressable by the readers' 32-bit arithmetic. Reading it is correct
// behaviour, yet it only burns memory and time under the fuzzer, so such
// inputs are passed over. Claims beyond 32 bits are kept: the readers must
// refuse them through their overflow checks.
constexpr uint64_t kMaxPictureBytes = 64ull << 20;
constexpr uint64_t kInt32Max = 0x7FFFFFFF;

inline bool TooBigButAddressable(uint64_t bytes) { return bytes > kMaxPictureBytes && bytes <= kInt32Max; }

inline uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }

// Judges the claim of the first IHDR through the codec's own header query.
// A header it refuses (sizes past 32 bits included) is the decoder's to
// refuse too, so such inputs are kept.
inline bool PngClaimTooBig(const uint8_t* data, size_t size)
{
    try {
        TPNGHeader h = PNGReadHeader(data, size);
        // Interlaced images convert each pass row into a row of the storage.
        return TooBigButAddressable(uint64_t(h.StorageBytes)) || TooBigButAddressable(uint64_t(h.StorageRowBytes));
    } catch (const Exception&) {
        return false;
    }
}

// Judges the size claim of a BMP info or core header starting at Header.
inline bool DibClaimTooBig(const uint8_t* header, size_t avail)
{
    if (avail < 16) return false;
    int64_t w, h;
    unsigned bits;
    uint32_t compression = 0;
    if (le32(header) == 12) {
        w = le16(header + 4);
        h = le16(header + 6);
        bits = le16(header + 10);
    } else {
        if (avail < 20) return false;
        w = int32_t(le32(header + 4));
        h = int32_t(le32(header + 8));
        bits = le16(header + 14);
        compression = le32(header + 16);
    }
    if (w < 0) return false;  // the reader's business
    if (h < 0) h = -h;
    auto tooBig = [&](uint64_t bitCount) {
        uint64_t stride = (uint64_t(w) * bitCount + 31) / 32 * 4;
        return TooBigButAddressable(stride * uint64_t(h));
    };
    // Bit-field sources (16 bits, or above 8 with a compression) may be
    // stored with 24 or 32 bits a pixel; the others as the header says.
    if ((bits > 8 && compression != 0) || bits == 16) return tooBig(24) || tooBig(32);
    return tooBig(bits == 0 ? 1 : bits);
}

inline bool BmpClaimTooBig(const uint8_t* data, size_t size)
{
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return DibClaimTooBig(data + 14, size >= 14 ? size - 14 : 0);
    if (size >= 258 && data[256] == 'B' && data[257] == 'M') return DibClaimTooBig(data + 270, size >= 270 ? size - 270 : 0);
    return false;
}

// The outcome of one run: nullopt when the reader accepted the input, else
// the message of the Exception it raised.
using TOutcome = std::optional<std::string>;

template <class F>
TOutcome Guarded(F&& f)
{
    try {
        f();
        return std::nullopt;
    } catch (const Exception& e) {
        return std::string(e.what());
    }
}

// Touches every pixel row of a loaded picture so that a storage that is
// shorter than it claims shows up under the address sanitizer.
inline uint32_t TouchPixels(ZIDURirizeRIV& g)
{
    if (!g.FInternalDIB || !g.FInternalDIB->FHasImage) return 0;
    const TGLDImageData& d = *g.FInternalDIB->GetImageData();
    uint32_t sum = 0;
    for (int32_t y = 0; y < d.Height; ++y) {
        const uint8_t* row = d.TopLine - int64_t(y) * d.Stride;
        for (int32_t x = 0; x < d.Stride; ++x) sum += row[x];
    }
    for (int32_t i = 0; i < d.ColorCount; ++i) sum += d.Palette[i].rgbRed;
    return sum;
}

// Reads Data through a fresh graphic's stream reader and touches every
// pixel it installed.
template <class TReaderGraphic>
TOutcome RunStreamReader(const uint8_t* data, size_t size, bool tooBig)
{
    if (tooBig) return std::string("skipped: picture too big");
    TReaderGraphic g;
    return Guarded([&] {
        TReadOnlyMemoryStream s(data, size);
        g.LoadFromStream(s);
        TouchPixels(g);
    });
}

// Composes every frame of a loaded animation and touches the canvas. The
// load decoded every frame already, so composing them cannot fail.
inline uint32_t ComposeEveryFrame(const TVxPNG& g)
{
    if (!g.FAnimation) return 0;
    // A canvas that is large but addressable is passed over, as pictures are.
    if (TooBigButAddressable(uint64_t(g.FAnimation->Width()) * uint64_t(g.FAnimation->Height()) * 4)) return 0;
    uint32_t sum = 0;
    try {
        TPNGComposer c(g.FAnimation);
        for (int32_t i = 0; i < g.FAnimation->FrameCount(); ++i) {
            c.Next();
            for (int32_t y = 0; y < c.Height(); ++y) sum += c.Row(y)[c.RowBytes() - 1];
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "an animation that loaded fails to compose: %s\n", e.what());
        std::abort();
    }
    return sum;
}

inline TOutcome RunPng(const uint8_t* data, size_t size)
{
    if (PngClaimTooBig(data, size)) return std::string("skipped: picture too big");
    TVxPNG g;
    return Guarded([&] {
        TReadOnlyMemoryStream s(data, size);
        g.LoadFromStream(s);
        TouchPixels(g);
        ComposeEveryFrame(g);
    });
}

// One decode straight into a storage object, read as Options say: the
// pixel memory on success, else the message.
struct TPngRows {
    bool Loaded = false;
    std::string Data;
    bool operator==(const TPngRows& o) const { return Loaded == o.Loaded && Data == o.Data; }
};

inline TPngRows DecodePngRows(const uint8_t* data, size_t size, const TPNGDecodeOptions& options)
{
    auto storage = std::make_unique<TGLDCustomInternalDIB>();
    auto context = std::make_unique<TPNGLoadContext>();
    TReadOnlyMemoryStream s(data, size);
    context->Stream = &s;
    context->Target = storage.get();
    TPngRows result;
    try {
        PNGLoadStream(*context, options);
        const TGLDImageData& d = context->Desc;
        result.Loaded = true;
        if (d.Bits) result.Data.assign(reinterpret_cast<const char*>(d.Bits), size_t(d.Stride) * size_t(d.Height));
    } catch (const Exception& e) {
        result.Data = e.Message();
    }
    storage->FreeImageData(context->Desc);
    return result;
}

inline std::string DescribeDifference(const TPngRows& a, const TPngRows& b, const char* nameA, const char* nameB)
{
    if (a == b) return "";
    if (a.Loaded != b.Loaded)
        return std::string(a.Loaded ? nameB : nameA) + " failed: " + (a.Loaded ? b.Data : a.Data);
    if (!a.Loaded) return "messages differ: " + a.Data + " / " + b.Data;
    return "pixels differ";
}

// Reading rows whole and in segments (as for very wide pictures), on one
// thread and through the two-stage pipeline, with the vector paths and
// without, accepts the same streams, with the same messages and pixels.
// Returns what differs, or nothing.
inline std::string PngRowModesDiffer(const uint8_t* data, size_t size)
{
    if (PngClaimTooBig(data, size)) return "";
    TPNGDecodeOptions whole, parts, piped, scalar;
    whole.Threads = parts.Threads = scalar.Threads = 1;
    parts.SegmentAbove = 1;
    parts.SegmentBytes = 24;
    piped.Threads = 2;
    scalar.Vectors = false;
    const TPngRows w = DecodePngRows(data, size, whole);
    std::string d = DescribeDifference(w, DecodePngRows(data, size, parts), "whole rows", "segments");
    if (d.empty()) d = DescribeDifference(w, DecodePngRows(data, size, piped), "one thread", "two threads");
    if (d.empty()) d = DescribeDifference(w, DecodePngRows(data, size, scalar), "vector", "scalar");
    return d;
}

// Both inflaters give the same verdict, message and pixels.
inline std::string PngInflatersDiffer(const uint8_t* data, size_t size)
{
    if (PngClaimTooBig(data, size) || !InflateBackendBuiltIn(TInflateBackend::Isal)) return "";
    TPNGDecodeOptions isal, zlib;
    isal.Threads = zlib.Threads = 1;
    isal.Inflate = TInflateBackend::Isal;
    zlib.Inflate = TInflateBackend::Zlib;
    const TPngRows a = DecodePngRows(data, size, isal), b = DecodePngRows(data, size, zlib);
    return DescribeDifference(a, b, "isa-l", "zlib");
}

inline void CheckPngInflaters(const uint8_t* data, size_t size)
{
    std::string what = PngInflatersDiffer(data, size);
    if (!what.empty()) {
        std::fprintf(stderr, "the two inflaters disagree: %s\n", what.c_str());
        std::abort();
    }
}

inline void CheckPngRowModes(const uint8_t* data, size_t size)
{
    std::string what = PngRowModesDiffer(data, size);
    if (!what.empty()) {
        std::fprintf(stderr, "ways of reading rows disagree: %s\n", what.c_str());
        std::abort();
    }
}

inline TOutcome RunBmp(const uint8_t* data, size_t size)
{
    return RunStreamReader<ZIDURirizeRIV>(data, size, BmpClaimTooBig(data, size));
}

// The clipboard block is exactly as large as the input, so that a read past
// its end is seen by the address sanitizer.
inline TOutcome RunClipboard(const uint8_t* data, size_t size)
{
    if (DibClaimTooBig(data, size)) return std::string("skipped: picture too big");
    HGLOBAL block = size ? GlobalAlloc(GMEM_MOVEABLE, size) : nullptr;
    if (block) {
        void* p = GlobalLock(block);
        std::memcpy(p, data, size);
        GlobalUnlock(block);
    }
    ZIDURirizeRIV g;
    TOutcome r = Guarded([&] {
        g.LoadFromClipboardFormat(8, block, nullptr);
        TouchPixels(g);
    });
    if (block) GlobalFree(block);
    return r;
}

// The alpha a palette index shows: the alpha table's entry where there is
// one (indices past its end are opaque), and none at all for the
// transparent colour, whether that is given as an index or as a colour.
inline int32_t EffectiveIndexAlpha(const TGLDImageData& d, int32_t i)
{
    int32_t alpha = 255;
    if (AlphaKindOf(d.Flags) == 1 && i < d.AlphaCount && i < 256) alpha = d.HeaderBlock[kAlphaTableOffset + i];
    const RGBQUAD& c = d.Palette[i];
    int32_t colour = c.rgbRed | c.rgbGreen << 8 | c.rgbBlue << 16;
    if ((TransKindOf(d.Flags) == 1 && d.TransValue == i) ||
        (TransKindOf(d.Flags) == 2 && (d.TransValue & 0xFFFFFF) == colour))
        alpha = 0;
    return alpha;
}

// The transparent colour of a picture without a colour table, 0x00BBGGRR,
// or -1 for none.
inline int32_t DirectTransColor(const TGLDImageData& d)
{
    return TransKindOf(d.Flags) == 0 ? -1 : d.TransValue & 0xFFFFFF;
}

// Why two decodings of the same picture differ; empty when they agree. They
// agree when they mean the same: the same pixels and colours, every index
// as transparent as before and the same transparent colour, however the
// flags spell it (an empty alpha table and none at all mean the same, as do
// a transparent index and a table that makes it the only transparent one).
inline std::string ComparePictures(const TGLDImageData& a, const TGLDImageData& b)
{
    char buf[160];
    if (a.Width != b.Width || a.Height != b.Height || a.BitCount != b.BitCount) {
        std::snprintf(buf, sizeof buf, "format %dx%dx%d became %dx%dx%d", a.Width, a.Height, a.BitCount, b.Width,
                      b.Height, b.BitCount);
        return buf;
    }
    if (a.ColorCount != b.ColorCount) {
        std::snprintf(buf, sizeof buf, "colour count %d became %d", a.ColorCount, b.ColorCount);
        return buf;
    }
    for (int32_t i = 0; i < a.ColorCount; ++i) {
        const RGBQUAD &p = a.Palette[i], &q = b.Palette[i];
        if (p.rgbRed != q.rgbRed || p.rgbGreen != q.rgbGreen || p.rgbBlue != q.rgbBlue) {
            std::snprintf(buf, sizeof buf, "colour %d differs", i);
            return buf;
        }
    }
    if (a.BitCount <= 8) {
        for (int32_t i = 0; i < a.ColorCount; ++i) {
            int32_t pa = EffectiveIndexAlpha(a, i), pb = EffectiveIndexAlpha(b, i);
            if (pa != pb) {
                std::snprintf(buf, sizeof buf, "alpha of index %d: %d became %d", i, pa, pb);
                return buf;
            }
        }
    } else {
        // Without a colour table the alpha is a channel or nothing.
        bool ca = AlphaKindOf(a.Flags) != 0, cb = AlphaKindOf(b.Flags) != 0;
        if (ca != cb) {
            std::snprintf(buf, sizeof buf, "alpha channel %s", ca ? "lost" : "gained");
            return buf;
        }
        int32_t ta = DirectTransColor(a), tb = DirectTransColor(b);
        if (ta != tb) {
            std::snprintf(buf, sizeof buf, "transparent colour %d became %d", ta, tb);
            return buf;
        }
    }
    int64_t bits = int64_t(a.Width) * a.BitCount;
    int64_t full = bits / 8;
    int rest = int(bits % 8);
    uint8_t restMask = uint8_t(0xFF00 >> rest);
    for (int32_t y = 0; y < a.Height; ++y) {
        const uint8_t* ra = a.TopLine - int64_t(y) * a.Stride;
        const uint8_t* rb = b.TopLine - int64_t(y) * b.Stride;
        if (std::memcmp(ra, rb, size_t(full)) != 0 || (rest && ((ra[full] ^ rb[full]) & restMask))) {
            std::snprintf(buf, sizeof buf, "pixels of row %d differ", y);
            return buf;
        }
    }
    return {};
}

// Decode, encode, decode again: the second picture must equal the first.
// Returns the first decoder's outcome; a mismatch aborts.
inline TOutcome RunRoundTrip(const uint8_t* data, size_t size)
{
    if (PngClaimTooBig(data, size)) return std::string("skipped: picture too big");
    TVxPNG first;
    TOutcome r = Guarded([&] {
        TReadOnlyMemoryStream s(data, size);
        first.LoadFromStream(s);
    });
    if (r || !first.FInternalDIB || !first.FInternalDIB->FHasImage) return r;

    std::string failure;
    TMemoryStream encoded;
    TVxPNG second;
    try {
        first.SaveToStream(encoded);
        TReadOnlyMemoryStream s(encoded.Data().data(), encoded.Data().size());
        second.LoadFromStream(s);
        if (!second.FInternalDIB || !second.FInternalDIB->FHasImage)
            failure = "the saved stream holds no picture";
        else if (second.FAnimation || !second.FAnimationRefusal.empty())
            failure = "the saved stream holds an animation";  // saving keeps the still image only
        else
            failure = ComparePictures(*first.FInternalDIB->GetImageData(), *second.FInternalDIB->GetImageData());
    } catch (const Exception& e) {
        // A per-inch resolution too large for per metre cannot be saved: the
        // writer's answer to that picture, not a finding.
        const TGLDImageData& d = *first.FInternalDIB->GetImageData();
        auto unconvertible = [](int32_t v) { return v > 214748 || v < -214748; };
        if (dynamic_cast<const EIntOverflow*>(&e) && d.UnitSpecifier == 2 &&
            (unconvertible(d.WidthSpecific) || unconvertible(d.HeightSpecific)))
            return std::string(e.what());
        failure = std::string("saving or reading back raised: ") + e.what();
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "round trip mismatch: %s\n", failure.c_str());
        std::abort();
    }
    return r;
}

} // namespace lumet_fuzz
