// Helpers of the decoder tests: hand-made streams (tests/PngFixture.h) and a
// runner that decodes into a storage object the way the graphic does.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "png/PNGFunc.h"
#include "platform/Stream.h"
#include "tests/PngFixture.h"

namespace decodetest {

using pngfixture::Bytes;

using pngfixture::Deflate;
using pngfixture::PngWriter;
using pngfixture::Put32;

// A width x height 8-bit grey image, filter None, value (x + y) & 255.
inline Bytes GreyRows(int w, int h)
{
    Bytes raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        for (int x = 0; x < w; ++x) raw.push_back(static_cast<uint8_t>(x + y));
    }
    return raw;
}

// A minimal valid 8-bit grey PNG with the given chunks before IDAT.
inline Bytes GreyPng(int w, int h, const std::function<void(PngWriter&)>& before = {},
                     const std::function<void(PngWriter&)>& after = {})
{
    PngWriter p;
    p.Signature().IHDR(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 8, 0);
    if (before) before(p);
    p.IDAT(GreyRows(w, h));
    if (after) after(p);
    p.IEND();
    return p.Data;
}

// The result of one decode into a fresh storage object, installed as the
// graphic would install it.
struct Decoded {
    std::unique_ptr<TGLDCustomInternalDIB> Storage;
    std::unique_ptr<TPNGLoadContext> Context;
    int64_t EndPosition = 0;

    const TGLDImageData& Image() const { return *Storage->GetImageData(); }
    const uint8_t* Row(int y) const { return Image().TopLine - static_cast<ptrdiff_t>(y) * Image().Stride; }
};

// How the decoder goes about a load: the inflater, rows whole or every row
// in segments of the given size (a multiple of 24 bytes), vector or scalar
// row operations, and the threads (0: as the program would; 2: the
// two-stage pipeline at any size).
struct RowMode {
    int32_t SegmentBytes = 0;
    TInflateBackend Inflate = DefaultInflateBackend();
    bool Vectors = true;
    int32_t Threads = 0;

    TPNGDecodeOptions Options() const
    {
        TPNGDecodeOptions o;
        o.Inflate = Inflate;
        o.Vectors = Vectors;
        o.Threads = Threads;
        if (SegmentBytes > 0) {
            o.SegmentAbove = 1;
            o.SegmentBytes = SegmentBytes;
        }
        return o;
    }
    std::string Name() const
    {
        return std::string(Inflate == TInflateBackend::Zlib ? "zlib" : "isal") +
               (SegmentBytes ? ", segments of " + std::to_string(SegmentBytes) : ", whole rows") +
               (Vectors ? "" : ", scalar") + (Threads ? ", " + std::to_string(Threads) + " threads" : "");
    }
};

// The ways of reading every decode test should pass in: both inflaters,
// whole rows and segments, scalar operations, and the pipeline.
inline std::vector<RowMode> AllRowModes()
{
    std::vector<RowMode> modes;
    for (TInflateBackend b : {TInflateBackend::Isal, TInflateBackend::Zlib}) {
        if (!InflateBackendBuiltIn(b)) continue;
        modes.push_back({0, b, true, 1});
        modes.push_back({24, b, true, 1});
    }
    modes.push_back({0, TInflateBackend::Zlib, false, 1});
    modes.push_back({0, DefaultInflateBackend(), true, 2});
    modes.push_back({48, DefaultInflateBackend(), true, 2});
    return modes;
}

// Decodes Data and installs it; on failure releases what the decoder
// allocated and rethrows.
inline Decoded Decode(const Bytes& data, RowMode mode = {})
{
    Decoded d;
    d.Storage = std::make_unique<TGLDCustomInternalDIB>();
    d.Context = std::make_unique<TPNGLoadContext>();
    TReadOnlyMemoryStream stream(data.data(), data.size());
    d.Context->Stream = &stream;
    d.Context->Target = d.Storage.get();
    try {
        PNGLoadStream(*d.Context, mode.Options());
        d.EndPosition = stream.Position();
        // Refuses a record it does not take over, so it stays ours to free.
        if (d.Context->Desc.Bits) d.Storage->SetImageData(d.Context->Desc);
    } catch (...) {
        d.Storage->FreeImageData(d.Context->Desc);
        throw;
    }
    d.Context->Stream = nullptr;
    return d;
}

// The message of the exception that decoding Data raises ("" when none).
inline std::string DecodeError(const Bytes& data, RowMode mode = {})
{
    try {
        Decode(data, mode);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

// One PNG sample of a raw (unfiltered) row: depth 1 to 8 packed from the
// top bit, 16 as big-endian pairs.
inline uint32_t Sample(const uint8_t* row, int depth, int index)
{
    if (depth == 16) return (uint32_t(row[2 * index]) << 8) | row[2 * index + 1];
    if (depth == 8) return row[index];
    int bit = index * depth;
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// What the storage must hold for pixel x of a raw PNG row, by the storage
// rules: 16-bit samples keep their high byte, grey and palette pixels are
// indices, colours are packed blue | green << 8 | red << 16 | alpha << 24.
inline uint32_t ExpectedPixel(int colorType, int depth, const uint8_t* row, int x)
{
    auto s = [&](int i) { uint32_t v = Sample(row, depth, i); return depth == 16 ? v >> 8 : v; };
    switch (colorType) {
    case 0:
    case 3: return s(x);
    case 4: { uint32_t g = s(2 * x); return g | g << 8 | g << 16 | s(2 * x + 1) << 24; }
    case 2: return s(3 * x + 2) | s(3 * x + 1) << 8 | s(3 * x) << 16;
    default: return s(4 * x + 2) | s(4 * x + 1) << 8 | s(4 * x) << 16 | s(4 * x + 3) << 24;
    }
}

// Pixel x, y (0 = top) of an installed image, packed as ExpectedPixel packs.
inline uint32_t StoragePixel(const TGLDImageData& img, int x, int y)
{
    const uint8_t* r = img.TopLine - static_cast<ptrdiff_t>(y) * img.Stride;
    switch (img.BitCount) {
    case 1: return (r[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (x & 1) ? (r[x / 2] & 15) : (r[x / 2] >> 4);
    case 8: return r[x];
    case 24: return r[3 * x] | r[3 * x + 1] << 8 | r[3 * x + 2] << 16;
    default: return r[4 * x] | r[4 * x + 1] << 8 | r[4 * x + 2] << 16 | uint32_t(r[4 * x + 3]) << 24;
    }
}

} // namespace decodetest
