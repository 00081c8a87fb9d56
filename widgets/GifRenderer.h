#pragma once
// Plays a GIF picture: draws its current frame and moves through the frames on a timer.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "widgets/Bitmap.h"
#include "widgets/GifImage.h"

// A one-shot timer of the user-interface thread: after Start it calls onFire once, after the interval,
// while events are processed. Starting again replaces a pending call; Stop cancels it.
class TFrameTimer {
public:
    virtual ~TFrameTimer() = default;
    virtual void Start(uint32_t intervalMs, std::function<void()> onFire) = 0;
    virtual void Stop() = 0;
};

// Runs an event handler so that what it throws is dealt with (the application's handler of unexpected
// errors); the timer runs its calls through it.
using TEventGuard = std::function<void(const std::function<void()>&)>;

// The window system's timer (FLTK timeouts). Without a guard, an error thrown by the timer's call is
// dropped, since nothing could catch it in the event loop.
std::unique_ptr<TFrameTimer> MakeFltkFrameTimer(TEventGuard guard = {});

using TMillisecondClock = std::function<uint64_t()>;

// A renderer bound to one picture, which must outlive it. Drawing arms the frame timer while the
// animate switch is on; when it fires the renderer moves to the next frame and the picture raises its
// change notification, whose handler draws again. Passes are counted against the picture's loop
// limit; when it is reached the animation stops on the last frame.
class TGIFRenderer {
public:
    // timer: the frame timer (the window system's when none is given); clock: milliseconds for
    // measuring how long a draw took (the system's tick count when none is given).
    explicit TGIFRenderer(TGIFImage& image, std::unique_ptr<TFrameTimer> timer = nullptr,
                          TMillisecondClock clock = nullptr);
    ~TGIFRenderer();  // ends the frame timer
    TGIFRenderer(const TGIFRenderer&) = delete;
    TGIFRenderer& operator=(const TGIFRenderer&) = delete;

    TGIFImage& Image() const { return image_; }

    // The animate switch, off at first. Turning it off cancels a pending frame change.
    bool Animate() const { return animate_; }
    void SetAnimate(bool on);

    // Starts playing from the first frame with no passes counted; a pending frame change is cancelled.
    void StartAnimation();

    // Draws the current frame stretched to rect on the canvas (transparent pixels leave what is
    // there). While animating and with no frame change pending, arms the timer for the current frame's
    // delay less the time the draw took, at least 1 ms.
    void Draw(TBitmap& canvas, TRect rect);

    // What Draw does besides drawing: arms the timer by the same rule, the draw taking no time. For a
    // caller whose surface still shows the current frame where Draw would put it, so that drawing it
    // again would change no pixel and only cost a copy and a repaint.
    void ArmFrameTimer();

    size_t FrameIndex() const { return frameIndex_; }
    int Passes() const { return passes_; }
    bool Stopped() const { return stopped_; }    // the loop limit was reached
    bool TimerPending() const { return pending_; }

private:
    void OnTimer();
    void DrawFrame(TBitmap& canvas, size_t index, TRect rect);
    void Arm(uint64_t tookMs);

    TGIFImage& image_;
    std::unique_ptr<TFrameTimer> timer_;
    TMillisecondClock clock_;
    bool animate_ = false;
    bool pending_ = false;
    bool stopped_ = false;
    size_t frameIndex_ = 0;
    int passes_ = 0;
    // A few rows of a frame in colours, on their way to the canvas: a picture stored as palette
    // indexes is drawn at its own size band by band, never expanded whole.
    std::vector<uint8_t> band_;
};
