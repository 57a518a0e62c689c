// Default palettes and the halftone tables that map any RGB colour onto the
// default 256-colour palette.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"

// BitMask[i] has bit i set, BitMaskNot[i] every bit but i.
constexpr std::array<uint32_t, 32> MakeBitMasks(bool inverted)
{
    std::array<uint32_t, 32> masks{};
    for (int i = 0; i < 32; ++i) masks[std::size_t(i)] = inverted ? ~(1u << i) : 1u << i;
    return masks;
}
inline constexpr std::array<uint32_t, 32> BitMask = MakeBitMasks(false);
inline constexpr std::array<uint32_t, 32> BitMaskNot = MakeBitMasks(true);
extern const uint8_t DefaultColors16[16][3];   // red, green, blue
extern const uint8_t DefaultColors256[256][3];  // blue, green, red
extern const uint8_t HalftoneLevel[256];
extern const uint8_t HalftoneStepG[6];
extern const uint8_t HalftoneStepB[6];
extern const uint8_t HalftoneIndex[216];

void SetDefaultPalette2(RGBQUAD* Colors);
void SetDefaultPalette16(RGBQUAD* Colors);
void SetDefaultPalette256(RGBQUAD* Colors);
HPALETTE CreateDefaultPalette256();

inline uint8_t HalftoneMap(uint8_t red, uint8_t green, uint8_t blue)
{
    return HalftoneIndex[HalftoneStepB[HalftoneLevel[blue]] + HalftoneStepG[HalftoneLevel[green]] + HalftoneLevel[red]];
}
