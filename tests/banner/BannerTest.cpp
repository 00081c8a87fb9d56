// The banner: the built-in picture's exact structure, its placement, and the start's observable steps.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <FL/Fl.H>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <span>
#include <vector>

#include "install/Banner.h"
#include "platform/Ticks.h"
#include "resources/Resources.h"
#include "tests/banner/FakeTimer.h"
#include "tests/banner/GifTestFiles.h"

namespace {

uint16_t Word(std::span<const uint8_t> bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)); }

// Walks the sub-blocks starting at pos; returns the position after the block terminator.
size_t SkipSubBlocks(std::span<const uint8_t> bytes, size_t pos) {
    while (pos < bytes.size() && bytes[pos] != 0) pos += 1 + bytes[pos];
    return pos + 1;
}

uint64_t FrozenTicks() { return 5000; }

struct TickReset {
    TickReset() { platform::SetTickSource(&FrozenTicks); }
    ~TickReset() { platform::SetTickSource(nullptr); }
};

}  // namespace

// ---- the built-in picture ----

TEST(BannerResourceTest, HasExactlyTheStructureTheBannerIsDrawnWith) {
    const std::span<const uint8_t> gif = resources::FindResource("Banner");
    ASSERT_GT(gif.size(), 13u + 768u);
    EXPECT_EQ(std::memcmp(gif.data(), "GIF87a", 6), 0);
    EXPECT_EQ(Word(gif, 6), 465);
    EXPECT_EQ(Word(gif, 8), 173);
    const uint8_t packed = gif[10];
    EXPECT_TRUE(packed & 0x80) << "global colour table";
    EXPECT_EQ(2 << (packed & 7), 256) << "256 entries";

    size_t pos = 13 + 768;
    int controls = 0, images = 0;
    int transparentIndex = -1;
    while (pos < gif.size() && gif[pos] != 0x3B) {
        if (gif[pos] == 0x21) {
            const uint8_t label = gif[pos + 1];
            if (label == 0xF9) {
                ++controls;
                EXPECT_EQ(gif[pos + 2], 4);
                EXPECT_TRUE(gif[pos + 3] & 1) << "transparency flag";
                EXPECT_EQ(Word(gif, pos + 4), 0) << "delay";
                transparentIndex = gif[pos + 6];
            }
            pos = SkipSubBlocks(gif, pos + 2);
        } else if (gif[pos] == 0x2C) {
            ++images;
            EXPECT_EQ(Word(gif, pos + 1), 0);
            EXPECT_EQ(Word(gif, pos + 3), 0);
            EXPECT_EQ(Word(gif, pos + 5), 465);
            EXPECT_EQ(Word(gif, pos + 7), 173);
            EXPECT_FALSE(gif[pos + 9] & 0x80) << "no local colour table";
            EXPECT_FALSE(gif[pos + 9] & 0x40) << "not interlaced";
            pos = SkipSubBlocks(gif, pos + 11);  // after the LZW minimum code size
        } else {
            FAIL() << "unexpected block " << int(gif[pos]) << " at " << pos;
        }
    }
    ASSERT_LT(pos, gif.size()) << "trailer";
    EXPECT_EQ(pos, gif.size() - 1) << "nothing after the trailer";
    EXPECT_EQ(controls, 1);
    EXPECT_EQ(images, 1);
    EXPECT_EQ(transparentIndex, 255);

    // No pixel uses the transparent index (decoded with giflib itself, not with the player).
    struct Reader {
        std::span<const uint8_t> data;
        size_t pos = 0;
    } reader{gif};
    int error = 0;
    GifFileType* file = DGifOpen(&reader, [](GifFileType* g, GifByteType* out, int n) {
        auto* r = static_cast<Reader*>(g->UserData);
        const size_t count = std::min<size_t>(static_cast<size_t>(n), r->data.size() - r->pos);
        std::memcpy(out, r->data.data() + r->pos, count);
        r->pos += count;
        return static_cast<int>(count);
    }, &error);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(DGifSlurp(file), GIF_OK);
    ASSERT_EQ(file->ImageCount, 1);
    const GifByteType* raster = file->SavedImages[0].RasterBits;
    EXPECT_EQ(std::count(raster, raster + 465 * 173, GifByteType{255}), 0);
    // A real picture, not a flat fill.
    EXPECT_GT(std::set<GifByteType>(raster, raster + 465 * 173).size(), 16u);
    DGifCloseFile(file, &error);
}

TEST(BannerResourceTest, TheIconIsAPngAndUnknownNamesFindNothing) {
    const std::span<const uint8_t> icon = resources::FindResource("MAINICON");
    ASSERT_GT(icon.size(), 24u);
    EXPECT_EQ(std::memcmp(icon.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    const auto be32 = [&](size_t at) { return (icon[at] << 24) | (icon[at + 1] << 16) | (icon[at + 2] << 8) | icon[at + 3]; };
    EXPECT_EQ(be32(16), 64);
    EXPECT_EQ(be32(20), 64);
    EXPECT_TRUE(resources::FindResource("banner").empty()) << "names are exact";
    EXPECT_TRUE(resources::FindResource("").empty());
}

// ---- placement ----

TEST(BannerRectTest, CentresWithDivisionTowardZero) {
    struct Case {
        int imageW, imageH, picW, picH;
        TRect expected;
    } cases[] = {
        {465, 172, 465, 173, {0, 0, 465, 173}},     // the stored banner at 96 DPI: bottom row cut off
        {465, 170, 465, 173, {0, -1, 465, 172}},    // 3 taller: -3 div 2 = -1
        {465, 171, 465, 173, {0, -1, 465, 172}},    // 2 taller
        {466, 172, 465, 172, {0, 0, 465, 172}},     // 1 wider area: the odd pixel goes right
        {468, 175, 465, 172, {1, 1, 466, 173}},     // 3 wider and taller area
        {581, 215, 465, 173, {58, 21, 523, 194}},   // 125 % scaling
        {100, 50, 465, 173, {-182, -61, 283, 112}}, // smaller area: centred, cut on every side
    };
    for (const Case& c : cases)
        EXPECT_EQ(BannerRectFor(c.imageW, c.imageH, c.picW, c.picH), c.expected)
            << c.imageW << "x" << c.imageH << " with " << c.picW << "x" << c.picH;
}

// ---- the start ----

class BannerStartTest : public ::testing::Test {
protected:
    void SetUp() override { OpenBannerStream(); }
    void TearDown() override {
        Banner().BannerRenderer.reset();
        Banner().BannerGif.reset();
        GIFDelayUnit = 12;
    }

    TFrameTimerFactory Timers() {
        return [this] {
            logs.push_back(std::make_shared<FakeTimerLog>());
            return std::make_unique<FakeTimer>(logs.back());
        };
    }

    TickReset ticks;
    std::vector<std::shared_ptr<FakeTimerLog>> logs;
    TImage Image1{24, 10, 465, 172};
};

TEST_F(BannerStartTest, WindowCreationOpensTheStreamWithNoPictureYet) {
    ASSERT_NE(Banner().BannerStream, nullptr);
    EXPECT_EQ(Banner().BannerStream->Position(), 0);
    EXPECT_EQ(Banner().BannerStream->Size(), static_cast<int64_t>(resources::FindResource("Banner").size()));
    EXPECT_EQ(Banner().BannerGif, nullptr);
    EXPECT_EQ(Banner().BannerRenderer, nullptr);
    DrawBannerFrame(Image1);  // a change before any start draws nothing
    EXPECT_FALSE(Image1.HasCanvas());
}

TEST_F(BannerStartTest, StartDrawsTwiceThenOnceMoreWhenTheTimerEndsTheSinglePass) {
    GIFDelayUnit = 12;
    Image1.color(FL_BLACK);
    int changes = 0;
    bool firstDrawSeen = false;
    bool armedBeforeFirstChange = false;
    const auto gifChange = [&] {
        ++changes;
        if (changes == 1) {
            // Step 8 drew already and armed the timer; this is step 9's draw.
            firstDrawSeen = Image1.HasCanvas() && Image1.Canvas().Pixel(0, 0) != 0;
            armedBeforeFirstChange = logs.size() == 1 && logs[0]->Intervals.size() == 1;
        }
        DrawBannerFrame(Image1);
    };
    StartBanner(Image1, gifChange, Timers());

    EXPECT_EQ(GIFDelayUnit, 10);
    EXPECT_EQ(Banner().BannerRect, (TRect{0, 0, 465, 173}));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(firstDrawSeen);
    EXPECT_TRUE(armedBeforeFirstChange);
    ASSERT_EQ(logs.size(), 1u);
    // A still picture without a delay: 10 units of 10 ms, the draw taking no time on the frozen clock.
    EXPECT_EQ(logs[0]->Intervals, std::vector<uint32_t>{100});

    // The canvas shows the banner's top 172 rows at (0, 0).
    std::vector<uint8_t> frame(465u * 173u * 4u);
    Banner().BannerGif->CopyRowsRgba(0, 0, 173, frame.data());
    for (const auto& [x, y] : {std::pair{0, 0}, {464, 0}, {200, 100}, {464, 171}}) {
        const uint8_t* p = &frame[(static_cast<size_t>(y) * 465 + x) * 4];
        EXPECT_EQ(Image1.Canvas().Pixel(x, y), (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]) << x << "," << y;
    }

    ASSERT_TRUE(logs[0]->Fire());
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(Banner().BannerRenderer->Stopped());
    EXPECT_FALSE(logs[0]->Fire()) << "the banner does not change again";
    EXPECT_EQ(logs[0]->Intervals.size(), 1u);
}

// The banner is a still picture: after the start's first draw, the change notifications of the start
// itself and of the end of its single pass find the frame already on the surface, and copy nothing
// and repaint nothing. Drawing by anyone else, another control, or a new start make it draw again.
TEST_F(BannerStartTest, TheFrameAlreadyOnTheSurfaceIsNotDrawnAgain) {
    int changes = 0;
    std::vector<uint64_t> versionChange;  // per notification: how much its draw changed the surface
    StartBanner(Image1, [&] {
        ++changes;
        const uint64_t before = Image1.HasCanvas() ? Image1.CanvasVersion() : 0;
        DrawBannerFrame(Image1);
        versionChange.push_back(Image1.CanvasVersion() - before);
    }, Timers());
    ASSERT_TRUE(Image1.HasCanvas());
    const uint64_t afterStart = Image1.CanvasVersion();
    EXPECT_GT(afterStart, 0u) << "the start's own draw";
    const uint32_t bannerPixel = Image1.Canvas().Pixel(10, 10);
    EXPECT_EQ(versionChange, std::vector<uint64_t>{0}) << "the animate switch's notification draws nothing";
    EXPECT_EQ(logs[0]->Intervals, std::vector<uint32_t>{100}) << "the timer is armed once, as before";

    Image1.clear_damage();
    ASSERT_TRUE(logs[0]->Fire());
    EXPECT_EQ(changes, 2) << "the end of the pass still notifies";
    EXPECT_EQ(versionChange, (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(Image1.damage(), 0) << "nothing to repaint";
    EXPECT_TRUE(Banner().BannerRenderer->Stopped());

    // Something else draws on the surface: the next notification puts the banner back.
    Image1.Canvas().Fill(0x000000);
    Banner().BannerGif->Changed();
    EXPECT_GT(versionChange.back(), 0u);
    EXPECT_EQ(Image1.Canvas().Pixel(10, 10), bannerPixel);
    EXPECT_NE(Image1.damage(), 0);

    // Another control gets its own draw; coming back to the first one draws there again.
    TImage other(0, 0, 465, 172);
    DrawBannerFrame(other);
    ASSERT_TRUE(other.HasCanvas());
    EXPECT_EQ(other.Canvas().Pixel(10, 10), bannerPixel);
    const uint64_t beforeBack = Image1.CanvasVersion();
    DrawBannerFrame(Image1);
    EXPECT_GT(Image1.CanvasVersion(), beforeBack);

    // A new start draws its first frame, although the same frame of the same picture is on the surface.
    const uint64_t beforeRestart = Image1.CanvasVersion();
    StartBanner(Image1, [&] { DrawBannerFrame(Image1); }, Timers());
    EXPECT_GT(Image1.CanvasVersion(), beforeRestart);
}

TEST_F(BannerStartTest, EveryStartReplacesRendererThenPictureAndRewindsTheStream) {
    int changes = 0;
    StartBanner(Image1, [&] { ++changes; DrawBannerFrame(Image1); }, Timers());
    ASSERT_TRUE(logs[0]->Fire());
    ASSERT_TRUE(Banner().BannerRenderer->Stopped());
    TGIFImage* firstGif = Banner().BannerGif.get();
    EXPECT_EQ(Banner().BannerStream->Position(), Banner().BannerStream->Size()) << "decoding read the stream";

    bool pictureAliveWhenRendererFreed = false;
    logs[0]->OnDestroy = [&] { pictureAliveWhenRendererFreed = Banner().BannerGif.get() == firstGif; };
    int secondChanges = 0;
    StartBanner(Image1, [&] { ++secondChanges; DrawBannerFrame(Image1); }, Timers());

    EXPECT_TRUE(logs[0]->Destroyed) << "the old renderer and its timer are gone";
    EXPECT_TRUE(pictureAliveWhenRendererFreed) << "the renderer is freed before its picture";
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(Banner().BannerGif->Width(), 465) << "decoded again from the rewound stream";
    EXPECT_FALSE(Banner().BannerRenderer->Stopped());
    EXPECT_EQ(Banner().BannerRenderer->FrameIndex(), 0u);
    EXPECT_EQ(secondChanges, 1) << "the new handler is installed";
    EXPECT_EQ(changes, 2) << "the old handler is not called again";
    ASSERT_TRUE(logs[1]->Fire());
    EXPECT_EQ(secondChanges, 2);
}

TEST_F(BannerStartTest, ABiggerAreaCentresTheBannerAndKeepsTheRestOfTheSurface) {
    TImage large(0, 0, 470, 180);
    large.color(FL_BLACK);
    StartBanner(large, [&] { DrawBannerFrame(large); }, Timers());
    EXPECT_EQ(Banner().BannerRect, (TRect{2, 3, 467, 176}));
    const TBitmap& canvas = large.Canvas();
    EXPECT_EQ(canvas.Pixel(0, 0), 0u);
    EXPECT_EQ(canvas.Pixel(1, 100), 0u);
    EXPECT_EQ(canvas.Pixel(467, 100), 0u);
    EXPECT_EQ(canvas.Pixel(100, 2), 0u);
    EXPECT_EQ(canvas.Pixel(100, 176), 0u);
    EXPECT_NE(canvas.Pixel(2, 3), 0u);
}

TEST_F(BannerStartTest, AnAnimatedPictureAdvancesOnTheWindowSystemsTimer) {
    // The same start with a three-frame picture in the stream and the FLTK timer: the frames follow
    // one another while events are processed and the animation stops on the last one.
    std::vector<giftest::Frame> frames;
    for (uint8_t i = 0; i < 3; ++i) {
        giftest::Frame frame = giftest::Solid(0, 0, 465, 173, i);
        frame.Delay = 3;
        frames.push_back(frame);
    }
    const std::vector<uint8_t> gif = giftest::MakeGif(465, 173, frames);
    platform::SetTickSource(nullptr);
    Banner().BannerStream = std::make_unique<TMemoryStream>(gif);
    Banner().BannerStream->SetPosition(50);
    std::vector<uint32_t> shown;
    StartBanner(Image1, [&] {
        DrawBannerFrame(Image1);
        shown.push_back(Image1.Canvas().Pixel(10, 10));
    }, [] { return MakeFltkFrameTimer(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Banner().BannerRenderer->Stopped() && std::chrono::steady_clock::now() < deadline) Fl::wait(0.05);
    EXPECT_EQ(shown, (std::vector<uint32_t>{giftest::Red, giftest::Green, giftest::Blue, giftest::Blue}));
}
