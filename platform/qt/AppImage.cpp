/*
 * Keeps a widget's size and repaints in step with the picture it holds. Size changes are stored in
 * device pixels and pass through ApplySize, which turns them into the logical pixels Qt's resize
 * expects. New pictures and mode changes meet in PictureChanged, while a shown frame only
 * repaints. Painting undoes the display scale, so both sides count in device pixels.
 */
#include "platform/qt/AppImage.h"

#include <QPaintEvent>
#include <QPainter>

#include "platform/qt/DeviceScale.h"

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    FPicture.OnChange = [this](TPicture*) { PictureChanged(); };
    ApplySize();
}

// Members are destroyed after this body, so a change reported by the dying picture must no longer
// reach PictureChanged.
TImage::~TImage() { FPicture.OnChange = nullptr; }

void TImage::LoadFromFile(const std::string& fileName)
{
    FPicture.LoadFromFile(fileName);
    FFrame.reset();
    PictureChanged();
}

void TImage::SetGraphic(std::unique_ptr<TGraphic> graphic)
{
    FPicture.AdoptGraphic(std::move(graphic));
    FFrame.reset();
    PictureChanged();
}

void TImage::SetShownFrame(std::shared_ptr<TGraphic> frame, const TDibTransparency& transparency)
{
    FFrame = std::move(frame);
    FFrameTransparency = transparency;
    update();
}

void TImage::SetAutoSize(bool value)
{
    // Has no early return: setting true again drops a size given through SetWidth or SetHeight.
    FAutoSize = value;
    PictureChanged();
}

void TImage::SetStretch(bool value)
{
    if (value == FStretch) return;
    FStretch = value;
    PictureChanged();
}

void TImage::SetWidth(int32_t value)
{
    FWidth = value < 0 ? 0 : value;
    ApplySize();
}

void TImage::SetHeight(int32_t value)
{
    FHeight = value < 0 ? 0 : value;
    ApplySize();
}

void TImage::SetDrawOptions(const TDrawOptions& options)
{
    FDrawOptions = options;
    update();
}

qreal TImage::DeviceRatio() const
{
    const qreal ratio = devicePixelRatioF();
    return ratio > 0 ? ratio : 1.0;
}

void TImage::PictureChanged()
{
    if (FAutoSize) {
        const int32_t w = FPicture.Width();
        const int32_t h = FPicture.Height();
        // An empty picture leaves the control at its previous size.
        if (w > 0 && h > 0) {
            FWidth = w;
            FHeight = h;
            ApplySize();
        }
    }
    update();
}

void TImage::ApplySize()
{
    const qreal ratio = DeviceRatio();
    // Rounds up so no device pixel is cut off: 301 at ratio 1.5 gives 201 logical pixels.
    resize(LogicalSpan(FWidth, ratio), LogicalSpan(FHeight, ratio));
}

void TImage::paintEvent(QPaintEvent*)
{
    TGraphic* graphic = ShownGraphic();
    if (!graphic) return;
    QPainter painter(this);
    // Work in device pixels: the picture's pixels map onto the device's.
    const qreal ratio = DeviceRatio();
    painter.scale(1.0 / ratio, 1.0 / ratio);
    const TRect dest = FStretch ? TRect{0, 0, FWidth, FHeight} : TRect{0, 0, graphic->Width(), graphic->Height()};
    try {
        TDrawOptions options = FDrawOptions;
        // Changes only the local copy, so the picture's own transparency returns once the frame is
        // dropped.
        if (FFrame) options.Transparency = FFrameTransparency;
        TQtCanvas canvas(painter, options);
        graphic->Draw(canvas, dest);
    } catch (const std::exception&) {
        // A graphic that cannot draw leaves the control blank; painting must
        // not raise a message box that would itself repaint.
    }
}
