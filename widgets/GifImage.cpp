#include "widgets/GifImage.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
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

// The logical screen while the frames are composed on it, and the frames composed so far. Pixels are
// palette indexes while all colours seen fit one palette (entry 0 stands for transparent), and red,
// green, blue and alpha from the first colour that does not: then everything held so far is
// converted once and the rest is composed in colours.
class TComposer {
public:
    TComposer(int width, int height, std::vector<TGIFFrame>& frames)
        : width_(width), height_(height), frames_(frames) {
        palette_.push_back({0, 0, 0, 0});
        screen_.assign(Pixels(), 0);
    }

    size_t Pixels() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }
    size_t FrameBytes() const { return Pixels() * (indexed_ ? 1 : 4); }
    std::vector<std::array<uint8_t, 4>> TakePalette() { return indexed_ ? std::move(palette_) : decltype(palette_){}; }

    // Prepares the screen for the next frame: what the last frame showed, with its disposal applied.
    void BeginFrame(const ColorMapObject* map, int transparent, TGIFDisposal disposal) {
        if (!frames_.empty()) {
            if (pendingDisposal_ == TGIFDisposal::Previous) {
                screen_ = std::move(before_);
            } else {
                screen_ = frames_.back().Pixels;
                if (pendingDisposal_ == TGIFDisposal::Background) ClearArea(pendingArea_);
            }
        }
        before_.clear();
        if (disposal == TGIFDisposal::Previous) before_ = screen_;
        map_ = map;
        transparent_ = transparent;
        lookup_.fill(-1);
    }

    // One row of the frame's image, at screen row y with its first pixel at screen column left. The
    // part outside the logical screen is not shown; transparent pixels and indexes beyond the colour
    // table leave what lies beneath.
    void DrawRow(const GifPixelType* row, int left, int count, int y) {
        if (y < 0 || y >= height_) return;
        const int x0 = std::max(left, 0), x1 = std::min(left + count, width_);
        for (int x = x0; x < x1; ++x) {
            const int index = row[x - left];
            if (index == transparent_ || index >= map_->ColorCount) continue;
            const size_t at = static_cast<size_t>(y) * width_ + x;
            if (indexed_) {
                const int entry = PaletteEntry(index);
                if (entry >= 0) {
                    screen_[at] = static_cast<uint8_t>(entry);
                    continue;
                }
                ToColours();  // the palette is full: from here on in colours
            }
            const GifColorType& colour = map_->Colors[index];
            uint8_t* out = &screen_[at * 4];
            out[0] = colour.Red;
            out[1] = colour.Green;
            out[2] = colour.Blue;
            out[3] = 255;
        }
    }

    // The composed screen becomes the frame's picture; disposal says what the next frame starts from.
    void EndFrame(TGIFFrame& frame, TRect area) {
        frame.Pixels = std::move(screen_);
        screen_.clear();
        pendingDisposal_ = frame.Disposal;
        pendingArea_ = area;
    }

private:
    // The palette entry of an index of the current colour table, added when new; -1 when it is full.
    int PaletteEntry(int index) {
        int16_t& entry = lookup_[static_cast<size_t>(index)];
        if (entry >= 0) return entry;
        const GifColorType& colour = map_->Colors[index];
        const std::array<uint8_t, 4> rgba = {colour.Red, colour.Green, colour.Blue, 255};
        const auto found = std::find(palette_.begin() + 1, palette_.end(), rgba);
        if (found != palette_.end()) {
            entry = static_cast<int16_t>(found - palette_.begin());
        } else {
            if (palette_.size() == 256) return -1;
            palette_.push_back(rgba);
            entry = static_cast<int16_t>(palette_.size() - 1);
        }
        return entry;
    }

    void ClearArea(TRect area) {
        const size_t bytes = indexed_ ? 1 : 4;
        for (int y = area.Top; y < area.Bottom; ++y)
            std::fill(screen_.begin() + static_cast<ptrdiff_t>((static_cast<size_t>(y) * width_ + area.Left) * bytes),
                      screen_.begin() + static_cast<ptrdiff_t>((static_cast<size_t>(y) * width_ + area.Right) * bytes),
                      uint8_t{0});
    }

    std::vector<uint8_t> Expanded(const std::vector<uint8_t>& indexes) const {
        std::vector<uint8_t> rgba(indexes.size() * 4);
        for (size_t i = 0; i < indexes.size(); ++i) std::memcpy(&rgba[i * 4], palette_[indexes[i]].data(), 4);
        return rgba;
    }

    void ToColours() {
        if (uint64_t(frames_.size() + 1) * Pixels() * 4 > MaxComposedBytes) Fail("it has too many frames");
        for (TGIFFrame& frame : frames_) frame.Pixels = Expanded(frame.Pixels);
        screen_ = Expanded(screen_);
        if (!before_.empty()) before_ = Expanded(before_);
        indexed_ = false;
        palette_.clear();
    }

    const int width_;
    const int height_;
    std::vector<TGIFFrame>& frames_;
    bool indexed_ = true;
    std::vector<std::array<uint8_t, 4>> palette_;
    std::vector<uint8_t> screen_;
    std::vector<uint8_t> before_;           // the screen before a frame that is taken back afterwards
    TGIFDisposal pendingDisposal_ = TGIFDisposal::Keep;
    TRect pendingArea_;                     // the last frame's image, cut to the screen
    const ColorMapObject* map_ = nullptr;
    int transparent_ = NO_TRANSPARENT_COLOR;
    std::array<int16_t, 256> lookup_{};     // palette entry per index of the current colour table
};

// Reads the image data of the current image descriptor row by row (in display order for the
// composer, whatever order the file keeps them in) and composes each row as it comes: no raster of
// the whole image is held.
void ComposeImage(GifFileType* gif, TComposer& composer) {
    const GifImageDesc& desc = gif->Image;
    std::vector<GifPixelType> row(static_cast<size_t>(desc.Width));
    auto readRow = [&](int y) {
        if (DGifGetLine(gif, row.data(), desc.Width) == GIF_ERROR) FailGif(gif->Error);
        composer.DrawRow(row.data(), desc.Left, desc.Width, desc.Top + y);
    };
    if (desc.Interlace) {
        constexpr int offsets[] = {0, 4, 2, 1};
        constexpr int steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = offsets[pass]; y < desc.Height; y += steps[pass]) readRow(y);
    } else {
        for (int y = 0; y < desc.Height; ++y) readRow(y);
    }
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
    palette_.clear();
    try {
        int error = 0;
        GifFile gif(DGifOpen(&stream, &ReadFromStream, &error));
        if (!gif) FailGif(error);

        int width = gif->SWidth;
        int height = gif->SHeight;
        int loopLimit = 1;
        std::vector<TGIFFrame> frames;
        std::optional<TComposer> composer;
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
                    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
                    if (map == nullptr) Fail("a frame has no colour table");

                    if (!composer) {
                        // A logical screen of no size: the first frame's extent stands in for it.
                        if (width <= 0 || height <= 0) {
                            width = desc.Left + desc.Width;
                            height = desc.Top + desc.Height;
                        }
                        if (uint64_t(width) * uint64_t(height) > MaxImagePixels) Fail("its logical screen is too large");
                        composer.emplace(width, height, frames);
                    }
                    if (uint64_t(frames.size() + 1) * composer->FrameBytes() > MaxComposedBytes) Fail("it has too many frames");

                    TGIFFrame frame;
                    frame.Bounds = {desc.Left, desc.Top, desc.Left + desc.Width, desc.Top + desc.Height};
                    frame.HasControlExtension = hasControl;
                    frame.DelayValue = hasControl ? control.DelayTime : 0;
                    frame.Disposal = hasControl ? DisposalOf(control.DisposalMode) : TGIFDisposal::Keep;
                    const int transparent = hasControl ? control.TransparentColor : NO_TRANSPARENT_COLOR;

                    composer->BeginFrame(map, transparent, frame.Disposal);
                    ComposeImage(gif.get(), *composer);
                    // The part of the screen the frame's image covers, for a disposal that clears it.
                    const int x0 = std::max(desc.Left, 0), x1 = std::min(desc.Left + desc.Width, width);
                    const int y0 = std::max(desc.Top, 0), y1 = std::min(desc.Top + desc.Height, height);
                    const TRect area = x0 < x1 && y0 < y1 ? TRect{x0, y0, x1, y1} : TRect{};
                    composer->EndFrame(frame, area);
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
        palette_ = composer->TakePalette();
        frames_ = std::move(frames);
    } catch (const std::bad_alloc&) {
        Fail("there is not enough memory for it");
    }
}

void TGIFImage::CopyRowsRgba(size_t frame, int firstRow, int rowCount, uint8_t* out) const {
    const TGIFFrame& source = Frame(frame);
    if (firstRow < 0 || rowCount < 0 || firstRow + rowCount > height_)
        throw std::out_of_range("TGIFImage::CopyRowsRgba: rows outside the picture");
    const size_t first = static_cast<size_t>(firstRow) * static_cast<size_t>(width_);
    const size_t count = static_cast<size_t>(rowCount) * static_cast<size_t>(width_);
    if (palette_.empty()) {
        std::memcpy(out, source.Pixels.data() + first * 4, count * 4);
        return;
    }
    const uint8_t* in = source.Pixels.data() + first;
    for (size_t i = 0; i < count; ++i, out += 4) std::memcpy(out, palette_[in[i]].data(), 4);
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
