#include "install/Banner.h"

#include <stdexcept>
#include <utility>

#include "resources/ResourceStream.h"
#include "widgets/Application.h"

TBannerState& Banner() {
    static TBannerState state;
    return state;
}

void OpenBannerStream() {
    TBannerState& banner = Banner();
    banner.BannerRenderer.reset();
    banner.BannerGif.reset();
    banner.BannerStream = std::make_unique<TResourceStream>("Banner");
}

TRect BannerRectFor(int imageWidth, int imageHeight, int pictureWidth, int pictureHeight) {
    // C++ division truncates toward zero: (172 - 173) / 2 == 0, (172 - 175) / 2 == -1.
    const int dx = (imageWidth - pictureWidth) / 2;
    const int dy = (imageHeight - pictureHeight) / 2;
    return TRect{dx, dy, dx + pictureWidth, dy + pictureHeight};
}

void StartBanner(TImage& Image1, std::function<void()> gifChange, TFrameTimerFactory makeTimer) {
    TBannerState& banner = Banner();
    if (!banner.BannerStream) throw std::runtime_error("The banner picture is not available: its stream was never opened.");

    GIFDelayUnit = 10;

    // The renderer goes first: it refers to the picture, and freeing it ends its frame timer.
    banner.BannerRenderer.reset();
    banner.BannerGif.reset();
    banner.Shown = {};

    banner.BannerStream->SetPosition(0);
    banner.BannerGif = std::make_unique<TGIFImage>();
    banner.BannerGif->LoadFromStream(*banner.BannerStream);
    banner.BannerGif->OnChange = std::move(gifChange);

    banner.BannerRect = BannerRectFor(Image1.w(), Image1.h(), banner.BannerGif->Width(), banner.BannerGif->Height());

    std::unique_ptr<TFrameTimer> timer =
        makeTimer ? makeTimer() : MakeFltkFrameTimer([](const std::function<void()>& handler) {
            Application().Guard(handler);
        });
    banner.BannerRenderer = std::make_unique<TGIFRenderer>(*banner.BannerGif, std::move(timer));
    banner.BannerRenderer->SetAnimate(true);
    banner.BannerRenderer->StartAnimation();

    DrawBannerFrame(Image1);  // nothing shown yet since this start: the first frame is drawn

    banner.BannerGif->SetAnimate(true);
}

void DrawBannerFrame(TImage& Image1) {
    TBannerState& banner = Banner();
    if (!banner.BannerRenderer) return;
    TGIFRenderer& renderer = *banner.BannerRenderer;
    const TBannerState::TShownFrame& shown = banner.Shown;
    if (shown.Image == &Image1 && shown.Frame == renderer.FrameIndex() && shown.Rect == banner.BannerRect &&
        Image1.HasCanvas() && shown.CanvasVersion == Image1.CanvasVersion()) {
        renderer.ArmFrameTimer();
        return;
    }
    renderer.Draw(Image1.Canvas(), banner.BannerRect);
    banner.Shown = {&Image1, renderer.FrameIndex(), banner.BannerRect, Image1.CanvasVersion()};
}
