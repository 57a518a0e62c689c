// The decoder's entry, the chunk loop with its order rules, and the handlers
// of the header, palette and ancillary chunks.
#include <algorithm>
#include <cstring>

#include "png/PNGHeader.h"
#include "png/PNGLoadInternal.h"
#include "png/VxZLIB.h"
#include "platform/Checked.h"

namespace pngload {

void ReadTEXT(TPNGLoadContext& C);
void ReadZTXT(TPNGLoadContext& C);

namespace {

void ReadIHDR(TPNGLoadContext& C)
{
    const TPNGIHDR h = PNGReadIHDR(*C.Stream);
    C.Width = static_cast<int32_t>(h.Width);
    C.Height = static_cast<int32_t>(h.Height);
    C.BitDepth = h.BitDepth;
    C.Alpha = (h.ColorType & 4) != 0;
    C.ColorType = h.ColorType & 3;
    C.Gray = C.ColorType == 0;
    C.CompressionMethod = h.CompressionMethod;
    C.FilterMethod = h.FilterMethod;
    C.InterlaceMethod = h.InterlaceMethod;
    C.HasIHDR = true;
}

void ReadPLTE(TPNGLoadContext& C)
{
    C.PaletteCount = C.ChunkLength;
    if (C.ChunkLength > 0) {
        if (C.ChunkLength % 3 != 0) Fail("PNG LoadStream: palettesize error");
        C.PaletteCount = C.ChunkLength / 3;
        if (C.PaletteCount > 256) Fail("PNG LoadStream: palette length over");
        uint8_t rgb[768];
        C.Stream->ReadBuffer(rgb, C.ChunkLength);
        for (int32_t i = 0; i < C.PaletteCount; ++i) {
            C.PaletteData[i].rgbRed = rgb[3 * i];
            C.PaletteData[i].rgbGreen = rgb[3 * i + 1];
            C.PaletteData[i].rgbBlue = rgb[3 * i + 2];
            C.PaletteData[i].rgbReserved = 0;
        }
    }
    C.HasPLTE = true;
}

void ReadIDAT(TPNGLoadContext& C, const TPNGDecodeOptions& O)
{
    ReadImageData(C, O);
    C.HasIDAT = true;
    C.InIDATRun = true;
}

void ReadIEND(TPNGLoadContext& C) { C.HasIEND = true; }

// An IDAT chunk after the image: follows the image's zlib stream through it;
// it may finish the stream, nothing more.
void ReadImageDataRest(TPNGLoadContext& C)
{
    const char* const kTwoIDAT = "PNG LoadStream: appear two IDAT";
    uint8_t scratch[4096];
    while (C.ChunkLength > 0) {
        if (C.ImageDataEnded) Fail(kTwoIDAT);
        FeedImageData(C);
        for (;;) {
            uint32_t got = 0;
            auto status = C.ImageInflater->Inflate(scratch, sizeof scratch, got);
            // Pixels past the complete image are image data of their own.
            if (got > 0 || status == TImageInflater::TStatus::Error) Fail(kTwoIDAT);
            if (status == TImageInflater::TStatus::NeedInput) break;
            if (status == TImageInflater::TStatus::End) {
                C.ImageDataEnded = true;
                if (C.ImageInflater->UnusedInput() > 0) Fail(kTwoIDAT);
                break;
            }
        }
    }
}

// Red, green and blue as three 2-byte samples, packed 0x00BBGGRR; a 16-bit
// image keeps the high byte of each, an 8-bit one the low byte.
int32_t ReadRGBSample(TPNGLoadContext& C)
{
    int shift = C.BitDepth == 16 ? 8 : 0;
    int32_t r = (ReadWord(C) >> shift) & 0xFF;
    int32_t g = (ReadWord(C) >> shift) & 0xFF;
    int32_t b = (ReadWord(C) >> shift) & 0xFF;
    return r + g * 256 + b * 65536;
}

int32_t ReadGraySample(TPNGLoadContext& C)
{
    uint32_t v = ReadWord(C);
    if (C.BitDepth > 8) v >>= 8;
    return static_cast<int32_t>(v);
}

// A grey value no pixel of the picture can have. 2-bit grey is stored with
// 4 bits, so 4 to 15 would name colours of the storage that the picture
// never uses (and that a save would map onto its nearest, real, colour);
// the PNG standard calls such values invalid, and they are ignored as
// libpng ignores them. Values beyond the storage's colour table stay what
// the storage refuses.
bool GreyBeyondDepth(const TPNGLoadContext& C, int32_t Value) { return C.BitDepth == 2 && Value >= 4 && Value < 16; }

void ReadTRNS(TPNGLoadContext& C)
{
    if (C.Alpha) {
        SkipBytes(C, C.ChunkLength);
    } else if (C.ColorType == 0) {
        if (C.ChunkLength != 2) Fail("PNG LoadStream: error TransColor");
        const int32_t v = ReadGraySample(C);
        if (!GreyBeyondDepth(C, v)) {
            C.Desc.TransValue = v;
            C.TransFlags = (C.TransFlags & ~3) | 1;
        }
    } else if (C.ColorType == 2) {
        if (C.ChunkLength != 6) Fail("PNG LoadStream: error TransColor");
        C.Desc.TransValue = ReadRGBSample(C);
        C.Desc.TransReserved = 0;
        C.TransFlags = (C.TransFlags & ~3) | 2;
    } else {
        if (C.ChunkLength > C.PaletteCount) Fail("PNG LoadStream: error TransColor");
        C.Stream->ReadBuffer(C.AlphaValues, C.ChunkLength);
        C.Desc.AlphaCount = C.ChunkLength;
        // TransKind 0, AlphaKind 1, the bit above AlphaKind cleared.
        C.TransFlags = (C.TransFlags & ~0xF3) | (1 << 4);
    }
    C.HasTRNS = true;
}

void ReadBKGD(TPNGLoadContext& C)
{
    if (C.ColorType == 0) {
        if (C.ChunkLength != 2) Fail("PNG LoadStream: error BGColor");
        int32_t v = ReadGraySample(C);
        if (C.Alpha) {
            // Stored as 32-bit colour, so the grey becomes a colour. An 8-bit
            // sample above 255 is out of range: keep its low byte, as the RGB
            // samples do, so that each channel stays one byte.
            v &= 0xFF;
            C.Desc.BGValue = v + v * 256 + v * 65536;
            C.TransFlags = (C.TransFlags & ~0x0C) | (2 << 2);
        } else if (!GreyBeyondDepth(C, v)) {
            C.Desc.BGValue = v;
            C.TransFlags = (C.TransFlags & ~0x0C) | (1 << 2);
        }
    } else if (C.ColorType == 2) {
        if (C.ChunkLength != 6) Fail("PNG LoadStream: error BGColor");
        C.Desc.BGValue = ReadRGBSample(C);
        C.Desc.BGReserved = 0;
        C.TransFlags = (C.TransFlags & ~0x0C) | (2 << 2);
    } else {
        if (C.ChunkLength != 1) Fail("PNG LoadStream: error BGColor");
        C.Desc.BGValue = ReadByte(C);
        if (C.Desc.BGValue >= C.PaletteCount) Fail("PNG LoadStream: error BGColorIndex");
        C.TransFlags = (C.TransFlags & ~0x0C) | (1 << 2);
    }
    C.HasBKGD = true;
}

void ReadGAMA(TPNGLoadContext& C)
{
    C.Desc.Gamma = static_cast<int32_t>(ReadLong(C));
    C.HasGAMA = true;
}

void ReadPHYS(TPNGLoadContext& C)
{
    C.WidthSpecific = static_cast<int32_t>(ReadLong(C));
    C.HeightSpecific = static_cast<int32_t>(ReadLong(C));
    C.UnitSpecifier = ReadByte(C);
    C.HasPHYS = true;
}

void ReadOFFS(TPNGLoadContext& C)
{
    auto x = static_cast<int32_t>(ReadLong(C));
    auto y = static_cast<int32_t>(ReadLong(C));
    if (ReadByte(C) == 0) {
        C.OffsetX = x;
        C.OffsetY = y;
    }
    C.HasOFFS = true;
}

// Most handlers need nothing of the options.
template <void (*Handler)(TPNGLoadContext&)>
void Plain(TPNGLoadContext& C, const TPNGDecodeOptions&)
{
    Handler(C);
}

// The order rules of every known chunk, checked in one place before its
// handler runs. Rules a handler depends on the colour type for (PLTE, tRNS
// and bKGD lengths) stay in the handler.
enum class TLengthRule { Any, Exact, NonZero };

struct TChunkRule {
    uint32_t Type;
    void (*Handler)(TPNGLoadContext&, const TPNGDecodeOptions&);
    bool NeedsIHDR;
    bool RefusedAfterIDAT;
    bool TPNGLoadContext::*Once;  // set once the chunk was seen; nullptr: may repeat
    TLengthRule Length;
    int32_t LengthValue;
    const char* Message;          // for every rule of this table
};

const TChunkRule kChunkRules[] = {
    {ChunkType("IHDR"), Plain<ReadIHDR>, false, false, &TPNGLoadContext::HasIHDR, TLengthRule::Any, 0,
     "PNG LoadStream: appear two IHDR"},
    {ChunkType("PLTE"), Plain<ReadPLTE>, true, false, &TPNGLoadContext::HasPLTE, TLengthRule::Any, 0,
     "PNG LoadStream: Error PLTE"},
    {ChunkType("IDAT"), ReadIDAT, false, false, &TPNGLoadContext::HasIDAT, TLengthRule::Any, 0,
     "PNG LoadStream: appear two IDAT"},
    {ChunkType("IEND"), Plain<ReadIEND>, false, false, nullptr, TLengthRule::Exact, 0, "PNG LoadStream: error IEND size"},
    {ChunkType("tRNS"), Plain<ReadTRNS>, true, true, &TPNGLoadContext::HasTRNS, TLengthRule::Any, 0,
     "PNG LoadStream: error tRNS"},
    {ChunkType("bKGD"), Plain<ReadBKGD>, true, true, &TPNGLoadContext::HasBKGD, TLengthRule::Any, 0,
     "PNG LoadStream: error bKGD"},
    {ChunkType("gAMA"), Plain<ReadGAMA>, true, true, &TPNGLoadContext::HasGAMA, TLengthRule::Exact, 4,
     "PNG LoadStream: error gAMA"},
    {ChunkType("pHYs"), Plain<ReadPHYS>, true, true, &TPNGLoadContext::HasPHYS, TLengthRule::Exact, 9,
     "PNG LoadStream: error pHYs"},
    {ChunkType("oFFs"), Plain<ReadOFFS>, true, true, &TPNGLoadContext::HasOFFS, TLengthRule::Exact, 9,
     "PNG LoadStream: error oFFs"},
    {ChunkType("tEXt"), Plain<ReadTEXT>, true, false, nullptr, TLengthRule::NonZero, 0, "PNG LoadStream: error tEXt"},
    {ChunkType("zTXt"), Plain<ReadZTXT>, true, false, nullptr, TLengthRule::NonZero, 0, "PNG LoadStream: error zEXt"},
};

void CheckChunkRule(const TPNGLoadContext& C, const TChunkRule& R)
{
    bool ok = true;
    if (R.NeedsIHDR && !C.HasIHDR) ok = false;
    if (R.RefusedAfterIDAT && C.HasIDAT) ok = false;
    if (R.Once && C.*R.Once) ok = false;
    if (R.Length == TLengthRule::Exact && C.ChunkLength != R.LengthValue) ok = false;
    if (R.Length == TLengthRule::NonZero && C.ChunkLength == 0) ok = false;
    if (!ok) Fail(R.Message);
}

void ReadChunk(TPNGLoadContext& C, const TPNGDecodeOptions& O)
{
    C.ChunkLength = ReadChunkLength(C);
    uint32_t type = ReadLong(C);
    // IDAT chunks that continue the run after the image is complete may
    // carry the rest of its compressed data (its trailer, say): a valid
    // stream may split its data that way. Data after the stream's end is a
    // second image.
    bool continuesRun = C.InIDATRun && type == ChunkType("IDAT");
    C.InIDATRun = continuesRun;
    if (continuesRun) {
        ReadImageDataRest(C);
        ReadLong(C);
        return;
    }
    const TChunkRule* rule = nullptr;
    for (const auto& r : kChunkRules)
        if (r.Type == type) rule = &r;
    if (rule) {
        CheckChunkRule(C, *rule);
        rule->Handler(C, O);
    } else {
        SkipBytes(C, C.ChunkLength);  // unknown, critical or not
    }
    ReadLong(C);  // CRC, never checked
}

void StartInflate(TPNGLoadContext& C)
{
    int rc = VxInflateInit(C.ZStream);
    if (rc == Z_MEM_ERROR) RaiseOutOfMemory();
    if (rc != Z_OK) Fail("PNG LoadStream: ZLIB Error");
    C.InflateStarted = true;
    C.ZStream.next_out = C.InBuffer;
    C.ZStream.avail_out = sizeof(C.InBuffer);
}

// Releases the inflate stream on every way out.
class TLoadCleanup {
public:
    explicit TLoadCleanup(TPNGLoadContext& C) : FC(C) {}
    ~TLoadCleanup()
    {
        if (FC.InflateStarted) inflateEnd(&FC.ZStream);
        FC.InflateStarted = false;
    }

private:
    TPNGLoadContext& FC;
};

} // namespace

int32_t ReadChunkLength(TPNGLoadContext& C)
{
    uint32_t len = ReadLong(C);
    if (len > 0x7FFFFFFFu) Fail("PNG LoadStream: chunk length over 2^31-1");
    return static_cast<int32_t>(len);
}

int32_t FeedImageData(TPNGLoadContext& C)
{
    const int32_t n = std::min(C.ChunkLength, int32_t(sizeof(C.InBuffer)));
    if (n <= 0) return 0;
    C.Stream->ReadBuffer(C.InBuffer, n);
    C.ChunkLength -= n;
    C.ImageInflater->SetInput(C.InBuffer, static_cast<uint32_t>(n));
    return n;
}

void NextImageDataChunk(TPNGLoadContext& C)
{
    SkipBytes(C, 4);
    C.ChunkLength = ReadChunkLength(C);
    if (ReadLong(C) != ChunkType("IDAT")) throw Exception("not next IDAT Chunk");
}

} // namespace pngload

void PNGLoadStream(TPNGLoadContext& C, const TPNGDecodeOptions& O)
{
    using namespace pngload;
    C.HeaderSkipped = PNGReadSignature(*C.Stream);
    C.HasIHDR = C.HasIEND = C.HasPLTE = false;
    TLoadCleanup cleanup(C);
    StartInflate(C);
    while (!C.HasIEND) ReadChunk(C, O);
}
