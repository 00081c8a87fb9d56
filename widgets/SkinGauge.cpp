#include "widgets/SkinGauge.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <charconv>

#include "widgets/Scale.h"
#include "widgets/SkinManager.h"

int GaugePercent(int64_t minValue, int64_t maxValue, int64_t progress) {
  if (maxValue <= minValue) return 0;
  progress = std::clamp(progress, minValue, maxValue);
  // Differences of two 64-bit values need 65 bits; 100 times them needs 72.
  using Wide = unsigned __int128;
  const Wide span = static_cast<Wide>(static_cast<__int128>(maxValue) - minValue);
  const Wide done = static_cast<Wide>(static_cast<__int128>(progress) - minValue) * 100;
  Wide quotient = done / span;
  const Wide twiceRemainder = (done % span) * 2;
  if (twiceRemainder > span || (twiceRemainder == span && (quotient & 1))) ++quotient;
  return static_cast<int>(quotient);
}

TSkinGauge::TSkinGauge(int x, int y, int w, int h) : Fl_Widget(x, y, w, h), bar_(TSkinManager::Theme().GaugeBar) {
  labelfont(TSkinManager::Theme().Font);
  labelcolor(TSkinManager::Theme().GaugeText);
  color(TSkinManager::Theme().GaugeTrack);
}

void TSkinGauge::SetMinValue(int64_t value) {
  if (value == min_) return;
  min_ = value;
  Update(true);
}

void TSkinGauge::SetMaxValue(int64_t value) {
  if (value == max_) return;
  max_ = value;
  Update(true);
}

void TSkinGauge::SetProgress(int64_t value) {
  const int64_t clamped = std::max(min_, std::min(value, max_));
  if (clamped == progress_) return;
  progress_ = clamped;
  Update(true);
}

void TSkinGauge::SetSuffix(const std::string& suffix) {
  if (suffix == suffix_) return;
  suffix_ = suffix;
  Update(true);
}

void TSkinGauge::SetShowPercent(bool show) {
  if (show == showPercent_) return;
  showPercent_ = show;
  Update(true);
}

void TSkinGauge::SetBarColor(Fl_Color color) {
  if (color == bar_) return;
  bar_ = color;
  Repaint();
}

void TSkinGauge::Update(bool force) {
  const int64_t clamped = std::max(min_, std::min(progress_, max_));
  const bool changed = force || clamped != progress_;
  progress_ = clamped;
  percent_ = GaugePercent(min_, max_, progress_);
  // Built in the text's own storage, without temporaries: a download changes it ten times a second.
  text_.clear();
  if (showPercent_) {
    char digits[12];
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, percent_).ptr);
  }
  text_ += suffix_;
  if (changed) Repaint();
}

void TSkinGauge::Repaint() {
  ++repaints_;
  redraw();
}

void TSkinGauge::draw() {
  const TTheme& theme = TSkinManager::Theme();
  const int bw = std::max(1, Scaled(1));
  const int ix = x() + bw, iy = y() + bw, iw = w() - 2 * bw, ih = h() - 2 * bw;
  fl_color(active_r() ? theme.FieldBorder : theme.ButtonDisabledBorder);
  for (int i = 0; i < bw; ++i) fl_rect(x() + i, y() + i, w() - 2 * i, h() - 2 * i);
  if (iw <= 0 || ih <= 0) return;

  // The filled width follows the exact fraction, not the rounded percentage.
  int filled = 0;
  if (max_ > min_) {
    const long double fraction =
        (static_cast<long double>(progress_) - min_) / (static_cast<long double>(max_) - min_);
    filled = static_cast<int>(fraction * iw + 0.5L);
  }
  filled = std::clamp(filled, 0, iw);
  fl_color(bar_);
  fl_rectf(ix, iy, filled, ih);
  fl_color(color());
  fl_rectf(ix + filled, iy, iw - filled, ih);

  // The text reads over both parts: in the text colour over the track, in the contrasting colour
  // over the bar.
  fl_font(labelfont(), labelsize());
  const Fl_Color onTrack = active_r() ? labelcolor() : fl_inactive(labelcolor());
  // Each part's text only where that part shows: a full or an empty bar lays the text out once.
  if (filled < iw) {
    fl_push_clip(ix + filled, iy, iw - filled, ih);
    fl_color(onTrack);
    fl_draw(text_.c_str(), ix, iy, iw, ih, FL_ALIGN_CENTER, nullptr, 0);
    fl_pop_clip();
  }
  if (filled > 0) {
    fl_push_clip(ix, iy, filled, ih);
    // Over a light bar colour the contrasting text is dark.
    uchar r = 0, g = 0, b = 0;
    Fl::get_color(bar_, r, g, b);
    const bool lightBar = 299 * r + 587 * g + 114 * b > 128 * 1000;
    fl_color(lightBar ? theme.GaugeText : theme.GaugeTextOnBar);
    fl_draw(text_.c_str(), ix, iy, iw, ih, FL_ALIGN_CENTER, nullptr, 0);
    fl_pop_clip();
  }
}
