#include "imagecore/GLOwner.h"
#include "platform/Todo.h"
ZIDURirizeRIV::ZIDURirizeRIV() { FInternalDIB = CreateInternalDIB(); }
ZIDURirizeRIV::~ZIDURirizeRIV() { delete FInternalDIB; }
void ZIDURirizeRIV::Assign(TGraphic*) { LUMET_TODO(); }
void ZIDURirizeRIV::AssignTo(TGraphic*) { LUMET_TODO(); }
void ZIDURirizeRIV::Draw(TCanvas&, const TRect&) { LUMET_TODO(); }
bool ZIDURirizeRIV::GetEmpty() { return !FInternalDIB || !FInternalDIB->FHasImage; }
int32_t ZIDURirizeRIV::GetHeight() { return FInternalDIB->GetHeight(); }
int32_t ZIDURirizeRIV::GetWidth() { return FInternalDIB->GetWidth(); }
HPALETTE ZIDURirizeRIV::GetPalette() { LUMET_TODO(); }
void ZIDURirizeRIV::SetHeight(int32_t) { LUMET_TODO(); }
void ZIDURirizeRIV::SetWidth(int32_t) { LUMET_TODO(); }
void ZIDURirizeRIV::SetPalette(HPALETTE) { LUMET_TODO(); }
TGLDCustomInternalDIB* ZIDURirizeRIV::CreateInternalDIB() { return new TGLDCustomInternalDIB(); }
void ZIDURirizeRIV::CopyInfoTo(ZIDURirizeRIV*) { LUMET_TODO(); }
void ZIDURirizeRIV::CheckImage(const char* MethodName)
{
    if (!FInternalDIB || !FInternalDIB->FHasImage) throw EGLDCustomDIB(std::string(MethodName) + ": not Image");
}
void ZIDURirizeRIV::FreeCanvasHandle() {}
void ZIDURirizeRIV::FreeDCHandle() { LUMET_TODO(); }
bool ZIDURirizeRIV::Unshare() { LUMET_TODO(); }
void ZIDURirizeRIV::ReleaseInternalDIB() { LUMET_TODO(); }
void ZIDURirizeRIV::CheckPaletteChanged() {}
uint8_t* ZIDURirizeRIV::GetPixelPointer(int32_t, int32_t) { LUMET_TODO(); }
bool ZIDURirizeRIV::GetAlphaFlag() { LUMET_TODO(); }
int32_t ZIDURirizeRIV::GetUnitSpecifier() { LUMET_TODO(); }
int32_t ZIDURirizeRIV::GetWidthSpecific() { LUMET_TODO(); }
int32_t ZIDURirizeRIV::GetHeightSpecific() { LUMET_TODO(); }
int32_t ZIDURirizeRIV::GetTransColor() { LUMET_TODO(); }
int32_t ZIDURirizeRIV::GetBGColor() { LUMET_TODO(); }
int32_t ZIDURirizeRIV::GetBitCount() { LUMET_TODO(); }
void ZIDURirizeRIV::InstallInternalDIB(TGLDCustomInternalDIB*) { LUMET_TODO(); }
