#include "imagecore/GLOwner.h"
#include "platform/Todo.h"
void TGLDCustomInternalDIB::SetPixelAccess() {}
uint32_t TGLDCustomInternalDIB::GetValue1(int32_t, int32_t) { LUMET_TODO(); }
uint32_t TGLDCustomInternalDIB::GetValue4(int32_t, int32_t) { LUMET_TODO(); }
uint32_t TGLDCustomInternalDIB::GetValue8(int32_t, int32_t) { LUMET_TODO(); }
uint32_t TGLDCustomInternalDIB::GetValue24(int32_t, int32_t) { LUMET_TODO(); }
uint32_t TGLDCustomInternalDIB::GetValue32(int32_t, int32_t) { LUMET_TODO(); }
int32_t TGLDCustomInternalDIB::GetColor1(int32_t, int32_t) { LUMET_TODO(); }
int32_t TGLDCustomInternalDIB::GetColor4(int32_t, int32_t) { LUMET_TODO(); }
int32_t TGLDCustomInternalDIB::GetColor8(int32_t, int32_t) { LUMET_TODO(); }
int32_t TGLDCustomInternalDIB::GetColor24(int32_t, int32_t) { LUMET_TODO(); }
int32_t TGLDCustomInternalDIB::GetColor32(int32_t, int32_t) { LUMET_TODO(); }
void TGLDCustomInternalDIB::SetValue1(int32_t, int32_t, uint32_t) { LUMET_TODO(); }
void TGLDCustomInternalDIB::SetValue4(int32_t, int32_t, uint32_t) { LUMET_TODO(); }
void TGLDCustomInternalDIB::SetValue8(int32_t, int32_t, uint32_t) { LUMET_TODO(); }
void TGLDCustomInternalDIB::SetValue24(int32_t, int32_t, uint32_t) { LUMET_TODO(); }
void TGLDCustomInternalDIB::SetValue32(int32_t, int32_t, uint32_t) { LUMET_TODO(); }
void TGLDCustomInternalDIB::SetColor1(int32_t, int32_t, int32_t) { LUMET_TODO(); }
void TGLDCustomInternalDIB::SetColor4(int32_t, int32_t, int32_t) { LUMET_TODO(); }
void TGLDCustomInternalDIB::SetColor8(int32_t, int32_t, int32_t) { LUMET_TODO(); }
void TGLDCustomInternalDIB::SetColor24(int32_t, int32_t, int32_t) { LUMET_TODO(); }
void TGLDCustomInternalDIB::SetColor32(int32_t, int32_t, int32_t) { LUMET_TODO(); }
