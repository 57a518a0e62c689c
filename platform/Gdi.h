// A small graphics device layer in the manner of GDI: logical palettes,
// bitmaps (device-dependent and DIB sections over a pixel section), device
// contexts whose target is a memory bitmap or (through platform/qt) a
// QPainter, and the drawing and query calls the image core uses.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

constexpr UINT DIB_RGB_COLORS = 0;
constexpr int COLORONCOLOR = 3;
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr int RASTERCAPS = 38;
constexpr int NUMCOLORS = 24;
constexpr int BITSPIXEL = 12;
constexpr int RC_PALETTE = 0x0100;

HPALETTE CreatePalette(const LOGPALETTE* logPalette);
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries);
// A new palette with the same entries; the caller owns it.
HPALETTE CopyPalette(HPALETTE palette);
bool DeleteObject(HPALETTE palette);
bool DeleteObject(HBITMAP bitmap);

// Size of the description written: sizeof(BITMAP) (24 on the original
// platform, reported as 24) for a device-dependent bitmap, 84 for a DIB section.
int GetObject(HBITMAP bitmap, int size, void* buffer);

// The screen's device context (window null) and its release.
HDC GetDC(void* window);
int ReleaseDC(void* window, HDC dc);
HDC CreateCompatibleDC(HDC dc);
bool DeleteDC(HDC dc);

HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool forceBackground);
UINT RealizePalette(HDC dc);
// Selects a bitmap into a memory device context; returns the previous one.
HBITMAP SelectObject(HDC dc, HBITMAP bitmap);
int SetStretchBltMode(HDC dc, int mode);
int GetDeviceCaps(HDC dc, int index);
bool GdiFlush();

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
int GetDIBits(HDC dc, HBITMAP bitmap, UINT startScan, UINT scanLines, void* bits, BITMAPINFO* info, UINT usage);
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);

// Test hook: what GetDeviceCaps reports for the screen.
void SetScreenPaletteDevice(bool palette);
