// Checked signed 32-bit arithmetic: every size and index computed by the image
// core and the codec goes through these, so an overflow raises EIntOverflow
// instead of wrapping.
#pragma once

#include <cstdint>

#include "platform/Exceptions.h"

namespace checked {

inline int32_t add(int32_t a, int32_t b)
{
    int32_t r;
    if (__builtin_add_overflow(a, b, &r)) RaiseIntOverflow();
    return r;
}

inline int32_t sub(int32_t a, int32_t b)
{
    int32_t r;
    if (__builtin_sub_overflow(a, b, &r)) RaiseIntOverflow();
    return r;
}

inline int32_t mul(int32_t a, int32_t b)
{
    int32_t r;
    if (__builtin_mul_overflow(a, b, &r)) RaiseIntOverflow();
    return r;
}

// Narrowing from a wider computation, for sizes that must fit 32 bits.
inline int32_t narrow(int64_t v)
{
    if (v < INT32_MIN || v > INT32_MAX) RaiseIntOverflow();
    return static_cast<int32_t>(v);
}

// Absolute value; -2147483648 has none in 32 bits.
inline int32_t abs(int32_t v)
{
    if (v == INT32_MIN) RaiseIntOverflow();
    return v < 0 ? -v : v;
}

} // namespace checked
