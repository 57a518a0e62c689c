#include "imagecore/GLOwner.h"
#include "platform/Todo.h"
bool PaletteDevice = false;
void InitPaletteDevice() {}
void TGLDCustomInternalDIB::InportBitmap(HBITMAP, HPALETTE) { LUMET_TODO(); }
HBITMAP TGLDCustomInternalDIB::CreateBMPHandle() { LUMET_TODO(); }
void TGLDCustomInternalDIB::FreeBMPHandle() { FBitmapHandle = nullptr; }
HPALETTE TGLDCustomInternalDIB::CreatePaletteHandle() { LUMET_TODO(); }
HPALETTE TGLDCustomInternalDIB::GetPaletteHandle() { LUMET_TODO(); }
void TGLDCustomInternalDIB::SetPaletteHandle(HPALETTE) { LUMET_TODO(); }
void TGLDCustomInternalDIB::FreePaletteHandle() { FPaletteHandle = nullptr; }
void TGLDCustomInternalDIB::SelectPaletteIntoDC(bool) {}
void TGLDCustomInternalDIB::SelectBitmapIntoDC(bool) {}
void TGLDCustomInternalDIB::DeleteDCHandle() {}
