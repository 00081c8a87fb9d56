#pragma once
// An in-memory RGB drawing surface, and the rectangle type drawing positions are given in.
#include <cstdint>
#include <functional>
#include <vector>

// Left, top, right and bottom edges; right and bottom are exclusive. Coordinates may lie outside a
// surface: drawing clips.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

// A picture in memory, 3 bytes (red, green, blue) per pixel, rows top to bottom without padding.
// Everything drawn on it raises OnChange, so a control showing it can repaint.
class TBitmap {
public:
    TBitmap() = default;
    // A surface of that size filled with one colour (0xRRGGBB). Negative sizes count as 0.
    TBitmap(int width, int height, uint32_t fill = 0xFFFFFF);

    int Width() const { return width_; }
    int Height() const { return height_; }
    const uint8_t* Pixels() const { return pixels_.data(); }

    // The pixel as 0xRRGGBB; the point must lie on the surface.
    uint32_t Pixel(int x, int y) const;
    void SetPixel(int x, int y, uint32_t rgb);
    void Fill(uint32_t rgb);

    // Draws a picture of srcWidth x srcHeight pixels, stretched to dest (nearest pixel), clipped to the
    // surface. bytesPerPixel is 4 (red, green, blue, alpha: pixels with alpha 0 are skipped, any other
    // alpha is drawn opaque) or 3 (red, green, blue: every pixel drawn). An empty source or rectangle
    // draws nothing.
    void Draw(const uint8_t* src, int srcWidth, int srcHeight, int bytesPerPixel, TRect dest);

    // Raised after every change of the pixels.
    std::function<void()> OnChange;

private:
    void Changed();

    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
};
