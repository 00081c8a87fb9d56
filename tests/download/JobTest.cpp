// Whole download jobs against a real HTTP server on 127.0.0.1, polled as the program polls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "download/SvDownloadManager.h"
#include "platform/Files.h"
#include "platform/Ticks.h"
#include "tests/support/FileContent.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/ThreadCreationFailure.h"

namespace fs = std::filesystem;
using testsupport::HttpResponse;
using testsupport::kNever;
using testsupport::LoopbackHttpServer;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::ReadFile;

// Waits as the program does (short sleeps between polls), with a generous bound.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(60)) {
    // The deadline is fixed once, and the condition is tested before it on every pass, so a
    // condition that turns true at the last poll still counts as met; false comes back only when
    // the condition is still false after the bound.
    const auto deadline = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        // Ten milliseconds between polls, as the program's own loop waits, so the job sees the
        // same pace of reads as in use.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// An acquire load, so the test's later reads of the job's other fields are not ordered before the
// moment it saw the job done.
bool Done(const TSvDownloadManagerHTTPS& job) { return job.DownloadDone.load(std::memory_order_acquire); }

class JobTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own name in the temporary directory; if none can be had, the fatal
        // assertion ends the test before anything uses an empty target.
        ASSERT_TRUE(platform::GetTempFileName(platform::GetTempPath(), "tmp", target));
    }
    // Runs after every test, passed or failed, so a file a job left behind does not reach the next
    // test.
    void TearDown() override { platform::DeleteFile(target); }

    // The stream is a temporary, closed at the end of the statement, so the whole text is on disk
    // before the job starts. Tests that call this then expect the file gone after a failure, or
    // replaced after a success.
    void StaleTarget() { std::ofstream(target) << "an earlier file of the same name"; }

    // Aborts the job and checks how it ends: within a few seconds, in error, and without a file.
    void AbortAndExpectPromptEnd(TSvDownloadManagerHTTPS& job) {
        // Taken before the call, so the five-second bound covers everything from the abort request
        // to the job's end.
        const auto aborted = Clock::now();
        job.Abort();
        // A fatal assertion here only returns from this helper; callers wrap it in
        // ASSERT_NO_FATAL_FAILURE so the test itself stops too.
        ASSERT_TRUE(WaitUntil([&] { return Done(job); }));
        EXPECT_LT(Clock::now() - aborted, std::chrono::seconds(5));
        EXPECT_TRUE(job.InError.load());
        EXPECT_FALSE(fs::exists(target));
    }

    // One server per test, built with the fixture; each test registers its own routes.
    LoopbackHttpServer server;
    std::string target;
};

TEST_F(JobTest, ACompleteTransferGivesTheFileAndAHundredPercent) {
    // Two MiB and three bytes: not a whole number of MiB, so a lost or doubled tail would change
    // the length and the compared content.
    const size_t size = 2 * 1024 * 1024 + 3;
    server.Route("/setup.exe", HttpResponse::Generated(size));
    // The earlier file must be replaced, not appended to, for the content check at the end to
    // pass.
    StaleTarget();
    TSvDownloadManagerHTTPS job;
    job.StartDownload(server.Url("/setup.exe"), target);
    ASSERT_TRUE(WaitUntil([&] { return Done(job); }));
    EXPECT_FALSE(job.InError.load());
    // Nothing asked for an abort, so a true flag here would mean the job set it itself.
    EXPECT_FALSE(job.AbortDownload.load());
    EXPECT_EQ(job.DownloadProgress.load(), 100);
    EXPECT_EQ(ReadFile(target), LoopbackHttpServer::PatternBody(size));
}

TEST_F(JobTest, ASlowTransferShowsARateNearTheLinesSpeed) {
    // 480 kB at 240 kB/s: two seconds, enough for several rate samples.
    server.Route("/slow", HttpResponse::Slow(480000, 240000));
    TSvDownloadManagerHTTPS job;
    job.StartDownload(server.Url("/slow"), target);
    // Starts at 0, since the percentage cannot be below it before the first report.
    int32_t lastPercent = 0;
    bool percentWentBack = false;
    ASSERT_TRUE(WaitUntil([&] {
        const int32_t p = job.DownloadProgress.load();
        // The or-assignment keeps a drop seen once, even if later polls climb again.
        percentWentBack |= p < lastPercent;
        lastPercent = p;
        return Done(job);
    }));
    EXPECT_FALSE(job.InError.load());
    EXPECT_FALSE(percentWentBack);
    EXPECT_EQ(job.DownloadProgress.load(), 100);
    // The average over 21 slots is still climbing after two seconds of samples, so only a loose
    // bound on either side: some rate was measured, and none far above the line's.
    EXPECT_GT(job.Speed.load(), 0);
    // Four times the line's 240000 bytes per second, 960000, is the loose upper bound the comment
    // above allows.
    EXPECT_LT(job.Speed.load(), 240000 * 4);
}

// Atomic because the worker may read the clock through ShiftedClock while the test thread sets the
// offset.
std::atomic<uint64_t> clockOffset{0};
uint64_t RealMilliseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}
// Unsigned addition wraps modulo 2 to the 64th, so the low 32 bits of the sum come out right even
// when the offset itself has wrapped.
uint64_t ShiftedClock() { return RealMilliseconds() + clockOffset.load(); }

TEST_F(JobTest, TheRateStaysRightAcrossAWrapOfTheTickCount) {
    server.Route("/slow", HttpResponse::Slow(480000, 240000));
    // The low 32 bits of the clock wrap half a second into the transfer.
    clockOffset = (uint64_t{1} << 32) - 500 - (RealMilliseconds() & 0xFFFFFFFFu);
    // With the offset above, the low 32 bits of the shifted clock equal 2^32 - 500 at the moment
    // of setting. For example, if they are 1000, the offset is 4294965796, and the shifted low
    // bits are 4294966796, which wrap to 0 some 500 ms later, inside the two-second transfer.
    platform::SetTickSource(&ShiftedClock);
    TSvDownloadManagerHTTPS job;
    job.StartDownload(server.Url("/slow"), target);
    const bool done = WaitUntil([&] { return Done(job); });
    // Reset before the assertion, so a timed-out wait cannot leave the shifted clock in force for
    // later tests.
    platform::SetTickSource(nullptr);
    ASSERT_TRUE(done);
    EXPECT_FALSE(job.InError.load());
    EXPECT_GT(job.Speed.load(), 0);
    EXPECT_LT(job.Speed.load(), 240000 * 4);
}

TEST_F(JobTest, FailuresEndInErrorAndLeaveNoFile) {
    server.Route("/missing", HttpResponse::Text("gone", 404));
    server.Route("/broken", HttpResponse::Text("oops", 500));
    // One million bytes cut by a reset at 400000, and below by a plain close at 400000: two ways a
    // connection breaks partway.
    HttpResponse reset = HttpResponse::Generated(1000000);
    reset.resetAfterBytes = 400000;
    server.Route("/reset", reset);
    HttpResponse early = HttpResponse::Generated(1000000);
    early.closeAfterBytes = 400000;
    server.Route("/early-close", early);
    // Covers HTTP errors, broken bodies, a refused connection, a name that never resolves, an
    // empty string and text that is no URL; each one must end the same way.
    const std::string urls[] = {
        server.Url("/missing"),
        server.Url("/broken"),
        server.Url("/reset"),
        server.Url("/early-close"),
        LoopbackHttpServer::ClosedPortUrl("/setup.exe"),
        "http://no-such-host.invalid/setup.exe",
        "",
        "::not a url::",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        StaleTarget();  // deleted before the transfer, also when the transfer fails
        TSvDownloadManagerHTTPS job;
        download::UrlDownloadLimits limits;
        // With a 10 ms first wait and a one-second give-up span, the failures that are retried end
        // within about a second, well inside WaitUntil's bound.
        limits.firstRetryDelayMs = 10;  // failures that may pass are tried again, and fail again
        limits.giveUpAfterMs = 1000;
        job.StartDownload(url, target, limits);
        ASSERT_TRUE(WaitUntil([&] { return Done(job); }));
        EXPECT_TRUE(job.InError.load());
        // Every one of these counts as a transfer failure, including those that never reached a
        // server, since no checksum was asked for.
        EXPECT_EQ(job.Failure.load(), TDownloadFailure::Transfer);
        EXPECT_FALSE(download::CauseSentence(job.Cause).empty()) << "every failure says why";
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(JobTest, AnUnannouncedSizeCompletesWithACountAndNoPercentage) {
    const size_t size = 3 * 1024 * 1024 + 17;
    // false: the server marks the end by closing the connection; true: by the last chunk.
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "closed by the server");
        HttpResponse open = HttpResponse::Generated(size);
        // With no Content-Length header, the job cannot know the size beforehand.
        open.contentLength = false;
        open.chunked = chunked;
        open.bytesPerSecond = 4 * 1024 * 1024;  // long enough to be watched under way
        server.Route("/open-ended", open);
        TSvDownloadManagerHTTPS job;
        job.StartDownload(server.Url("/open-ended"), target);
        // Done is part of the condition so that a transfer that ends before the flag is seen does
        // not hold the test for the full bound.
        ASSERT_TRUE(WaitUntil([&] { return Done(job) || job.SizeUnknown.load(); }));
        int64_t seenMidway = 0;
        while (!Done(job)) {
            // Read while the transfer is under way, at 20 ms steps, to catch a count that drops.
            const int64_t now = job.BytesReceived.load();
            EXPECT_GE(now, seenMidway) << "the count never goes backwards";
            seenMidway = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(job.InError.load());
        EXPECT_TRUE(job.SizeUnknown.load());
        EXPECT_EQ(job.DownloadProgress.load(), 0) << "no percentage of an unknown size";
        // Even without an announced size, the final count is the exact length: 3 MiB and 17 bytes.
        EXPECT_EQ(job.BytesReceived.load(), static_cast<int64_t>(size));
        EXPECT_GT(job.Speed.load(), 0);
        EXPECT_EQ(ReadFile(target), LoopbackHttpServer::PatternBody(size));
    }
}

// The hash is computed while the bytes arrive; a file of several hash blocks, not a multiple of them,
// shows a lost or doubled block. The expected digests come from the sha256sum command, not our own code.
std::string Sha256sumOf(const std::string& bytes) {
    // A fixed name in the temporary directory; the single quotes keep the path one word for the
    // shell.
    const std::string file = platform::GetTempPath() + "job-test-checksum.bin";
    std::ofstream(file, std::ios::binary) << bytes;
    const std::string digestFile = file + ".sum";
    const std::string command = "sha256sum '" + file + "' >'" + digestFile + "'";
    const int status = std::system(command.c_str());
    // The command's output begins with the 64 hex characters of the digest, followed by the file
    // name.
    const std::string digest = ReadFile(digestFile).substr(0, 64);
    platform::DeleteFile(file);
    platform::DeleteFile(digestFile);
    // An empty string when the command failed, which the callers' 64-character check reports as
    // the tool being missing.
    return status == 0 ? digest : std::string();
}

TEST_F(JobTest, AChecksumIsComparedWithTheContentAsItArrives) {
    // Several MiB plus 12345 bytes, so the content is not a whole multiple of the hash's blocks.
    const size_t size = 3 * 1024 * 1024 + 12345;
    const std::string body = LoopbackHttpServer::PatternBody(size);
    const std::string good = Sha256sumOf(body);
    ASSERT_EQ(good.size(), 64u) << "sha256sum is needed for this test";
    std::string altered = body;
    // Flipping one bit keeps the length, so only the digest can tell the two bodies apart.
    altered[size / 2] ^= 1;
    server.Route("/good.exe", HttpResponse::Generated(size));
    server.Route("/altered.exe", HttpResponse::Text(altered));

    // With HoldFile, a file that matches is handed over held, as written; one that differs is not held.
    const struct {
        // Served path, whether its content matches the expected digest, and whether HoldFile is
        // asked for: four cases, every combination.
        const char* path;
        bool matches;
        bool hold;
    } cases[] = {{"/good.exe", true, false}, {"/altered.exe", false, false}, {"/good.exe", true, true},
                 {"/altered.exe", false, true}};
    // Each case uses a new job against the same two routes, with a fresh stale file before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.hold ? ", held" : ""));
        StaleTarget();
        TSvDownloadManagerHTTPS job;
        // Every case expects the digest of the unaltered body, so the altered route must fail the
        // comparison.
        job.ExpectedSHA256 = good;
        job.HoldFile = c.hold;
        job.StartDownload(server.Url(c.path), target);
        ASSERT_TRUE(WaitUntil([&] { return Done(job); }));
        EXPECT_EQ(job.InError.load(), !c.matches);
        EXPECT_EQ(job.Failure.load(), c.matches ? TDownloadFailure::None : TDownloadFailure::Checksum);
        // The percentage reaches 100 even on a mismatch, since every byte arrived before the
        // digests were compared.
        EXPECT_EQ(job.DownloadProgress.load(), 100);
        // A held file exists only when the content matched and holding was asked for.
        EXPECT_EQ(job.Held != nullptr, c.matches && c.hold);
        if (job.Held) {
            EXPECT_TRUE(job.Held->IsHeld());
            EXPECT_EQ(job.Held->Name(), target);
            EXPECT_TRUE(job.Held->NameStillLeadsHere());
        }
        // On a match the target holds the served body byte for byte; on a mismatch it must be
        // gone.
        if (c.matches)
            EXPECT_EQ(ReadFile(target), body);
        else
            EXPECT_FALSE(fs::exists(target)) << "a file that differs from its checksum is deleted";
    }
}

TEST_F(JobTest, ATransferFailureWithAChecksumIsNoMismatch) {
    server.Route("/short.exe", [] {
        HttpResponse r = HttpResponse::Generated(1 << 20);
        // Every try of this 1 MiB file breaks after 1000 bytes, so retries fail until the
        // one-second give-up span ends the job.
        r.closeAfterBytes = 1000;
        return r;
    }());
    TSvDownloadManagerHTTPS job;
    job.ExpectedSHA256 = std::string(64, '0');
    download::UrlDownloadLimits limits;
    limits.firstRetryDelayMs = 10;  // the drop is taken up again, and breaks again, for a second
    limits.giveUpAfterMs = 1000;
    job.StartDownload(server.Url("/short.exe"), target, limits);
    ASSERT_TRUE(WaitUntil([&] { return Done(job); }));
    EXPECT_TRUE(job.InError.load());
    EXPECT_EQ(job.Failure.load(), TDownloadFailure::Transfer) << "a broken connection is told apart from altered content";
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(JobTest, ADroppedTransferTakenUpOrStartedOverStillMatchesItsChecksum) {
    const size_t size = 3 * 1024 * 1024 + 5;
    const std::string good = Sha256sumOf(LoopbackHttpServer::PatternBody(size));
    ASSERT_EQ(good.size(), 64u) << "sha256sum is needed for this test";
    // true: the rest is asked for with a range; false: the server ignores the range and sends the
    // whole file again.
    for (const bool ranges : {true, false}) {
        SCOPED_TRACE(ranges ? "taken up where it broke off" : "the server starts over");
        HttpResponse first = HttpResponse::Slow(size, 8 * 1024 * 1024);
        // An ETag, so the second request can ask for the rest of the same file with If-Range.
        first.etag = "\"build-15\"";
        first.ranges = ranges;
        first.resetAfterBytes = 2 * 1024 * 1024;
        // The second reply is the same file, but it is never reset, so the second try can finish.
        HttpResponse second = first;
        second.resetAfterBytes = kNever;
        const std::string path = ranges ? "/ranged.exe" : "/whole.exe";
        server.RouteSequence(path, {first, second});
        TSvDownloadManagerHTTPS job;
        job.ExpectedSHA256 = good;
        download::UrlDownloadLimits limits;
        limits.firstRetryDelayMs = 100;
        job.StartDownload(server.Url(path), target, limits);
        // Starts at 0, so it moves only if some poll sees a negative rate.
        int64_t lowestSpeed = 0;
        while (!Done(job)) {
            lowestSpeed = std::min(lowestSpeed, job.Speed.load());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(job.InError.load());
        EXPECT_EQ(job.Failure.load(), TDownloadFailure::None);
        // Equal to the size in both cases: when the server starts over, the bytes from the broken
        // try are not added to the new count.
        EXPECT_EQ(job.BytesReceived.load(), static_cast<int64_t>(size));
        EXPECT_EQ(job.DownloadProgress.load(), 100);
        EXPECT_GE(lowestSpeed, 0) << "starting over is no negative rate";
        EXPECT_EQ(ReadFile(target), LoopbackHttpServer::PatternBody(size));
        EXPECT_EQ(server.RequestCount(path), 2u);
    }
}

TEST_F(JobTest, AnAbortMidTransferEndsTheJobPromptly) {
    // 20000000 bytes at 500000 bytes per second.
    server.Route("/slow", HttpResponse::Slow(20000000, 500000));  // 40 s for all of it
    TSvDownloadManagerHTTPS job;
    job.StartDownload(server.Url("/slow"), target);
    // At least one percent, 200000 bytes, so the abort falls in the middle of the body.
    ASSERT_TRUE(WaitUntil([&] { return job.DownloadProgress.load() >= 1; }));
    ASSERT_NO_FATAL_FAILURE(AbortAndExpectPromptEnd(job));
    EXPECT_TRUE(job.AbortDownload.load());
    // Below 100 shows the transfer was cut short, not finished before the abort took hold.
    EXPECT_LT(job.DownloadProgress.load(), 100);
}

TEST_F(JobTest, AnAbortDuringAStallTakesEffectWithoutNewData) {
    HttpResponse beforeHeaders = HttpResponse::Generated(100000);
    // The server holds back even the headers for 30 s.
    beforeHeaders.stallBeforeHeadersMs = 30000;
    HttpResponse midBody = HttpResponse::Generated(100000);
    // The server sends 20000 of 100000 bytes, then goes silent for 30 s.
    midBody.stallAfterBytes = 20000;
    midBody.stallMs = 30000;
    server.Route("/no-answer", beforeHeaders);
    server.Route("/stops", midBody);
    for (const char* path : {"/no-answer", "/stops"}) {
        SCOPED_TRACE(path);
        TSvDownloadManagerHTTPS job;
        job.StartDownload(server.Url(path), target);
        // The request has reached the server, so the job is waiting on it and not still
        // connecting.
        ASSERT_TRUE(WaitUntil([&] { return server.RequestCount(path) == 1; }));
        if (std::string(path) == "/stops") {
            // Exactly 20 percent: 20000 of 100000 bytes arrived before the stall.
            ASSERT_TRUE(WaitUntil([&] { return job.DownloadProgress.load() == 20; }));
        }
        // The server would stay silent for 30 s; the quiet reports carry the abort within a second.
        ASSERT_NO_FATAL_FAILURE(AbortAndExpectPromptEnd(job));
    }
}

TEST_F(JobTest, AnAbortBeforeTheFirstReportStopsAtIt) {
    server.Route("/setup.exe", HttpResponse::Generated(100000));
    TSvDownloadManagerHTTPS job;
    job.StartDownload(server.Url("/setup.exe"), target);
    // The abort comes straight after the start, before any wait, so it may reach the worker before
    // its first report.
    AbortAndExpectPromptEnd(job);
}

TEST_F(JobTest, AJobFreedUnstartedTouchesNothing) {
    StaleTarget();
    // The write time, with the content check below, shows the file was neither rewritten nor
    // touched.
    const auto before = fs::last_write_time(target);
    {
        TSvDownloadManagerHTTPS job;
        EXPECT_EQ(job.DownloadManagerThread, nullptr);
        EXPECT_FALSE(job.DownloadDone.load());
        EXPECT_FALSE(job.InError.load());
        EXPECT_EQ(job.DownloadProgress.load(), 0);
        EXPECT_EQ(job.Speed.load(), 0);
    }
    EXPECT_EQ(ReadFile(target), "an earlier file of the same name");
    EXPECT_EQ(fs::last_write_time(target), before);
}

TEST_F(JobTest, FreeingARunningJobWaitsForTheTransferToEnd) {
    // 600000 bytes at 600000 bytes per second take about a second.
    server.Route("/slow", HttpResponse::Slow(600000, 600000));
    const auto start = Clock::now();
    {
        TSvDownloadManagerHTTPS job;
        job.StartDownload(server.Url("/slow"), target);
        ASSERT_TRUE(WaitUntil([&] { return server.RequestCount("/slow") == 1; }));
    }  // neither aborts nor cuts the transfer short
    // At least half a second after the start shows the end of the scope waited for the transfer
    // instead of cutting it off.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(ReadFile(target), LoopbackHttpServer::PatternBody(600000));
}

TEST_F(JobTest, NothingChangesAfterDone) {
    server.Route("/slow", HttpResponse::Slow(300000, 600000));
    TSvDownloadManagerHTTPS job;
    job.StartDownload(server.Url("/slow"), target);
    ASSERT_TRUE(WaitUntil([&] { return Done(job); }));
    // A snapshot taken once the job is done; the loop below checks it for about 300 ms.
    const bool inError = job.InError;
    const int32_t percent = job.DownloadProgress;
    const int64_t speed = job.Speed;
    const bool abort = job.AbortDownload;
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(job.InError.load(), inError);
        EXPECT_EQ(job.DownloadProgress.load(), percent);
        EXPECT_EQ(job.Speed.load(), speed);
        EXPECT_EQ(job.AbortDownload.load(), abort);
        EXPECT_TRUE(job.DownloadDone.load());
    }
    // The job being compared must also have succeeded, so the snapshot is of a finished transfer.
    EXPECT_FALSE(inError);
}

TEST_F(JobTest, ASecondStartIsRefusedWithoutTouchingTheJob) {
    server.Route("/slow", HttpResponse::Slow(600000, 600000));
    server.Route("/other", HttpResponse::Text("other"));
    TSvDownloadManagerHTTPS job;
    job.StartDownload(server.Url("/slow"), target);
    // Kept so the second start can be shown to leave the same worker in place.
    auto* worker = job.DownloadManagerThread.get();
    job.Abort();  // a second start must not clear the request either
    // The second start throws std::logic_error, and must neither request its URL nor create its
    // file.
    EXPECT_THROW(job.StartDownload(server.Url("/other"), target + ".other"), std::logic_error);
    EXPECT_EQ(job.DownloadManagerThread.get(), worker);
    EXPECT_TRUE(job.AbortDownload.load());
    ASSERT_TRUE(WaitUntil([&] { return Done(job); }));
    EXPECT_TRUE(job.InError.load());
    EXPECT_EQ(server.RequestCount("/other"), 0u);
    EXPECT_FALSE(fs::exists(target + ".other"));
}

TEST_F(JobTest, NoThreadMeansAnErrorToTheCallerAndNoWorker) {
    server.Route("/setup.exe", HttpResponse::Text("content"));
    TSvDownloadManagerHTTPS job;
    {
        // Thread creation is refused only inside this scope; the second start below runs after it
        // ends.
        testsupport::ThreadCreationFailure noThreads;
        if (!noThreads.Active()) GTEST_SKIP() << "this system does not let the test refuse threads";
        try {
            job.StartDownload(server.Url("/setup.exe"), target);
            // Reached only if the start returned normally instead of throwing.
            ADD_FAILURE() << "StartDownload did not report the failed thread creation";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            const std::string prefix = "Thread creation error: ";
            EXPECT_EQ(message.substr(0, prefix.size()), prefix);
            EXPECT_GT(message.size(), prefix.size());  // the system's text follows
        }
        // No worker is kept and the job is not marked done, so it can be started again.
        EXPECT_EQ(job.DownloadManagerThread, nullptr);
        EXPECT_FALSE(job.DownloadDone.load());
    }
    // Without a worker the job can still be started once threads can be had again.
    job.StartDownload(server.Url("/setup.exe"), target);
    // The same job, started again once threads are allowed, finishes normally with the served
    // text.
    ASSERT_TRUE(WaitUntil([&] { return Done(job); }));
    EXPECT_FALSE(job.InError.load());
    EXPECT_EQ(ReadFile(target), "content");
}

}  // namespace
