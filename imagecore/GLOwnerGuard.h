// Frees a local image record on every path unless released. Once
// SetImageData has taken the record over, the storage owns its memory even
// if a later step of the installation fails, so the guard must not free it
// again.
#pragma once

#include "imagecore/GLOwner.h"

class TLocalImageGuard {
public:
    TLocalImageGuard(TGLDCustomInternalDIB& owner, TGLDImageData& data) : FOwner(owner), FData(data) {}
    ~TLocalImageGuard()
    {
        if (FArmed && FOwner.FImage.HeaderBlock != FData.HeaderBlock) FOwner.FreeImageData(FData);
    }
    TLocalImageGuard(const TLocalImageGuard&) = delete;
    TLocalImageGuard& operator=(const TLocalImageGuard&) = delete;
    void Release() { FArmed = false; }

private:
    TGLDCustomInternalDIB& FOwner;
    TGLDImageData& FData;
    bool FArmed = true;
};
