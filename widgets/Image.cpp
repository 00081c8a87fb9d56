#include "widgets/Image.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>

TImage::TImage(int x, int y, int w, int h, const char* label) : Fl_Widget(x, y, w, h, label) {
    box(FL_NO_BOX);
}

TBitmap& TImage::Canvas() {
    if (!canvas_) {
        uchar r = 0, g = 0, b = 0;
        Fl::get_color(color(), r, g, b);
        canvas_ = std::make_unique<TBitmap>(w(), h(), (uint32_t{r} << 16) | (uint32_t{g} << 8) | b);
        canvas_->OnChange = [this] {
            ++canvasVersion_;
            redraw();
        };
    }
    return *canvas_;
}

void TImage::draw() {
    // Before anything is drawn on it the control shows what lies behind it, like an empty picture.
    if (!canvas_ || canvas_->Width() == 0 || canvas_->Height() == 0) return;
    // The surface keeps its first size; a control made larger later shows it at the top-left corner.
    const int width = std::min(w(), canvas_->Width());
    const int height = std::min(h(), canvas_->Height());
    if (width <= 0 || height <= 0) return;
    // In bands of rows: the toolkit converts the pixels of each call in a buffer that it keeps for the
    // rest of the program, and the X library copies them through another that it keeps too. The whole
    // banner in one call made them 340 and 260 KB; bands of 16 rows keep them at a few tens of KB, and
    // cost no more time. Bands outside the area being repainted are not sent at all.
    constexpr int kBandRows = 16;
    const int stride = canvas_->Width() * 3;
    for (int top = 0; top < height; top += kBandRows) {
        const int rows = std::min(kBandRows, height - top);
        if (!fl_not_clipped(x(), y() + top, width, rows)) continue;
        fl_draw_image(canvas_->Pixels() + static_cast<size_t>(top) * stride, x(), y() + top, width, rows, 3, stride);
    }
}
