// The blocking URL download against a real HTTP server on 127.0.0.1: what arrives in the file, what
// the sink is told and in which order, and the status of every kind of failure.
#include "tests/download/UrlDownloadFixtures.h"

#include "platform/Errors.h"

// Inside the platform namespace, its names come before the system's own of the same spelling; the
// download engine's are brought in beside them.
namespace platform::urldownload_test {

namespace {

TEST_F(UrlDownloadTest, CompleteTransferWritesTheContentAndReportsInOrder) {
    const size_t size = 3 * 1024 * 1024 + 17;
    server.Route("/setup.exe", HttpResponse::Generated(size));
    ASSERT_EQ(Fetch("/setup.exe"), S_OK);
    EXPECT_EQ(ReadFile(target), LoopbackHttpServer::PatternBody(size));

    ASSERT_GE(sink.calls.size(), 4u);
    EXPECT_EQ(sink.calls.front(), "start");
    EXPECT_EQ(sink.calls.back(), "stop");
    EXPECT_EQ(sink.stopResult, S_OK);
    EXPECT_EQ(sink.refs, 0);  // every reference taken was given back
    EXPECT_GE(sink.maxRefs, 1);
    EXPECT_TRUE(sink.refHeldDuringCalls);

    const std::vector<uint32_t> statuses = sink.Statuses();
    EXPECT_EQ(statuses.front(), BINDSTATUS_FINDINGRESOURCE);
    EXPECT_EQ(statuses.back(), BINDSTATUS_ENDDOWNLOADDATA);
    EXPECT_EQ(sink.reports.back().progress, size);
    EXPECT_EQ(sink.reports.back().total, size);
    // Data reports: after the one announcing the start of the content, the bytes only grow, and
    // all of them carry the announced total.
    size_t begin = 0, data = 0;
    uint32_t last = 0;
    for (const Report& r : sink.reports) {
        if (r.status == BINDSTATUS_BEGINDOWNLOADDATA) {
            ++begin;
            EXPECT_EQ(data, 0u);
        }
        if (r.status != BINDSTATUS_DOWNLOADINGDATA) continue;
        ++data;
        EXPECT_EQ(r.total, size);
        EXPECT_GT(r.progress, last);
        last = r.progress;
    }
    EXPECT_EQ(begin, 1u);
    EXPECT_GE(data, 1u);
    EXPECT_EQ(last, size);
}

TEST_F(UrlDownloadTest, ContentWithoutAnnouncedSizeReportsATotalOfZero) {
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "closed by the server");
        HttpResponse r = HttpResponse::Generated(200000);
        r.contentLength = false;
        r.chunked = chunked;
        server.Route("/open-ended", r);
        sink.reports.clear();
        ASSERT_EQ(Fetch("/open-ended"), S_OK);
        EXPECT_EQ(ReadFile(target), LoopbackHttpServer::PatternBody(200000));
        for (const Report& report : sink.reports) EXPECT_EQ(report.total, 0u);
    }
}

TEST_F(UrlDownloadTest, RedirectsAreFollowedUpToALimit) {
    server.Route("/file", HttpResponse::Text("the content"));
    server.Route("/r1", HttpResponse::Redirect("/r2", 301));
    server.Route("/r2", HttpResponse::Redirect(server.Url("/file"), 307));
    ASSERT_EQ(Fetch("/r1"), S_OK);
    EXPECT_EQ(ReadFile(target), "the content");

    server.Route("/loop", HttpResponse::Redirect("/loop"));
    UrlDownloadLimits limits;
    limits.maxRedirects = 3;
    EXPECT_EQ(Fetch("/loop", limits), INET_E_REDIRECT_FAILED);
    EXPECT_EQ(server.RequestCount("/loop"), 4u);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(UrlDownloadTest, EveryFailureIsNegativeSaysWhyAndLeavesNoFile) {
    server.Route("/missing", HttpResponse::Text("gone", 404));
    server.Route("/broken", HttpResponse::Text("oops", 500));
    server.Route("/forbidden", HttpResponse::Text("no", 403));
    HttpResponse reset = HttpResponse::Generated(1000000);
    reset.resetAfterBytes = 300000;
    server.Route("/reset", reset);
    HttpResponse shortBody = HttpResponse::Generated(1000000);
    shortBody.closeAfterBytes = 300000;
    server.Route("/short", shortBody);
    HttpResponse shortChunked = HttpResponse::Generated(1000000);
    shortChunked.chunked = true;
    shortChunked.closeAfterBytes = 300000;
    server.Route("/short-chunked", shortChunked);
    server.Route("/dead-end", HttpResponse::Redirect(""));  // a redirect without a place to go
    server.Route("/to-ftp", HttpResponse::Redirect("ftp://127.0.0.1/setup.exe"));

    struct Case {
        std::string url;
        HRESULT status;  // 0: any failure
        TFailureCause cause;
        std::string sentence;  // empty: not compared
    };
    const Case cases[] = {
        {server.Url("/missing"), INET_E_OBJECT_NOT_FOUND, TFailureCause::HttpStatus, "The server answered 404 (Not Found)."},
        {server.Url("/broken"), INET_E_DOWNLOAD_FAILURE, TFailureCause::HttpStatus,
         "The server answered 500 (Internal Server Error)."},
        {server.Url("/forbidden"), INET_E_AUTHENTICATION_REQUIRED, TFailureCause::HttpStatus,
         "The server answered 403 (Forbidden)."},
        // Content arrived and then stopped coming for good: the give-up span says so.
        {server.Url("/reset"), INET_E_CONNECTION_TIMEOUT, TFailureCause::NoProgress, "The server sent almost nothing for 1 second."},
        {server.Url("/short"), INET_E_CONNECTION_TIMEOUT, TFailureCause::NoProgress, ""},
        {server.Url("/short-chunked"), 0, TFailureCause::NoProgress, ""},
        {server.Url("/dead-end"), INET_E_REDIRECT_FAILED, TFailureCause::BadRedirect, ""},
        {server.Url("/to-ftp"), INET_E_REDIRECT_FAILED, TFailureCause::BadRedirect, ""},
        {LoopbackHttpServer::ClosedPortUrl("/x"), INET_E_CANNOT_CONNECT, TFailureCause::ConnectionRefused,
         "The server could not be reached: connection refused."},
        {"http://no-such-host.invalid/setup.exe", INET_E_RESOURCE_NOT_FOUND, TFailureCause::NameNotFound,
         "The name no-such-host.invalid could not be found."},
        {"", INET_E_INVALID_URL, TFailureCause::InvalidAddress, ""},
        {"not a url at all", 0, TFailureCause::InvalidAddress, ""},
        {"file:///etc/passwd", INET_E_INVALID_URL, TFailureCause::InvalidAddress, ""},
        {"ftp://127.0.0.1/x", INET_E_INVALID_URL, TFailureCause::InvalidAddress, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // An earlier file of the name must not survive as if it were the content.
        { std::ofstream(target) << "stale"; }
        sink = RecordingSink();
        // Failures that may pass are tried again (and fail again here) until a short give-up span ends.
        UrlDownloadLimits limits;
        limits.firstRetryDelayMs = 10;
        limits.giveUpAfterMs = 1000;
        UrlDownloadDetails details;
        const HRESULT status = URLDownloadToFile(c.url, target, &sink, limits, nullptr, &details);
        EXPECT_LT(status, 0);
        if (c.status != 0) {
            EXPECT_EQ(status, c.status);
        }
        EXPECT_EQ(details.failure.cause, c.cause);
        const std::string sentence = CauseSentence(details.failure);
        if (c.sentence.empty()) {
            EXPECT_FALSE(sentence.empty());
        } else {
            EXPECT_EQ(sentence, c.sentence);
        }
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(sink.stopResult, status);
        EXPECT_EQ(sink.refs, 0);
        for (const Report& r : sink.reports) EXPECT_NE(r.status, BINDSTATUS_ENDDOWNLOADDATA);
    }
}

TEST_F(UrlDownloadTest, AnUnwritableTargetFails) {
    server.Route("/file", HttpResponse::Text("content"));
    EXPECT_EQ(URLDownloadToFile(server.Url("/file"), GetTempPath() + "no-such-dir/file", &sink), STG_E_WRITEFAULT);
    // A directory of the name is not replaced.
    const std::string dir = GetTempPath() + "a-directory-target";
    fs::create_directory(dir);
    EXPECT_LT(URLDownloadToFile(server.Url("/file"), dir, nullptr), 0);
    EXPECT_TRUE(fs::is_directory(dir));
    fs::remove(dir);
    // A link of the name is not followed.
    const std::string victim = target + ".victim";
    { std::ofstream(victim) << "keep me"; }
    std::error_code linkError;
    fs::create_symlink(victim, target, linkError);
    if (linkError) {
        fs::remove(victim);
        GTEST_SKIP() << "no symbolic link can be made here (" << linkError.message() << "): the link case is not run";
    }
    EXPECT_LT(URLDownloadToFile(server.Url("/file"), target, nullptr), 0);
    EXPECT_EQ(ReadFile(victim), "keep me");
    fs::remove(victim);
}

// Asked to, the service holds the complete file as it closes it, so that the content's checksum speaks
// for the file that is used. Another program then puts a file of its own in its place, at the latest
// moment before the call returns: on Windows the hold keeps it from doing so; elsewhere it succeeds, and
// the hold still has the file written and knows that its name leads elsewhere now.
TEST_F(UrlDownloadTest, AHeldFileIsTheFileWrittenWhateverIsPutInItsPlace) {
    const size_t size = 300000;
    server.Route("/setup.exe", HttpResponse::Generated(size));
    const std::string other = target + ".other";
    { std::ofstream(other) << "another program's file"; }
    THeldFile held;
    UrlDownloadDetails details;
    details.hold = &held;
    std::error_code swap;
    sink.answer = [&](const Report& r) {
        if (r.status == BINDSTATUS_ENDDOWNLOADDATA) fs::rename(other, target, swap);
        return S_OK;
    };
    ASSERT_EQ(URLDownloadToFile(server.Url("/setup.exe"), target, &sink, {}, nullptr, &details), S_OK);
    ASSERT_TRUE(held.IsHeld()) << SysErrorMessage(held.Error());
#ifdef _WIN32
    EXPECT_TRUE(swap) << "a held file was replaced";
    EXPECT_TRUE(held.NameStillLeadsHere());
    EXPECT_EQ(ReadFile(target), LoopbackHttpServer::PatternBody(size));
#else
    ASSERT_FALSE(swap) << swap.message();
    EXPECT_FALSE(held.NameStillLeadsHere()) << "the name leads to the other file now";
    EXPECT_EQ(ReadFile("/proc/self/fd/" + std::to_string(held.Native())), LoopbackHttpServer::PatternBody(size))
        << "the held file is the one the content went into";
#endif
    held.Release();
    fs::remove(other);
}

TEST_F(UrlDownloadTest, AnAbortAnswerStopsTheTransferAtThatReport) {
    server.Route("/slow", HttpResponse::Slow(8000000, 400000));
    const uint32_t codes[] = {BINDSTATUS_FINDINGRESOURCE, BINDSTATUS_BEGINDOWNLOADDATA, BINDSTATUS_DOWNLOADINGDATA};
    for (uint32_t code : codes) {
        SCOPED_TRACE("abort at status " + std::to_string(code));
        sink = RecordingSink();
        sink.answer = [code](const Report& r) { return r.status == code ? E_ABORT : S_OK; };
        const auto start = Clock::now();
        EXPECT_EQ(Fetch("/slow"), E_ABORT);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));  // the line needs 20 s for it all
        EXPECT_EQ(sink.reports.back().status, code);  // nothing reported after the refused one
        EXPECT_EQ(sink.calls.back(), "stop");
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(UrlDownloadTest, ASinkThatThrowsStopsTheTransferCleanly) {
    server.Route("/file", HttpResponse::Generated(100000));
    sink.answer = [](const Report& r) -> HRESULT {
        if (r.status == BINDSTATUS_DOWNLOADINGDATA) throw std::runtime_error("sink fault");
        return S_OK;
    };
    EXPECT_EQ(Fetch("/file"), E_ABORT);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(sink.refs, 0);
}

TEST_F(UrlDownloadTest, AStallIsReportedAtLeastOnceASecondAndEndsInATimeOut) {
    struct Case {
        const char* name;
        HttpResponse response;
        uint32_t quietStatus;
    };
    HttpResponse beforeHeaders = HttpResponse::Generated(100000);
    beforeHeaders.stallBeforeHeadersMs = 30000;
    HttpResponse midBody = HttpResponse::Generated(100000);
    midBody.stallAfterBytes = 1000;
    midBody.stallMs = 30000;
    const Case cases[] = {{"no answer", beforeHeaders, BINDSTATUS_SENDINGREQUEST},
                          {"content stops", midBody, BINDSTATUS_WAITINGFORDATA}};
    UrlDownloadLimits limits;
    limits.stallTimeoutSeconds = 3;
    limits.giveUpAfterMs = 3000;  // the stall is tried again only within this span: here not at all
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Route("/stall", c.response);
        sink = RecordingSink();
        const auto start = Clock::now();
        EXPECT_EQ(Fetch("/stall", limits), INET_E_CONNECTION_TIMEOUT);
        const auto end = Clock::now();
        EXPECT_GE(end - start, std::chrono::milliseconds(2900));
        EXPECT_LT(end - start, std::chrono::seconds(20));  // the server would stall for 30 s
        EXPECT_LT(sink.LongestGap(end), std::chrono::milliseconds(1500));
        size_t quiet = 0;
        for (const Report& r : sink.reports) quiet += r.status == c.quietStatus;
        EXPECT_GE(quiet, 2u);
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(UrlDownloadTest, NoSinkIsNeeded) {
    server.Route("/file", HttpResponse::Text("plain"));
    EXPECT_EQ(URLDownloadToFile(server.Url("/file"), target, nullptr), S_OK);
    EXPECT_EQ(ReadFile(target), "plain");
    server.Route("/empty", HttpResponse::Text(""));
    EXPECT_EQ(URLDownloadToFile(server.Url("/empty"), target, nullptr), S_OK);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(UrlCache, RemovalIsANoOp) { EXPECT_FALSE(DeleteUrlCacheEntry("http://127.0.0.1/anything")); }

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Dropped connections, trickles and bounds

TEST_F(ResumeTest, ADropIsTakenUpWhereItBrokeOffWhenTheFileIsTheSame) {
    const size_t size = 2 * 1024 * 1024 + 77;
    const std::string body = LoopbackHttpServer::PatternBody(size);
    std::string changed = body;
    changed[10] ^= 0x55;  // the server's file changed between the tries: a byte in the part already held
    const auto response = [&](const std::string& content, const char* etag, const char* modified, bool ranges,
                              uint64_t resetAt, bool chunked = false) {
        HttpResponse r = HttpResponse::Text(content);
        r.etag = etag;
        r.lastModified = modified;
        r.ranges = ranges;
        r.resetAfterBytes = resetAt;
        r.chunked = chunked;
        if (chunked) {
            // A chunked body that ends without its final chunk: never complete.
            r.resetAfterBytes = kNever;
            r.closeAfterBytes = resetAt;
        }
        return r;
    };
    const char* const date = "Sat, 12 Dec 2026 10:00:00 GMT";
    struct Case {
        const char* name;
        std::vector<HttpResponse> answers;
        std::string ifRange;   // what the second request must carry
        bool ranged;           // whether it asks for the rest only
        std::string result;    // what the file must hold
        int restarts;          // how often the content started again from 0
    };
    const uint64_t cut = 1000003;
    const Case cases[] = {
        {"reset, strong ETag", {response(body, "\"v1\"", date, true, cut), response(body, "\"v1\"", date, true, kNever)},
         "\"v1\"", true, body, 0},
        {"reset, Last-Modified only", {response(body, "", date, true, cut), response(body, "", date, true, kNever)},
         date, true, body, 0},
        {"weak ETag: Last-Modified instead",
         {response(body, "W/\"v1\"", date, true, cut), response(body, "W/\"v1\"", date, true, kNever)}, date,
         true, body, 0},
        {"chunked without its final chunk",
         {response(body, "\"v1\"", date, true, cut, true), response(body, "\"v1\"", date, true, kNever, true)},
         "\"v1\"", true, body, 0},
        {"no validator: fetched again whole", {response(body, "", "", true, cut), response(body, "", "", true, kNever)},
         "<none>", false, body, 1},
        {"range ignored: starts again", {response(body, "\"v1\"", "", false, cut), response(body, "\"v1\"", "", false, kNever)},
         "\"v1\"", true, body, 1},
        {"file changed between tries",
         {response(body, "\"v1\"", "", true, cut), response(changed, "\"v2\"", "", true, kNever)}, "\"v1\"",
         true, changed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/resume-") + std::to_string(&c - cases);
        server.RouteSequence(path, c.answers);
        sink = RecordingSink();
        observer = RecordingObserver();
        ASSERT_EQ(FetchObserved(path), S_OK);
        EXPECT_TRUE(ReadFile(target) == c.result) << "the file is not byte for byte the server's";
        EXPECT_TRUE(observer.content == c.result) << "the observer saw other bytes than the file holds";
        EXPECT_EQ(observer.restarts, c.restarts);
        const std::vector<std::string> heads = server.RequestHeads(path);
        ASSERT_EQ(heads.size(), 2u);
        EXPECT_EQ(HeaderOf(heads[0], "Range"), "<none>");
        // The rest from where the content broke off: what reached this side, at most what the server sent
        // (a reset discards what was still on its way).
        const std::string range = HeaderOf(heads[1], "Range");
        if (c.ranged) {
            ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
            const uint64_t from = std::strtoull(range.c_str() + 6, nullptr, 10);
            EXPECT_GT(from, 0u);
            EXPECT_LE(from, cut);
            EXPECT_EQ(range, "bytes=" + std::to_string(from) + "-");
        } else {
            EXPECT_EQ(range, "<none>");
        }
        EXPECT_EQ(HeaderOf(heads[1], "If-Range"), c.ifRange);
        EXPECT_EQ(sink.reports.back().status, BINDSTATUS_ENDDOWNLOADDATA);
        EXPECT_EQ(sink.reports.back().progress, c.result.size());
        ExpectCountsNeverFall(c.restarts);
    }
}

TEST_F(ResumeTest, ATransferThatNeverGetsFurtherGivesUpOnceTheSpanHasPassed) {
    HttpResponse always = HttpResponse::Generated(1000000);
    always.etag = "\"v1\"";
    always.ranges = true;
    always.resetAfterBytes = 300000;  // and at once again on every try, which asks from there on
    server.Route("/flaky", always);
    UrlDownloadLimits limits = QuickRetries();
    limits.firstRetryDelayMs = 50;
    limits.longestRetryDelayMs = 200;
    limits.giveUpAfterMs = 1500;
    const auto start = Clock::now();
    EXPECT_EQ(FetchObserved("/flaky", limits), INET_E_CONNECTION_TIMEOUT);
    const auto took = Clock::now() - start;
    EXPECT_EQ(details.failure.cause, TFailureCause::NoProgress);
    // The span runs from the last growth (the first try's content) and is not cut short.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    // Waits of 50, 100, 200, 200, ... ms: several tries, far fewer than without waits.
    const size_t tries = server.RequestCount("/flaky");
    EXPECT_GE(tries, 5u);
    EXPECT_LE(tries, 12u);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(ResumeTest, FailuresThatMayPassAreTriedAgainAndOthersEndAtOnce) {
    struct Case {
        const char* name;
        std::vector<HttpResponse> answers;
        bool succeeds;
        size_t requests;
    };
    HttpResponse beforeContent = HttpResponse::Generated(100000);
    beforeContent.resetAfterBytes = 0;  // the connection breaks before any content
    const HttpResponse whole = HttpResponse::Generated(100000);
    std::vector<Case> cases = {
        {"reset before the content", {beforeContent, whole}, true, 2},
        {"closed before the content", {[] { HttpResponse r = HttpResponse::Generated(100000); r.closeAfterBytes = 0; return r; }(), whole}, true, 2},
    };
    for (int code : {408, 429, 500, 502, 503, 504}) {
        cases.push_back({"busy", {HttpResponse::Text("busy", code), whole}, true, 2});
    }
    for (int code : {400, 401, 403, 404, 405, 410, 416, 501, 505}) {
        cases.push_back({"refused for good", {HttpResponse::Text("no", code), whole}, false, 1});
    }
    for (const Case& c : cases) {
        const std::string path = "/case-" + std::to_string(&c - cases.data());
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.answers.front().status));
        server.RouteSequence(path, c.answers);
        sink = RecordingSink();
        observer = RecordingObserver();
        const HRESULT status = FetchObserved(path);
        if (c.succeeds) {
            EXPECT_EQ(status, S_OK);
            EXPECT_TRUE(ReadFile(target) == LoopbackHttpServer::PatternBody(100000));
        } else {
            EXPECT_LT(status, 0);
            EXPECT_EQ(details.failure.cause, TFailureCause::HttpStatus);
            EXPECT_EQ(details.failure.httpCode, c.answers.front().status);
            EXPECT_FALSE(fs::exists(target));
        }
        EXPECT_EQ(server.RequestCount(path), c.requests);
    }
}

TEST_F(ResumeTest, AServerThatIsAwayAtTheStartIsNotWaitedFor) {
    // Nothing was ever sent: no server to wait for, and the user learns it at once.
    const auto start = Clock::now();
    EXPECT_EQ(URLDownloadToFile(LoopbackHttpServer::ClosedPortUrl("/setup.exe"), target, &sink, QuickRetries(),
                                &observer, &details),
              INET_E_CANNOT_CONNECT);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(details.failure.cause, TFailureCause::ConnectionRefused);
}

TEST_F(ResumeTest, AnAbortDuringTheWaitBeforeARetryEndsTheCallPromptly) {
    HttpResponse drop = HttpResponse::Generated(1000000);
    drop.resetAfterBytes = 500000;
    server.Route("/drop", drop);
    std::atomic<bool> abort{false};
    std::atomic<int64_t> abortedAt{0};
    sink.answer = [&](const Report&) { return abort.load() ? E_ABORT : S_OK; };
    UrlDownloadLimits limits;
    limits.firstRetryDelayMs = 20000;  // a wait far longer than the test
    std::thread user([&] {
        while (server.FinishedResponses() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside the wait
        abortedAt = Clock::now().time_since_epoch().count();
        abort = true;
    });
    EXPECT_EQ(FetchObserved("/drop", limits), E_ABORT);
    const auto ended = Clock::now();
    user.join();
    EXPECT_LT(ended - Clock::time_point(Clock::duration(abortedAt.load())), std::chrono::milliseconds(500));
    EXPECT_EQ(server.RequestCount("/drop"), 1u);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(ResumeTest, ATrickleIsAStallAndTheWholeCallCanBeBoundedInTime) {
    struct Case {
        const char* name;
        HttpResponse response;
        UrlDownloadLimits limits;
        HRESULT status;
    };
    UrlDownloadLimits trickleLimits = QuickRetries();
    trickleLimits.stallTimeoutSeconds = 2;
    UrlDownloadLimits totalLimits = QuickRetries();
    totalLimits.totalTimeoutSeconds = 2;
    const Case cases[] = {
        // 300 bytes a second: data flows all the time, yet fewer than 1024 bytes in 2 s.
        {"trickle", HttpResponse::Slow(100000, 300), trickleLimits, INET_E_CONNECTION_TIMEOUT},
        // 2000 bytes a second is enough for the span, and completes.
        {"slow but enough", HttpResponse::Slow(6000, 2000), trickleLimits, S_OK},
        // A steady line that would take 10 s, against a limit of 2 s for the whole call.
        {"too long in all", HttpResponse::Slow(1000000, 100000), totalLimits, INET_E_CONNECTION_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Route("/line", c.response);
        const auto start = Clock::now();
        EXPECT_EQ(FetchObserved("/line", c.limits), c.status);
        if (c.status != S_OK) {
            EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
            EXPECT_FALSE(fs::exists(target));
        }
    }
}

TEST_F(ResumeTest, ContentBeyondTheLimitIsRefused) {
    const uint64_t limit = 100000;
    struct Case {
        const char* name;
        uint64_t size;
        bool announced;
        bool chunked;
        HRESULT status;
        bool refusedUnread;  // refused on the announced size, before any content was taken
    };
    const Case cases[] = {
        {"announced, too large", limit + 1, true, false, INET_E_DOWNLOAD_FAILURE, true},
        {"announced, exactly the limit", limit, true, false, S_OK, false},
        {"unannounced, too large", 3 * limit, false, false, INET_E_DOWNLOAD_FAILURE, false},
        {"chunked, too large", 3 * limit, false, true, INET_E_DOWNLOAD_FAILURE, false},
        {"chunked, small", limit - 1, false, true, S_OK, false},
    };
    UrlDownloadLimits limits = QuickRetries();
    limits.maxContentBytes = limit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse r = HttpResponse::Generated(c.size);
        r.contentLength = c.announced;
        r.chunked = c.chunked;
        server.Route("/big", r);
        sink = RecordingSink();
        observer = RecordingObserver();
        EXPECT_EQ(FetchObserved("/big", limits), c.status);
        EXPECT_LE(observer.content.size(), limit);
        if (c.refusedUnread) {
            EXPECT_TRUE(observer.content.empty());
        }
        if (c.status == S_OK) {
            EXPECT_EQ(observer.content.size(), c.size);
        }
        EXPECT_EQ(fs::exists(target), c.status == S_OK);
    }
}

TEST_F(ResumeTest, NoRoomForTheFileStopsTheTransfer) {
    const uint64_t reserve = uint64_t{1} << 60;  // more than any disk here has
    HttpResponse announced = HttpResponse::Generated(500000);
    HttpResponse open = HttpResponse::Generated(500000);
    open.contentLength = false;
    struct Case {
        const char* name;
        HttpResponse response;
        uint64_t expectedSize;
        uint64_t needed;
        bool beforeContent;
    };
    const Case cases[] = {
        {"announced size", announced, 0, 500000 + reserve, true},
        // No Content-Length, but the catalogue gives the size.
        {"expected size", open, 500000, 500000 + reserve, true},
        // Neither: the free space is watched as the file grows, and the reserve is what is missing.
        {"no size at all", open, 0, reserve, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/setup-" + std::to_string(&c - cases) + ".exe";
        server.Route(path, c.response);
        observer = RecordingObserver();
        UrlDownloadLimits limits = QuickRetries();
        limits.reserveBytes = reserve;
        limits.expectedSize = c.expectedSize;
        EXPECT_EQ(FetchObserved(path, limits), STG_E_MEDIUMFULL);
        EXPECT_EQ(details.failure.cause, TFailureCause::DiskFull);
        EXPECT_EQ(details.neededBytes, c.needed);
        EXPECT_GT(details.freeBytes, 0u);
        EXPECT_LT(details.freeBytes, details.neededBytes);
        EXPECT_EQ(observer.content.empty(), c.beforeContent);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(server.RequestCount(path), 1u) << "a full disk is not waited out";
    }
}

}  // namespace platform::urldownload_test
