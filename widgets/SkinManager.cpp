// The built-in theme: a light window face, a dark list for the near-white list font, a black
// gauge bar, blue accents. Glyphs and button faces are rendered anti-aliased into images (FLTK's
// own X11 primitives draw jagged curves), cached per size and state.
#include "widgets/SkinManager.h"

#include <FL/Fl.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lang/Translate.h"
#include "platform/Display.h"
#include "widgets/Scale.h"

namespace {

TTheme MakeTheme() {
  TTheme t{};
  t.Face = fl_rgb_color(240, 240, 240);
  t.Text = fl_rgb_color(30, 30, 30);
  t.DisabledText = fl_rgb_color(160, 160, 160);
  t.Accent = fl_rgb_color(0, 103, 192);
  t.FieldBackground = fl_rgb_color(255, 255, 255);
  t.FieldBorder = fl_rgb_color(150, 150, 150);
  t.FocusBorder = fl_rgb_color(0, 103, 192);
  t.ListBackground = fl_rgb_color(40, 46, 56);
  t.ListText = fl_rgb_color(240, 241, 242);
  t.ListSelection = fl_rgb_color(0, 95, 184);
  t.ListSelectionText = fl_rgb_color(255, 255, 255);
  t.ButtonTop = fl_rgb_color(253, 253, 253);
  t.ButtonBottom = fl_rgb_color(234, 234, 234);
  t.ButtonBorder = fl_rgb_color(168, 168, 168);
  t.ButtonPressed = fl_rgb_color(204, 228, 247);
  t.ButtonPressedBorder = fl_rgb_color(0, 84, 153);
  t.ButtonDisabled = fl_rgb_color(244, 244, 244);
  t.ButtonDisabledBorder = fl_rgb_color(204, 204, 204);
  t.GaugeTrack = fl_rgb_color(252, 252, 252);
  t.GaugeBar = FL_BLACK;
  t.GaugeText = fl_rgb_color(30, 30, 30);
  t.GaugeTextOnBar = FL_WHITE;
  t.AbortRed = fl_rgb_color(220, 38, 38);
  t.ErrorRed = fl_rgb_color(220, 38, 38);
  t.QuestionBlue = fl_rgb_color(0, 103, 192);
  t.GlyphMark = FL_WHITE;
  t.DisabledGlyph = fl_rgb_color(168, 168, 168);
  t.Font = FL_HELVETICA;
  t.FontSize96 = 11;
  return t;
}

struct Rgb {
  float r, g, b;
};

Rgb ToRgb(Fl_Color c) {
  uchar r = 0, g = 0, b = 0;
  Fl::get_color(c, r, g, b);
  return {r / 255.0f, g / 255.0f, b / 255.0f};
}

Rgb Lerp(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A small coverage rasteriser: shapes are signed distance functions in pixel units (negative
// inside); pixels near an edge are supersampled 4 × 4.
class Canvas {
 public:
  // Every pixel starts fully transparent. Colour channels are kept multiplied by alpha, which lets
  // Over blend with one formula per channel.
  Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<size_t>(w) * h, {0, 0, 0, 0}) {}

  template <class Sdf, class Paint>
  void Fill(Sdf sdf, Paint paint, float alpha = 1.0f) {
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        const float cx = x + 0.5f, cy = y + 0.5f;
        const float d = sdf(cx, cy);
        float cover;
        // A pixel is at most about 0.71 (half its diagonal) from its centre to any corner. So a
        // centre at distance −0.75 or less is wholly inside the shape, one at 0.75 or more is
        // wholly outside, and only the band between is sampled.
        if (d <= -0.75f) {
          cover = 1;
        } else if (d >= 0.75f) {
          continue;
        } else {
          int inside = 0;
          for (int sy = 0; sy < 4; ++sy)
            for (int sx = 0; sx < 4; ++sx)
              if (sdf(x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4) < 0) ++inside;
          if (!inside) continue;
          // For example, 10 of the 16 samples inside gives a coverage of 0.625.
          cover = inside / 16.0f;
        }
        // The alpha argument scales the coverage, so a whole shape can be painted translucent.
        Over(px_[static_cast<size_t>(y) * w_ + x], paint(cx, cy), cover * alpha);
      }
    }
  }

  // Straight (not premultiplied) RGBA bytes, as FLTK's images take them.
  std::vector<uchar> Bytes() const {
    std::vector<uchar> out(px_.size() * 4);
    for (size_t i = 0; i < px_.size(); ++i) {
      const auto& p = px_[i];
      const float a = p[3];
      // Rounded to the nearest byte; the values are never negative, so adding a half and cutting off
      // rounds as lround does, without a library call per channel.
      const auto byte = [](float v) { return static_cast<uchar>(std::clamp(v * 255 + 0.5f, 0.0f, 255.0f)); };
      // Undoes the alpha premultiplication. Pixels nothing painted keep alpha 0 and are written as
      // zero bytes, without a division by zero. For example, red painted at coverage 0.5 is stored
      // as (0.5, 0, 0, 0.5) and comes out as 255, 0, 0, 128.
      out[i * 4 + 0] = a > 0 ? byte(p[0] / a) : 0;
      out[i * 4 + 1] = a > 0 ? byte(p[1] / a) : 0;
      out[i * 4 + 2] = a > 0 ? byte(p[2] / a) : 0;
      out[i * 4 + 3] = byte(a);
    }
    return out;
  }

 private:
  // Source-over compositing on premultiplied values: the new colour weighted by a, laid over what
  // is already there weighted by 1 − a.
  static void Over(std::array<float, 4>& dst, Rgb c, float a) {
    dst[0] = c.r * a + dst[0] * (1 - a);
    dst[1] = c.g * a + dst[1] * (1 - a);
    dst[2] = c.b * a + dst[2] * (1 - a);
    dst[3] = a + dst[3] * (1 - a);
  }

  int w_, h_;
  std::vector<std::array<float, 4>> px_;
};

// The length of a vector of a few hundred pixels at most: nothing to overflow, so the plain square root
// (one instruction) serves where std::hypot would be a library call for every pixel and sample.
float Length(float x, float y) { return std::sqrt(x * x + y * y); }

// A paint that gives the same colour at every point.
auto Solid(Rgb c) {
  return [c](float, float) { return c; };
}

auto Circle(float cx, float cy, float r) {
  return [=](float x, float y) { return Length(x - cx, y - cy) - r; };
}

// The distance to a rectangle with corners rounded by radius r. q measures how far the point lies
// beyond the inner rectangle shrunk by r on each side. For a 10 × 10 box with r = 3, the centre
// gives q = (−2, −2) and a distance of −5, which is 5 from each edge.
auto RoundRect(float x0, float y0, float x1, float y1, float r) {
  return [=](float x, float y) {
    const float hx = (x1 - x0) / 2, hy = (y1 - y0) / 2;
    const float qx = std::fabs(x - (x0 + hx)) - (hx - r);
    const float qy = std::fabs(y - (y0 + hy)) - (hy - r);
    return Length(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
  };
}

float SegmentDistance(float x, float y, float ax, float ay, float bx, float by) {
  const float vx = bx - ax, vy = by - ay;
  const float len2 = vx * vx + vy * vy;
  // t is the projection of the point onto the segment, clamped so that points beyond an end
  // measure to that end. A segment of zero length measures to a.
  float t = len2 > 0 ? ((x - ax) * vx + (y - ay) * vy) / len2 : 0;
  t = std::clamp(t, 0.0f, 1.0f);
  return Length(x - (ax + t * vx), y - (ay + t * vy));
}

// Two diagonal strokes through the centre, each reaching arm pixels from it along both axes. A
// point is inside when it lies within half the thickness of either stroke.
auto Cross(float cx, float cy, float arm, float thickness) {
  return [=](float x, float y) {
    const float d1 = SegmentDistance(x, y, cx - arm, cy - arm, cx + arm, cy + arm);
    const float d2 = SegmentDistance(x, y, cx - arm, cy + arm, cx + arm, cy - arm);
    return std::min(d1, d2) - thickness / 2;
  };
}

// Images drawn by the theme, kept for reuse; keyed by what was drawn, its size and state.
class ImageCache {
 public:
  using Key = std::array<unsigned, 7>;

  template <class Render>
  Fl_RGB_Image* Get(int kind, int w, int h, int state, Render render) {
    return Get(Key{static_cast<unsigned>(kind), static_cast<unsigned>(w), static_cast<unsigned>(h),
                   static_cast<unsigned>(state), 0, 0, 0},
               w, h, render);
  }

  // A cached image stays valid only until a later Get clears the cache. Callers therefore draw it
  // at once and keep no pointer.
  template <class Render>
  Fl_RGB_Image* Get(const Key& key, int w, int h, Render render) {
    if (auto it = cache_.find(key); it != cache_.end()) return it->second.image.get();
    // A miss on a full cache drops every entry and then starts filling it again.
    if (cache_.size() > 256) cache_.clear();  // sizes of menus and fields vary; keep memory bounded
    Canvas canvas(w, h);
    render(canvas);
    // Each entry keeps the pixel bytes next to the image built on them, so the bytes last as long
    // as the image. Map nodes do not move when other keys are added.
    Entry& e = cache_[key];
    e.bytes = canvas.Bytes();
    e.image = std::make_unique<Fl_RGB_Image>(e.bytes.data(), w, h, 4);
    return e.image.get();
  }

 private:
  struct Entry {
    std::vector<uchar> bytes;
    std::unique_ptr<Fl_RGB_Image> image;
  };
  std::map<Key, Entry> cache_;
};

// One cache for the whole program, made on first use.
ImageCache& Images() {
  static ImageCache cache;
  return cache;
}

// The first key slot, so that different drawings of the same size and state never share an entry.
enum Kind { kCheck, kButton, kAbort, kError, kQuestion, kField };

// Never less than one pixel, however small the scale.
int BorderWidth() { return std::max(1, Scaled(1)); }

void DrawRoundedPanel(int x, int y, int w, int h, int state, Fl_Color border, Fl_Color top, Fl_Color bottom,
                      int kind = kButton) {
  if (w <= 0 || h <= 0) return;
  const float bw = static_cast<float>(BorderWidth());
  // The radius is capped at half the shorter side so that opposite corners never overlap. For
  // example, a 20 × 4 panel with Scaled(3) = 3 gets a radius of 2.
  const float radius = std::min<float>(static_cast<float>(Scaled(3)), std::min(w, h) / 2.0f);
  const Rgb cb = ToRgb(border), ct = ToRgb(top), cbot = ToRgb(bottom);
  // A border-coloured outer shape, then the face inset by the border width with its radius reduced
  // by the same amount. The face runs from top to bottom colour by the pixel's height in the
  // panel.
  const auto render = [&](Canvas& c) {
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    c.Fill(RoundRect(0, 0, fw, fh, radius), Solid(cb));
    c.Fill(RoundRect(bw, bw, fw - bw, fh - bw, std::max(0.0f, radius - bw)),
           [&](float, float py) { return Lerp(ct, cbot, std::clamp(py / fh, 0.0f, 1.0f)); });
  };
  // The colours are part of the key: a face of any colour can be asked for.
  const ImageCache::Key key{static_cast<unsigned>(kind), static_cast<unsigned>(w), static_cast<unsigned>(h),
                            static_cast<unsigned>(state), border, top, bottom};
  Images().Get(key, w, h, render)->draw(x, y);
}

// Box types registered for FLTK's own widgets.
void UpBox(int x, int y, int w, int h, Fl_Color c) {
  const TTheme& t = TSkinManager::Theme();
  if (!Fl::draw_box_active()) {
    DrawRoundedPanel(x, y, w, h, 3, t.ButtonDisabledBorder, t.ButtonDisabled, t.ButtonDisabled);
  } else if (c == FL_BACKGROUND_COLOR || c == t.Face) {
    DrawRoundedPanel(x, y, w, h, 0, t.ButtonBorder, t.ButtonTop, t.ButtonBottom);
  } else {
    DrawRoundedPanel(x, y, w, h, 1, t.ButtonBorder, c, c);
  }
}

void DownBox(int x, int y, int w, int h, Fl_Color c) {
  const TTheme& t = TSkinManager::Theme();
  const int bw = BorderWidth();
  // Other colours give a flat field, half mixed with the face colour while inactive, framed by the
  // field border.
  if (c == FL_BACKGROUND_COLOR) {
    // A pressed plain button (its selection colour is the face) or a trough.
    DrawRoundedPanel(x, y, w, h, 2, t.ButtonPressedBorder, t.ButtonPressed, t.ButtonPressed);
    return;
  }
  fl_color(Fl::draw_box_active() ? c : skin::Mix(c, t.Face, 0.5));
  fl_rectf(x, y, w, h);
  fl_color(Fl::draw_box_active() ? t.FieldBorder : t.ButtonDisabledBorder);
  for (int i = 0; i < bw; ++i) fl_rect(x + i, y + i, w - 2 * i, h - 2 * i);
}

// The border is drawn as bw nested one-pixel rectangles, each one pixel further in.
void Frame(int x, int y, int w, int h, Fl_Color border) {
  fl_color(border);
  for (int i = 0, bw = BorderWidth(); i < bw; ++i) fl_rect(x + i, y + i, w - 2 * i, h - 2 * i);
}

// These frames ignore the colour FLTK passes in and use the theme's border colours.
void UpFrame(int x, int y, int w, int h, Fl_Color) { Frame(x, y, w, h, TSkinManager::Theme().ButtonBorder); }
void DownFrame(int x, int y, int w, int h, Fl_Color) { Frame(x, y, w, h, TSkinManager::Theme().FieldBorder); }

void ThinBox(int x, int y, int w, int h, Fl_Color c, Fl_Color border) {
  // The fill is dimmed for an inactive box, while the border is not.
  fl_color(Fl::draw_box_active() ? c : fl_inactive(c));
  fl_rectf(x, y, w, h);
  Frame(x, y, w, h, border);
}
void ThinUpBox(int x, int y, int w, int h, Fl_Color c) {
  ThinBox(x, y, w, h, c, TSkinManager::Theme().ButtonBorder);
}
void ThinDownBox(int x, int y, int w, int h, Fl_Color c) {
  ThinBox(x, y, w, h, c, TSkinManager::Theme().FieldBorder);
}

}  // namespace

// Built once, on the first call, and shared read-only after that.
const TTheme& TSkinManager::Theme() {
  static const TTheme theme = MakeTheme();
  return theme;
}

void TSkinManager::Activate() {
  const TTheme& t = Theme();
  uchar r, g, b;
  Fl::get_color(t.Face, r, g, b);
  Fl::background(r, g, b);
  Fl::background2(255, 255, 255);
  Fl::get_color(t.Text, r, g, b);
  Fl::foreground(r, g, b);
  Fl::set_color(FL_SELECTION_COLOR, t.Accent);
  // The default font size for FLTK widgets, e.g. FontSize96 = 11, is converted by Scaled.
  FL_NORMAL_SIZE = static_cast<Fl_Fontsize>(Scaled(t.FontSize96));
  // The layout's measures were made for a narrow sans face (captions such as "Download And Install" just
  // fit their buttons); Liberation Sans has those metrics. Where it is missing, fontconfig picks the
  // nearest sans face. The first character of an FLTK font name gives its style.
  // Japanese and Chinese take the system's face for their letters. FLTK keeps the names' pointers.
  // Kept per language, in nodes that stay where they are.
  static std::map<std::string, std::array<std::string, 4>> faces;
  // Only the first activation for a language asks the platform for the font family; later ones
  // reuse the stored names.
  auto [face, made] = faces.try_emplace(lang::Current().Code());
  if (made) {
    const std::string family = platform::UiFontFamily("Liberation Sans", face->first);
    // The order of the four names matches the four set_font calls below: plain, bold, italic and
    // bold italic.
    face->second = {" " + family, "B" + family, "I" + family, "P" + family};
  }
  const std::array<std::string, 4>& names = face->second;
  Fl::set_font(FL_HELVETICA, names[0].c_str());
  Fl::set_font(FL_HELVETICA_BOLD, names[1].c_str());
  Fl::set_font(FL_HELVETICA_ITALIC, names[2].c_str());
  Fl::set_font(FL_HELVETICA_BOLD_ITALIC, names[3].c_str());

  // The box insets are fixed at this call. After a change of scale, Activate must run again for
  // widget content to sit inside the new border width.
  const int bw = BorderWidth();
  Fl::set_boxtype(FL_UP_BOX, UpBox, bw, bw, 2 * bw, 2 * bw);
  Fl::set_boxtype(FL_DOWN_BOX, DownBox, bw, bw, 2 * bw, 2 * bw);
  Fl::set_boxtype(FL_UP_FRAME, UpFrame, bw, bw, 2 * bw, 2 * bw);
  Fl::set_boxtype(FL_DOWN_FRAME, DownFrame, bw, bw, 2 * bw, 2 * bw);
  Fl::set_boxtype(FL_THIN_UP_BOX, ThinUpBox, bw, bw, 2 * bw, 2 * bw);
  Fl::set_boxtype(FL_THIN_DOWN_BOX, ThinDownBox, bw, bw, 2 * bw, 2 * bw);
  Fl::visible_focus(1);
}

namespace skin {

// weightA is the share of a, clamped to [0, 1]. For example, 0.5 gives an even mix and 1 gives a.
Fl_Color Mix(Fl_Color a, Fl_Color b, double weightA) {
  return fl_color_average(a, b, static_cast<float>(std::clamp(weightA, 0.0, 1.0)));
}

int CheckGlyphSize(int size96) { return Scaled(size96); }

void DrawCheckGlyph(int x, int y, int size, bool checked, bool enabled, bool onDark) {
  const TTheme& t = TSkinManager::Theme();
  Fl_Color border, fill, mark;
  if (onDark) {
    border = enabled ? (checked ? fl_rgb_color(76, 160, 255) : fl_rgb_color(196, 202, 210))
                     : fl_rgb_color(92, 100, 112);
    fill = enabled ? (checked ? fl_rgb_color(76, 160, 255) : t.ListBackground) : fl_rgb_color(52, 58, 68);
    mark = enabled ? fl_rgb_color(16, 24, 36) : fl_rgb_color(120, 128, 138);
  } else {
    border = enabled ? (checked ? t.Accent : fl_rgb_color(110, 110, 110)) : t.ButtonDisabledBorder;
    fill = enabled ? (checked ? t.Accent : t.FieldBackground) : t.ButtonDisabled;
    mark = enabled ? t.GlyphMark : t.DisabledGlyph;
  }
  // Three flags (checked 1, enabled 2, dark background 4) plus the size key the cache. The colours
  // are not part of the key because they come from the fixed theme.
  const int state = (checked ? 1 : 0) | (enabled ? 2 : 0) | (onDark ? 4 : 0);
  const auto render = [&](Canvas& c) {
    const float s = static_cast<float>(size);
    // The border is one scale unit wide, but never less than one pixel.
    const float bw = std::max(1.0f, static_cast<float>(Scale()));
    const float r = s * 0.18f;
    c.Fill(RoundRect(0, 0, s, s, r), Solid(ToRgb(border)));
    c.Fill(RoundRect(bw, bw, s - bw, s - bw, std::max(0.0f, r - bw)), Solid(ToRgb(fill)));
    if (checked) {
      // A tick made of two strokes that meet at (0.42 s, 0.70 s). The strokes are 13% of the size
      // thick, and at least 1.6 pixels.
      const float th = std::max(1.6f, s * 0.13f);
      c.Fill(
          [=](float px, float py) {
            const float d1 = SegmentDistance(px, py, s * 0.24f, s * 0.52f, s * 0.42f, s * 0.70f);
            const float d2 = SegmentDistance(px, py, s * 0.42f, s * 0.70f, s * 0.77f, s * 0.31f);
            return std::min(d1, d2) - th / 2;
          },
          Solid(ToRgb(mark)));
    }
  };
  Images().Get(kCheck, size, size, state, render)->draw(x, y);
}

// The state numbers and colours match those used by UpBox and DownBox. So a normal, pressed or
// disabled face drawn by either route shares one cache entry; the focused face (state 4) has its
// own.
void DrawButtonFace(int x, int y, int w, int h, TButtonLook look) {
  const TTheme& t = TSkinManager::Theme();
  switch (look) {
    case TButtonLook::Normal:
      DrawRoundedPanel(x, y, w, h, 0, t.ButtonBorder, t.ButtonTop, t.ButtonBottom);
      break;
    case TButtonLook::Focused:
      DrawRoundedPanel(x, y, w, h, 4, t.FocusBorder, t.ButtonTop, t.ButtonBottom);
      break;
    case TButtonLook::Pressed:
      DrawRoundedPanel(x, y, w, h, 2, t.ButtonPressedBorder, t.ButtonPressed, t.ButtonPressed);
      break;
    case TButtonLook::Disabled:
      DrawRoundedPanel(x, y, w, h, 3, t.ButtonDisabledBorder, t.ButtonDisabled, t.ButtonDisabled);
      break;
  }
}

namespace {

void DrawCircleWithCross(int kind, int x, int y, int size, Fl_Color circle, bool enabled) {
  const auto render = [&](Canvas& c) {
    const float s = static_cast<float>(size);
    // The radius is kept a quarter pixel short of half the size so that the anti-aliased rim stays
    // inside the image.
    c.Fill(Circle(s / 2, s / 2, s / 2 - 0.25f), Solid(ToRgb(circle)));
    c.Fill(Cross(s / 2, s / 2, s * 0.19f, std::max(1.5f, s * 0.11f)), Solid(ToRgb(FL_WHITE)));
  };
  // Only the enabled flag goes into the key beside the kind and size. The abort and error glyphs
  // are kept apart by their kind.
  Images().Get(kind, size, size, enabled ? 1 : 0, render)->draw(x, y);
}

}  // namespace

void DrawAbortGlyph(int x, int y, int size, bool enabled) {
  const TTheme& t = TSkinManager::Theme();
  DrawCircleWithCross(kAbort, x, y, size, enabled ? t.AbortRed : t.DisabledGlyph, enabled);
}

void DrawErrorIcon(int x, int y, int size) {
  DrawCircleWithCross(kError, x, y, size, TSkinManager::Theme().ErrorRed, true);
}

void DrawQuestionIcon(int x, int y, int size) {
  const auto render = [&](Canvas& c) {
    const float s = static_cast<float>(size);
    c.Fill(Circle(s / 2, s / 2, s / 2 - 0.25f), Solid(ToRgb(TSkinManager::Theme().QuestionBlue)));
  };
  // Only the disc is cached; the question mark is drawn as text on every call, in bold at
  // two-thirds of the size and at least 8. A 24-pixel icon gets a 16-point mark.
  Images().Get(kQuestion, size, size, 0, render)->draw(x, y);
  fl_font(FL_HELVETICA_BOLD, std::max(8, size * 2 / 3));
  fl_color(FL_WHITE);
  fl_draw("?", x, y, size, size, FL_ALIGN_CENTER, nullptr, 0);
}

void DrawFocusFrame(int x, int y, int w, int h) {
  fl_color(TSkinManager::Theme().FocusBorder);
  // The frame is as thick as the theme's border width, drawn inwards from the given rectangle.
  for (int i = 0, bw = BorderWidth(); i < bw; ++i) fl_rect(x + i, y + i, w - 2 * i, h - 2 * i);
}

}  // namespace skin
