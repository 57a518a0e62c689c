// The decoder's per-call context and entry.
#pragma once
#include "imagecore/GLOwner.h"
class TVxPNG;
struct TPNGLoadContext;
void PNGLoadStream(TPNGLoadContext& Context);
