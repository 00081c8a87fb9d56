/*
 * Keeps the pixels as packed red, green and blue bytes, row by row. Every change ends in
 * Changed(), which calls OnChange. Pixel throws for a point off the surface, while SetPixel
 * ignores it. Draw works out, for each target pixel, which source pixel it shows.
 */
#include "widgets/Bitmap.h"

#include <algorithm>
#include <stdexcept>

// width_ and height_ are declared before pixels_, so the buffer size uses the clamped values:
// TBitmap(-5, 3) gets 0 bytes.
TBitmap::TBitmap(int width, int height, uint32_t fill)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3) {
    Fill(fill);
}

uint32_t TBitmap::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) throw std::out_of_range("TBitmap::Pixel outside the surface");
    // Byte offset is (y * width + x) * 3; width 4, x 1, y 2 gives 27.
    const uint8_t* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 3];
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

void TBitmap::SetPixel(int x, int y, uint32_t rgb) {
    // A point off the surface changes nothing and raises no OnChange.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    uint8_t* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 3];
    p[0] = static_cast<uint8_t>(rgb >> 16);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[2] = static_cast<uint8_t>(rgb);
    Changed();
}

void TBitmap::Fill(uint32_t rgb) {
    for (size_t i = 0; i < pixels_.size(); i += 3) {
        pixels_[i] = static_cast<uint8_t>(rgb >> 16);
        pixels_[i + 1] = static_cast<uint8_t>(rgb >> 8);
        pixels_[i + 2] = static_cast<uint8_t>(rgb);
    }
    Changed();
}

void TBitmap::Draw(const uint8_t* src, int srcWidth, int srcHeight, int bytesPerPixel, TRect dest) {
    if (bytesPerPixel != 3 && bytesPerPixel != 4) throw std::invalid_argument("TBitmap::Draw: 3 or 4 bytes per pixel");
    if (src == nullptr || srcWidth <= 0 || srcHeight <= 0) return;
    // 64-bit arithmetic: rectangles come from picture sizes and control sizes, far from the limits,
    // but nothing here may overflow whatever they are.
    const int64_t destW = int64_t{dest.Right} - dest.Left;
    const int64_t destH = int64_t{dest.Bottom} - dest.Top;
    if (destW <= 0 || destH <= 0) return;
    const int64_t x0 = std::max<int64_t>(dest.Left, 0);
    const int64_t x1 = std::min<int64_t>(dest.Right, width_);
    const int64_t y0 = std::max<int64_t>(dest.Top, 0);
    const int64_t y1 = std::min<int64_t>(dest.Bottom, height_);
    if (x0 >= x1 || y0 >= y1) return;
    for (int64_t y = y0; y < y1; ++y) {
        // The row offset is taken from dest.Top, not y0, so clipping does not shift the picture.
        // With Top 10, Bottom 20 and srcHeight 5, y 13 maps to 3 * 5 / 10 = 1, and sy always stays
        // below srcHeight.
        const int64_t sy = (y - dest.Top) * srcHeight / destH;
        const uint8_t* srcRow = src + static_cast<size_t>(sy) * srcWidth * bytesPerPixel;
        uint8_t* out = &pixels_[(static_cast<size_t>(y) * width_ + static_cast<size_t>(x0)) * 3];
        for (int64_t x = x0; x < x1; ++x, out += 3) {
            const int64_t sx = (x - dest.Left) * srcWidth / destW;
            const uint8_t* p = srcRow + static_cast<size_t>(sx) * bytesPerPixel;
            // A fully transparent source pixel leaves the surface pixel as it was.
            if (bytesPerPixel == 4 && p[3] == 0) continue;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
        }
    }
    Changed();
}

void TBitmap::Changed() {
    if (OnChange) OnChange();
}
