// TGraphic: the platform's abstract graphic. Draw, sizes, palette, stream,
// file and clipboard reading and writing, and the change notification that a
// picture holder listens to.
#pragma once

#include <functional>
#include <string>

#include "platform/WinTypes.h"

class TCanvas;
class TStream;

class TGraphic {
public:
    TGraphic() = default;
    virtual ~TGraphic() = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    // Makes this graphic show Source's picture. The platform's own rule:
    // ask Source to assign itself here, else raise EConvertError.
    virtual void Assign(TGraphic* source);
    // Makes Dest show this graphic's picture; raises EConvertError when the
    // pair is not supported.
    virtual void AssignTo(TGraphic* dest);
    // Sets Modified and fires OnChange.
    virtual void Changed();
    virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;
    virtual bool Equals(TGraphic* graphic);
    virtual bool GetEmpty() = 0;
    virtual int32_t GetHeight() = 0;
    virtual HPALETTE GetPalette() { return nullptr; }
    virtual bool GetTransparent() { return FTransparent; }
    virtual int32_t GetWidth() = 0;
    virtual void SetHeight(int32_t value) = 0;
    virtual void SetPalette(HPALETTE) {}
    virtual void SetTransparent(bool value);
    virtual void SetWidth(int32_t value) = 0;
    // Opens the file and calls LoadFromStream.
    virtual void LoadFromFile(const std::string& fileName);
    // Writes through SaveToStream into a temporary file beside the target,
    // flushed and renamed over it only when complete; on failure the old file
    // is left as it was and the temporary file is removed.
    virtual void SaveToFile(const std::string& fileName);
    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    virtual void LoadFromClipboardFormat(WORD format, HGLOBAL data, HPALETTE palette) = 0;
    virtual void SaveToClipboardFormat(WORD& format, HGLOBAL& data, HPALETTE& palette) = 0;

    bool Empty() { return GetEmpty(); }
    int32_t Width() { return GetWidth(); }
    int32_t Height() { return GetHeight(); }

    bool Modified = false;
    bool PaletteModified = false;
    std::function<void(TGraphic*)> OnChange;

protected:
    bool FTransparent = false;
};
