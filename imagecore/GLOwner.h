// The image core: DIB storage (TGLDCustomInternalDIB) with its pixel
// routines, conversion and device handles, and the graphic class
// ZIDURirizeRIV with drawing, assignment, BMP and clipboard interchange.
// The code is spread over GLOwner*.cpp, one file per concern.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "imagecore/SGraphic.h"
#include "platform/Exceptions.h"
#include "platform/WinTypes.h"

class TStream;
class TCanvas;

// Every failure of the image core that is not the platform's own.
class EGLDCustomDIB : public Exception {
public:
    using Exception::Exception;
};

// Layout of the header block.
constexpr int32_t kHeaderBlockSize = 1588;
constexpr int32_t kPaletteFlagsOffset = 0;
constexpr int32_t kAlphaTableOffset = 256;
constexpr int32_t kBitmapInfoOffset = 512;
constexpr int32_t kColorTableOffset = 552;

// Flags of TGLDImageData: bits 0-1 TransKind, 2-3 BGKind, 4-6 AlphaKind.
inline int32_t TransKindOf(int32_t flags) { return flags & 3; }
inline int32_t BGKindOf(int32_t flags) { return (flags >> 2) & 3; }
inline int32_t AlphaKindOf(int32_t flags) { return (flags >> 4) & 7; }

// One image: size, format, memory and metadata.
struct TGLDImageData {
    int32_t Allocated;
    int32_t Width;
    int32_t Height;
    int32_t BitCount;
    int32_t ColorCount;
    BITMAPINFO* BitmapInfo;
    RGBQUAD* Palette;
    uint8_t* HeaderBlock;
    uint8_t* Bits;
    uint8_t* TopLine;
    int32_t Stride;
    HANDLE Section;
    int32_t UnitSpecifier;
    int32_t WidthSpecific;
    int32_t HeightSpecific;
    int32_t Gamma;
    int32_t Flags;
    int32_t TransValue;
    int32_t TransReserved;
    int32_t BGValue;
    int32_t BGReserved;
    int32_t AlphaCount;
};

struct TGLDConvertParams {
    int32_t Reserved;
    int32_t BitCount;
};

class TGLDCustomInternalDIB;
using TSetPixelColorProc = void (TGLDCustomInternalDIB::*)(int32_t X, int32_t Y, int32_t Color);
using TGetPixelColorProc = int32_t (TGLDCustomInternalDIB::*)(int32_t X, int32_t Y);
using TSetPixelValueProc = void (TGLDCustomInternalDIB::*)(int32_t X, int32_t Y, uint32_t Value);
using TGetPixelValueProc = uint32_t (TGLDCustomInternalDIB::*)(int32_t X, int32_t Y);

// The storage object: owns one installed image; shared by graphics through
// FRefCount, which only the graphic's sharing operations count (see
// ZIDURirizeRIV).
class TGLDCustomInternalDIB {
public:
    TGLDCustomInternalDIB();
    virtual ~TGLDCustomInternalDIB();
    TGLDCustomInternalDIB(const TGLDCustomInternalDIB&) = delete;
    TGLDCustomInternalDIB& operator=(const TGLDCustomInternalDIB&) = delete;

    virtual void CreateImage(int32_t Width, int32_t Height, int32_t BitCount, int32_t ColorCount,
                             const void* Palette, bool Alpha);
    virtual void FreeImage();
    virtual void AllocImageData(TGLDImageData& Data, int32_t Width, int32_t Height, int32_t BitCount,
                                int32_t ColorCount, const void* Palette, bool Alpha);
    virtual void FreeImageData(TGLDImageData& Data);
    virtual void CopyImageTo(TGLDCustomInternalDIB* Dest);
    virtual void SetImageData(const TGLDImageData& Data);
    virtual void InportBitmap(HBITMAP Bitmap, HPALETTE Palette);
    virtual void ResizeImage(int32_t Width, int32_t Height);
    virtual void ConvertImage(const TGLDConvertParams& Params);

    // Pixel access setup and metadata.
    void SetPixelAccess();
    int32_t GetAlphaMode() const;
    void SetAlphaMode(uint8_t Mode);
    uint8_t* GetAlphaTable() const;
    uint8_t* GetPaletteFlags() const;
    static void CopyImageExtras(TGLDImageData& Dest, const TGLDImageData& Source);
    void SimplifyAlpha();
    void UpdateTransColor();
    void UpdateBGColor();
    int32_t GetPaletteColor(int32_t Index) const;
    int32_t GetNearestPaletteIndex(int32_t Color) const;
    int32_t GetColorRef(int32_t Index) const;
    TGLDImageData* GetImageData() { return &FImage; }
    const TGLDImageData* GetImageData() const { return &FImage; }
    BITMAPINFO* GetBitmapInfo() const { return FImage.BitmapInfo; }
    RGBQUAD* GetColorTable() const { return FImage.Palette; }
    int32_t GetWidth() const { return FImage.Width; }
    int32_t GetHeight() const { return FImage.Height; }
    int32_t GetBitCount() const { return FImage.BitCount; }
    int32_t GetStride() const { return FImage.Stride; }
    int32_t GetColorCount() const { return FImage.ColorCount; }

    // Graphics-device handles.
    HBITMAP CreateBMPHandle();
    void FreeBMPHandle();
    HPALETTE CreatePaletteHandle();
    HPALETTE GetPaletteHandle();
    void SetPaletteHandle(HPALETTE Palette);
    void FreePaletteHandle();
    void SelectPaletteIntoDC(bool Select);
    void SelectBitmapIntoDC(bool Select);
    void DeleteDCHandle();

    // Pixel routines, installed per bit count by SetPixelAccess.
    uint32_t GetValue1(int32_t X, int32_t Y);
    uint32_t GetValue4(int32_t X, int32_t Y);
    uint32_t GetValue8(int32_t X, int32_t Y);
    uint32_t GetValue24(int32_t X, int32_t Y);
    uint32_t GetValue32(int32_t X, int32_t Y);
    int32_t GetColor1(int32_t X, int32_t Y);
    int32_t GetColor4(int32_t X, int32_t Y);
    int32_t GetColor8(int32_t X, int32_t Y);
    int32_t GetColor24(int32_t X, int32_t Y);
    int32_t GetColor32(int32_t X, int32_t Y);
    void SetValue1(int32_t X, int32_t Y, uint32_t Value);
    void SetValue4(int32_t X, int32_t Y, uint32_t Value);
    void SetValue8(int32_t X, int32_t Y, uint32_t Value);
    void SetValue24(int32_t X, int32_t Y, uint32_t Value);
    void SetValue32(int32_t X, int32_t Y, uint32_t Value);
    void SetColor1(int32_t X, int32_t Y, int32_t Color);
    void SetColor4(int32_t X, int32_t Y, int32_t Color);
    void SetColor8(int32_t X, int32_t Y, int32_t Color);
    void SetColor24(int32_t X, int32_t Y, int32_t Color);
    void SetColor32(int32_t X, int32_t Y, int32_t Color);
    // Installed for any other bit count (a BMP can carry 2, 16, 64, ...):
    // they raise instead of addressing pixels in a layout they do not know.
    void SetColorUnsupported(int32_t X, int32_t Y, int32_t Color);
    int32_t GetColorUnsupported(int32_t X, int32_t Y);
    void SetValueUnsupported(int32_t X, int32_t Y, uint32_t Value);
    uint32_t GetValueUnsupported(int32_t X, int32_t Y);

    // Convenience callers of the installed routines.
    void SetPixelColor(int32_t X, int32_t Y, int32_t Color) { (this->*FSetPixelColor)(X, Y, Color); }
    int32_t GetPixelColor(int32_t X, int32_t Y) { return (this->*FGetPixelColor)(X, Y); }
    void SetPixelValue(int32_t X, int32_t Y, uint32_t Value) { (this->*FSetPixelValue)(X, Y, Value); }
    uint32_t GetPixelValue(int32_t X, int32_t Y) { return (this->*FGetPixelValue)(X, Y); }

    bool FHasImage = false;
    bool FPaletteChanged = false;
    HPALETTE FOldPalette = nullptr;
    HBITMAP FOldBitmap = nullptr;
    bool FBitmapSelected = false;
    bool FPaletteSelected = false;
    TGLDImageData FImage{};
    int32_t FTransIndex = -1;
    int32_t FTransColor = -1;
    int32_t FBGIndex = -1;
    int32_t FBGColor = -1;
    HPALETTE FPaletteHandle = nullptr;
    HBITMAP FBitmapHandle = nullptr;
    HDC FDC = nullptr;
    TSetPixelColorProc FSetPixelColor = nullptr;
    TGetPixelColorProc FGetPixelColor = nullptr;
    TSetPixelValueProc FSetPixelValue = nullptr;
    TGetPixelValueProc FGetPixelValue = nullptr;

private:
    friend class ZIDURirizeRIV;
    // The graphics that hold this storage; 1 when made.
    int32_t FRefCount = 1;

    void ResolveColorRecord(int32_t Kind, int32_t Value, int32_t& Index, int32_t& Color);
    void ConvertFrom1(TGLDImageData& Dest, int32_t BitCount);
    void ConvertFrom4(TGLDImageData& Dest, int32_t BitCount);
    void ConvertFrom8(TGLDImageData& Dest, int32_t BitCount);
    void ConvertFrom24(TGLDImageData& Dest, int32_t BitCount);
};

int32_t FindNearestColor(const TGLDImageData& Data, int32_t Color);
void CopyResolution(TGLDImageData& Dest, const TGLDImageData& Source);

// Set once at start-up from the display's capabilities.
extern bool PaletteDevice;
void InitPaletteDevice();

// The image core's graphic.
class ZIDURirizeRIV : public TSSGraphic {
public:
    ZIDURirizeRIV();
    ~ZIDURirizeRIV() override;

    // TGraphic overrides.
    void Assign(TGraphic* Source) override;
    void AssignTo(TGraphic* Dest) override;
    void Draw(TCanvas& Canvas, const TRect& Rect) override;
    bool GetEmpty() override;
    int32_t GetHeight() override;
    int32_t GetWidth() override;
    HPALETTE GetPalette() override;
    void SetHeight(int32_t Value) override;
    void SetWidth(int32_t Value) override;
    void SetPalette(HPALETTE Value) override;
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromClipboardFormat(WORD AFormat, HGLOBAL AData, HPALETTE APalette) override;
    void SaveToClipboardFormat(WORD& AFormat, HGLOBAL& AData, HPALETTE& APalette) override;

    // Its own virtual operations.
    virtual TGLDCustomInternalDIB* CreateInternalDIB();
    virtual void CopyInfoTo(ZIDURirizeRIV* Dest);
    virtual void RectSaveToFile(const std::string& FileName, int32_t X, int32_t Y, int32_t Width, int32_t Height);
    virtual void RectSaveToStream(TStream& Stream, int32_t X, int32_t Y, int32_t Width, int32_t Height);

    void CheckImage(const char* MethodName);
    void FreeCanvasHandle();
    void FreeDCHandle();
    // Sharing of the storage, in one place: Unshare gives this graphic a
    // copy of its own where others hold the storage too (true if it did);
    // ReleaseInternalDIB lets go of the storage, freeing it when no other
    // graphic holds it; ChangeImage is copy-on-write: Change gets storage of
    // this graphic's own, then the palette mark is carried and OnChange
    // notified; TakeInternalDIB puts a new storage of its own in place of
    // the current one and carries the palette mark (no notification, for
    // readers that set more first).
    bool Unshare();
    void ReleaseInternalDIB();
    void TakeInternalDIB(std::unique_ptr<TGLDCustomInternalDIB> Fresh);
    void ChangeImage(const std::function<void(TGLDCustomInternalDIB&)>& Change);
    void CheckPaletteChanged();
    uint8_t* GetPixelPointer(int32_t X, int32_t Y);
    bool GetAlphaFlag();
    int32_t GetUnitSpecifier();
    int32_t GetWidthSpecific();
    int32_t GetHeightSpecific();
    int32_t GetTransColor();
    int32_t GetBGColor();
    int32_t GetBitCount();

    TCanvas* FCanvas = nullptr;
    bool FCanvasHandleSet = false;
    TGLDCustomInternalDIB* FInternalDIB = nullptr;
    int32_t FOffsetX = 0;
    int32_t FOffsetY = 0;
    bool FHeaderSkipped = false;
    int32_t FFormatCode = 0;
    int32_t FInterlace = 0;
    int32_t FSourceWidth = 0;
    int32_t FSourceHeight = 0;
    int32_t FSourceBitCount = 0;
    int32_t FGrayscale = 0;
    std::string FComment;
    int32_t FExtra1 = 0;
    int32_t FExtra2 = 0;

protected:
    // Installs a fully read storage object in place of the current one:
    // release the old, adopt the new, carry the palette mark, notify.
    void InstallInternalDIB(TGLDCustomInternalDIB* NewDIB);

private:
    // Holds Source's storage too, letting go of its own.
    void ShareInternalDIB(ZIDURirizeRIV& Source);
};
