// The GIF player: decoding and frame composition, the drawing surface, and the frame timing rule.
#include <gtest/gtest.h>

#include <FL/Fl.H>

#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tests/banner/FakeTimer.h"
#include "tests/banner/GifTestFiles.h"
#include "widgets/Bitmap.h"
#include "widgets/GifImage.h"
#include "widgets/GifRenderer.h"
#include "widgets/Image.h"

using namespace giftest;

namespace {

// The pixel of a composed frame as 0xRRGGBB, or -1 where the frame is transparent.
int64_t FramePixel(const TGIFImage& image, size_t frame, int x, int y) {
    // Holds one row of the composed frame at four bytes (R, G, B, alpha) per screen pixel, so
    // pixel x starts at byte 4*x.
    std::vector<uint8_t> row(static_cast<size_t>(image.Width()) * 4);
    image.CopyRowsRgba(frame, y, 1, row.data());
    const uint8_t* p = &row[static_cast<size_t>(x) * 4];
    if (p[3] == 0) return -1;
    return (int64_t{p[0]} << 16) | (int64_t{p[1]} << 8) | p[2];
}

// Decodes into a new picture and hands over ownership, so the caller keeps the picture alive while
// a renderer or reference uses it.
std::unique_ptr<TGIFImage> Decode(const std::vector<uint8_t>& bytes) {
    TMemoryStream stream(bytes);
    auto image = std::make_unique<TGIFImage>();
    image->LoadFromStream(stream);
    return image;
}

// Reuses an existing picture, which lets tests see that a second decode starts over and that a
// failed decode empties it.
void DecodeInto(TGIFImage& image, const std::vector<uint8_t>& bytes) {
    TMemoryStream stream(bytes);
    image.LoadFromStream(stream);
}

// A picture of frameCount 1x1 frames, each with the given delay value.
std::vector<uint8_t> Animation(int frameCount, int delay, int loopCount) {
    // Frame i uses colour index i % 4, so frames 0, 1 and 2 are red, green and blue (index order
    // as the screen test shows), and neighbouring frames always differ.
    std::vector<Frame> frames;
    for (int i = 0; i < frameCount; ++i) {
        Frame frame = Solid(0, 0, 1, 1, static_cast<uint8_t>(i % 4));
        frame.Delay = delay;
        frames.push_back(frame);
    }
    // A loop count of -1 is how these tests ask for no loop-count extension, which decodes to a
    // loop limit of 1.
    return MakeGif(1, 1, frames, loopCount);
}

// Reads GIFDelayUnit when constructed and writes it back on destruction, so a test that sets the
// global leaves the next test the value it found.
struct DelayUnitReset {
    int saved = GIFDelayUnit;
    ~DelayUnitReset() { GIFDelayUnit = saved; }
};

}  // namespace

// ---- the drawing surface ----

TEST(BitmapTest, DrawClipsToTheSurfaceAndSkipsTransparentPixels) {
    // OnChange is raised once for each Draw whose rectangle meets the surface, even when every
    // pixel that lands is transparent and nothing visibly changes.
    TBitmap bitmap(4, 3, White);
    int changes = 0;
    bitmap.OnChange = [&] { ++changes; };
    // 2x2 RGBA source: red, transparent / green, blue; drawn with its top-left pixel off the surface.
    const uint8_t src[] = {255, 0, 0, 255, 9, 9, 9, 0, 0, 255, 0, 255, 0, 0, 255, 255};
    // Right and Bottom are exclusive, so this is a 2 x 2 rectangle with no stretching; column -1
    // and row 3 fall off the 4 x 3 surface.
    bitmap.Draw(src, 2, 2, 4, TRect{-1, 2, 1, 4});
    EXPECT_EQ(changes, 1);
    // Only source column 1, row 0 lands on the surface (at 0,2), and it is transparent: nothing changes.
    EXPECT_EQ(bitmap.Pixel(0, 2), White);
    // x runs 3..5 on a 4-wide surface, so only source column 0 is drawn, at x 3: red over green,
    // with x 2 untouched.
    bitmap.Draw(src, 2, 2, 4, TRect{3, 1, 5, 3});
    EXPECT_EQ(bitmap.Pixel(3, 1), Red);
    EXPECT_EQ(bitmap.Pixel(3, 2), Green);
    EXPECT_EQ(bitmap.Pixel(2, 1), White);
    // Stretched to twice its size: each source pixel covers 2x2; the transparent one leaves white.
    TBitmap big(4, 4, White);
    // Doubling a 2 x 2 source: surface (x, y) takes source (x / 2, y / 2), so (2,0) and (3,1) both
    // read the transparent source pixel (1,0).
    big.Draw(src, 2, 2, 4, TRect{0, 0, 4, 4});
    EXPECT_EQ(big.Pixel(1, 1), Red);
    EXPECT_EQ(big.Pixel(2, 0), White);
    EXPECT_EQ(big.Pixel(3, 1), White);
    EXPECT_EQ(big.Pixel(0, 3), Green);
    EXPECT_EQ(big.Pixel(3, 3), Blue);
    // RGB sources have no transparency.
    const uint8_t rgb[] = {1, 2, 3};
    big.Draw(rgb, 1, 1, 3, TRect{0, 0, 1, 1});
    EXPECT_EQ(big.Pixel(0, 0), 0x010203u);
    // Nothing at all on the surface, or an empty rectangle: no change.
    const int before = changes;
    bitmap.Draw(src, 2, 2, 4, TRect{10, 10, 12, 12});
    // Left equals Right: a rectangle with no width.
    bitmap.Draw(src, 2, 2, 4, TRect{0, 0, 0, 5});
    EXPECT_EQ(changes, before);
}

TEST(ImageControlTest, CanvasHasTheControlsSizeIsKeptAndRepaints) {
    // The canvas does not exist until Canvas() is first called; it then takes the control's size
    // and starts in the colour set here.
    TImage image(24, 10, 465, 172);
    EXPECT_FALSE(image.HasCanvas());
    image.color(FL_WHITE);
    TBitmap& canvas = image.Canvas();
    EXPECT_EQ(canvas.Width(), 465);
    EXPECT_EQ(canvas.Height(), 172);
    EXPECT_EQ(canvas.Pixel(464, 171), White);
    image.clear_damage();
    canvas.SetPixel(5, 6, Blue);
    EXPECT_NE(image.damage(), 0) << "drawing on the canvas must repaint the control";
    // Hidden, shown and resized: the same surface with what was drawn on it.
    image.hide();
    image.show();
    // Hiding, showing and resizing keep the same canvas object, its 465 width and its pixels.
    image.size(600, 200);
    EXPECT_EQ(&image.Canvas(), &canvas);
    EXPECT_EQ(image.Canvas().Pixel(5, 6), Blue);
    EXPECT_EQ(image.Canvas().Width(), 465);
}

// ---- decoding and composition ----

TEST(GifImageTest, DecodesTheLogicalScreenAndItsColours) {
    // Indexes run 0,1,2 on the top row and 3,0,1 below; Control false drops the graphic control
    // extension.
    Frame frame = Solid(0, 0, 3, 2, RedIndex);
    frame.Indices = {0, 1, 2, 3, 0, 1};
    frame.Control = false;
    const auto owned = Decode(MakeGif(3, 2, {frame}));
    const TGIFImage& image = *owned;
    ASSERT_EQ(image.FrameCount(), 1u);
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(image.Height(), 2);
    EXPECT_EQ(image.LoopLimit(), 1);
    EXPECT_FALSE(image.Frame(0).HasControlExtension);
    EXPECT_EQ(FramePixel(image, 0, 0, 0), Red);
    EXPECT_EQ(FramePixel(image, 0, 1, 0), Green);
    EXPECT_EQ(FramePixel(image, 0, 2, 0), Blue);
    EXPECT_EQ(FramePixel(image, 0, 0, 1), White);
    EXPECT_EQ(FramePixel(image, 0, 2, 1), Green);
}

// A 4 x 4 red base, a green 2 x 2 at (1,1) disposed to background, a blue pixel at (0,0) disposed
// to previous, then a 2 x 1 strip at (2,3) whose first pixel is transparent; each disposal acts
// before the next frame is composed.
TEST(GifImageTest, ComposesFramesWithTheirDisposalMethods) {
    Frame first = Solid(0, 0, 4, 4, RedIndex);
    first.Disposal = DISPOSE_DO_NOT;
    Frame second = Solid(1, 1, 2, 2, GreenIndex);
    second.Disposal = DISPOSE_BACKGROUND;
    Frame third = Solid(0, 0, 1, 1, BlueIndex);
    third.Disposal = DISPOSE_PREVIOUS;
    Frame fourth = Solid(2, 3, 2, 1, WhiteIndex);
    fourth.Indices = {BlueIndex, WhiteIndex};
    fourth.Transparent = BlueIndex;
    const auto owned = Decode(MakeGif(4, 4, {first, second, third, fourth}));
    const TGIFImage& image = *owned;
    ASSERT_EQ(image.FrameCount(), 4u);
    EXPECT_EQ(image.Frame(1).Disposal, TGIFDisposal::Background);
    // A 1 x 1 frame at the origin gives Bounds {0, 0, 1, 1}: Left, Top, Right, Bottom, with Right
    // and Bottom exclusive.
    EXPECT_EQ(image.Frame(2).Bounds, (TRect{0, 0, 1, 1}));

    EXPECT_EQ(FramePixel(image, 0, 1, 1), Red);
    EXPECT_EQ(FramePixel(image, 1, 1, 1), Green);
    EXPECT_EQ(FramePixel(image, 1, 0, 0), Red);
    // The second frame's area was cleared; the rest of the first frame stays.
    EXPECT_EQ(FramePixel(image, 2, 1, 1), -1);
    EXPECT_EQ(FramePixel(image, 2, 2, 2), -1);
    EXPECT_EQ(FramePixel(image, 2, 0, 0), Blue);
    EXPECT_EQ(FramePixel(image, 2, 3, 3), Red);
    // The third frame was taken back: red again at (0, 0), the cleared area still clear.
    EXPECT_EQ(FramePixel(image, 3, 0, 0), Red);
    EXPECT_EQ(FramePixel(image, 3, 1, 1), -1);
    // The fourth frame's transparent pixel shows what lies beneath.
    EXPECT_EQ(FramePixel(image, 3, 2, 3), Red);
    EXPECT_EQ(FramePixel(image, 3, 3, 3), White);
}

// With the interlace flag a GIF stores rows in four passes (every 8th from 0, every 8th from 4,
// every 4th from 2, every 2nd from 1), for 9 rows 0,8,4,2,6,1,3,5,7; the expected colours follow
// the rows in display order.
TEST(GifImageTest, InterlacedRowsComeOutInDisplayOrder) {
    Frame frame = Solid(0, 0, 1, 9, RedIndex);
    frame.Indices = {0, 1, 2, 3, 0, 1, 2, 3, 0};
    frame.Interlaced = true;
    const auto owned = Decode(MakeGif(1, 9, {frame}));
    const TGIFImage& image = *owned;
    const uint32_t expected[] = {Red, Green, Blue, White, Red, Green, Blue, White, Red};
    for (int y = 0; y < 9; ++y) EXPECT_EQ(FramePixel(image, 0, 0, y), expected[y]) << "row " << y;
}

// A 5 x 5 frame at (1,1) on a 2 x 2 screen: only its pixel at (1,1) lands, and the stored frame is
// screen-sized, 2 x 2 x BytesPerPixel bytes.
TEST(GifImageTest, FramePartsOutsideTheScreenAreCutOff) {
    const auto owned = Decode(MakeGif(2, 2, {Solid(0, 0, 2, 2, RedIndex), Solid(1, 1, 5, 5, BlueIndex)}));
    const TGIFImage& image = *owned;
    EXPECT_EQ(FramePixel(image, 1, 0, 0), Red);
    EXPECT_EQ(FramePixel(image, 1, 1, 1), Blue);
    EXPECT_EQ(image.Frame(1).Pixels.size(), 2u * 2u * image.BytesPerPixel());
}

// Four frames over a 16 x 16 screen whose colours come from two local tables of n0 and n1 colours
// and from the global one: the picture keeps palette indexes while all its colours (and the
// transparent entry) fit 256 entries, and colours from the first one that does not, also when that
// one comes in the middle of a frame. Either way every pixel of every frame is the same.
TEST(GifImageTest, KeepsPaletteIndexesWhileTheColoursFitAndColoursBeyond) {
    // Each case names the colours the first frame uses (n0), those the second uses (n1, plus its
    // transparent index), and the expected bytes per pixel: 1 for palette indexes, 4 for colours.
    struct Case {
        int n0, n1;
        int bytesPerPixel;
    } cases[] = {
        {4, 4, 1},      // 4 + 4 + 2 colours
        {200, 53, 1},   // 255 colours: the palette is full
        {200, 54, 4},   // 256 colours: the switch comes in the second frame
        {256, 4, 4},    // the first frame alone has 256
    };
    // The two local tables share no colour (green 0, blue 7 against green 200, blue 9), so n0 + n1
    // distinct colours are used, with blue and green from the global table.
    const auto colour0 = [](int i) { return GifColorType{static_cast<uint8_t>(i), 0, 7}; };
    const auto colour1 = [](int i) { return GifColorType{static_cast<uint8_t>(i), 200, 9}; };
    const auto rgb = [](GifColorType c) { return (int64_t{c.Red} << 16) | (int64_t{c.Green} << 8) | c.Blue; };
    for (const Case& c : cases) {
        SCOPED_TRACE("n0 " + std::to_string(c.n0) + ", n1 " + std::to_string(c.n1));
        // The local table lists 256 colours, but the pixels use only indexes below n0, and the
        // palette size check counts only those n0.
        Frame first = Solid(0, 0, 16, 16, 0);
        for (int i = 0; i < 256; ++i) {
            first.Indices[static_cast<size_t>(i)] = static_cast<uint8_t>(i % c.n0);
            first.Colours.push_back(colour0(i));
        }
        Frame second = Solid(4, 4, 8, 8, 0);  // index n1 is transparent
        for (int i = 0; i < 64; ++i) second.Indices[static_cast<size_t>(i)] = static_cast<uint8_t>(i % (c.n1 + 1));
        for (int i = 0; i < 256; ++i) second.Colours.push_back(colour1(i));
        second.Transparent = c.n1;
        second.Disposal = DISPOSE_PREVIOUS;
        Frame third = Solid(0, 0, 2, 2, BlueIndex);
        third.Disposal = DISPOSE_BACKGROUND;
        Frame fourth = Solid(15, 15, 1, 1, GreenIndex);
        const auto owned = Decode(MakeGif(16, 16, {first, second, third, fourth}));
        const TGIFImage& image = *owned;
        ASSERT_EQ(image.FrameCount(), 4u);
        EXPECT_EQ(image.BytesPerPixel(), c.bytesPerPixel);
        if (c.bytesPerPixel == 1) {
            // One transparent entry plus the colours in use: {4, 4} gives 1 + 4 + 4 + 2 = 11 and
            // {200, 53} gives 256; {200, 54} would need 257 and switches to colours.
            EXPECT_EQ(image.Palette().size(), static_cast<size_t>(1 + c.n0 + c.n1 + 2));
        }
        EXPECT_EQ(image.Frame(0).Pixels.size(), 256u * c.bytesPerPixel);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                // First-frame pixels use index (x + 16 y) % n0; at (3,1) with n0 = 4 that is 19 %
                // 4 = 3.
                const int64_t under = rgb(colour0((x + 16 * y) % c.n0));
                const bool inSecond = x >= 4 && x < 12 && y >= 4 && y < 12;
                // Position inside the second frame counted from its corner (4,4); only used when
                // inSecond holds.
                const int index1 = ((x - 4) + 8 * (y - 4)) % (c.n1 + 1);
                const bool inThird = x < 2 && y < 2;
                EXPECT_EQ(FramePixel(image, 0, x, y), under) << x << "," << y;
                EXPECT_EQ(FramePixel(image, 1, x, y), inSecond && index1 != c.n1 ? rgb(colour1(index1)) : under)
                    << x << "," << y;
                // The second frame is taken back; the third is cleared to transparent afterwards.
                EXPECT_EQ(FramePixel(image, 2, x, y), inThird ? int64_t{Blue} : under) << x << "," << y;
                // By the fourth frame the third's 2 x 2 corner is transparent from its background
                // disposal, the second frame is gone, and only (15,15) is newly green.
                const int64_t fourth = x == 15 && y == 15 ? int64_t{Green} : inThird ? -1 : under;
                EXPECT_EQ(FramePixel(image, 3, x, y), fourth) << x << "," << y;
            }
        }
    }
    // A picture decoded again starts from an empty palette.
    TGIFImage image;
    // Two full-screen frames with 256 colours each, differing in green, make 512 colours, which
    // cannot be palette indexes, so this decode gives 4 bytes per pixel.
    std::vector<Frame> many(2, Solid(0, 0, 16, 16, 0));
    for (int f = 0; f < 2; ++f)
        for (int i = 0; i < 256; ++i) {
            many[f].Indices[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
            many[f].Colours.push_back(GifColorType{static_cast<uint8_t>(i), static_cast<uint8_t>(f), 0});
        }
    DecodeInto(image, MakeGif(16, 16, many));
    EXPECT_EQ(image.BytesPerPixel(), 4);
    // A one-colour picture decoded into the same object is back to indexes with a palette of 2, so
    // neither the old palette nor the old format carries over.
    DecodeInto(image, MakeGif(2, 1, {Solid(0, 0, 2, 1, GreenIndex)}));
    EXPECT_EQ(image.BytesPerPixel(), 1);
    EXPECT_EQ(image.Palette().size(), 2u);
    EXPECT_EQ(FramePixel(image, 0, 1, 0), Green);
}

TEST(GifImageTest, RowsAreCopiedOnlyFromThePicture) {
    const auto owned = Decode(MakeGif(3, 4, {Solid(0, 0, 3, 4, RedIndex)}));
    // Prefilled with 0xEE so any byte written past the request shows.
    std::vector<uint8_t> rows(3u * 4u * 4u, 0xEE);
    // Rows 1 to 3: 3 rows x 3 pixels x 4 bytes = 36 bytes, so byte 35 is the last alpha and byte
    // 36 must stay 0xEE.
    owned->CopyRowsRgba(0, 1, 3, rows.data());
    EXPECT_EQ(rows[0], 255);
    EXPECT_EQ(rows[3], 255);
    EXPECT_EQ(rows[9 * 4 - 1], 255) << "the last pixel of the last row asked for";
    EXPECT_EQ(rows[9 * 4], 0xEE) << "nothing beyond it";
    // Rows 2 to 4 pass the last row, a negative first row and a missing frame are also refused,
    // each with std::out_of_range.
    EXPECT_THROW(owned->CopyRowsRgba(0, 2, 3, rows.data()), std::out_of_range);
    EXPECT_THROW(owned->CopyRowsRgba(0, -1, 1, rows.data()), std::out_of_range);
    EXPECT_THROW(owned->CopyRowsRgba(1, 0, 1, rows.data()), std::out_of_range);
}

TEST(GifImageTest, LoopLimitComesFromTheLoopCountExtension) {
    EXPECT_EQ(Decode(Animation(2, 5, -1))->LoopLimit(), 1);
    // Loop count 0 stays 0, which the renderer tests treat as playing without end.
    EXPECT_EQ(Decode(Animation(2, 5, 0))->LoopLimit(), 0);
    EXPECT_EQ(Decode(Animation(2, 5, 2))->LoopLimit(), 2);
    EXPECT_EQ(Decode(Animation(2, 5, 1000))->LoopLimit(), 1000);
}

TEST(GifImageTest, DecodesFromTheStreamsCurrentPositionAndStopsAtItsEnd) {
    const std::vector<uint8_t> gif = MakeGif(2, 1, {Solid(0, 0, 2, 1, GreenIndex)});
    std::vector<uint8_t> bytes = {'j', 'u', 'n', 'k'};
    bytes.insert(bytes.end(), gif.begin(), gif.end());
    bytes.push_back('!');
    TMemoryStream stream(bytes);
    // The GIF begins after four junk bytes; loading must end just past it, leaving the final '!'
    // unread.
    stream.SetPosition(4);
    TGIFImage image;
    image.LoadFromStream(stream);
    EXPECT_EQ(image.Width(), 2);
    EXPECT_EQ(FramePixel(image, 0, 1, 0), Green);
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(4 + gif.size()));
}

TEST(GifImageTest, BadDataThrowsAClearErrorAndLeavesThePictureEmpty) {
    const std::vector<uint8_t> good = MakeGif(4, 4, {Solid(0, 0, 4, 4, RedIndex), Solid(0, 0, 4, 4, BlueIndex)});
    // Empty input, a header alone, a non-GIF signature, the file missing its last 12 bytes, and
    // the file cut after its 6-byte header, 7-byte screen descriptor and 12-byte global table of
    // four colours.
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {'G', 'I', 'F', '8', '9', 'a'},
        std::vector<uint8_t>{'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() - 12)),
        std::vector<uint8_t>(good.begin(), good.begin() + 13 + 12),  // screen and colours, no image
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        TGIFImage image;
        // A good picture is decoded first, so the later emptiness check shows that a failed decode
        // also discards what was there.
        DecodeInto(image, good);
        ASSERT_FALSE(image.Empty());
        try {
            DecodeInto(image, bad[i]);
            ADD_FAILURE() << "case " << i << " decoded";
        } catch (const std::runtime_error& e) {
            // Only std::runtime_error is caught; any other exception type escapes and fails the
            // test.
            EXPECT_NE(std::string(e.what()).find("GIF picture cannot be shown"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(image.Empty()) << "case " << i;
        EXPECT_EQ(image.Width(), 0) << "case " << i;
    }
}

TEST(GifImageTest, AnimateSwitchRaisesTheChangeNotificationWhenTurnedOn) {
    const auto owned = Decode(Animation(1, 0, -1));
    TGIFImage& image = *owned;
    int changes = 0;
    image.OnChange = [&] { ++changes; };
    // Only a change from off to on raises OnChange; repeating on, or turning off, raises nothing.
    image.SetAnimate(true);
    EXPECT_EQ(changes, 1);
    image.SetAnimate(true);
    image.SetAnimate(false);
    EXPECT_EQ(changes, 1);
    image.SetAnimate(true);
    EXPECT_EQ(changes, 2);
}

// ---- frame timing ----

TEST(FrameTimingTest, DelayRule) {
    struct Case {
        int delay;
        bool control;
        int unit;
        uint32_t ms;
    } cases[] = {
        {1, true, 10, 30},      {2, true, 10, 30},       {3, true, 10, 30},      {4, true, 10, 40},
        {0, true, 10, 100},     {7, false, 10, 100},     {50, true, 10, 500},    {1000, true, 10, 10000},
        {2000, true, 10, 10000}, {65535, true, 10, 10000}, {0, true, 12, 120},  {1, true, 12, 36},
        {100, true, 0, 0},
    };
    // From the table: delay 0 or no extension counts as 10 units, delays 1 and 2 are raised to 3,
    // and the result is delay x unit, so 4 x 10 = 40 and 3 x 12 = 36; at unit 10, 1000 units and
    // more give 10000 ms, and unit 0 gives 0.
    for (const Case& c : cases)
        EXPECT_EQ(GIFFrameDelayMs(c.delay, c.control, c.unit), c.ms)
            << "delay " << c.delay << (c.control ? "" : " (no extension)") << " unit " << c.unit;
}

class RendererTest : public ::testing::Test {
protected:
    std::unique_ptr<TGIFRenderer> MakeRenderer(TGIFImage& image) {
        // The fake timer shares whichever log timer holds at this call, and the clock function
        // captures the fixture's clock, so tests fire frames by hand and set how long a draw
        // takes.
        return std::make_unique<TGIFRenderer>(image, std::make_unique<FakeTimer>(timer), clock.Function());
    }
    // The handler the banner uses: every change draws the current frame again.
    void DrawOnChange(TGIFImage& image, TGIFRenderer& renderer) {
        // The handler holds the renderer by reference, so it is valid only while that renderer
        // lives; each change counts and redraws onto the 1 x 1 canvas.
        image.OnChange = [&] {
            ++changes;
            renderer.Draw(canvas, TRect{0, 0, 1, 1});
        };
    }
    // A renderer wired as the banner wires it, with the animate switch on.
    std::unique_ptr<TGIFRenderer> MakePlayer(TGIFImage& image) {
        auto renderer = MakeRenderer(image);
        DrawOnChange(image, *renderer);
        renderer->SetAnimate(true);
        return renderer;
    }

    DelayUnitReset unitReset;
    std::shared_ptr<FakeTimerLog> timer = std::make_shared<FakeTimerLog>();
    FakeClock clock;
    // One pixel starting at 0, from which the drawn frame's colour is read.
    TBitmap canvas{1, 1, 0};
    int changes = 0;
};

TEST_F(RendererTest, DrawArmsTheTimerForTheFramesDelay) {
    GIFDelayUnit = 10;
    struct Case {
        int delay;
        uint32_t ms;
    } cases[] = {{1, 30}, {2000, 10000}, {0, 100}, {25, 250}};
    for (const Case& c : cases) {
        // Loop count 0 never stops, and the still clock makes the interval the whole delay, e.g.
        // 25 x 10 = 250 ms.
        const auto owned = Decode(Animation(2, c.delay, 0));
        TGIFImage& image = *owned;
        auto renderer = MakeRenderer(image);
        renderer->SetAnimate(true);
        renderer->StartAnimation();
        // Cleared after StartAnimation so the log holds only what this Draw arms.
        timer->Intervals.clear();
        renderer->Draw(canvas, TRect{0, 0, 1, 1});
        EXPECT_EQ(timer->Intervals, std::vector<uint32_t>{c.ms}) << "delay " << c.delay;
    }
    // Without a control extension the frame counts as 10 units.
    Frame plain = Solid(0, 0, 1, 1, RedIndex);
    plain.Control = false;
    // Two plain frames give a next frame to arm for; with no extension 10 units x 10 ms = 100 is
    // armed.
    const auto owned = Decode(MakeGif(1, 1, {plain, plain}));
    TGIFImage& image = *owned;
    auto renderer = MakeRenderer(image);
    renderer->SetAnimate(true);
    timer->Intervals.clear();
    renderer->Draw(canvas, TRect{0, 0, 1, 1});
    EXPECT_EQ(timer->Intervals, std::vector<uint32_t>{100});
}

TEST_F(RendererTest, TheDrawsOwnTimeIsSubtractedDownToOneMillisecond) {
    GIFDelayUnit = 10;
    const auto owned = Decode(Animation(3, 10, 0));
    TGIFImage& image = *owned;
    auto renderer = MakeRenderer(image);
    renderer->SetAnimate(true);
    // Each clock reading advances the clock by the step, so a draw timed between two readings sees
    // the step as its own time: 100 - 30 = 70 ms.
    clock.StepPerRead = 30;
    renderer->Draw(canvas, TRect{0, 0, 1, 1});
    ASSERT_TRUE(timer->Fire());
    // 150 ms exceeds the 100 ms delay and 100 ms uses it up; both come out as the 1 ms floor.
    clock.StepPerRead = 150;
    renderer->Draw(canvas, TRect{0, 0, 1, 1});
    ASSERT_TRUE(timer->Fire());
    clock.StepPerRead = 100;
    renderer->Draw(canvas, TRect{0, 0, 1, 1});
    EXPECT_EQ(timer->Intervals, (std::vector<uint32_t>{70, 1, 1}));
}

TEST_F(RendererTest, ArmsOnlyWhenAnimatingAndNothingIsPending) {
    GIFDelayUnit = 10;
    const auto owned = Decode(Animation(2, 10, 0));
    TGIFImage& image = *owned;
    auto renderer = MakeRenderer(image);
    renderer->Draw(canvas, TRect{0, 0, 1, 1});
    EXPECT_TRUE(timer->Intervals.empty()) << "the animate switch is off";
    renderer->SetAnimate(true);
    renderer->Draw(canvas, TRect{0, 0, 1, 1});
    // The timer is already pending from the previous draw, so this draw arms nothing more.
    renderer->Draw(canvas, TRect{0, 0, 1, 1});
    EXPECT_EQ(timer->Intervals.size(), 1u) << "one arming per frame";
    EXPECT_TRUE(renderer->TimerPending());
    renderer->SetAnimate(false);
    EXPECT_FALSE(renderer->TimerPending());
    EXPECT_FALSE(timer->Pending) << "turning the switch off cancels the pending change";
}

TEST_F(RendererTest, WithoutLoopExtensionPlaysOnceAndStopsOnTheLastFrame) {
    GIFDelayUnit = 10;
    const auto owned = Decode(Animation(3, 10, -1));
    TGIFImage& image = *owned;
    auto renderer = MakePlayer(image);
    renderer->StartAnimation();
    renderer->Draw(canvas, TRect{0, 0, 1, 1});
    EXPECT_EQ(canvas.Pixel(0, 0), Red);
    // Each fire moves to the next frame and raises OnChange, whose draw arms the next fire while
    // frames remain.
    ASSERT_TRUE(timer->Fire());
    EXPECT_EQ(renderer->FrameIndex(), 1u);
    EXPECT_EQ(canvas.Pixel(0, 0), Green);
    ASSERT_TRUE(timer->Fire());
    EXPECT_EQ(canvas.Pixel(0, 0), Blue);
    // This fire would pass the last frame; with the single pass used up the renderer stops on
    // frame 2, still notifies, and the resulting draw arms nothing: three fires, three
    // notifications, three armings.
    ASSERT_TRUE(timer->Fire());
    // The pass is over: stopped on the last frame, drawn once more, and no timer armed again.
    EXPECT_TRUE(renderer->Stopped());
    EXPECT_EQ(renderer->FrameIndex(), 2u);
    EXPECT_EQ(renderer->Passes(), 1);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(canvas.Pixel(0, 0), Blue);
    EXPECT_FALSE(timer->Fire());
    EXPECT_EQ(timer->Intervals.size(), 3u);
}

TEST_F(RendererTest, LoopCountLimitsThePasses) {
    GIFDelayUnit = 10;
    struct Case {
        int loopCount;
        int expectedFires;  // -1: still running after many
    } cases[] = {{2, 6}, {1, 3}, {0, -1}};
    for (const Case& c : cases) {
        // A fresh log per case keeps the previous renderer's armings and pending call out;
        // MakeRenderer picks it up.
        timer = std::make_shared<FakeTimerLog>();
        const auto owned = Decode(Animation(3, 10, c.loopCount));
        TGIFImage& image = *owned;
        auto renderer = MakePlayer(image);
        renderer->StartAnimation();
        renderer->Draw(canvas, TRect{0, 0, 1, 1});
        int fires = 0;
        while (fires < 50 && timer->Fire()) ++fires;
        if (c.expectedFires < 0) {
            EXPECT_EQ(fires, 50) << "loop count 0 plays without end";
            EXPECT_FALSE(renderer->Stopped());
            // 50 fires over 3 frames: 48 complete 16 passes, the last 2 are inside the 17th.
            EXPECT_EQ(renderer->Passes(), 16);
        } else {
            EXPECT_EQ(fires, c.expectedFires) << "loop count " << c.loopCount;
            EXPECT_TRUE(renderer->Stopped());
            EXPECT_EQ(renderer->FrameIndex(), 2u);
            EXPECT_EQ(canvas.Pixel(0, 0), Blue);
        }
    }
}

TEST_F(RendererTest, StartAnimationBeginsAgainFromTheFirstFrame) {
    GIFDelayUnit = 10;
    const auto owned = Decode(Animation(2, 10, -1));
    TGIFImage& image = *owned;
    auto renderer = MakePlayer(image);
    renderer->Draw(canvas, TRect{0, 0, 1, 1});
    while (timer->Fire()) {
    }
    ASSERT_TRUE(renderer->Stopped());
    // Rewinds to frame 0 and clears the stopped state without drawing; the next draw shows red and
    // arms again.
    renderer->StartAnimation();
    EXPECT_FALSE(renderer->Stopped());
    EXPECT_EQ(renderer->FrameIndex(), 0u);
    renderer->Draw(canvas, TRect{0, 0, 1, 1});
    EXPECT_EQ(canvas.Pixel(0, 0), Red);
    EXPECT_TRUE(renderer->TimerPending());
}

// Whatever the picture's pixel format and wherever the rectangle lies, the renderer leaves the canvas
// exactly as drawing the whole frame in colours at once would (the frame is drawn in bands of rows).
TEST_F(RendererTest, DrawsAsTheWholeFrameDrawnAtOnce) {
    // One frame cycles four indexes with white transparent; the other uses 256 colours and, with a
    // second 256-colour frame, makes 512, so that picture is stored at 4 bytes per pixel.
    Frame indexed = Solid(0, 0, 7, 40, 0);
    Frame colours = Solid(0, 0, 7, 40, 0);
    for (size_t i = 0; i < indexed.Indices.size(); ++i) {
        indexed.Indices[i] = static_cast<uint8_t>(i % 4);
        colours.Indices[i] = static_cast<uint8_t>(i % 256);
    }
    indexed.Transparent = WhiteIndex;  // every fourth pixel leaves the canvas as it was
    for (int i = 0; i < 256; ++i) colours.Colours.push_back(GifColorType{static_cast<uint8_t>(i), 3, 5});
    Frame other = Solid(0, 0, 7, 40, 0);
    for (int i = 0; i < 256; ++i) other.Colours.push_back(GifColorType{static_cast<uint8_t>(i), 4, 6});
    const TRect rects[] = {
        {0, 0, 7, 40},      // its own size where it belongs
        {-3, -5, 4, 35},    // moved up and left: cut at the canvas's edges
        {2, 30, 9, 70},     // mostly below the canvas
        {0, -45, 7, -5},    // wholly above it
        {0, 0, 14, 80},     // stretched
        {1, 1, 4, 9},       // shrunk
    };
    for (const auto& [name, gif, bytes] : {std::tuple{"indexes", MakeGif(7, 40, {indexed}), 1},
                                           std::tuple{"colours", MakeGif(7, 40, {colours, other}), 4}}) {
        const auto owned = Decode(gif);
        TGIFImage& image = *owned;
        ASSERT_EQ(image.BytesPerPixel(), bytes) << name;
        std::vector<uint8_t> whole(7u * 40u * 4u);
        // The reference: all 40 rows of frame 0 as RGBA, put on an identical surface with one Draw
        // call.
        image.CopyRowsRgba(0, 0, 40, whole.data());
        for (const TRect& rect : rects) {
            // Both surfaces start at 0x123456, so pixels left transparent or never reached are
            // compared too.
            TBitmap drawn(10, 50, 0x123456), expected(10, 50, 0x123456);
            auto renderer = MakeRenderer(image);
            renderer->Draw(drawn, rect);
            expected.Draw(whole.data(), 7, 40, 4, rect);
            for (int y = 0; y < 50; ++y)
                for (int x = 0; x < 10; ++x)
                    ASSERT_EQ(drawn.Pixel(x, y), expected.Pixel(x, y))
                        << name << " in " << rect.Left << "," << rect.Top << "," << rect.Right << "," << rect.Bottom
                        << " at " << x << "," << y;
        }
    }
}

TEST_F(RendererTest, ArmingWithoutDrawingFollowsTheDrawsRule) {
    GIFDelayUnit = 10;
    // Two 25-unit frames, one pass; ArmFrameTimer arms without drawing, so no draw time is
    // subtracted.
    const auto owned = Decode(Animation(2, 25, -1));
    TGIFImage& image = *owned;
    auto renderer = MakeRenderer(image);
    renderer->ArmFrameTimer();
    EXPECT_TRUE(timer->Intervals.empty()) << "the animate switch is off";
    renderer->SetAnimate(true);
    clock.StepPerRead = 40;  // a draw would take 40 ms of the delay; arming alone takes none
    renderer->ArmFrameTimer();
    renderer->ArmFrameTimer();
    EXPECT_EQ(timer->Intervals, std::vector<uint32_t>{250}) << "once per frame, the whole delay";
    EXPECT_EQ(canvas.Pixel(0, 0), 0u) << "nothing drawn";
    // No OnChange handler here, so after the fire nothing draws or arms until ArmFrameTimer is
    // called.
    ASSERT_TRUE(timer->Fire());
    EXPECT_EQ(renderer->FrameIndex(), 1u);
    renderer->ArmFrameTimer();
    EXPECT_EQ(timer->Intervals, (std::vector<uint32_t>{250, 250}));
    ASSERT_TRUE(timer->Fire());
    EXPECT_TRUE(renderer->Stopped());
    renderer->ArmFrameTimer();
    EXPECT_EQ(timer->Intervals.size(), 2u) << "a stopped animation is not armed again";
    EXPECT_FALSE(timer->Pending);
}

TEST_F(RendererTest, FreeingTheRendererEndsItsTimer) {
    const auto owned = Decode(Animation(2, 10, 0));
    TGIFImage& image = *owned;
    auto renderer = MakeRenderer(image);
    renderer->SetAnimate(true);
    renderer->Draw(canvas, TRect{0, 0, 1, 1});
    ASSERT_TRUE(timer->Pending);
    // Destroys the timer the renderer owns; the fake's destructor marks the log and drops the
    // pending call.
    renderer.reset();
    EXPECT_TRUE(timer->Destroyed);
    EXPECT_FALSE(timer->Pending);
}

TEST_F(RendererTest, AHandlerMayFreeTheRendererWhileItFires) {
    const auto owned = Decode(Animation(2, 10, 0));
    TGIFImage& image = *owned;
    auto renderer = MakeRenderer(image);
    // Resets the renderer's only owner during its own fire; FakeTimerLog::Fire moved the call out
    // first, so it is not destroyed while running.
    image.OnChange = [&] {
        ++changes;
        renderer.reset();  // a new start replaces the renderer from inside the notification
    };
    renderer->SetAnimate(true);
    renderer->Draw(canvas, TRect{0, 0, 1, 1});
    ASSERT_TRUE(timer->Fire());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(renderer, nullptr);
}

// ---- the window system's timer (FLTK timeouts need no display) ----

TEST(FltkFrameTimerTest, FiresOnceAfterItsIntervalWhileEventsAreProcessed) {
    DelayUnitReset unitReset;
    GIFDelayUnit = 10;
    const auto owned = Decode(Animation(2, 1, -1));
    TGIFImage& image = *owned;  // 30 ms frames, one pass
    // Uses the renderer's own timer and clock, driven by FLTK's event loop.
    TGIFRenderer renderer(image);
    TBitmap canvas(1, 1, 0);
    int changes = 0;
    image.OnChange = [&] {
        ++changes;
        renderer.Draw(canvas, TRect{0, 0, 1, 1});
    };
    renderer.SetAnimate(true);
    renderer.Draw(canvas, TRect{0, 0, 1, 1});
    // FLTK runs timeouts only inside its event waits, so nothing has fired yet.
    EXPECT_EQ(changes, 0) << "nothing fires before events are processed";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!renderer.Stopped() && std::chrono::steady_clock::now() < deadline) Fl::wait(0.05);
    EXPECT_TRUE(renderer.Stopped());
    // Two notifications: moving to frame 1, then the end of the pass, which leaves green drawn.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(canvas.Pixel(0, 0), Green);
}

TEST(FltkFrameTimerTest, RunsItsCallThroughTheGuardAndSurvivesErrors) {
    int guarded = 0;
    bool caught = false;
    // The guard receives each firing's call and runs it itself; this one counts and catches
    // std::runtime_error.
    auto timer = MakeFltkFrameTimer([&](const std::function<void()>& call) {
        ++guarded;
        try {
            call();
        } catch (const std::runtime_error&) {
            caught = true;
        }
    });
    timer->Start(1, [] { throw std::runtime_error("handler failed"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (guarded == 0 && std::chrono::steady_clock::now() < deadline) Fl::wait(0.05);
    EXPECT_EQ(guarded, 1);
    EXPECT_TRUE(caught);

    // Without a guard the error stays inside the timer.
    auto bare = MakeFltkFrameTimer();
    bool ran = false;
    bare->Start(1, [&] {
        ran = true;
        throw std::runtime_error("handler failed");
    });
    const auto deadline2 = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ran && std::chrono::steady_clock::now() < deadline2) EXPECT_NO_THROW(Fl::wait(0.05));
    EXPECT_TRUE(ran);

    // A stopped timer does not fire.
    bool fired = false;
    bare->Start(1, [&] { fired = true; });
    // Stopped before any event wait, so five 10 ms waits must not run it.
    bare->Stop();
    for (int i = 0; i < 5; ++i) Fl::wait(0.01);
    EXPECT_FALSE(fired);
}

TEST(GifImageTest, DamagedFilesEitherDecodeOrThrowNeverCrash) {
    // Bytes flipped, dropped and cut at many places of a small animation with every feature the
    // decoder handles; under the sanitizers this also checks every access.
    Frame first = Solid(0, 0, 6, 5, RedIndex);
    first.Disposal = DISPOSE_BACKGROUND;
    Frame second = Solid(1, 1, 4, 8, GreenIndex);
    second.Interlaced = true;
    second.Disposal = DISPOSE_PREVIOUS;
    second.Transparent = GreenIndex;
    Frame third = Solid(2, 0, 3, 3, BlueIndex);
    third.Control = false;
    const std::vector<uint8_t> good = MakeGif(6, 5, {first, second, third}, 3);
    // A fixed seed gives the same 3000 damaged files on every run.
    std::mt19937 random(12345);
    int decoded = 0, rejected = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = good;
        // One to four edits, each replacing a byte, deleting one, or cutting the file there; a cut
        // to nothing ends the edits.
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const size_t at = random() % bytes.size();
            switch (random() % 3) {
                case 0: bytes[at] = static_cast<uint8_t>(random()); break;
                case 1: bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(at)); break;
                default: bytes.resize(at); break;
            }
        }
        TGIFImage image;
        try {
            DecodeInto(image, bytes);
            ++decoded;
            ASSERT_FALSE(image.Empty());
            for (size_t f = 0; f < image.FrameCount(); ++f)
                ASSERT_EQ(image.Frame(f).Pixels.size(),
                          static_cast<size_t>(image.Width()) * image.Height() * image.BytesPerPixel());
            TBitmap canvas(8, 8, 0);
            TGIFRenderer renderer(image, std::make_unique<FakeTimer>(std::make_shared<FakeTimerLog>()));
            renderer.Draw(canvas, TRect{0, 0, image.Width(), image.Height()});
        } catch (const std::runtime_error&) {
            ++rejected;
            // A rejected file must leave the picture empty, as with the chosen bad files.
            ASSERT_TRUE(image.Empty());
        }
    }
    // Both outcomes must occur among the damaged files.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(rejected, 0);
}
