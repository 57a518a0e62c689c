// TImage: the image control. It holds a picture object, sizes itself to the
// picture when auto-size is on, and draws the graphic through its Draw,
// either at its own size at 0,0 or stretched to the control's size.
//
// Width and height are in device pixels, so that at 100 % one picture pixel
// covers one device pixel on a scaled display too.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Picture.h"
#include "platform/qt/QtCanvas.h"

class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);
    ~TImage() override;

    TPicture& Picture() { return FPicture; }
    TGraphic* Graphic() const { return FPicture.Graphic(); }

    // Lets the picture object read the file (the held graphic is replaced
    // only after a complete read) and takes the new picture's size.
    void LoadFromFile(const std::string& fileName);
    // Takes the graphic (a pasted picture, say) and its size.
    void SetGraphic(std::unique_ptr<TGraphic> graphic);
    // A graphic of the picture's size drawn in place of the picture (a frame
    // of an animation) until another picture is taken; null for none. Its
    // transparency is its own, not the picture's.
    void SetShownFrame(std::shared_ptr<TGraphic> frame, const TDibTransparency& transparency = {});
    // What the control draws: the frame, else the picture's graphic.
    TGraphic* ShownGraphic() const { return FFrame ? FFrame.get() : Graphic(); }

    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);
    bool Stretch() const { return FStretch; }
    // Every change takes the picture's own size again when auto-size is on.
    void SetStretch(bool value);

    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    void SetWidth(int32_t value);
    void SetHeight(int32_t value);

    // How the picture is drawn beyond the plain copy (checkerboard, smooth
    // reduction); repaints.
    const TDrawOptions& DrawOptions() const { return FDrawOptions; }
    void SetDrawOptions(const TDrawOptions& options);

    // Device pixels per logical pixel of this control.
    qreal DeviceRatio() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void PictureChanged();
    void ApplySize();

    TPicture FPicture;
    std::shared_ptr<TGraphic> FFrame;
    TDibTransparency FFrameTransparency;
    bool FAutoSize = false;
    bool FStretch = false;
    int32_t FWidth = 2;
    int32_t FHeight = 2;
    TDrawOptions FDrawOptions;
};
