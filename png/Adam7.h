// Adam7 interlacing: where each of the seven passes starts and how it steps,
// and how many columns and rows of an image a pass covers. Shared by the
// decoder and the encoder.
#pragma once

#include <cstdint>

namespace adam7 {

constexpr int kPasses = 7;

struct TPass {
    int32_t StartX, StepX, StartY, StepY;
};

constexpr TPass kPass[kPasses] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                  {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};

// Columns of an image Width pixels wide that the pass covers (0 when its
// first column lies beyond the image).
constexpr int32_t Columns(int Pass, int32_t Width)
{
    const TPass& p = kPass[Pass];
    return Width > p.StartX ? (Width - p.StartX - 1) / p.StepX + 1 : 0;
}

constexpr int32_t Rows(int Pass, int32_t Height)
{
    const TPass& p = kPass[Pass];
    return Height > p.StartY ? (Height - p.StartY - 1) / p.StepY + 1 : 0;
}

} // namespace adam7
