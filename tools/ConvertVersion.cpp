#include "tools/ConvertVersion.h"

#include <cstdio>

#include "LumetVersion.h"
#include "png/PNGInflate.h"

// The second line says which inflater reads PNG image data, and why it is
// zlib where it is.
void PrintVersion() { std::printf("lumet-convert %s\ninflater: %s\n", kLumetVersion, InflaterDescription().c_str()); }
