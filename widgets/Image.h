#pragma once
// The image control: shows a drawing surface of its own that callers draw on.
#include <FL/Fl_Widget.H>

#include <cstdint>
#include <memory>

#include "widgets/Bitmap.h"

class TImage : public Fl_Widget {
public:
    TImage(int x, int y, int w, int h, const char* label = nullptr);

    // The control's drawing surface: a bitmap of the control's size at the moment it is first asked
    // for, filled with the control's colour, kept for the life of the control (so what was drawn stays
    // visible while the control is hidden and shown again). Drawing on it repaints the control.
    TBitmap& Canvas();
    bool HasCanvas() const { return canvas_ != nullptr; }
    // How many times the surface has been drawn on since it was made. A caller that notes the count
    // after its own drawing can tell later that nothing else has drawn on the surface since.
    uint64_t CanvasVersion() const { return canvasVersion_; }

protected:
    void draw() override;

private:
    std::unique_ptr<TBitmap> canvas_;
    uint64_t canvasVersion_ = 0;
};
