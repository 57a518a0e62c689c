// Small helpers shared by the storage, pixel and conversion tests.
#pragma once

#include <string>

#include "imagecore/GLOwner.h"
#include "platform/Memory.h"

namespace coretest {

// The message of the exception of type E that f raises, or a marker.
template <class E, class F>
std::string MessageOf(F f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("<other exception: ") + e.what() + ">";
    }
    return "<no exception>";
}

// Limits the platform's allocations for one scope.
class AllocLimit {
public:
    explicit AllocLimit(int allowed) { SetPlatformAllocLimit(allowed); }
    ~AllocLimit() { SetPlatformAllocLimit(-1); }
};

inline uint8_t* Row(const TGLDImageData& d, int y) { return d.TopLine - static_cast<ptrdiff_t>(y) * d.Stride; }

inline int32_t Flags(int trans, int bg, int alpha) { return trans | (bg << 2) | (alpha << 4); }

} // namespace coretest
