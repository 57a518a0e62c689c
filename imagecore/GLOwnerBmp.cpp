/*
 * Defines the graphic's stream, rectangle and clipboard methods as bodies that consist only of
 * LUMET_TODO; the parameters are unnamed, so none reads its input or sets the clipboard reference
 * arguments.
 */
#include "imagecore/GLOwner.h"
#include "platform/Todo.h"
void ZIDURirizeRIV::LoadFromStream(TStream&) { LUMET_TODO(); }
void ZIDURirizeRIV::SaveToStream(TStream&) { LUMET_TODO(); }
void ZIDURirizeRIV::RectSaveToFile(const std::string&, int32_t, int32_t, int32_t, int32_t) { LUMET_TODO(); }
void ZIDURirizeRIV::RectSaveToStream(TStream&, int32_t, int32_t, int32_t, int32_t) { LUMET_TODO(); }
void ZIDURirizeRIV::LoadFromClipboardFormat(WORD, HGLOBAL, HPALETTE) { LUMET_TODO(); }
void ZIDURirizeRIV::SaveToClipboardFormat(WORD&, HGLOBAL&, HPALETTE&) { LUMET_TODO(); }
