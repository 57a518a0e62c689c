#include "imagecore/GLOwner.h"
#include "platform/Todo.h"
void TGLDCustomInternalDIB::ConvertImage(const TGLDConvertParams&) { LUMET_TODO(); }
void TGLDCustomInternalDIB::ConvertFrom1(TGLDImageData&, int32_t) { LUMET_TODO(); }
void TGLDCustomInternalDIB::ConvertFrom4(TGLDImageData&, int32_t) { LUMET_TODO(); }
void TGLDCustomInternalDIB::ConvertFrom8(TGLDImageData&, int32_t) { LUMET_TODO(); }
void TGLDCustomInternalDIB::ConvertFrom24(TGLDImageData&, int32_t) { LUMET_TODO(); }
