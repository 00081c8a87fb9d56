// Outages as real networks have them, waited out by whole download jobs polled as the program polls
// them: a server that stops listening in the middle of the file and comes back, one that does not come
// back within the give-up span, and one that says it is busy and when to come again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/SvDownloadManager.h"
#include "platform/Files.h"
#include "tests/support/FileContent.h"
#include "tests/support/LoopbackHttpServer.h"
#include "trust/Sha256.h"

namespace fs = std::filesystem;
using testsupport::HttpResponse;
using testsupport::LoopbackHttpServer;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::ReadFile;

std::string Sha256Of(const std::string& bytes) {
    trust::TSha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return trust::DigestHex(hash.Final());
}

// What the program's loop sees of a job while it polls every 10 ms.
struct Watched {
    std::vector<int32_t> countdown;  // each new value of RetryInSeconds above 0, in order
    int32_t percentWhileWaiting = -1;
    std::chrono::milliseconds took{0};
};

Watched WatchUntilDone(TSvDownloadManagerHTTPS& job, std::chrono::seconds bound = std::chrono::seconds(120)) {
    Watched watched;
    const auto start = Clock::now();
    while (!job.DownloadDone.load(std::memory_order_acquire) && Clock::now() - start < bound) {
        const int32_t seconds = job.RetryInSeconds.load(std::memory_order_relaxed);
        if (seconds > 0) {
            if (watched.countdown.empty() || watched.countdown.back() != seconds) watched.countdown.push_back(seconds);
            watched.percentWhileWaiting = job.DownloadProgress.load(std::memory_order_relaxed);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    watched.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return watched;
}

// An HTTP date some seconds from now, as a server writes it in Retry-After.
std::string HttpDateIn(int seconds) {
    const std::time_t when = std::time(nullptr) + seconds;
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&when));
    return text;
}

class OutageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(platform::GetTempFileName(platform::GetTempPath(), "tmp", target)); }
    void TearDown() override { platform::DeleteFile(target); }
    std::string target;
};

// The server stops listening at about a third of the file (it resets the connection and is gone) and
// listens again on the same port after the outage. The program's own waits (1, 2, 4, 8, 16 s) carry the
// transfer over it; the rest is asked for where the file broke off, and the joined file is the server's.
TEST_F(OutageTest, AServerAwayForAWhileIsWaitedOutAndTheJoinedFileMatchesItsChecksum) {
    const size_t size = 3 * 1024 * 1024 + 11;
    const std::string body = LoopbackHttpServer::PatternBody(size);
    struct Case {
        const char* name;
        std::chrono::milliseconds outage;
        std::vector<int32_t> firstCountdown;  // the first wait as the gauge counts it down
    };
    const Case cases[] = {
        {"1.5 s: the second try finds it back", std::chrono::milliseconds(1500), {1}},
        {"20 s: a deploy or a failover", std::chrono::milliseconds(20000), {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse first = HttpResponse::Text(body);
        first.etag = "\"build-21\"";
        first.ranges = true;
        first.resetAfterBytes = size / 3;
        // A line the client keeps up with: what was sent before the reset has arrived.
        first.bytesPerSecond = 8u * 1024u * 1024u;
        auto server = std::make_unique<LoopbackHttpServer>();
        const uint16_t port = server->Port();
        server->Route("/setup.exe", first);

        TSvDownloadManagerHTTPS job;
        job.ExpectedSHA256 = Sha256Of(body);
        job.StartDownload(server->Url("/setup.exe"), target);
        std::thread outage([&] {
            while (server->FinishedResponses() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            server.reset();  // gone: connections are refused
            std::this_thread::sleep_for(c.outage);
            HttpResponse rest = first;
            rest.resetAfterBytes = testsupport::kNever;
            server = std::make_unique<LoopbackHttpServer>(port);
            server->Route("/setup.exe", rest);
        });
        const Watched watched = WatchUntilDone(job);
        outage.join();

        ASSERT_TRUE(job.DownloadDone.load());
        EXPECT_FALSE(job.InError.load()) << download::CauseSentence(job.Cause);
        EXPECT_TRUE(ReadFile(target) == body) << "the joined file is not byte for byte the server's";
        EXPECT_GE(watched.took, c.outage);
        // The percentage stays while the transfer waits, and the wait is counted down.
        // (a reset loses what was still on its way, so somewhat less than the third may have arrived)
        EXPECT_GE(watched.percentWhileWaiting, 25);
        EXPECT_LE(watched.percentWhileWaiting, 34);
        ASSERT_FALSE(watched.countdown.empty());
        EXPECT_EQ(watched.countdown.front(), c.firstCountdown.front());
        const int32_t longest = *std::max_element(watched.countdown.begin(), watched.countdown.end());
        if (c.outage > std::chrono::seconds(10)) {
            EXPECT_GE(longest, 8) << "the waits grow: 1, 2, 4, 8, 16 s";
        }
        EXPECT_EQ(job.RetryInSeconds.load(), 0);
        // The first request and the last: the rest from where the file broke off, for the same file.
        const std::vector<std::string> heads = server->RequestHeads("/setup.exe");
        ASSERT_FALSE(heads.empty());
        EXPECT_NE(heads.back().find("\r\nRange: bytes="), std::string::npos);
        EXPECT_NE(heads.back().find("\r\nIf-Range: \"build-21\""), std::string::npos);
    }
}

// A server that does not come back within the give-up span (shortened here to 3 s): the job ends, and
// says what the last try met.
TEST_F(OutageTest, AServerAwayLongerThanTheGiveUpSpanEndsTheJobWithTheCause) {
    const size_t size = 2 * 1024 * 1024;
    HttpResponse first = HttpResponse::Generated(size);
    first.etag = "\"build-21\"";
    first.ranges = true;
    first.resetAfterBytes = size / 2;
    auto server = std::make_unique<LoopbackHttpServer>();
    server->Route("/setup.exe", first);
    TSvDownloadManagerHTTPS job;
    download::UrlDownloadLimits limits;
    limits.giveUpAfterMs = 3000;
    job.StartDownload(server->Url("/setup.exe"), target, limits);
    while (server->FinishedResponses() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto gone = Clock::now();
    server.reset();
    const Watched watched = WatchUntilDone(job);
    ASSERT_TRUE(job.DownloadDone.load());
    EXPECT_TRUE(job.InError.load());
    EXPECT_EQ(job.Failure.load(), TDownloadFailure::Transfer);
    EXPECT_EQ(job.Cause.cause, download::TFailureCause::ConnectionRefused);
    EXPECT_EQ(download::WithCause("Connection error or installation in progress", job.Cause),
              "Connection error or installation in progress\n\nThe server could not be reached: connection refused.");
    const auto ended = Clock::now() - gone;
    EXPECT_GE(ended, std::chrono::milliseconds(2500));
    EXPECT_LT(ended, std::chrono::milliseconds(7000));
    EXPECT_FALSE(watched.countdown.empty());
    EXPECT_FALSE(fs::exists(target));
}

// 503 with Retry-After, in seconds and as a date: the next try comes when the server said, never later
// than the cap (60 s in the program, 1.5 s here for the third case).
TEST_F(OutageTest, ABusyServerIsAskedAgainWhenItSaid) {
    const std::string body = LoopbackHttpServer::PatternBody(300000);
    struct Case {
        const char* name;
        std::function<std::string()> retryAfter;  // made when the case runs: a date is taken from now
        uint32_t capMs;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds below;
    };
    const Case cases[] = {
        {"seconds", [] { return std::string("2"); }, 60000, std::chrono::milliseconds(1900), std::chrono::milliseconds(4000)},
        {"a date", [] { return HttpDateIn(3); }, 60000, std::chrono::milliseconds(1900), std::chrono::milliseconds(5000)},
        {"longer than the cap", [] { return std::string("3600"); }, 1500, std::chrono::milliseconds(1400),
         std::chrono::milliseconds(4000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server;
        HttpResponse busy = HttpResponse::Text("busy", 503);
        busy.extraHeaders = "Retry-After: " + c.retryAfter() + "\r\n";
        server.RouteSequence("/setup.exe", {busy, HttpResponse::Text(body)});
        TSvDownloadManagerHTTPS job;
        job.ExpectedSHA256 = Sha256Of(body);
        download::UrlDownloadLimits limits;
        limits.maxRetryAfterMs = c.capMs;
        job.StartDownload(server.Url("/setup.exe"), target, limits);
        const Watched watched = WatchUntilDone(job);
        EXPECT_FALSE(job.InError.load()) << download::CauseSentence(job.Cause);
        EXPECT_TRUE(ReadFile(target) == body);
        EXPECT_GE(watched.took, c.atLeast);
        EXPECT_LT(watched.took, c.below);
        EXPECT_EQ(server.RequestCount("/setup.exe"), 2u);
        ASSERT_FALSE(watched.countdown.empty());
    }
}

// The user's cancel is honoured within half a second whatever the transfer waits for: the next try, or
// a server that has stopped sending.
TEST_F(OutageTest, ACancelIsHonouredPromptlyWhileTheTransferWaits) {
    const size_t size = 2 * 1024 * 1024;
    HttpResponse busy = HttpResponse::Text("busy", 503);
    busy.extraHeaders = "Retry-After: 30\r\n";
    HttpResponse stall = HttpResponse::Generated(size);
    stall.stallAfterBytes = size / 2;
    stall.stallMs = 30000;
    struct Case {
        const char* name;
        HttpResponse response;
        bool waitsForATry;
    };
    const Case cases[] = {{"waiting for the next try", busy, true}, {"a stalled server", stall, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server;
        server.Route("/setup.exe", c.response);
        TSvDownloadManagerHTTPS job;
        job.StartDownload(server.Url("/setup.exe"), target);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline && (c.waitsForATry ? job.RetryInSeconds.load() == 0 : job.BytesReceived.load() < 1))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        const auto aborted = Clock::now();
        job.Abort();
        while (!job.DownloadDone.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_LT(Clock::now() - aborted, std::chrono::milliseconds(500));
        EXPECT_TRUE(job.InError.load());
        EXPECT_FALSE(fs::exists(target));
    }
}

}  // namespace
