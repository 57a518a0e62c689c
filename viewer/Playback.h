// Playing an animated PNG in the image control: each frame composed in turn
// and shown at its delay, for as many plays as the file asks, after which
// the last frame stays. It may be paused and stepped frame by frame.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>

class TGraphic;
class TImage;
class TPNGAnimation;
class TPNGComposer;
struct TPNGFrameControl;

// The delay a frame is shown: a delay under 10 ms (0 included) counts as
// 100 ms, as browsers play such files.
int32_t PlaybackDelayMs(const TPNGFrameControl& Frame);

class TAnimationPlayer : public QObject {
    Q_OBJECT
public:
    explicit TAnimationPlayer(TImage& Image, QObject* Parent = nullptr);
    ~TAnimationPlayer() override;

    // Plays the animation of the image control's picture from its first
    // frame, if it has one; stops whatever played before.
    void Start();
    // Stops and leaves the picture's own still image shown.
    void Stop();
    bool Active() const { return FComposer != nullptr; }
    bool Paused() const { return FPaused; }
    // The frame shown (0 the first); -1 when nothing plays.
    int32_t Frame() const;
    int32_t FrameCount() const;

    // P: pauses, or resumes (after the last play, from the first frame).
    void TogglePause();
    // While paused: one frame back (-1) or forward (1), round the ends.
    void Step(int Delta);

signals:
    void FrameShown(int Index);

private:
    void ShowFrame(int32_t Index);
    void Tick();

    TImage& FImage;
    TGraphic* FGraphic = nullptr;  // the picture whose animation plays
    std::shared_ptr<const TPNGAnimation> FAnimation;
    std::unique_ptr<TPNGComposer> FComposer;
    QTimer FTimer;
    uint32_t FPlaysDone = 0;
    bool FPaused = false;
    bool FFinished = false;
};
