// The status sink on its own: percentage and rate of reports of arriving data, the answers to every
// other report and operation, and the sink's reference counting. The clock is the test's.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "download/SvDownloadManager.h"
#include "platform/Ticks.h"

// Inside the platform namespace, its names come before the system's own of the same spelling.
namespace platform {

namespace {

std::atomic<uint64_t> clockNow{0};
std::atomic<uint64_t> clockStep{0};  // added after every reading
std::atomic<int> clockReadings{0};

uint64_t TestClock() {
    ++clockReadings;
    return clockNow.fetch_add(clockStep.load());
}

// A job that is never started, its worker wired to it as StartDownload would do, and one sink bound
// to the worker; the test plays the download service.
class SinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        clockNow = 0;
        clockStep = 0;
        clockReadings = 0;
        SetTickSource(&TestClock);
        worker.PointAt(job);
        sink = new TUrlCallBack();
        sink->Init(&worker);
        sink->AddRef();
    }
    void TearDown() override {
        EXPECT_EQ(sink->Release(), 0u);
        SetTickSource(nullptr);
    }

    HRESULT Data(uint64_t tick, uint32_t progress, uint32_t total) {
        clockNow = tick;
        return sink->OnProgress(progress, total, BINDSTATUS_DOWNLOADINGDATA, "");
    }

    TSvDownloadManagerHTTPS job;
    TSvDownloadManagerThreadHTTPS worker;
    TUrlCallBack* sink = nullptr;
};

struct Step {
    uint64_t tick;     // clock at the report
    uint32_t progress;
    uint32_t total;
    int32_t percent;   // DownloadProgress afterwards
    int64_t lastRate;  // newest history slot afterwards
    int64_t speed;     // Speed afterwards
};

struct RateCase {
    std::string name;
    uint32_t lastTicks;      // worker state before the first step
    int64_t lastWorkCount;
    std::vector<Step> steps;
};

std::vector<RateCase> RateCases() {
    std::vector<RateCase> cases = {
        {"steady 200000 B/s: first two samples", 1000, 0,
         {{1250, 50000, 1000000, 5, 200000, 9523}, {1500, 100000, 1000000, 10, 200000, 19047}}},
        {"rate rounds half to even: 5 B in 2000 ms", 0, 0, {{2000, 5, 100, 5, 2, 0}}},
        {"rate rounds half to even: 7 B in 2000 ms", 0, 0, {{2000, 7, 100, 7, 4, 0}}},
        {"same millisecond updates the percentage only", 0, 0,
         {{100, 1000, 4000, 25, 10000, 476}, {100, 3000, 4000, 75, 10000, 476},
          // the bytes of the second report count toward the next interval: 3000 B in 100 ms
          {200, 4000, 4000, 100, 30000, 1904}}},
        {"tick count wraps", 4294967290u, 0, {{(uint64_t{1} << 32) + 4, 1000, 2000, 50, 100000, 4761}}},
        {"average truncates toward zero: sum -10", 0, 10, {{1000, 0, 100, 0, -10, 0}}},
        {"average truncates toward zero: sum -30", 0, 30, {{1000, 0, 100, 0, -30, -1}}},
        {"more than announced is not clamped", 0, 0, {{1000, 5, 4, 125, 5, 0}}},
    };
    // 21 equal rates fill the history: the average is the rate itself, and it climbs until then.
    RateCase full{"steady 200000 B/s: 21 samples", 0, 0, {}};
    for (int i = 1; i <= 22; ++i) {
        const int64_t filled = std::min(i, 21);
        full.steps.push_back({uint64_t(i) * 250, uint32_t(i) * 50000, 22u * 50000, int32_t(i * 100 / 22 + (i * 100 % 22 >= 11 ? 1 : 0)),
                              200000, filled * 200000 / 21});
    }
    cases.push_back(full);
    return cases;
}

TEST_F(SinkTest, RatesAndPercentagesFollowTheReports) {
    for (const RateCase& c : RateCases()) {
        SCOPED_TRACE(c.name);
        worker.DownloadSpeeds.fill(0);
        worker.LastTicks = c.lastTicks;
        worker.LastWorkCount = c.lastWorkCount;
        job.Speed = 0;
        job.DownloadProgress = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            EXPECT_EQ(Data(s.tick, s.progress, s.total), S_OK);
            EXPECT_EQ(job.DownloadProgress.load(), s.percent);
            EXPECT_EQ(worker.DownloadSpeeds.back(), s.lastRate);
            EXPECT_EQ(job.Speed.load(), s.speed);
        }
    }
    EXPECT_FALSE(job.AbortDownload.load());
    EXPECT_FALSE(sink->Excepted());
    EXPECT_TRUE(sink->TriggeredDownloadingEvent());
}

TEST_F(SinkTest, PercentageRoundsHalfToEven) {
    struct Case {
        uint32_t progress, total;
        int32_t percent;
    };
    const Case cases[] = {{1, 8, 12},   {3, 8, 38},     {5, 8, 62},       {7, 8, 88},
                          {1, 3, 33},   {2, 3, 67},     {1, 200, 0},      {3, 200, 2},
                          {200, 200, 100}, {0, 200, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 100}, {1, 2, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.progress) + " of " + std::to_string(c.total));
        EXPECT_EQ(Data(0, c.progress, c.total), S_OK);
        EXPECT_EQ(job.DownloadProgress.load(), c.percent);
    }
}

TEST_F(SinkTest, IntervalRestartsAtAFreshClockReading) {
    // Every reading advances the clock by 7 ms: the report's interval is measured with one reading
    // and the next interval starts at a later one, so the time the report itself took is not lost
    // from the next interval but belongs to it.
    worker.LastTicks = 0;
    clockStep = 7;
    clockNow = 100;
    clockReadings = 0;
    sink->OnProgress(10, 100, BINDSTATUS_DOWNLOADINGDATA, "");
    EXPECT_EQ(clockReadings.load(), 2);
    EXPECT_EQ(worker.DownloadSpeeds.back(), 100);  // 10 B in 100 ms
    EXPECT_EQ(worker.LastTicks, 107u);
    EXPECT_EQ(worker.LastWorkCount, 10);
}

TEST_F(SinkTest, OtherReportsChangeNothingAndAnswerAbortOnceRequested) {
    worker.LastTicks = 0;
    ASSERT_EQ(Data(500, 300, 1000), S_OK);
    const int32_t percent = job.DownloadProgress;
    const int64_t speed = job.Speed;
    const auto history = worker.DownloadSpeeds;
    const uint32_t lastTicks = worker.LastTicks;
    const uint32_t codes[] = {BINDSTATUS_FINDINGRESOURCE, BINDSTATUS_CONNECTING, BINDSTATUS_REDIRECTING,
                              BINDSTATUS_BEGINDOWNLOADDATA, BINDSTATUS_ENDDOWNLOADDATA,
                              BINDSTATUS_SENDINGREQUEST, BINDSTATUS_WAITINGFORDATA, 0, 77};
    for (bool aborted : {false, true}) {
        if (aborted) job.Abort();
        for (uint32_t code : codes) {
            SCOPED_TRACE("status " + std::to_string(code) + (aborted ? " after abort" : ""));
            clockNow = 9000;
            // Totals of 0 would be a fault in a data report; here they must not matter.
            EXPECT_EQ(sink->OnProgress(900, 0, code, ""), aborted ? E_ABORT : S_OK);
            EXPECT_EQ(job.DownloadProgress.load(), percent);
            EXPECT_EQ(job.Speed.load(), speed);
            EXPECT_EQ(worker.DownloadSpeeds, history);
            EXPECT_EQ(worker.LastTicks, lastTicks);
        }
    }
    // A data report after the abort still computes, but is answered with the abort.
    EXPECT_EQ(Data(10000, 1000, 1000), E_ABORT);
    EXPECT_EQ(job.DownloadProgress.load(), 100);
    EXPECT_FALSE(sink->Excepted());
}

TEST_F(SinkTest, AnUnknownTotalGivesARateButNoPercentage) {
    worker.LastTicks = 0;
    ASSERT_EQ(Data(100, 10, 100), S_OK);
    EXPECT_FALSE(job.SizeUnknown.load());
    EXPECT_EQ(Data(200, 1010, 0), S_OK);
    EXPECT_TRUE(job.SizeUnknown.load());
    EXPECT_FALSE(job.AbortDownload.load());
    EXPECT_FALSE(sink->Excepted());
    EXPECT_EQ(job.DownloadProgress.load(), 10) << "the last percentage stays; the window shows the count";
    EXPECT_EQ(worker.DownloadSpeeds.back(), 10000);  // 1000 B in 100 ms
}

TEST_F(SinkTest, AnswersOfTheInterface) {
    EXPECT_EQ(sink->RefCount(), 1u);
    struct Case {
        const char* name;
        GUID iid;
        HRESULT answer;
    };
    GUID other = IID_IBindStatusCallback;
    other.Data4[7] ^= 1;
    const Case cases[] = {{"IBindStatusCallback", IID_IBindStatusCallback, S_OK},
                          {"IUnknown", IID_IUnknown, S_OK},
                          {"another interface", other, E_NOINTERFACE},
                          {"no interface", GUID{}, E_NOINTERFACE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(sink->QueryInterface(c.iid, &object), c.answer);
        if (c.answer == S_OK) {
            EXPECT_EQ(object, static_cast<IBindStatusCallback*>(sink));
            EXPECT_EQ(sink->RefCount(), 2u);
            EXPECT_EQ(sink->Release(), 1u);
        } else {
            EXPECT_EQ(object, nullptr);
            EXPECT_EQ(sink->RefCount(), 1u);
        }
    }
    int32_t priority = 0;
    uint32_t flags = 0;
    EXPECT_EQ(sink->OnStartBinding(0, nullptr), S_OK);
    EXPECT_EQ(sink->GetPriority(&priority), E_NOTIMPL);
    EXPECT_EQ(sink->OnLowResource(0), S_OK);
    EXPECT_EQ(sink->OnStopBinding(E_FAIL, nullptr), S_OK);
    EXPECT_EQ(sink->GetBindInfo(&flags, nullptr), E_NOTIMPL);
    EXPECT_EQ(sink->OnDataAvailable(0, 0, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(sink->OnObjectAvailable(IID_IUnknown, nullptr), E_NOTIMPL);
    EXPECT_EQ(sink->ErrorCode(), 0);
    EXPECT_EQ(sink->AddRef(), 2u);
    EXPECT_EQ(sink->Release(), 1u);
}

TEST(SinkLife, StartsUnreferencedAndFreesItselfAtTheLastRelease) {
    // The sanitizer build shows a sink that is never freed (leak) or freed twice.
    TUrlCallBack* sink = new TUrlCallBack();
    EXPECT_EQ(sink->RefCount(), 0u);
    EXPECT_EQ(sink->AddRef(), 1u);
    void* object = nullptr;
    ASSERT_EQ(sink->QueryInterface(IID_IUnknown, &object), S_OK);
    EXPECT_EQ(static_cast<IBindStatusCallback*>(object)->Release(), 1u);
    EXPECT_EQ(sink->Release(), 0u);
}

}  // namespace

}  // namespace platform
