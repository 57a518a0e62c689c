/*
 * Defines constant lookup tables, among them the four that HalftoneMap chains together to turn a
 * red, green and blue value into a single palette index.
 */
#include "imagecore/HfTable.h"
#include "platform/Todo.h"
const uint32_t BitMask[32] = {};
const uint32_t BitMaskNot[32] = {};
const uint8_t DefaultColors16[16][3] = {};
const uint8_t DefaultColors256[256][3] = {};
const uint8_t HalftoneLevel[256] = {};
const uint8_t HalftoneStepG[6] = {};
const uint8_t HalftoneStepB[6] = {};
const uint8_t HalftoneIndex[216] = {};
void SetDefaultPalette2(RGBQUAD*) { LUMET_TODO(); }
void SetDefaultPalette16(RGBQUAD*) { LUMET_TODO(); }
void SetDefaultPalette256(RGBQUAD*) { LUMET_TODO(); }
HPALETTE CreateDefaultPalette256() { LUMET_TODO(); }
