// One pass of the download loop as the gauge sees it: the job's figures shown exactly, a repaint only
// when the bar or the text changes, and nothing allocated by a pass whose figures are the last one's.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "install/TransferGauge.h"
#include "tests/install/CountingNew.h"

namespace {

struct Pass {
    bool sizeUnknown;
    int32_t percent;
    int64_t bytes;
    int64_t speed;
    bool repaints;
    const char* text;
};

TEST(ShowTransferProgress, RepaintsOnlyWhenWhatTheGaugeShowsChanges) {
    const Pass passes[] = {
        {false, 0, 0, 0, true, "0% Downloading [Kb/s 0.00]"},         // from "0% Downloading"
        {false, 0, 0, 0, false, "0% Downloading [Kb/s 0.00]"},
        {false, 0, 70000, 0, false, "0% Downloading [Kb/s 0.00]"},    // bytes show only without a size
        {false, 1, 70000, 0, true, "1% Downloading [Kb/s 0.00]"},
        {false, 1, 140000, 1400000, true, "1% Downloading [Mb/s 1.40]"},
        {false, 1, 150000, 1400000, false, "1% Downloading [Mb/s 1.40]"},
        {false, 2, 200000, 1400001, true, "2% Downloading [Mb/s 1.40]"},  // both change: one pass
        {false, 2, 200000, 1400002, false, "2% Downloading [Mb/s 1.40]"}, // a new speed, the same text
        {false, 150, 0, 1400002, true, "100% Downloading [Mb/s 1.40]"},   // clamped into the range
        {false, 101, 0, 1400002, false, "100% Downloading [Mb/s 1.40]"},
        {true, 7, 12300000, 1230000, true, "12.3 MB Downloading [Mb/s 1.23]"},  // the size is not known
        {true, 9, 12340000, 1230000, false, "12.3 MB Downloading [Mb/s 1.23]"}, // no percentage to show
        {true, 9, 12360000, 1230000, true, "12.4 MB Downloading [Mb/s 1.23]"},
        {false, 3, 0, 1230000, true, "3% Downloading [Mb/s 1.23]"},             // known again
    };
    TSkinGauge gauge(0, 0, 393, 48);
    gauge.SetSuffix("% Downloading");  // as the download button prepares it
    TDownloadGaugeText texts(".");
    for (size_t i = 0; i < std::size(passes); ++i) {
        const Pass& pass = passes[i];
        const int before = gauge.RepaintRequests();
        ShowTransferProgress(gauge, texts, pass.sizeUnknown, pass.percent, pass.bytes, pass.speed);
        EXPECT_EQ(gauge.Text(), pass.text) << "pass " << i;
        EXPECT_EQ(gauge.RepaintRequests() > before, pass.repaints) << "pass " << i;
        EXPECT_EQ(gauge.ShowPercent(), !pass.sizeUnknown) << "pass " << i;
        if (pass.sizeUnknown) {
            EXPECT_EQ(gauge.Progress(), 0) << "pass " << i << ": the bar stays empty";
        }
    }
}

// While the next try waits, the percentage (or the megabytes) stays and the rate gives way to the wait,
// counted down each second; the next try brings the rate back.
TEST(ShowTransferProgress, AWaitForTheNextTryKeepsTheFigureAndCountsDown) {
    struct WaitPass {
        bool sizeUnknown;
        int32_t percent;
        int64_t bytes;
        int32_t retryIn;
        bool repaints;
        const char* text;
    };
    const WaitPass passes[] = {
        {false, 31, 0, 0, true, "31% Downloading [Kb/s 0.00]"},
        {false, 31, 0, 8, true, "31% Waiting for the server, next try in 8 s"},
        {false, 31, 0, 8, false, "31% Waiting for the server, next try in 8 s"},
        {false, 31, 0, 7, true, "31% Waiting for the server, next try in 7 s"},
        {false, 31, 0, 1, true, "31% Waiting for the server, next try in 1 s"},
        {false, 32, 0, 0, true, "32% Downloading [Kb/s 0.00]"},
        {true, 0, 12300000, 0, true, "12.3 MB Downloading [Kb/s 0.00]"},
        {true, 0, 12300000, 16, true, "12.3 MB Waiting for the server, next try in 16 s"},
        {true, 0, 12340000, 15, true, "12.3 MB Waiting for the server, next try in 15 s"},
        {true, 0, 12340000, 15, false, "12.3 MB Waiting for the server, next try in 15 s"},
    };
    TSkinGauge gauge(0, 0, 393, 48);
    TDownloadGaugeText texts(".");
    for (size_t i = 0; i < std::size(passes); ++i) {
        const WaitPass& pass = passes[i];
        const int before = gauge.RepaintRequests();
        ShowTransferProgress(gauge, texts, pass.sizeUnknown, pass.percent, pass.bytes, 0, pass.retryIn);
        EXPECT_EQ(gauge.Text(), pass.text) << "pass " << i;
        EXPECT_EQ(gauge.RepaintRequests() > before, pass.repaints) << "pass " << i;
        EXPECT_EQ(gauge.Progress(), pass.sizeUnknown ? 0 : pass.percent) << "pass " << i;
    }
}

TEST(ShowTransferProgress, APassWithTheLastFiguresAllocatesNothing) {
    for (const bool sizeUnknown : {false, true}) {
        TSkinGauge gauge(0, 0, 393, 48);
        TDownloadGaugeText texts(".");
        ShowTransferProgress(gauge, texts, sizeUnknown, 45, 5000000, 2345678);
        const std::string text = gauge.Text();
        const int repaints = gauge.RepaintRequests();
        const uint64_t allocations = counting::During([&] {
            for (int pass = 0; pass < 1000; ++pass) ShowTransferProgress(gauge, texts, sizeUnknown, 45, 5000000, 2345678);
        });
        EXPECT_EQ(allocations, 0u) << (sizeUnknown ? "without a size" : "with a size");
        EXPECT_EQ(gauge.RepaintRequests(), repaints);
        EXPECT_EQ(gauge.Text(), text);
    }
}

}  // namespace
