#include "viewer/Playback.h"

#include "platform/Exceptions.h"
#include "platform/qt/AppImage.h"
#include "png/PNGAnimation.h"
#include "png/PNGCompose.h"
#include "png/VxPNG.h"

int32_t PlaybackDelayMs(const TPNGFrameControl& Frame)
{
    const int32_t ms = Frame.DelayMs();
    return ms < 10 ? 100 : ms;
}

TAnimationPlayer::TAnimationPlayer(TImage& Image, QObject* Parent) : QObject(Parent), FImage(Image)
{
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TAnimationPlayer::Tick);
}

TAnimationPlayer::~TAnimationPlayer() = default;

int32_t TAnimationPlayer::Frame() const { return FComposer ? FComposer->Index() : -1; }

int32_t TAnimationPlayer::FrameCount() const { return FAnimation ? FAnimation->FrameCount() : 0; }

void TAnimationPlayer::Stop()
{
    FTimer.stop();
    FComposer.reset();
    FAnimation.reset();
    FGraphic = nullptr;
    FPaused = FFinished = false;
    FImage.SetShownFrame(nullptr);
}

void TAnimationPlayer::Start()
{
    Stop();
    auto* png = dynamic_cast<TVxPNG*>(FImage.Graphic());
    if (!png || !png->FAnimation) return;
    FGraphic = png;
    FAnimation = png->FAnimation;
    FComposer = std::make_unique<TPNGComposer>(FAnimation);
    FPlaysDone = 0;
    ShowFrame(0);
}

void TAnimationPlayer::ShowFrame(int32_t Index)
{
    try {
        FComposer->Seek(Index);
        auto frame = std::make_shared<ZIDURirizeRIV>();
        frame->TakeInternalDIB(PNGCanvasImage(*FComposer, true));
        // The canvas has its own alpha, whatever the still image's
        // transparency: parts that no frame covers, or that a dispose op
        // cleared, are transparent.
        TDibTransparency alpha;
        alpha.Kind = TDibTransparency::TKind::AlphaChannel;
        FImage.SetShownFrame(std::move(frame), alpha);
    } catch (const std::exception&) {
        // The load checked every frame; should one fail after all, the
        // still image is shown instead of a broken animation.
        Stop();
        return;
    }
    if (!FPaused) FTimer.start(PlaybackDelayMs(FAnimation->Frame(Index)));
    emit FrameShown(Index);
}

void TAnimationPlayer::Tick()
{
    // Another picture was taken meanwhile: its own player start decides.
    if (!FComposer || FImage.Graphic() != FGraphic) return Stop();
    const int32_t next = FComposer->Index() + 1;
    if (next >= FAnimation->FrameCount()) {
        ++FPlaysDone;
        if (FAnimation->Plays() != 0 && FPlaysDone >= FAnimation->Plays()) {
            FFinished = true;  // the last frame stays
            return;
        }
        ShowFrame(0);
        return;
    }
    ShowFrame(next);
}

void TAnimationPlayer::TogglePause()
{
    if (!FComposer) return;
    FPaused = !FPaused;
    if (FPaused) {
        FTimer.stop();
    } else if (FFinished) {
        FFinished = false;
        FPlaysDone = 0;
        ShowFrame(0);
    } else {
        FTimer.start(PlaybackDelayMs(FAnimation->Frame(FComposer->Index())));
    }
}

void TAnimationPlayer::Step(int Delta)
{
    if (!FComposer || !FPaused) return;
    const int32_t n = FAnimation->FrameCount();
    ShowFrame(((FComposer->Index() + Delta) % n + n) % n);
}
