// The blocking URL download against a real HTTP server on 127.0.0.1: what arrives in the file, what
// the sink is told and in which order, and the status of every kind of failure.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/UrlDownload.h"
#include "tests/support/LoopbackHttpServer.h"

namespace fs = std::filesystem;
using namespace platform;
using testsupport::HttpResponse;
using testsupport::LoopbackHttpServer;
using Clock = std::chrono::steady_clock;

namespace {

// One OnProgress call as the sink received it, with the time it arrived, so that the gaps between
// reports can be measured afterwards.
struct Report {
    uint32_t progress;
    uint32_t total;
    uint32_t status;
    Clock::time_point when;
};

// Records everything the service tells it; answers reports through a rule the test sets.
class RecordingSink final : public IBindStatusCallback {
public:
    std::vector<std::string> calls;  // "start", "progress", "stop" in order
    std::vector<Report> reports;
    // Starts at 1, which is neither S_OK nor any negative failure code, so comparing it with the
    // download's status fails unless OnStopBinding actually stored a result.
    HRESULT stopResult = 1;
    // refs is AddRef calls minus Release calls and maxRefs the highest value refs reached, so a
    // test can check that a reference was taken and that all of them were given back.
    int refs = 0;
    int maxRefs = 0;
    // Cleared by Note when a start, progress or stop call arrives while refs is zero or below.
    bool refHeldDuringCalls = true;
    // The default answer lets every report through; tests replace it to refuse with E_ABORT or to
    // throw at a chosen status.
    std::function<HRESULT(const Report&)> answer = [](const Report&) { return S_OK; };

    // Refuses every interface id and clears the out pointer.
    HRESULT QueryInterface(const GUID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override {
        // Pre-increment, then max: after AddRef, AddRef, Release, AddRef, refs is 2 and maxRefs is
        // 2.
        maxRefs = std::max(maxRefs, ++refs);
        return static_cast<uint32_t>(refs);
    }
    uint32_t Release() override { return static_cast<uint32_t>(--refs); }
    HRESULT OnStartBinding(uint32_t, IBinding*) override {
        Note("start");
        return S_OK;
    }
    HRESULT GetPriority(int32_t*) override { return E_NOTIMPL; }
    HRESULT OnLowResource(uint32_t) override { return S_OK; }
    // The report is stored before the answer rule runs, so a report that is refused, or that makes
    // the rule throw, still appears last in reports.
    HRESULT OnProgress(uint32_t progress, uint32_t total, uint32_t status, const char*) override {
        Note("progress");
        reports.push_back({progress, total, status, Clock::now()});
        return answer(reports.back());
    }
    HRESULT OnStopBinding(HRESULT result, const char*) override {
        Note("stop");
        stopResult = result;
        return S_OK;
    }
    HRESULT GetBindInfo(uint32_t*, BINDINFO*) override { return E_NOTIMPL; }
    HRESULT OnDataAvailable(uint32_t, uint32_t, FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT OnObjectAvailable(const GUID&, void*) override { return E_NOTIMPL; }

    // The status codes of all reports, in the order they arrived.
    std::vector<uint32_t> Statuses() const {
        std::vector<uint32_t> s;
        for (const Report& r : reports) s.push_back(r.status);
        return s;
    }
    // The longest time between two reports, or between the first report and the end.
    std::chrono::milliseconds LongestGap(Clock::time_point end) const {
        std::chrono::milliseconds longest{0};
        for (size_t i = 0; i < reports.size(); ++i) {
            // The last report is measured against end, so a silence after the final report also
            // counts; reports at 0, 900 and 1000 ms with end at 2400 ms give 1400 ms, and no
            // reports give 0.
            const auto next = i + 1 < reports.size() ? reports[i + 1].when : end;
            longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(next - reports[i].when));
        }
        return longest;
    }

private:
    // Runs at the start of every start, progress and stop callback, so refHeldDuringCalls tells
    // whether a reference was held across each of those calls.
    void Note(const char* what) {
        if (refs <= 0) refHeldDuringCalls = false;
        calls.push_back(what);
    }
};

// Binary mode keeps the bytes as they were served; a file that is absent or unreadable yields an
// empty string.
std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class UrlDownloadTest : public ::testing::Test {
protected:
    // Takes a fresh temporary name and deletes any file left under it, so each test starts without
    // a file at target and a failure can be checked by the file's absence.
    void SetUp() override {
        ASSERT_TRUE(GetTempFileName(GetTempPath(), "tmp", target));
        DeleteFile(target);
    }
    void TearDown() override { DeleteFile(target); }

    // Default limits unless the test passes its own; every call goes through the fixture's sink
    // and target.
    HRESULT Fetch(const std::string& path, const UrlDownloadLimits& limits = {}) {
        return URLDownloadToFile(server.Url(path), target, &sink, limits);
    }

    LoopbackHttpServer server;
    RecordingSink sink;
    std::string target;
};

TEST_F(UrlDownloadTest, CompleteTransferWritesTheContentAndReportsInOrder) {
    // Three MiB plus 17 bytes, a size that is not a multiple of any block size, so a lost or
    // doubled tail shows in the comparison.
    const size_t size = 3 * 1024 * 1024 + 17;
    server.Route("/setup.exe", HttpResponse::Generated(size));
    ASSERT_EQ(Fetch("/setup.exe"), S_OK);
    EXPECT_EQ(ReadFile(target), LoopbackHttpServer::PatternBody(size));

    // At least start, the first and the last progress report, and stop.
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
        // The single begin report must come before any data report, checked by data still being
        // zero when it arrives.
        if (r.status == BINDSTATUS_BEGINDOWNLOADDATA) {
            ++begin;
            EXPECT_EQ(data, 0u);
        }
        if (r.status != BINDSTATUS_DOWNLOADINGDATA) continue;
        ++data;
        EXPECT_EQ(r.total, size);
        // Strictly greater: a data report that repeats or lowers the byte count fails.
        EXPECT_GT(r.progress, last);
        last = r.progress;
    }
    EXPECT_EQ(begin, 1u);
    EXPECT_GE(data, 1u);
    EXPECT_EQ(last, size);
}

TEST_F(UrlDownloadTest, ContentWithoutAnnouncedSizeReportsATotalOfZero) {
    // Without Content-Length the body ends either with the terminating zero chunk or with the
    // server closing the connection; both must arrive whole, and every report must carry a total
    // of 0.
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "closed by the server");
        HttpResponse r = HttpResponse::Generated(200000);
        r.contentLength = false;
        r.chunked = chunked;
        server.Route("/open-ended", r);
        // The same sink serves both runs, so only its reports are cleared between them.
        sink.reports.clear();
        ASSERT_EQ(Fetch("/open-ended"), S_OK);
        EXPECT_EQ(ReadFile(target), LoopbackHttpServer::PatternBody(200000));
        for (const Report& report : sink.reports) EXPECT_EQ(report.total, 0u);
    }
}

TEST_F(UrlDownloadTest, RedirectsAreFollowedUpToALimit) {
    server.Route("/file", HttpResponse::Text("the content"));
    // Two hops: a relative Location with 301, then an absolute one with 307.
    server.Route("/r1", HttpResponse::Redirect("/r2", 301));
    server.Route("/r2", HttpResponse::Redirect(server.Url("/file"), 307));
    ASSERT_EQ(Fetch("/r1"), S_OK);
    EXPECT_EQ(ReadFile(target), "the content");

    server.Route("/loop", HttpResponse::Redirect("/loop"));
    UrlDownloadLimits limits;
    limits.maxRedirects = 3;
    EXPECT_EQ(Fetch("/loop", limits), INET_E_REDIRECT_FAILED);
    // A limit of 3 lets the first request and three redirects through, so the server sees 4
    // requests for /loop before the download gives up.
    EXPECT_EQ(server.RequestCount("/loop"), 4u);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(UrlDownloadTest, EveryFailureIsNegativeAndLeavesNoFile) {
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
    // Serve writes Location only when it is non-empty, so this answer is a 302 with no Location
    // header at all.
    server.Route("/dead-end", HttpResponse::Redirect(""));  // a redirect without a place to go

    struct Case {
        std::string url;
        HRESULT status;  // 0: any failure
    };
    const Case cases[] = {
        {server.Url("/missing"), INET_E_OBJECT_NOT_FOUND},
        {server.Url("/broken"), INET_E_DOWNLOAD_FAILURE},
        {server.Url("/forbidden"), INET_E_AUTHENTICATION_REQUIRED},
        {server.Url("/reset"), 0},
        {server.Url("/short"), INET_E_DATA_NOT_AVAILABLE},
        {server.Url("/short-chunked"), 0},
        {server.Url("/dead-end"), INET_E_REDIRECT_FAILED},
        {LoopbackHttpServer::ClosedPortUrl("/x"), INET_E_CANNOT_CONNECT},
        {"http://no-such-host.invalid/setup.exe", INET_E_RESOURCE_NOT_FOUND},
        {"", INET_E_INVALID_URL},
        {"not a url at all", 0},
        {"file:///etc/passwd", INET_E_INVALID_URL},
        {"ftp://127.0.0.1/x", INET_E_INVALID_URL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // An earlier file of the name must not survive as if it were the content.
        { std::ofstream(target) << "stale"; }
        // A fresh sink for each case, so the reference count, the reports and stopResult come from
        // this case only.
        sink = RecordingSink();
        const HRESULT status = URLDownloadToFile(c.url, target, &sink);
        EXPECT_LT(status, 0);
        if (c.status != 0) {
            EXPECT_EQ(status, c.status);
        }
        EXPECT_FALSE(fs::exists(target));
        // The sink must be told the same failure code that the call returns.
        EXPECT_EQ(sink.stopResult, status);
        EXPECT_EQ(sink.refs, 0);
        // No failed case may report that the download ended.
        for (const Report& r : sink.reports) EXPECT_NE(r.status, BINDSTATUS_ENDDOWNLOADDATA);
    }
}

TEST_F(UrlDownloadTest, AnUnwritableTargetFails) {
    server.Route("/file", HttpResponse::Text("content"));
    // A file inside a directory that does not exist cannot be created; this must give
    // STG_E_WRITEFAULT, not a network code.
    EXPECT_EQ(URLDownloadToFile(server.Url("/file"), GetTempPath() + "no-such-dir/file", &sink), STG_E_WRITEFAULT);
    // A directory of the name is not replaced.
    const std::string dir = GetTempPath() + "a-directory-target";
    fs::create_directory(dir);
    // A null sink: the failure must still come back through the return value.
    EXPECT_LT(URLDownloadToFile(server.Url("/file"), dir, nullptr), 0);
    EXPECT_TRUE(fs::is_directory(dir));
    fs::remove(dir);
    // A link of the name is not followed.
    const std::string victim = target + ".victim";
    { std::ofstream(victim) << "keep me"; }
    // SetUp deleted target, so the link can take its name.
    fs::create_symlink(victim, target);
    EXPECT_LT(URLDownloadToFile(server.Url("/file"), target, nullptr), 0);
    EXPECT_EQ(ReadFile(victim), "keep me");
    fs::remove(victim);
}

TEST_F(UrlDownloadTest, AnAbortAnswerStopsTheTransferAtThatReport) {
    // 8 000 000 bytes at 400 000 bytes a second need 20 s, so returning within 5 s shows that the
    // abort cut the transfer short.
    server.Route("/slow", HttpResponse::Slow(8000000, 400000));
    const uint32_t codes[] = {BINDSTATUS_FINDINGRESOURCE, BINDSTATUS_BEGINDOWNLOADDATA, BINDSTATUS_DOWNLOADINGDATA};
    for (uint32_t code : codes) {
        SCOPED_TRACE("abort at status " + std::to_string(code));
        sink = RecordingSink();
        // Refuses every report with this status; because the transfer must stop at the first such
        // report, that report has to be the last one recorded.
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
    // An exception out of the sink's callback must come back as E_ABORT, leave no file and release
    // every reference the download took.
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
    // Two 30 s stalls: one before the server answers at all, one after 1000 body bytes.
    HttpResponse beforeHeaders = HttpResponse::Generated(100000);
    beforeHeaders.stallBeforeHeadersMs = 30000;
    HttpResponse midBody = HttpResponse::Generated(100000);
    midBody.stallAfterBytes = 1000;
    midBody.stallMs = 30000;
    const Case cases[] = {{"no answer", beforeHeaders, BINDSTATUS_SENDINGREQUEST},
                          {"content stops", midBody, BINDSTATUS_WAITINGFORDATA}};
    UrlDownloadLimits limits;
    // Three seconds without progress must end the download.
    limits.stallTimeoutSeconds = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Route("/stall", c.response);
        sink = RecordingSink();
        const auto start = Clock::now();
        EXPECT_EQ(Fetch("/stall", limits), INET_E_CONNECTION_TIMEOUT);
        const auto end = Clock::now();
        // A little under the 3 s limit, so that timer jitter does not fail a time-out that came on
        // time.
        EXPECT_GE(end - start, std::chrono::milliseconds(2900));
        EXPECT_LT(end - start, std::chrono::seconds(20));  // the server would stall for 30 s
        // Even while nothing arrives, reports must keep coming; 1500 ms leaves room over the
        // one-second rhythm for scheduling delays.
        EXPECT_LT(sink.LongestGap(end), std::chrono::milliseconds(1500));
        size_t quiet = 0;
        for (const Report& r : sink.reports) quiet += r.status == c.quietStatus;
        // The waiting status must be reported at least twice during the stall.
        EXPECT_GE(quiet, 2u);
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(UrlDownloadTest, NoSinkIsNeeded) {
    server.Route("/file", HttpResponse::Text("plain"));
    EXPECT_EQ(URLDownloadToFile(server.Url("/file"), target, nullptr), S_OK);
    EXPECT_EQ(ReadFile(target), "plain");
    server.Route("/empty", HttpResponse::Text(""));
    // An empty body must still create a file, of size zero.
    EXPECT_EQ(URLDownloadToFile(server.Url("/empty"), target, nullptr), S_OK);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

// The removal reports false, here for a URL that was never downloaded.
TEST(UrlCache, RemovalIsANoOp) { EXPECT_FALSE(DeleteUrlCacheEntry("http://127.0.0.1/anything")); }

}  // namespace
