// The platform bitmap, used to write BMP files and to list a BMP picture.
#pragma once

#if __has_include("platform/Bitmap.h")
#include "platform/Bitmap.h"
#else
#include "platform/Graphic.h"
#include "platform/Todo.h"
class TBitmap {
public:
    void Assign(TGraphic*) { LUMET_TODO(); }
    void SaveToFile(const std::string&) { LUMET_TODO(); }
    int32_t Width() { return 0; }
    int32_t Height() { return 0; }
    HPALETTE GetPalette() { return nullptr; }
};
#endif
