// Facts of the PNG format that the decoder and the encoder share.
#pragma once

#include <cstdint>

// The eight bytes every PNG stream begins with.
inline constexpr uint8_t kPNGSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// A chunk type as a number whose bytes, most significant first, are its letters.
constexpr uint32_t PNGChunkType(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// Of a (left), b (above) and c (above left), the one nearest a + b - c; ties
// go to a, then b.
constexpr int PaethPredictor(int a, int b, int c)
{
    const int pa = b > c ? b - c : c - b;                      // |q - a|
    const int pb = a > c ? a - c : c - a;                      // |q - b|
    const int pc = a + b > 2 * c ? a + b - 2 * c : 2 * c - a - b;  // |q - c|
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}
