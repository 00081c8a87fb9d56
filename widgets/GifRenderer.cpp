#include "widgets/GifRenderer.h"

#include <FL/Fl.H>

#include <algorithm>
#include <utility>

#include "platform/Ticks.h"

namespace {

class TFltkFrameTimer : public TFrameTimer {
public:
    explicit TFltkFrameTimer(TEventGuard guard) : guard_(std::move(guard)) {}
    ~TFltkFrameTimer() override { Stop(); }

    void Start(uint32_t intervalMs, std::function<void()> onFire) override {
        Stop();
        onFire_ = std::move(onFire);
        Fl::add_timeout(intervalMs / 1000.0, &TFltkFrameTimer::Fire, this);
    }

    void Stop() override {
        Fl::remove_timeout(&TFltkFrameTimer::Fire, this);
        onFire_ = nullptr;
    }

private:
    static void Fire(void* data) {
        auto* self = static_cast<TFltkFrameTimer*>(data);
        // The call may free this timer (a handler that replaces the renderer): take what is needed first.
        const std::function<void()> onFire = std::exchange(self->onFire_, nullptr);
        const TEventGuard guard = self->guard_;
        if (!onFire) return;
        if (guard) {
            guard(onFire);
            return;
        }
        try {
            onFire();
        } catch (...) {
            // Nothing above an FLTK timeout could handle it; the next start of the picture recovers.
        }
    }

    TEventGuard guard_;
    std::function<void()> onFire_;
};

}  // namespace

std::unique_ptr<TFrameTimer> MakeFltkFrameTimer(TEventGuard guard) {
    return std::make_unique<TFltkFrameTimer>(std::move(guard));
}

TGIFRenderer::TGIFRenderer(TGIFImage& image, std::unique_ptr<TFrameTimer> timer, TMillisecondClock clock)
    : image_(image),
      timer_(timer ? std::move(timer) : MakeFltkFrameTimer()),
      clock_(clock ? std::move(clock) : TMillisecondClock(&platform::GetTickCount64)) {}

TGIFRenderer::~TGIFRenderer() { timer_->Stop(); }

void TGIFRenderer::SetAnimate(bool on) {
    animate_ = on;
    if (!on && pending_) {
        timer_->Stop();
        pending_ = false;
    }
}

void TGIFRenderer::StartAnimation() {
    if (pending_) timer_->Stop();
    pending_ = false;
    stopped_ = false;
    frameIndex_ = 0;
    passes_ = 0;
}

void TGIFRenderer::Draw(TBitmap& canvas, TRect rect) {
    if (image_.Empty()) return;
    const uint64_t started = clock_();
    const TGIFFrame& frame = image_.Frame(std::min(frameIndex_, image_.FrameCount() - 1));
    canvas.Draw(frame.Pixels.data(), image_.Width(), image_.Height(), 4, rect);
    if (!animate_ || pending_ || stopped_) return;
    const uint64_t took = clock_() - started;
    const uint64_t delay = GIFFrameDelayMs(frame.DelayValue, frame.HasControlExtension, GIFDelayUnit);
    const uint32_t interval = static_cast<uint32_t>(delay > took ? delay - took : 1);
    pending_ = true;
    timer_->Start(interval, [this] { OnTimer(); });
}

void TGIFRenderer::OnTimer() {
    pending_ = false;
    if (!animate_ || stopped_ || image_.Empty()) return;
    if (frameIndex_ + 1 < image_.FrameCount()) {
        ++frameIndex_;
    } else {
        ++passes_;
        const int limit = image_.LoopLimit();
        if (limit != 0 && passes_ >= limit)
            stopped_ = true;  // the last frame stays
        else
            frameIndex_ = 0;
    }
    // Last: the handler may free this renderer.
    image_.Changed();
}
