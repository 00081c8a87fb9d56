#pragma once
// The banner picture of the progress page: its state (the stream over the built-in picture, the
// decoded picture, its renderer and where it is drawn), the start that runs each time a download
// begins, and the drawing that the picture's change handler does.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "widgets/Bitmap.h"
#include "widgets/GifImage.h"
#include "widgets/GifRenderer.h"
#include "widgets/Image.h"
#include "widgets/Stream.h"

struct TBannerState {
    // Over the built-in resource "Banner"; opened when the window is created, rewound at every start,
    // kept until the program ends.
    std::unique_ptr<TStream> BannerStream;
    // The picture and its renderer of the last start (none before the first); replaced at every start,
    // the renderer first.
    std::unique_ptr<TGIFImage> BannerGif;
    std::unique_ptr<TGIFRenderer> BannerRenderer;
    // Where the frame goes on the image control's surface.
    TRect BannerRect;

    // What the last draw of the current renderer left on a control's surface: which frame, where, and
    // the surface's version right after it. A change notification that finds that frame still there
    // (the end of a pass that stays on the last frame, or a still picture) draws nothing: the pixels
    // would not change, and the copy and the repaint of the banner would be wasted.
    struct TShownFrame {
        const TImage* Image = nullptr;  // none: nothing shown since the last start
        size_t Frame = 0;
        TRect Rect;
        uint64_t CanvasVersion = 0;
    };
    TShownFrame Shown;
};

// The banner state of the main window; lives until the program ends. User-interface thread only.
TBannerState& Banner();

// The window's creation: no picture, no renderer, and the stream over the built-in banner opened.
// Throws std::runtime_error when the program carries no banner.
void OpenBannerStream();

// Makes the frame timers of later banner starts (tests give their own; by default the window system's,
// with the application's guard around the change handler).
using TFrameTimerFactory = std::function<std::unique_ptr<TFrameTimer>()>;

// The banner start, run when a download begins: delay unit 10 ms; the old renderer, then the old
// picture freed; the stream rewound and decoded into a new picture whose change handler is gifChange;
// the rectangle centred in Image1; a new renderer animating from the first frame; the first frame
// drawn; the picture's animate switch turned on (which calls gifChange once more).
// Throws std::runtime_error when the stream is not open or the picture cannot be decoded.
void StartBanner(TImage& Image1, std::function<void()> gifChange, TFrameTimerFactory makeTimer = nullptr);

// The change handler's work: the renderer's current frame drawn on Image1's surface at the banner's
// rectangle. Does nothing before the first start. When the surface still shows that frame there from
// this renderer's last draw, and nothing else has drawn on it since, no pixel is copied and nothing is
// repainted; the frame timer is armed all the same.
void DrawBannerFrame(TImage& Image1);

// The picture's own size, centred in the image area: the offsets are the size differences halved
// with division that truncates toward zero, so an odd pixel goes to the right or bottom edge.
TRect BannerRectFor(int imageWidth, int imageHeight, int pictureWidth, int pictureHeight);
