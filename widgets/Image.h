#pragma once
// The image control: shows a drawing surface of its own that callers draw on.
#include <FL/Fl_Widget.H>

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

protected:
    void draw() override;

private:
    std::unique_ptr<TBitmap> canvas_;
};
