/*
 * Works out row and image sizes, converts resolutions and colour masks, and copies runs of packed
 * pixels between rows. ImageBytes builds on RowBytes, so both agree on the padding to four bytes.
 * The size arithmetic goes through the checked helpers.
 */
#include "imagecore/SStdFunc.h"

#include <cstdint>
#include <cstring>

#include "platform/Checked.h"

int32_t RowBytes(int32_t Width, int32_t BitCount)
{
    int32_t bits = checked::add(checked::mul(Width, BitCount), 7);
    int32_t bytes = static_cast<int32_t>(static_cast<uint32_t>(bits) >> 3);
    // Rounds up to a multiple of four: 10 pixels at 1 bit need 2 bytes and take 4.
    return checked::add(bytes, 3) & ~3;
}

int32_t ImageBytes(int32_t Width, int32_t Height, int32_t BitCount)
{
    return checked::mul(RowBytes(Width, BitCount), checked::abs(Height));
}

int32_t DPIToPPM(int32_t Value)
{
    return checked::mul(Value, 10000) / 254;
}

int32_t MaskShift(uint32_t Mask)
{
    int32_t n = 0;
    // Counts the right shift that brings the mask's top bit to bit 7, negative for a left shift:
    // 0xF800 gives 8, 0x1F gives -3, and 0 gives 0.
    while (Mask >= 256) {
        Mask >>= 1;
        ++n;
    }
    while (Mask < 128 && Mask != 0) {
        Mask <<= 1;
        --n;
    }
    return n;
}

void CopyRowPixels(uint8_t* Dest, const uint8_t* Src, int32_t BitCount, int32_t StartX, int32_t Count)
{
    Src += static_cast<uint32_t>(checked::mul(StartX, BitCount)) >> 3;
    if (Count <= 0) return;
    switch (BitCount) {
    case 1: {
        int srcBit = 7 - (StartX & 7);
        int dstBit = 7;
        uint8_t cur = 0;
        uint8_t s = *Src;
        for (int32_t i = 0; i < Count; ++i) {
            if (s & (1u << srcBit)) cur |= static_cast<uint8_t>(1u << dstBit);
            if (dstBit == 0) {
                *Dest++ = cur;
                cur = 0;
                dstBit = 7;
            } else {
                --dstBit;
            }
            if (srcBit == 0) {
                srcBit = 7;
                // The next byte is read only if another pixel follows, so a run ending on a byte
                // boundary does not read past the row.
                if (i + 1 < Count) s = *++Src;
            } else {
                --srcBit;
            }
        }
        // Writes the last, partly filled byte; its unused low bits are 0.
        if (dstBit != 7) *Dest = cur;
        break;
    }
    case 4: {
        bool srcLow = (StartX & 1) != 0;
        bool dstLow = false;
        uint8_t cur = 0;
        for (int32_t i = 0; i < Count; ++i) {
            uint8_t nib = srcLow ? (*Src & 0x0F) : (*Src >> 4);
            if (srcLow && i + 1 < Count) ++Src;
            srcLow = !srcLow;
            if (dstLow) {
                *Dest++ = static_cast<uint8_t>(cur | nib);
                cur = 0;
            } else {
                cur = static_cast<uint8_t>(nib << 4);
            }
            dstLow = !dstLow;
        }
        if (dstLow) *Dest = cur;
        break;
    }
    case 8:
    case 24:
    case 32:
        std::memcpy(Dest, Src, static_cast<size_t>(checked::mul(Count, BitCount / 8)));
        break;
    default:
        break;
    }
}
