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
    DrawFrame(canvas, std::min(frameIndex_, image_.FrameCount() - 1), rect);
    if (!animate_ || pending_ || stopped_) return;
    Arm(clock_() - started);
}

void TGIFRenderer::ArmFrameTimer() {
    if (image_.Empty() || !animate_ || pending_ || stopped_) return;
    Arm(0);
}

void TGIFRenderer::Arm(uint64_t tookMs) {
    const TGIFFrame& frame = image_.Frame(std::min(frameIndex_, image_.FrameCount() - 1));
    const uint64_t delay = GIFFrameDelayMs(frame.DelayValue, frame.HasControlExtension, GIFDelayUnit);
    const uint32_t interval = static_cast<uint32_t>(delay > tookMs ? delay - tookMs : 1);
    pending_ = true;
    timer_->Start(interval, [this] { OnTimer(); });
}

void TGIFRenderer::DrawFrame(TBitmap& canvas, size_t index, TRect rect) {
    const int width = image_.Width(), height = image_.Height();
    if (image_.BytesPerPixel() == 4) {
        canvas.Draw(image_.Frame(index).Pixels.data(), width, height, 4, rect);
        return;
    }
    if (int64_t{rect.Right} - rect.Left != width || int64_t{rect.Bottom} - rect.Top != height) {
        // Stretched: each destination row picks its source row from the whole picture's height, so
        // the picture goes in colours at once (the banner is always drawn at its own size).
        band_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        image_.CopyRowsRgba(index, 0, height, band_.data());
        canvas.Draw(band_.data(), width, height, 4, rect);
        band_.clear();
        band_.shrink_to_fit();
        return;
    }
    // At its own size, band by band; bands that fall outside the canvas are skipped.
    constexpr int kBandRows = 16;
    band_.resize(static_cast<size_t>(width) * kBandRows * 4);
    const int firstRow = static_cast<int>(std::clamp<int64_t>(-int64_t{rect.Top}, 0, height));
    const int endRow = static_cast<int>(std::clamp<int64_t>(int64_t{canvas.Height()} - rect.Top, firstRow, height));
    for (int row = firstRow; row < endRow; row += kBandRows) {
        const int rows = std::min(kBandRows, endRow - row);
        image_.CopyRowsRgba(index, row, rows, band_.data());
        canvas.Draw(band_.data(), width, rows, 4, TRect{rect.Left, rect.Top + row, rect.Right, rect.Top + row + rows});
    }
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
