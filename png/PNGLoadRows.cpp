// Row conversion into the storage's layout (blue-green-red order, 16-bit
// samples cut to their high byte, 2-bit pixels widened to 4 bits) and the
// placement of interlaced rows. The pair is chosen once per image.
#include <cstring>

#include "png/PNGLoadInternal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <tmmintrin.h>
// Selects the vector paths below; on other processors the scalar converters do all the work.
#define LUMET_PNG_X86 1
#endif

namespace {

// Indexed by a byte of four 2-bit pixels, leftmost in the top bits. Byte 0xE4 holds pixels 3, 2,
// 1, 0: hi becomes 0x32 and lo 0x10, so the entry is 0x1032, which a little-endian machine copies
// out as 0x32, 0x10.
struct TExpand2Table {
    uint16_t Bytes[256];  // two 4-bit-pixel bytes, first in the low byte
    TExpand2Table()
    {
        for (int b = 0; b < 256; ++b) {
            int hi = (((b >> 6) & 3) << 4) | ((b >> 4) & 3);
            int lo = (((b >> 2) & 3) << 4) | (b & 3);
            Bytes[b] = static_cast<uint16_t>(hi | (lo << 8));
        }
    }
};
// Filled once during static initialisation and only read afterwards, so concurrent decodes can
// share it.
const TExpand2Table kExpand2;

// Works in whole source bytes, so the output is rounded up to 2 bytes per 4 pixels: 5 pixels read
// 2 bytes and write 4, although 3 would hold them. The destination needs room for that last pair.
void ConvertExpand2(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    int32_t bytes = (pixels + 3) / 4;
    for (int32_t i = 0; i < bytes; ++i) std::memcpy(d + 2 * i, &kExpand2.Bytes[s[i]], 2);
}

// PNG samples are big-endian, so the byte at the even offset is the high one; the low byte is
// dropped.
void ConvertGray16(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i) d[i] = s[2 * i];
}

void ConvertGrayAlpha8(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i) {
        uint32_t g = s[2 * i], a = s[2 * i + 1];
        // Grey is repeated in the three colour bytes and alpha goes on top; stored little-endian
        // this is blue, green, red, alpha.
        uint32_t v = g | (g << 8) | (g << 16) | (a << 24);
        std::memcpy(d + 4 * i, &v, 4);
    }
}

void ConvertGrayAlpha16(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i) {
        // Offsets 0 and 2 are the high bytes of the grey and alpha samples.
        uint32_t g = s[4 * i], a = s[4 * i + 2];
        uint32_t v = g | (g << 8) | (g << 16) | (a << 24);
        std::memcpy(d + 4 * i, &v, 4);
    }
}

// Source and destination must not overlap: the first store of a pixel would destroy the red byte
// that the third one still has to read.
void ConvertRGB8Scalar(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i) {
        d[3 * i] = s[3 * i + 2];
        d[3 * i + 1] = s[3 * i + 1];
        d[3 * i + 2] = s[3 * i];
    }
}

void ConvertRGB16(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i) {
        // Offsets 4, 2 and 0 are the high bytes of blue, green and red.
        d[3 * i] = s[6 * i + 4];
        d[3 * i + 1] = s[6 * i + 2];
        d[3 * i + 2] = s[6 * i];
    }
}

void ConvertRGBA8Scalar(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i) {
        uint32_t v;
        std::memcpy(&v, s + 4 * i, 4);
        // Green and alpha stay, bytes 0 and 2 change places. Bytes 10 20 30 40 (hex) load as
        // 0x40302010 and become 0x40102030, stored as 30 20 10 40. A second run restores the
        // original, which is why the same routine serves both directions.
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        std::memcpy(d + 4 * i, &v, 4);
    }
}

void ConvertRGBA16(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i) {
        d[4 * i] = s[8 * i + 4];
        d[4 * i + 1] = s[8 * i + 2];
        d[4 * i + 2] = s[8 * i];
        d[4 * i + 3] = s[8 * i + 6];
    }
}

#ifdef LUMET_PNG_X86
// Reads up to 4 bytes past the last pixel (the row buffers have slack);
// writes exactly 3 bytes per pixel, since the destination is a storage row.
__attribute__((target("ssse3"))) void ConvertRGB8Ssse3(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    // Reverses each of four 3-byte pixels; the -1 entries give zero bytes, which are not stored.
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, -1, -1, -1, -1);
    int32_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * i)), swap);
        // Twelve result bytes go out as 8 and then 4. A single 16-byte store would overrun the row
        // when the group is its last.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 3 * i), v);
        auto hi = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
        std::memcpy(d + 3 * i + 8, &hi, 4);
    }
    // At most 3 pixels are left here; with fewer than 4 in the row, the scalar loop does them all.
    ConvertRGB8Scalar(s + 3 * i, d + 3 * i, pixels - i);
}

// Four pixels fill a 16-byte vector exactly, so neither reads nor writes pass the last pixel. That
// lets it run on storage rows as well as on row buffers.
void ConvertRGBA8Sse2(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    int32_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        __m128i r = _mm_and_si128(_mm_srli_epi32(v, 16), low);
        __m128i b = _mm_slli_epi32(_mm_and_si128(v, low), 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i),
                         _mm_or_si128(_mm_and_si128(v, keep), _mm_or_si128(r, b)));
    }
    ConvertRGBA8Scalar(s + 4 * i, d + 4 * i, pixels - i);
}

bool HasSsse3()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
#endif

TPNGConvertRowProc ConvertRGB8()
{
#ifdef LUMET_PNG_X86
    // The processor is asked once, on the first call, and the answer is kept.
    static const bool ssse3 = HasSsse3();
    return ssse3 ? ConvertRGB8Ssse3 : ConvertRGB8Scalar;
#else
    return ConvertRGB8Scalar;
#endif
}

TPNGConvertRowProc ConvertRGBA8()
{
#ifdef LUMET_PNG_X86
    return ConvertRGBA8Sse2;
#else
    return ConvertRGBA8Scalar;
#endif
}

// Placement of one Adam7 row: pixel k goes to column PassStart + k x PassStep.
void PlaceBits1(const TPNGLoadContext& C, const uint8_t* r, uint8_t* d)
{
    // Bits count from the top of each byte, in source and destination alike. With PassStart 4 and
    // PassStep 8, pixel k = 1 is bit 6 of r[0] and goes to column 12, which is mask 0x08 in d[1].
    for (int32_t k = 0, x = C.PassStart; k < C.RowPixels; ++k, x += C.PassStep) {
        int bit = (r[k >> 3] >> (7 - (k & 7))) & 1;
        uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
        // Both values are written explicitly, so the old content of the bit does not matter, and
        // the other seven bits, which may belong to other passes, are kept.
        if (bit) d[x >> 3] |= mask; else d[x >> 3] &= static_cast<uint8_t>(~mask);
    }
}

void PlaceBits4(const TPNGLoadContext& C, const uint8_t* r, uint8_t* d)
{
    for (int32_t k = 0, x = C.PassStart; k < C.RowPixels; ++k, x += C.PassStep) {
        int v = (k & 1) ? (r[k >> 1] & 0x0F) : (r[k >> 1] >> 4);
        uint8_t& t = d[x >> 1];
        // An even column is the high half of its byte. The other half is a neighbouring pixel,
        // possibly from another pass, and must survive.
        t = (x & 1) ? static_cast<uint8_t>((t & 0xF0) | v) : static_cast<uint8_t>((t & 0x0F) | (v << 4));
    }
}

// Whole-byte pixels of N bytes: placed into the storage row, or (Pick)
// gathered back out of it.
template <int N, bool Pick>
void MoveBytes(const TPNGLoadContext& C, const uint8_t* from, uint8_t* to)
{
    // Only one side is spaced out by PassStep; the pass row itself is packed, so k indexes it and
    // x the storage row.
    for (int32_t k = 0, x = C.PassStart; k < C.RowPixels; ++k, x += C.PassStep)
        std::memcpy(to + N * (Pick ? k : x), from + N * (Pick ? x : k), N);
}

// Storage layout back to PNG layout.
void Compress2(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    // Reads exactly the storage bytes that hold the pixels.
    int32_t full = pixels / 4;
    // Inverse of ConvertExpand2: 0x32, 0x10 become 0xE4 again. The 4-bit values must be 0 to 3, as
    // that routine writes them, since the high half of the second byte is not masked and a larger
    // value would spill into its neighbours.
    for (int32_t i = 0; i < full; ++i)
        d[i] = static_cast<uint8_t>(((s[2 * i] >> 4) << 6) | ((s[2 * i] & 3) << 4) | ((s[2 * i + 1] >> 4) << 2) |
                                    (s[2 * i + 1] & 3));
    int32_t rest = pixels - full * 4;
    if (rest > 0) {
        uint8_t v = 0;
        // One to three pixels remain, packed from the top bits down with the unused low bits zero.
        // For 5 pixels, full is 1 and rest is 1: only the high half of s[2] is read, and it lands
        // in bits 7 and 6.
        for (int32_t k = 0; k < rest; ++k) {
            uint8_t b = s[2 * full + k / 2];
            v = static_cast<uint8_t>(v | (((k & 1) ? b & 3 : (b >> 4) & 3) << (6 - 2 * k)));
        }
        d[full] = v;
    }
}

void UnconvertGray16(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i) {
        d[2 * i] = s[i];
        // The low byte was dropped on conversion and cannot be recovered, so zero stands in; the
        // same holds for the other 16-bit routines below.
        d[2 * i + 1] = 0;
    }
}

void UnconvertGrayAlpha8(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i) {
        // The three colour bytes are equal for grey, so the first one is enough; alpha is the
        // fourth.
        d[2 * i] = s[4 * i];
        d[2 * i + 1] = s[4 * i + 3];
    }
}

void UnconvertGrayAlpha16(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i) {
        d[4 * i] = s[4 * i];
        d[4 * i + 1] = 0;
        d[4 * i + 2] = s[4 * i + 3];
        d[4 * i + 3] = 0;
    }
}

void UnconvertRGB16(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i) {
        d[6 * i] = s[3 * i + 2];
        d[6 * i + 2] = s[3 * i + 1];
        d[6 * i + 4] = s[3 * i];
        d[6 * i + 1] = d[6 * i + 3] = d[6 * i + 5] = 0;
    }
}

void UnconvertRGBA16(const uint8_t* s, uint8_t* d, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; ++i) {
        d[8 * i] = s[4 * i + 2];
        d[8 * i + 2] = s[4 * i + 1];
        d[8 * i + 4] = s[4 * i];
        d[8 * i + 6] = s[4 * i + 3];
        d[8 * i + 1] = d[8 * i + 3] = d[8 * i + 5] = d[8 * i + 7] = 0;
    }
}

// Gathering one Adam7 row back from its storage row.
void PickBits1(const TPNGLoadContext& C, const uint8_t* s, uint8_t* d)
{
    // The loop only sets bits, so the row has to start out as zeros; this also clears the padding
    // after the last pixel.
    std::memset(d, 0, static_cast<size_t>((C.RowPixels + 7) / 8));
    for (int32_t k = 0, x = C.PassStart; k < C.RowPixels; ++k, x += C.PassStep)
        if ((s[x >> 3] >> (7 - (x & 7))) & 1) d[k >> 3] |= static_cast<uint8_t>(0x80 >> (k & 7));
}

void PickBits4(const TPNGLoadContext& C, const uint8_t* s, uint8_t* d)
{
    std::memset(d, 0, static_cast<size_t>((C.RowPixels + 1) / 2));
    for (int32_t k = 0, x = C.PassStart; k < C.RowPixels; ++k, x += C.PassStep) {
        // Column parity picks the half to read, and the parity of k the half to write; the two are
        // independent.
        int v = (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4);
        d[k >> 1] |= static_cast<uint8_t>((k & 1) ? v : v << 4);
    }
}


} // namespace

namespace pngload {

// Sets the bit counts and the row procedures from ColorType, BitDepth, Alpha and InterlaceMethod,
// which must be final by then. A null ConvertRow or UnconvertRow means that the PNG and storage
// layouts are the same and no conversion is needed.
int32_t SelectRowOps(TPNGLoadContext& C)
{
    const int32_t depth = C.BitDepth;
    int32_t converted = 0;  // 0: as BitsPerPixel
    C.ConvertRow = nullptr;
    C.UnconvertRow = nullptr;
    // Alpha is kept apart from ColorType, so grey with alpha arrives here as 0 and RGB with alpha
    // as 2.
    switch (C.ColorType) {
    case 2:
        C.StorageBitCount = 24;
        if (C.Alpha) {
            C.ConvertRow = depth == 8 ? ConvertRGBA8() : ConvertRGBA16;
            C.UnconvertRow = depth == 8 ? ConvertRGBA8() : UnconvertRGBA16;  // the swap undoes itself
            C.BitsPerPixel = depth * 4;
        } else {
            C.ConvertRow = depth == 8 ? ConvertRGB8() : ConvertRGB16;
            // Scalar: the vector swap reads past the last pixel, and a storage row has no slack.
            C.UnconvertRow = depth == 8 ? ConvertRGB8Scalar : UnconvertRGB16;
            C.BitsPerPixel = depth * 3;
        }
        break;
    case 3:
        if (depth == 2) {
            C.StorageBitCount = 4;
            C.ConvertRow = ConvertExpand2;
            C.UnconvertRow = Compress2;
            converted = 4;
        } else {
            // Depths 1, 4 and 8 are stored as they come, so both procedures stay null.
            C.StorageBitCount = depth;
        }
        C.BitsPerPixel = depth;
        break;
    default:  // 0, grey
        if (depth == 2) {
            C.StorageBitCount = 4;
            C.ConvertRow = ConvertExpand2;
            C.UnconvertRow = Compress2;
            converted = 4;
        } else if (depth == 8 && C.Alpha) {
            // With alpha this stays 24 although the converter writes 4 bytes per pixel; code that
            // needs the real pixel size must look at Alpha too.
            C.StorageBitCount = 24;
            C.ConvertRow = ConvertGrayAlpha8;
            C.UnconvertRow = UnconvertGrayAlpha8;
            converted = 32;
        } else if (depth == 16 && C.Alpha) {
            C.StorageBitCount = 24;
            C.ConvertRow = ConvertGrayAlpha16;
            C.UnconvertRow = UnconvertGrayAlpha16;
            converted = 32;
        } else if (depth == 16) {
            C.StorageBitCount = 8;
            C.ConvertRow = ConvertGray16;
            C.UnconvertRow = UnconvertGray16;
            converted = 16;
        } else {
            C.StorageBitCount = depth;
        }
        C.BitsPerPixel = C.Alpha ? depth * 2 : depth;
        break;
    }
    if (C.InterlaceMethod == 0) {
        C.LastPass = 0;
        C.PlaceRow = nullptr;  // whole rows go straight into the storage
        C.PickRow = nullptr;
    } else {
        // Adam7 has seven passes, numbered 0 to 6.
        C.LastPass = 6;
        // Alpha is tested before StorageBitCount, which says 24 here: choosing by it would move 3
        // bytes per pixel and lose alpha and the column positions.
        if (C.Alpha) {
            C.PlaceRow = MoveBytes<4, false>;
            C.PickRow = MoveBytes<4, true>;
        } else {
            switch (C.StorageBitCount) {
            case 1: C.PlaceRow = PlaceBits1; C.PickRow = PickBits1; break;
            case 4: C.PlaceRow = PlaceBits4; C.PickRow = PickBits4; break;
            case 8: C.PlaceRow = MoveBytes<1, false>; C.PickRow = MoveBytes<1, true>; break;
            default: C.PlaceRow = MoveBytes<3, false>; C.PickRow = MoveBytes<3, true>; break;
            }
        }
    }
    // An upper bound for the bits of a converted pixel, not always the exact size: 16-bit RGB
    // returns 48 though its output takes 24. Where conversion widens the pixel, as from 2 bits to
    // 4 or from 8-bit grey with alpha (16) to 32, the override is what keeps the result large
    // enough.
    return converted ? converted : C.BitsPerPixel;
}

} // namespace pngload
