#include "png/VxPNG.h"
#include "platform/Todo.h"
void TVxPNG::SaveToStream(TStream&) { LUMET_TODO(); }
void TVxPNG::RectSaveToStream(TStream&, int32_t, int32_t, int32_t, int32_t) { LUMET_TODO(); }
