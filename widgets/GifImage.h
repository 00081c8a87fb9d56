#pragma once
// A decoded GIF picture: its logical screen, its frames composed into full pictures, its loop
// count, and the change notification that whoever shows it listens to.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "widgets/Bitmap.h"
#include "widgets/Stream.h"

// Milliseconds per delay unit of a GIF frame, for every picture of the program. The GIF standard's
// unit is 10 ms; 12 is the player's historical default, which the banner sets to 10.
// Used on the user-interface thread only.
inline int GIFDelayUnit = 12;

// A frame's display time: its delay value in units, 0 or a missing control extension counting as 10,
// kept within 3..1000 units, times the delay unit (a negative unit counts as 0).
uint32_t GIFFrameDelayMs(int delayValue, bool hasControlExtension, int delayUnitMs);

// How a frame leaves the picture before the next frame is drawn over it.
enum class TGIFDisposal { Keep, Background, Previous };

struct TGIFFrame {
    // The whole logical screen as it shows while this frame is on, rows top to bottom, in the picture's
    // pixel format (TGIFImage::BytesPerPixel): one byte a pixel, an index into the picture's palette,
    // or 4 bytes a pixel (red, green, blue, alpha 0 or 255) for a picture of more colours than a
    // palette holds. TGIFImage::CopyRowsRgba reads either.
    std::vector<uint8_t> Pixels;
    TRect Bounds;  // where the frame's own image lies on the logical screen
    int DelayValue = 0;
    bool HasControlExtension = false;
    TGIFDisposal Disposal = TGIFDisposal::Keep;
};

class TGIFImage {
public:
    TGIFImage() = default;
    TGIFImage(const TGIFImage&) = delete;
    TGIFImage& operator=(const TGIFImage&) = delete;

    // Decodes a GIF from the stream's current position, replacing what the picture held. Throws
    // std::runtime_error saying what is wrong with the data; the picture is then empty.
    void LoadFromStream(TStream& stream);

    // The logical screen's size.
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return frames_.empty(); }
    size_t FrameCount() const { return frames_.size(); }
    const TGIFFrame& Frame(size_t index) const { return frames_.at(index); }

    // How the frames' pixels are stored: 1 (an index into Palette a pixel) while all frames together
    // use at most 255 colours, else 4 (red, green, blue, alpha). Indexes keep a picture a quarter of
    // the size: the banner's one frame takes 80 KB instead of 320 KB.
    int BytesPerPixel() const { return palette_.empty() ? 4 : 1; }
    // The colours the indexes stand for, 4 bytes each (red, green, blue, alpha); entry 0 is the
    // transparent one. Empty when the frames hold their colours themselves.
    const std::vector<std::array<uint8_t, 4>>& Palette() const { return palette_; }

    // Copies rowCount rows of a composed frame, from firstRow on, into out as red, green, blue, alpha
    // (4 bytes a pixel, Width() pixels a row, no padding). The rows must lie on the logical screen.
    void CopyRowsRgba(size_t frame, int firstRow, int rowCount, uint8_t* out) const;

    // How many passes an animation plays: 1 without a loop-count extension, else its value, 0 meaning
    // without end.
    int LoopLimit() const { return loopLimit_; }

    // The picture's own animate switch, off at first. Turning it on raises OnChange.
    bool Animate() const { return animate_; }
    void SetAnimate(bool on);

    // The change notification: raised when the animate switch is turned on and whenever a renderer of
    // this picture has moved to another frame. One handler.
    std::function<void()> OnChange;
    void Changed();

private:
    int width_ = 0;
    int height_ = 0;
    int loopLimit_ = 1;
    bool animate_ = false;
    std::vector<TGIFFrame> frames_;
    std::vector<std::array<uint8_t, 4>> palette_;
};
