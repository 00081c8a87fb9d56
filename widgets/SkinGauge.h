#pragma once
// A horizontal progress gauge with its text centred over the bar: the percentage done followed at once
// by a suffix ("45% Downloading [Kb/s 12.34]"). It repaints only when its value or suffix really
// changes, so a caller may set them on every pass of a fast polling loop.
#include <FL/Fl_Widget.H>

#include <cstdint>
#include <string>

class TSkinGauge : public Fl_Widget {
 public:
  TSkinGauge(int x, int y, int w, int h);

  int64_t MinValue() const { return min_; }
  int64_t MaxValue() const { return max_; }
  int64_t Progress() const { return progress_; }
  const std::string& Suffix() const { return suffix_; }

  // A range change keeps Progress inside the new range.
  void SetMinValue(int64_t value);
  void SetMaxValue(int64_t value);
  // Clamped into [MinValue, MaxValue] (to MinValue while the range is inverted).
  void SetProgress(int64_t value);
  void SetSuffix(const std::string& suffix);
  // Whether the text starts with the percentage (the default). Without it the text is Suffix alone:
  // for a transfer of unknown size, which has a count but no percentage.
  bool ShowPercent() const { return showPercent_; }
  void SetShowPercent(bool show);

  // 100 × (Progress − MinValue) ÷ (MaxValue − MinValue), rounded to the nearest integer with halves
  // to even; 0 when the range is empty.
  int PercentDone() const { return percent_; }
  // The percentage as a decimal integer followed by Suffix (Suffix alone without ShowPercent); kept
  // ready, so reading it is cheap.
  const std::string& Text() const { return text_; }

  // Colour of the filled part of the bar (black by default).
  void SetBarColor(Fl_Color color);

  // How many repaints the gauge has asked for since it was made.
  int RepaintRequests() const { return repaints_; }

 protected:
  void draw() override;

 private:
  void Update(bool force = false);
  void Repaint();

  int64_t min_ = 0;
  int64_t max_ = 100;
  int64_t progress_ = 0;
  std::string suffix_ = "%";
  bool showPercent_ = true;
  int percent_ = 0;
  std::string text_ = "0%";
  Fl_Color bar_;
  int repaints_ = 0;
};

// The percentage rule on its own, exact over the whole signed 64-bit range.
int GaugePercent(int64_t minValue, int64_t maxValue, int64_t progress);
