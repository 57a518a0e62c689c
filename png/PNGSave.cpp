// The encoder: format choice, metadata chunks and text chunks around the
// image data, with every buffer and the deflate stream released on all paths.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imagecore/SStdFunc.h"
#include "platform/Checked.h"
#include "platform/Gdi.h"
#include "platform/Stream.h"
#include "png/PNGChunk.h"
#include "png/PNGFunc.h"
#include "png/VxZLIB.h"

namespace {


// The raw-row buffers keep this many zero bytes in front of their filter-type
// byte, so that the filters may read "the pixel to the left" of the first
// pixel (up to 4 bytes back) without a bounds test.
constexpr int32_t kRowFrontPad = 16;
constexpr int32_t kRowTailPad = 16;
constexpr int32_t kDeflateBufferSize = 128 * 1024;

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, FreeDeleter>;

// Zero-filled when Zero is set; the output and gathering buffers are always
// written before they are read.
Block AllocBlock(int32_t Size, bool Zero = true)
{
    void* p = Zero ? std::calloc(static_cast<size_t>(Size), 1) : std::malloc(static_cast<size_t>(Size));
    if (!p) RaiseOutOfMemory();
    return Block(static_cast<uint8_t*>(p));
}

// Everything the encoder allocates, released when the save ends, whether it
// succeeds or fails.
struct TSaveResources {
    TPNGSaveContext& Context;
    Block Current, Prior, Sub, Up, Average, Paeth, Out, Deflate;
    bool DeflateStarted = false;

    explicit TSaveResources(TPNGSaveContext& c) : Context(c) {}
    ~TSaveResources()
    {
        if (DeflateStarted) deflateEnd(&Context.ZStream);
        TPNGWriteState& s = Context.WriteState;
        s.CurrentRow = s.PriorRow = s.SubRow = s.UpRow = s.AverageRow = s.PaethRow = nullptr;
        Context.OutBuffer = nullptr;
        Context.DeflateBuffer = nullptr;
    }
};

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

void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(static_cast<uint8_t>(x >> 24));
    v.push_back(static_cast<uint8_t>(x >> 16));
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}

void Put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}

// A colour 0x00BBGGRR as three 16-bit samples red, green, blue.
std::vector<uint8_t> ColorSamples(int32_t Color)
{
    std::vector<uint8_t> v;
    Put16(v, Color & 0xFF);
    Put16(v, (Color >> 8) & 0xFF);
    Put16(v, (Color >> 16) & 0xFF);
    return v;
}

struct TChunk {
    uint32_t Type;
    std::vector<uint8_t> Data;
};

} // namespace

// The comment as tEXt chunks: a plain comment is one "Comment" chunk; a
// comment in the "$#" entry format gives one chunk per entry with text.
std::vector<std::pair<std::string, std::string>> SplitTextComment(const std::string& Comment)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::string s(Comment.c_str()); // up to the first zero byte
    if (s.size() < 2) return out;
    if (s.compare(0, 2, "$#") != 0) {
        out.emplace_back("Comment", s);
        return out;
    }
    size_t i = 2;
    const size_t n = s.size();
    for (;;) {
        std::string key;
        bool haveKey = false;
        while (i < n) {
            if (s[i] == '\r') {
                if (i + 1 >= n) { i = n; break; }
                if (s[i + 1] == '\n') { i += 2; haveKey = true; break; }
                key += s[i + 1]; // a lone CR is dropped, the character after it kept
                i += 2;
                continue;
            }
            key += s[i++];
        }
        if (!haveKey || key.empty() || key.size() > 79) return out;
        std::string text;
        bool more = false;
        while (i < n) {
            if (s[i] == '$' && i + 1 < n) {
                if (s[i + 1] == '#') { i += 2; more = true; break; }
                text += s[i + 1];
                i += 2;
                continue;
            }
            text += s[i++];
        }
        if (!text.empty()) out.emplace_back(std::move(key), std::move(text));
        if (!more) return out;
    }
}

void PNGSaveStream(TPNGSaveContext& Context, int32_t Left, int32_t Top, int32_t Width, int32_t Height,
                   const TPNGSaveOptions& Options)
{
    GdiFlush();
    TPNGSaveContext& c = Context;
    TGLDImageData& img = *c.Image;
    TPNGWriteState& ws = c.WriteState;

    // Checks first, so that a refused save writes no byte.
    if (Width < 0 || Height < 0) throw EGSVPNG("PNG SaveStream: error param");
    if (Width == 0 || Height == 0) {
        Left = 0;
        Top = 0;
        Width = img.Width;
        Height = img.Height;
    } else if (Left < 0 || Top < 0 || Left > img.Width - Width || Top > img.Height - Height) {
        // The rows would be read outside the pixel memory.
        throw EGSVPNG("PNG SaveStream: error param");
    }
    if (Width <= 0 || Height <= 0) throw EGSVPNG("PNG SaveStream: error param");

    int32_t colorType;
    switch (img.BitCount) {
    case 1: case 4: case 8:
        colorType = 3;
        ws.BitsPerPixel = img.BitCount;
        c.BitDepth = img.BitCount;
        c.AlphaChannel = c.Graphic->GetAlphaFlag() ? 1 : 0;
        break;
    case 24:
        colorType = 2;
        ws.BitsPerPixel = 24;
        c.BitDepth = 8;
        c.AlphaChannel = 0;
        break;
    case 32:
        colorType = 6;
        ws.BitsPerPixel = 32;
        c.BitDepth = 8;
        c.AlphaChannel = 1;
        break;
    default:
        throw EGSVPNG("PNG SaveStream: support BitCount");
    }

    c.Left = Left;
    c.Top = Top;
    c.Width = Width;
    c.Height = Height;
    c.FirstRow = img.TopLine - static_cast<ptrdiff_t>(Top) * img.Stride;
    c.Options = Options;
    ws.UserData = &c;
    ws.WriteUInt32 = StreamWriteUInt32;
    ws.WriteBytes = StreamWriteBytes;

    TSaveResources res(c);

    ws.Interlaced = c.Options.FSaveInterlace == 1 ? 1 : 0;
    c.LastPass = ws.Interlaced ? 6 : 0;
    switch (c.Options.FCompressionLevel) {
    case 1: c.Level = 1; break;
    case 2: c.Level = 9; break;
    default: c.Level = Z_DEFAULT_COMPRESSION; break;
    }

    // Every metadata chunk is put together before the first byte goes out,
    // so that a value that cannot be written fails the save early.
    std::vector<TChunk> meta;
    for (auto& [key, text] : SplitTextComment(c.Graphic->FComment)) {
        TChunk t{kChunkTEXT, {}};
        t.Data.assign(key.begin(), key.end());
        t.Data.push_back(0);
        t.Data.insert(t.Data.end(), text.begin(), text.end());
        checked::narrow(static_cast<int64_t>(t.Data.size()));
        meta.push_back(std::move(t));
    }
    // gAMA holds a positive value; anything else would make the file invalid.
    if (img.Gamma > 0) {
        TChunk g{kChunkGAMA, {}};
        Put32(g.Data, static_cast<uint32_t>(img.Gamma));
        meta.push_back(std::move(g));
    }
    if (Left != 0 || Top != 0) {
        TChunk o{kChunkOFFS, {}};
        Put32(o.Data, static_cast<uint32_t>(Left));
        Put32(o.Data, static_cast<uint32_t>(Top));
        o.Data.push_back(0);
        meta.push_back(std::move(o));
    }
    int32_t paletteCount = img.ColorCount;
    if (paletteCount == 0 && img.BitCount <= 8) paletteCount = 1 << img.BitCount;
    if (paletteCount >= 1 && paletteCount <= 256 && img.Palette) {
        TChunk p{kChunkPLTE, {}};
        for (int32_t i = 0; i < paletteCount; ++i) {
            c.PaletteBytes[i * 3] = img.Palette[i].rgbRed;
            c.PaletteBytes[i * 3 + 1] = img.Palette[i].rgbGreen;
            c.PaletteBytes[i * 3 + 2] = img.Palette[i].rgbBlue;
        }
        p.Data.assign(c.PaletteBytes, c.PaletteBytes + paletteCount * 3);
        meta.push_back(std::move(p));
    } else {
        paletteCount = 0;
    }
    const int32_t bg = c.Graphic->GetBGColor();
    if (img.BitCount <= 8) {
        if (bg != -1) {
            int32_t index = FindNearestColor(img, bg);
            if (index >= 0) meta.push_back({kChunkBKGD, {static_cast<uint8_t>(index)}});
        }
    } else if (bg != -1) {
        meta.push_back({kChunkBKGD, ColorSamples(bg)});
    } else if (c.Graphic->GetAlphaFlag()) {
        meta.push_back({kChunkBKGD, ColorSamples(0)});
    }
    if (img.BitCount <= 8) {
        if (c.AlphaChannel) {
            // A tRNS may not list more entries than the PLTE holds.
            int32_t count = img.AlphaCount;
            if (count > paletteCount) count = paletteCount;
            const uint8_t* alpha = img.HeaderBlock + kAlphaTableOffset;
            if (count > 0) meta.push_back({kChunkTRNS, std::vector<uint8_t>(alpha, alpha + count)});
        } else {
            const int32_t tc = c.Graphic->GetTransColor();
            if (tc != -1) {
                int32_t index = FindNearestColor(img, tc);
                if (index >= 0) {
                    std::vector<uint8_t> t(static_cast<size_t>(index) + 1, 0xFF);
                    t[static_cast<size_t>(index)] = 0;
                    meta.push_back({kChunkTRNS, std::move(t)});
                }
            }
        }
    } else if (img.BitCount == 24) {
        const int32_t tc = c.Graphic->GetTransColor();
        if (tc != -1) meta.push_back({kChunkTRNS, ColorSamples(tc)});
    }
    {
        const int32_t unit = c.Graphic->GetUnitSpecifier();
        int32_t x = c.Graphic->GetWidthSpecific();
        int32_t y = c.Graphic->GetHeightSpecific();
        bool write = unit == 0 || unit == 1 || unit == 2;
        if (unit == 2) {
            // A per-inch value too large for per metre fails the save
            // rather than lose the resolution without a word.
            x = DPIToPPM(x);
            y = DPIToPPM(y);
        }
        // pHYs values are positive; 0 or a negative value leaves the chunk out.
        if (write && x > 0 && y > 0) {
            TChunk ph{kChunkPHYS, {}};
            Put32(ph.Data, static_cast<uint32_t>(x));
            Put32(ph.Data, static_cast<uint32_t>(y));
            ph.Data.push_back(unit == 0 ? 0 : 1);
            meta.push_back(std::move(ph));
        }
    }

    // Row and filter buffers.
    c.RowBufferSize = checked::add(
        static_cast<int32_t>(static_cast<uint32_t>(checked::add(checked::mul(Width, ws.BitsPerPixel), 7)) >> 3), 1);
    const int32_t rowAlloc = checked::add(c.RowBufferSize, kRowFrontPad + kRowTailPad);
    res.Current = AllocBlock(rowAlloc);
    res.Prior = AllocBlock(rowAlloc);
    ws.CurrentRow = res.Current.get() + kRowFrontPad;
    ws.PriorRow = res.Prior.get() + kRowFrontPad;
    const int32_t f = c.Options.FSaveFilter;
    ws.FilterMask = (f >= 1 && f <= 5) ? (f == 1 ? 0 : 1 << (f - 2)) : kFilterMaskAdaptive;
    struct {
        int32_t Bit;
        Block* Holder;
        uint8_t** Row;
        uint8_t Type;
    } filters[] = {{kFilterMaskSub, &res.Sub, &ws.SubRow, 1},
                   {kFilterMaskUp, &res.Up, &ws.UpRow, 2},
                   {kFilterMaskAverage, &res.Average, &ws.AverageRow, 3},
                   {kFilterMaskPaeth, &res.Paeth, &ws.PaethRow, 4}};
    for (auto& fb : filters) {
        if (!(ws.FilterMask & fb.Bit)) continue;
        *fb.Holder = AllocBlock(rowAlloc);
        *fb.Row = fb.Holder->get() + kRowFrontPad;
        (*fb.Row)[0] = fb.Type;
    }
    res.Out = AllocBlock(kPNGOutBufferSize, false);
    c.OutBuffer = res.Out.get();
    c.OutBufferSize = kPNGOutBufferSize;
    // A small picture needs no more gathering room than its rows fill.
    const int64_t allRows = static_cast<int64_t>(c.RowBufferSize) * Height;
    c.DeflateBufferSize = static_cast<int32_t>(std::min<int64_t>(kDeflateBufferSize, allRows));
    res.Deflate = AllocBlock(c.DeflateBufferSize, false);
    c.DeflateBuffer = res.Deflate.get();
    c.DeflateFill = 0;
    c.ExtractRowProc = SelectExtractRow(img.BitCount, ws.Interlaced != 0);

    c.ZStream.next_out = c.OutBuffer;
    c.ZStream.avail_out = static_cast<uInt>(c.OutBufferSize);
    const int zr = VxDeflateInit(c.ZStream, c.Level);
    if (zr == Z_MEM_ERROR) RaiseOutOfMemory();
    if (zr != Z_OK) throw EGSVPNG("PNG SaveStream: error ZLIB");
    res.DeflateStarted = true;

    // The stream.
    ws.WriteBytes(ws.UserData, kPNGSignature, 8);
    uint8_t ihdr[13];
    for (int k = 0; k < 4; ++k) {
        ihdr[k] = static_cast<uint8_t>(static_cast<uint32_t>(Width) >> (24 - 8 * k));
        ihdr[4 + k] = static_cast<uint8_t>(static_cast<uint32_t>(Height) >> (24 - 8 * k));
    }
    ihdr[8] = static_cast<uint8_t>(c.BitDepth);
    ihdr[9] = static_cast<uint8_t>(colorType);
    ihdr[10] = 0;
    ihdr[11] = 0;
    // Only 0 and 1 are interlace methods; any other option value means none.
    ihdr[12] = static_cast<uint8_t>(ws.Interlaced);
    WriteChunk(ws, kChunkIHDR, ihdr, 13);
    for (auto& m : meta) WriteChunk(ws, m.Type, m.Data.data(), static_cast<int32_t>(m.Data.size()));
    WriteImageData(c);
    WriteChunk(ws, kChunkIEND, nullptr, 0);
}
