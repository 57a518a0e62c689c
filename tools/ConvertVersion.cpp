#include "tools/ConvertVersion.h"

#include <cstdio>

#include "LumetVersion.h"

void PrintVersion() { std::printf("lumet-convert %s\n", kLumetVersion); }
