// A graphic of a given size that draws nothing and reads and writes nothing:
// it stands in for a picture where only its kind or size matters (a graphic
// of another class, a window's rules checked apart from the codec).
#pragma once

#include "platform/Graphic.h"

class TSizedGraphic : public TGraphic {
public:
    TSizedGraphic(int32_t w = 0, int32_t h = 0) : FW(w), FH(h) {}
    void Draw(TCanvas&, const TRect&) override {}
    bool GetEmpty() override { return FW == 0 || FH == 0; }
    int32_t GetHeight() override { return FH; }
    int32_t GetWidth() override { return FW; }
    void SetHeight(int32_t v) override { FH = v; }
    void SetWidth(int32_t v) override { FW = v; }
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
    void LoadFromClipboardFormat(WORD, HGLOBAL, HPALETTE) override {}
    void SaveToClipboardFormat(WORD&, HGLOBAL&, HPALETTE&) override {}

private:
    int32_t FW, FH;
};
