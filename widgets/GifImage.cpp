#include "widgets/GifImage.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Bounds that keep a damaged or hostile file from making the player allocate without limit: the
// pixels of one frame's image, and all composed frames together.
constexpr uint64_t MaxImagePixels = uint64_t{1} << 24;    // 16 Mpx, e.g. 4096 x 4096
constexpr uint64_t MaxComposedBytes = uint64_t{1} << 28;  // 256 MiB of composed frames

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("The GIF picture cannot be shown: " + what + ".");
}

[[noreturn]] void FailGif(int code) {
    const char* text = GifErrorString(code);
    Fail(text ? text : "the GIF decoder reported error " + std::to_string(code));
}

int ReadFromStream(GifFileType* gif, GifByteType* buffer, int count) {
    if (count <= 0) return 0;
    return static_cast<int>(static_cast<TStream*>(gif->UserData)->Read(buffer, static_cast<size_t>(count)));
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

TGIFDisposal DisposalOf(int mode) {
    switch (mode) {
        case DISPOSE_BACKGROUND: return TGIFDisposal::Background;
        case DISPOSE_PREVIOUS: return TGIFDisposal::Previous;
        default: return TGIFDisposal::Keep;  // unspecified, "do not dispose", and undefined values
    }
}

// Reads the image data of the current image descriptor, rows in display order.
std::vector<GifPixelType> ReadRaster(GifFileType* gif, int width, int height, bool interlaced) {
    std::vector<GifPixelType> raster(static_cast<size_t>(width) * static_cast<size_t>(height));
    auto readRow = [&](int y) {
        if (DGifGetLine(gif, &raster[static_cast<size_t>(y) * width], width) == GIF_ERROR) FailGif(gif->Error);
    };
    if (interlaced) {
        constexpr int offsets[] = {0, 4, 2, 1};
        constexpr int steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = offsets[pass]; y < height; y += steps[pass]) readRow(y);
    } else {
        for (int y = 0; y < height; ++y) readRow(y);
    }
    return raster;
}

// The loop count of a "NETSCAPE2.0" (or the older "ANIMEXTS1.0") application extension, or -1 when the
// extension is some other one. Consumes the extension's remaining sub-blocks.
int ReadApplicationExtension(GifFileType* gif, const GifByteType* block) {
    int loops = -1;
    const bool looping = block[0] == 11 && (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
                                            std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
    GifByteType* next = nullptr;
    bool first = true;
    do {
        if (DGifGetExtensionNext(gif, &next) == GIF_ERROR) FailGif(gif->Error);
        if (looping && first && next != nullptr && next[0] >= 3 && next[1] == 1) loops = next[2] | (next[3] << 8);
        first = false;
    } while (next != nullptr);
    return loops;
}

}  // namespace

uint32_t GIFFrameDelayMs(int delayValue, bool hasControlExtension, int delayUnitMs) {
    int units = (!hasControlExtension || delayValue == 0) ? 10 : delayValue;
    units = std::clamp(units, 3, 1000);
    return static_cast<uint32_t>(units) * static_cast<uint32_t>(std::max(delayUnitMs, 0));
}

void TGIFImage::LoadFromStream(TStream& stream) {
    width_ = height_ = 0;
    loopLimit_ = 1;
    frames_.clear();
    try {
        int error = 0;
        GifFile gif(DGifOpen(&stream, &ReadFromStream, &error));
        if (!gif) FailGif(error);

        int width = gif->SWidth;
        int height = gif->SHeight;
        int loopLimit = 1;
        std::vector<TGIFFrame> frames;
        std::vector<uint8_t> canvas;
        GraphicsControlBlock control{};
        bool hasControl = false;

        for (bool done = false; !done;) {
            GifRecordType record = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) FailGif(gif->Error);
            switch (record) {
                case IMAGE_DESC_RECORD_TYPE: {
                    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) FailGif(gif->Error);
                    const GifImageDesc& desc = gif->Image;
                    if (desc.Width <= 0 || desc.Height <= 0) Fail("a frame has no pixels");
                    if (uint64_t(desc.Width) * uint64_t(desc.Height) > MaxImagePixels) Fail("a frame is too large");
                    const std::vector<GifPixelType> raster = ReadRaster(gif.get(), desc.Width, desc.Height, desc.Interlace);
                    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
                    if (map == nullptr) Fail("a frame has no colour table");

                    if (frames.empty()) {
                        // A logical screen of no size: the first frame's extent stands in for it.
                        if (width <= 0 || height <= 0) {
                            width = desc.Left + desc.Width;
                            height = desc.Top + desc.Height;
                        }
                        if (uint64_t(width) * uint64_t(height) > MaxImagePixels) Fail("its logical screen is too large");
                        canvas.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
                    }
                    if (uint64_t(frames.size() + 1) * canvas.size() > MaxComposedBytes) Fail("it has too many frames");

                    TGIFFrame frame;
                    frame.Bounds = {desc.Left, desc.Top, desc.Left + desc.Width, desc.Top + desc.Height};
                    frame.HasControlExtension = hasControl;
                    frame.DelayValue = hasControl ? control.DelayTime : 0;
                    frame.Disposal = hasControl ? DisposalOf(control.DisposalMode) : TGIFDisposal::Keep;
                    const int transparent = hasControl ? control.TransparentColor : NO_TRANSPARENT_COLOR;

                    std::vector<uint8_t> before;
                    if (frame.Disposal == TGIFDisposal::Previous) before = canvas;

                    // The frame's image over what the earlier frames left; the part outside the logical
                    // screen is not shown. Transparent pixels and indexes beyond the colour table leave
                    // what lies beneath.
                    const int x0 = std::max(desc.Left, 0), x1 = std::min(desc.Left + desc.Width, width);
                    const int y0 = std::max(desc.Top, 0), y1 = std::min(desc.Top + desc.Height, height);
                    for (int y = y0; y < y1; ++y) {
                        const GifPixelType* in = &raster[static_cast<size_t>(y - desc.Top) * desc.Width];
                        for (int x = x0; x < x1; ++x) {
                            const int index = in[x - desc.Left];
                            if (index == transparent || index >= map->ColorCount) continue;
                            uint8_t* out = &canvas[(static_cast<size_t>(y) * width + x) * 4];
                            out[0] = map->Colors[index].Red;
                            out[1] = map->Colors[index].Green;
                            out[2] = map->Colors[index].Blue;
                            out[3] = 255;
                        }
                    }
                    frame.Pixels = canvas;

                    // What the next frame is drawn over.
                    if (frame.Disposal == TGIFDisposal::Background && x0 < x1) {
                        for (int y = y0; y < y1; ++y)
                            std::fill(canvas.begin() + (static_cast<ptrdiff_t>(y) * width + x0) * 4,
                                      canvas.begin() + (static_cast<ptrdiff_t>(y) * width + x1) * 4, uint8_t{0});
                    } else if (frame.Disposal == TGIFDisposal::Previous) {
                        canvas = std::move(before);
                    }
                    frames.push_back(std::move(frame));
                    hasControl = false;
                    break;
                }
                case EXTENSION_RECORD_TYPE: {
                    int code = 0;
                    GifByteType* block = nullptr;
                    if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) FailGif(gif->Error);
                    if (block == nullptr) break;  // an extension without data
                    if (code == APPLICATION_EXT_FUNC_CODE) {
                        const int loops = ReadApplicationExtension(gif.get(), block);
                        if (loops >= 0) loopLimit = loops;
                        break;
                    }
                    if (code == GRAPHICS_EXT_FUNC_CODE)
                        hasControl = DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK;
                    while (block != nullptr)
                        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) FailGif(gif->Error);
                    break;
                }
                case TERMINATE_RECORD_TYPE:
                    done = true;
                    break;
                default:
                    Fail("the data is not a valid GIF picture");
            }
        }
        if (frames.empty()) Fail("it contains no image");

        width_ = width;
        height_ = height;
        loopLimit_ = loopLimit;
        frames_ = std::move(frames);
    } catch (const std::bad_alloc&) {
        Fail("there is not enough memory for it");
    }
}

void TGIFImage::SetAnimate(bool on) {
    const bool switchedOn = on && !animate_;
    animate_ = on;
    if (switchedOn) Changed();
}

void TGIFImage::Changed() {
    // A copy: the handler may replace or free what it belongs to.
    const std::function<void()> handler = OnChange;
    if (handler) handler();
}
