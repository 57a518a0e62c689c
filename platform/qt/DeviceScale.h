// Device pixels and the window's own (logical) pixels on a scaled display.
// The image control and the window fit share this one rounding, so that the
// window made for a view holds exactly the control showing it.
#pragma once

#include <cmath>
#include <cstdint>

// Logical pixels that cover `device` device pixels at `ratio` device pixels
// per logical pixel: the quotient rounded up, where a quotient that is whole
// but for the rounding error of the division (110 / 1.1) counts as whole.
inline int32_t LogicalSpan(int32_t device, double ratio)
{
    if (device <= 0) return 0;
    if (!(ratio > 0)) ratio = 1.0;
    const double quotient = static_cast<double>(device) / ratio;
    const double nearest = std::round(quotient);
    if (std::fabs(quotient - nearest) < 1e-6) return static_cast<int32_t>(nearest);
    return static_cast<int32_t>(std::ceil(quotient));
}
