// Row and block sizes, resolution conversion, mask normalisation and row
// extraction for DIB pixel rows. All arithmetic is checked.
#pragma once

#include <cstdint>

int32_t RowBytes(int32_t Width, int32_t BitCount);
int32_t ImageBytes(int32_t Width, int32_t Height, int32_t BitCount);
int32_t DPIToPPM(int32_t Value);
int32_t MaskShift(uint32_t Mask);
inline int32_t SwapRB(int32_t Color)
{
    return ((Color & 0xFF) << 16) + (Color & 0xFF00) + ((Color & 0xFF0000) >> 16);
}
void CopyRowPixels(uint8_t* Dest, const uint8_t* Src, int32_t BitCount, int32_t StartX, int32_t Count);
