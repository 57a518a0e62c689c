// Placeholder until the graphics device layer is built.
#include "platform/Gdi.h"
#include "platform/Todo.h"
// Gives the platform/Gdi.h calls bodies to link against: LUMET_TODO fills the place of the work,
// while GdiFlush and SetScreenPaletteDevice complete without doing anything. StretchDIBits and
// GetDIBits have the same signatures as in platform/GdiBlit.cpp, so linking both files into one
// program would define them twice.
HPALETTE CreatePalette(const LOGPALETTE*) { LUMET_TODO(); }
UINT GetPaletteEntries(HPALETTE, UINT, UINT, PALETTEENTRY*) { LUMET_TODO(); }
HPALETTE CopyPalette(HPALETTE) { LUMET_TODO(); }
bool DeleteObject(HPALETTE) { LUMET_TODO(); }
bool DeleteObject(HBITMAP) { LUMET_TODO(); }
int GetObject(HBITMAP, int, void*) { LUMET_TODO(); }
HDC GetDC(void*) { LUMET_TODO(); }
int ReleaseDC(void*, HDC) { LUMET_TODO(); }
HDC CreateCompatibleDC(HDC) { LUMET_TODO(); }
bool DeleteDC(HDC) { LUMET_TODO(); }
HPALETTE SelectPalette(HDC, HPALETTE, bool) { LUMET_TODO(); }
UINT RealizePalette(HDC) { LUMET_TODO(); }
HBITMAP SelectObject(HDC, HBITMAP) { LUMET_TODO(); }
int SetStretchBltMode(HDC, int) { LUMET_TODO(); }
int GetDeviceCaps(HDC, int) { LUMET_TODO(); }
// Nothing is queued here, so there is nothing to wait for and success can be reported.
bool GdiFlush() { return true; }
HBITMAP CreateDIBSection(HDC, const BITMAPINFO*, UINT, void**, HANDLE, DWORD) { LUMET_TODO(); }
HBITMAP CreateCompatibleBitmap(HDC, int, int) { LUMET_TODO(); }
int GetDIBits(HDC, HBITMAP, UINT, UINT, void*, BITMAPINFO*, UINT) { LUMET_TODO(); }
int StretchDIBits(HDC, int, int, int, int, int, int, int, int, const void*, const BITMAPINFO*, UINT, DWORD) { LUMET_TODO(); }
void SetScreenPaletteDevice(bool) {}
