// The gauge's text, clamping and repainting.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "widgets/SkinGauge.h"

namespace {

// The extremes of int64_t. The span from kMin to kMax is 2^64 - 1, which no int64_t can hold, so
// the rows built on them test the percentage at the very ends of the type.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// One table row: the range and progress given to GaugePercent, and the whole percentage expected
// back.
struct PercentCase {
  int64_t min, max, progress;
  int percent;
};

class GaugePercentTest : public testing::TestWithParam<PercentCase> {};

TEST_P(GaugePercentTest, RoundsTheShareDone) {
  const PercentCase& c = GetParam();
  EXPECT_EQ(GaugePercent(c.min, c.max, c.progress), c.percent);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GaugePercentTest,
    testing::Values(PercentCase{0, 100, 0, 0}, PercentCase{0, 100, 45, 45}, PercentCase{0, 100, 100, 100},
                    PercentCase{0, 3, 1, 33}, PercentCase{0, 3, 2, 67}, PercentCase{0, 8, 1, 12},  // 12.5: half to even
                    PercentCase{0, 8, 3, 38},                                                      // 37.5 → 38
                    PercentCase{0, 200, 1, 0},                                                     // 0.5 → 0
                    PercentCase{0, 200, 3, 2},                                                     // 1.5 → 2
                    PercentCase{-50, 50, 0, 50}, PercentCase{10, 10, 10, 0},                       // empty range
                    PercentCase{100, 0, 50, 0},                                                    // inverted range
                    PercentCase{kMin, kMax, kMin, 0}, PercentCase{kMin, kMax, kMax, 100},
                    PercentCase{kMin, kMax, 0, 50}, PercentCase{0, kMax, kMax / 2, 50},
                    PercentCase{0, kMax, kMax - 1, 100}, PercentCase{kMin, kMax, -1, 50},
                    PercentCase{0, 100, 250, 100}, PercentCase{0, 100, -5, 0}));

// A new gauge has the range 0..100, progress 0 and the suffix "%", so its text is "0%" before any
// setter runs.
TEST(SkinGaugeTest, StartsAtZeroPercent) {
  TSkinGauge gauge(0, 0, 100, 20);
  EXPECT_EQ(gauge.MinValue(), 0);
  EXPECT_EQ(gauge.MaxValue(), 100);
  EXPECT_EQ(gauge.Progress(), 0);
  EXPECT_EQ(gauge.Suffix(), "%");
  EXPECT_EQ(gauge.Text(), "0%");
}

TEST(SkinGaugeTest, TextIsPercentFollowedBySuffixWithoutBlank) {
  TSkinGauge gauge(0, 0, 100, 20);
  // The order the download flow prepares the gauge in.
  gauge.SetMaxValue(100);
  gauge.SetProgress(0);
  gauge.SetMinValue(0);
  gauge.SetSuffix("% Downloading");
  EXPECT_EQ(gauge.Text(), "0% Downloading");
  gauge.SetProgress(45);
  gauge.SetSuffix("% Downloading [Kb/s 12.34]");
  EXPECT_EQ(gauge.Text(), "45% Downloading [Kb/s 12.34]");
  // A range change alone rewrites the text: the percentage is recomputed from the progress already
  // held, under the same suffix.
  gauge.SetMaxValue(200);
  EXPECT_EQ(gauge.Text(), "22% Downloading [Kb/s 12.34]");  // 22.5 rounds to even
}

TEST(SkinGaugeTest, WithoutThePercentageTheTextIsTheSuffixAlone) {
  TSkinGauge gauge(0, 0, 100, 20);
  gauge.SetProgress(45);
  const int before = gauge.RepaintRequests();
  gauge.SetShowPercent(false);
  gauge.SetProgress(0);
  gauge.SetSuffix("12.3 MB Downloading [Mb/s 1.23]");
  EXPECT_EQ(gauge.Text(), "12.3 MB Downloading [Mb/s 1.23]");
  // There are three real changes since `before`: hiding the percentage, progress going from 45 to
  // 0, and a new suffix. Each asks for one repaint.
  EXPECT_EQ(gauge.RepaintRequests(), before + 3);
  gauge.SetShowPercent(false);
  EXPECT_EQ(gauge.RepaintRequests(), before + 3) << "no repaint for the state it already has";
  gauge.SetShowPercent(true);
  gauge.SetSuffix("% Downloading");
  EXPECT_EQ(gauge.Text(), "0% Downloading");
}

// Out-of-range progress is stored clamped, not only drawn clamped: 150 reads back as 100 and -20
// as 0.
TEST(SkinGaugeTest, ProgressIsClampedIntoRangeWhenSet) {
  TSkinGauge gauge(0, 0, 100, 20);
  gauge.SetProgress(150);
  EXPECT_EQ(gauge.Progress(), 100);
  EXPECT_EQ(gauge.Text(), "100%");
  gauge.SetProgress(-20);
  EXPECT_EQ(gauge.Progress(), 0);
  gauge.SetMinValue(10);
  EXPECT_EQ(gauge.Progress(), 10);  // a range change keeps Progress inside
  gauge.SetProgress(kMax);
  EXPECT_EQ(gauge.Progress(), 100);
  // Lowering the maximum to 50 pulls progress 100 down to 50. That is the whole of 10..50, so the
  // text reads 100%.
  gauge.SetMaxValue(50);
  EXPECT_EQ(gauge.Progress(), 50);
  EXPECT_EQ(gauge.Text(), "100%");
}

TEST(SkinGaugeTest, RepaintsOnlyOnRealChange) {
  TSkinGauge gauge(0, 0, 100, 20);
  const int start = gauge.RepaintRequests();
  // Progress 0 and suffix "%" are the values the constructor set, so neither call is a change.
  gauge.SetProgress(0);
  gauge.SetSuffix("%");
  EXPECT_EQ(gauge.RepaintRequests(), start) << "setting the values it already holds must not repaint";
  gauge.SetProgress(5);
  EXPECT_EQ(gauge.RepaintRequests(), start + 1);
  gauge.SetProgress(5);
  gauge.SetProgress(5);
  EXPECT_EQ(gauge.RepaintRequests(), start + 1);
  gauge.SetSuffix("% Downloading");
  EXPECT_EQ(gauge.RepaintRequests(), start + 2);
  gauge.SetSuffix("% Downloading");
  EXPECT_EQ(gauge.RepaintRequests(), start + 2);
  gauge.SetProgress(100);
  // 120 clamps to 100, the value set by the line above, so only SetProgress(100) adds a repaint.
  gauge.SetProgress(120);  // clamps to the value it holds
  EXPECT_EQ(gauge.RepaintRequests(), start + 3);
}

}  // namespace
