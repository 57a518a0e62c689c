// TBitmap: the platform's bitmap graphic. A DIB section (or, on request, a
// device bitmap) of a chosen pixel format, with scan-line access, a palette
// it owns, a canvas that draws into it, and BMP writing. It reads no BMP
// files: the image core's reader does that.
#pragma once

#include <memory>

#include "platform/Canvas.h"
#include "platform/Graphic.h"

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum TBitmapHandleType { bmDIB, bmDDB };

class TBitmap : public TGraphic {
public:
    TBitmap();
    ~TBitmap() override;

    // Another TBitmap is copied; nullptr empties; anything else is asked to
    // assign itself here.
    void Assign(TGraphic* source) override;
    void Draw(TCanvas& canvas, const TRect& rect) override;
    bool GetEmpty() override;
    int32_t GetHeight() override;
    int32_t GetWidth() override;
    void SetHeight(int32_t value) override;
    void SetWidth(int32_t value) override;
    void SetSize(int32_t width, int32_t height);
    // The bitmap's own palette handle (made from the colour table when
    // asked); it stays the bitmap's.
    HPALETTE GetPalette() override;
    // Takes the handle given: the bitmap owns and later deletes it. A
    // palette-format bitmap takes the entries as its colour table.
    void SetPalette(HPALETTE value) override;
    // Raises EInvalidGraphic: BMP files are read by the image core.
    void LoadFromStream(TStream& stream) override;
    // A plain BMP file of the bitmap's pixel format.
    void SaveToStream(TStream& stream) override;
    void LoadFromClipboardFormat(WORD format, HGLOBAL data, HPALETTE palette) override;
    void SaveToClipboardFormat(WORD& format, HGLOBAL& data, HPALETTE& palette) override;

    // pfDevice for a device bitmap; a DIB reports its bit count.
    TPixelFormat GetPixelFormat() const;
    // Converts the pixels to the new format.
    void SetPixelFormat(TPixelFormat value);
    TBitmapHandleType GetHandleType() const;
    void SetHandleType(TBitmapHandleType value);
    // The bitmap handle (null while empty); it stays the bitmap's.
    HBITMAP Handle();
    // Row `row` counted from the top; EInvalidGraphic outside the bitmap.
    void* ScanLine(int32_t row);
    // A canvas that draws into the bitmap.
    TCanvas& Canvas();

private:
    void Rebuild(int32_t width, int32_t height, TPixelFormat format, TBitmapHandleType type);

    HBITMAP FHandle = nullptr;
    HPALETTE FPalette = nullptr;
    TPixelFormat FFormat = pfDevice;  // the DIB format; device bitmaps report pfDevice
    TBitmapHandleType FHandleType = bmDIB;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    HDC FDC = nullptr;
    std::unique_ptr<TCanvas> FCanvas;
};
