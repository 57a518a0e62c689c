// The encoder's per-call context and entry.
#pragma once
#include "imagecore/GLOwner.h"
struct TPNGSaveOptions;
struct TPNGSaveContext;
void PNGSaveStream(TPNGSaveContext& Context, int32_t Left, int32_t Top, int32_t Width, int32_t Height,
                   const TPNGSaveOptions& Options);
