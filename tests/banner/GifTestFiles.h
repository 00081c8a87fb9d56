#pragma once
// Small GIF files for the tests, written with giflib's encoder so that they do not depend on the
// player under test.
#include <gif_lib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace giftest {

// The colours of the test palette, by index.
inline constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, White = 0xFFFFFF;
inline constexpr int RedIndex = 0, GreenIndex = 1, BlueIndex = 2, WhiteIndex = 3;

struct Frame {
    int Left = 0, Top = 0, Width = 1, Height = 1;
    std::vector<uint8_t> Indices;  // Width * Height, rows top to bottom
    bool Control = true;            // write a graphic control extension
    int Disposal = DISPOSAL_UNSPECIFIED;
    int Delay = 0;
    int Transparent = NO_TRANSPARENT_COLOR;
    bool Interlaced = false;
    std::vector<GifColorType> Colours;  // a local colour table (a power of two entries), or none
};

inline Frame Solid(int left, int top, int width, int height, uint8_t index) {
    Frame frame;
    frame.Left = left;
    frame.Top = top;
    frame.Width = width;
    frame.Height = height;
    frame.Indices.assign(static_cast<size_t>(width) * height, index);
    return frame;
}

// loopCount < 0: no loop-count extension.
inline std::vector<uint8_t> MakeGif(int width, int height, const std::vector<Frame>& frames, int loopCount = -1) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, [](GifFileType* g, const GifByteType* data, int length) {
        auto* target = static_cast<std::vector<uint8_t>*>(g->UserData);
        target->insert(target->end(), data, data + length);
        return length;
    }, &error);
    if (gif == nullptr) throw std::runtime_error("EGifOpen failed");
    const GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    auto check = [&](int result, const char* what) {
        if (result == GIF_ERROR) throw std::runtime_error(std::string("giflib: ") + what);
    };
    check(EGifPutScreenDesc(gif, width, height, 8, 0, map), "screen");
    if (loopCount >= 0) {
        const GifByteType loop[3] = {1, static_cast<GifByteType>(loopCount & 0xFF), static_cast<GifByteType>(loopCount >> 8)};
        check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), "leader");
        check(EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0"), "netscape");
        check(EGifPutExtensionBlock(gif, 3, loop), "loop");
        check(EGifPutExtensionTrailer(gif), "trailer");
    }
    for (const Frame& frame : frames) {
        if (frame.Control) {
            GraphicsControlBlock control{frame.Disposal, false, frame.Delay, frame.Transparent};
            GifByteType bytes[4];
            EGifGCBToExtension(&control, bytes);
            check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, bytes), "control");
        }
        ColorMapObject* local = frame.Colours.empty()
                                    ? nullptr
                                    : GifMakeMapObject(static_cast<int>(frame.Colours.size()), frame.Colours.data());
        if (!frame.Colours.empty() && local == nullptr) throw std::runtime_error("giflib: local colour table");
        const int written = EGifPutImageDesc(gif, frame.Left, frame.Top, frame.Width, frame.Height, frame.Interlaced, local);
        GifFreeMapObject(local);
        check(written, "image");
        std::vector<int> rows;
        if (frame.Interlaced) {
            const int offsets[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = offsets[pass]; y < frame.Height; y += steps[pass]) rows.push_back(y);
        } else {
            for (int y = 0; y < frame.Height; ++y) rows.push_back(y);
        }
        for (int y : rows) {
            std::vector<GifPixelType> row(frame.Indices.begin() + static_cast<ptrdiff_t>(y) * frame.Width,
                                          frame.Indices.begin() + static_cast<ptrdiff_t>(y + 1) * frame.Width);
            check(EGifPutLine(gif, row.data(), frame.Width), "line");
        }
        // giflib's encoder keeps its copy of a local colour table until the next one and never frees
        // the last: freed here, once the frame is written.
        if (gif->Image.ColorMap != nullptr) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
    }
    check(EGifCloseFile(gif, &error), "close");
    GifFreeMapObject(map);
    return out;
}

}  // namespace giftest
