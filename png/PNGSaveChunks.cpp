// The encoder's metadata chunks: one builder per chunk kind, taken in file
// order from one table.
#include <algorithm>
#include <string>
#include <vector>

#include "imagecore/SStdFunc.h"
#include "platform/Checked.h"
#include "png/PNGChunk.h"
#include "png/PNGFunc.h"
#include "png/PNGSaveInternal.h"

namespace {

using TChunks = std::vector<TPNGChunkData>;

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

void TextChunks(TPNGSaveContext& c, TChunks& out)
{
    for (auto& [key, text] : SplitTextComment(c.Graphic->FComment)) {
        TPNGChunkData t{kChunkTEXT, {}};
        t.Data.assign(key.begin(), key.end());
        t.Data.push_back(0);
        t.Data.insert(t.Data.end(), text.begin(), text.end());
        checked::narrow(static_cast<int64_t>(t.Data.size()));
        out.push_back(std::move(t));
    }
}

void GammaChunk(TPNGSaveContext& c, TChunks& out)
{
    // gAMA holds a positive value; anything else would make the file invalid.
    if (c.Image->Gamma <= 0) return;
    TPNGChunkData g{kChunkGAMA, {}};
    Put32(g.Data, static_cast<uint32_t>(c.Image->Gamma));
    out.push_back(std::move(g));
}

void OffsetChunk(TPNGSaveContext& c, TChunks& out)
{
    if (c.Left == 0 && c.Top == 0) return;
    TPNGChunkData o{kChunkOFFS, {}};
    Put32(o.Data, static_cast<uint32_t>(c.Left));
    Put32(o.Data, static_cast<uint32_t>(c.Top));
    o.Data.push_back(0);
    out.push_back(std::move(o));
}

// Entries of the PLTE written: the colour table's, or a full table for a
// palette image that counts none; 0 when no PLTE goes out.
int32_t PaletteCount(const TGLDImageData& img)
{
    int32_t n = img.ColorCount;
    if (n == 0 && img.BitCount <= 8) n = 1 << img.BitCount;
    return n >= 1 && n <= 256 && img.Palette ? n : 0;
}

void PaletteChunk(TPNGSaveContext& c, TChunks& out)
{
    const TGLDImageData& img = *c.Image;
    const int32_t n = PaletteCount(img);
    if (n == 0) return;
    for (int32_t i = 0; i < n; ++i) {
        c.PaletteBytes[i * 3] = img.Palette[i].rgbRed;
        c.PaletteBytes[i * 3 + 1] = img.Palette[i].rgbGreen;
        c.PaletteBytes[i * 3 + 2] = img.Palette[i].rgbBlue;
    }
    out.push_back({kChunkPLTE, std::vector<uint8_t>(c.PaletteBytes, c.PaletteBytes + n * 3)});
}

void BackgroundChunk(TPNGSaveContext& c, TChunks& out)
{
    const TGLDImageData& img = *c.Image;
    const int32_t bg = c.Graphic->GetBGColor();
    if (img.BitCount <= 8) {
        if (bg == -1) return;
        const int32_t index = FindNearestColor(img, bg);
        if (index >= 0) out.push_back({kChunkBKGD, {static_cast<uint8_t>(index)}});
    } else if (bg != -1) {
        out.push_back({kChunkBKGD, ColorSamples(bg)});
    } else if (c.Graphic->GetAlphaFlag()) {
        out.push_back({kChunkBKGD, ColorSamples(0)});
    }
}

void TransparencyChunk(TPNGSaveContext& c, TChunks& out)
{
    const TGLDImageData& img = *c.Image;
    if (img.BitCount <= 8 && c.AlphaChannel) {
        // A tRNS may not list more entries than the PLTE holds.
        const int32_t count = std::min(img.AlphaCount, PaletteCount(img));
        const uint8_t* alpha = img.HeaderBlock + kAlphaTableOffset;
        if (count > 0) out.push_back({kChunkTRNS, std::vector<uint8_t>(alpha, alpha + count)});
    } else if (img.BitCount <= 8) {
        const int32_t tc = c.Graphic->GetTransColor();
        if (tc == -1) return;
        // A transparent index is kept as it is: a palette may hold its
        // colour twice, and the nearest colour is then the first of them,
        // whose pixels are opaque.
        const bool byIndex = TransKindOf(img.Flags) == 1 && img.TransValue >= 0 && img.TransValue < PaletteCount(img);
        const int32_t index = byIndex ? img.TransValue : FindNearestColor(img, tc);
        if (index < 0) return;
        std::vector<uint8_t> t(static_cast<size_t>(index) + 1, 0xFF);
        t[static_cast<size_t>(index)] = 0;
        out.push_back({kChunkTRNS, std::move(t)});
    } else if (img.BitCount == 24) {
        const int32_t tc = c.Graphic->GetTransColor();
        if (tc != -1) out.push_back({kChunkTRNS, ColorSamples(tc)});
    }
}

void PhysChunk(TPNGSaveContext& c, TChunks& out)
{
    const int32_t unit = c.Graphic->GetUnitSpecifier();
    if (unit < 0 || unit > 2) return;
    int32_t x = c.Graphic->GetWidthSpecific();
    int32_t y = c.Graphic->GetHeightSpecific();
    if (unit == 2) {
        // A per-inch value too large for per metre fails the save rather
        // than lose the resolution without a word.
        x = DPIToPPM(x);
        y = DPIToPPM(y);
    }
    // pHYs values are positive; 0 or a negative value leaves the chunk out.
    if (x <= 0 || y <= 0) return;
    TPNGChunkData ph{kChunkPHYS, {}};
    Put32(ph.Data, static_cast<uint32_t>(x));
    Put32(ph.Data, static_cast<uint32_t>(y));
    ph.Data.push_back(unit == 0 ? 0 : 1);
    out.push_back(std::move(ph));
}

using TChunkBuilder = void (*)(TPNGSaveContext&, TChunks&);
constexpr TChunkBuilder kMetadataChunks[] = {TextChunks,      GammaChunk,        OffsetChunk, PaletteChunk,
                                             BackgroundChunk, TransparencyChunk, PhysChunk};

} // namespace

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

std::vector<TPNGChunkData> BuildMetadataChunks(TPNGSaveContext& Context)
{
    TChunks out;
    if (Context.Options.FStripAncillary) {
        // What changes the picture: a palette picture's PLTE and tRNS.
        if (Context.Image->BitCount <= 8) PaletteChunk(Context, out);
        TransparencyChunk(Context, out);
        return out;
    }
    for (TChunkBuilder build : kMetadataChunks) build(Context, out);
    return out;
}
