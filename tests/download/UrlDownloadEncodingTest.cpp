// Answers the program did not ask for: content a server compresses whatever the request says, and a
// proxy that asks for a login. The compressed bodies are made here with zlib; the proxy is the loopback
// server reached through http_proxy.
#include <zlib.h>

#include <cstdlib>

#include "tests/download/UrlDownloadFixtures.h"
#include "tests/support/Environment.h"
#include "download/ProxyCredentials.h"

// Inside the platform namespace, its names come before the system's own of the same spelling; the
// download engine's are brought in beside them.
namespace platform::urldownload_test {

namespace {

// bytes compressed as gzip (gzip = true) or as a zlib stream, as "Content-Encoding: deflate" carries it.
std::string Compressed(const std::string& bytes, bool gzip) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A body the server compresses whatever the request asks for.
HttpResponse CompressedAnswer(const std::string& bytes, const char* encoding) {
    HttpResponse r = HttpResponse::Text(Compressed(bytes, std::string(encoding) == "gzip"));
    r.extraHeaders = std::string("Content-Encoding: ") + encoding + "\r\n";
    return r;
}

TEST_F(ResumeTest, ContentThatArrivesCompressedIsDecodedWhatTheRequestSaid) {
    const std::string body = LoopbackHttpServer::PatternBody(700000);
    struct Case {
        const char* name;
        const char* encoding;
        bool acceptCompressed;      // the catalogue welcomes it; the setup file asks for the bytes as they are
        const char* acceptHeader;   // what the request must say
    };
    const Case cases[] = {
        {"the setup file, gzip anyway", "gzip", false, "identity"},
        {"the setup file, deflate anyway", "deflate", false, "identity"},
        {"the catalogue, gzip", "gzip", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/encoded-" + std::to_string(&c - cases);
        server.Route(path, CompressedAnswer(body, c.encoding));
        observer = RecordingObserver();
        sink = RecordingSink();
        UrlDownloadLimits limits = QuickRetries();
        limits.acceptCompressed = c.acceptCompressed;
        ASSERT_EQ(FetchObserved(path, limits), S_OK) << CauseSentence(details.failure);
        EXPECT_TRUE(ReadFile(target) == body) << "the file holds the decoded content";
        EXPECT_TRUE(observer.content == body) << "the checksum sees the decoded content";
        const std::string accept = HeaderOf(server.RequestHeads(path).front(), "Accept-Encoding");
        if (c.acceptHeader) {
            EXPECT_EQ(accept, c.acceptHeader);
        } else {
            EXPECT_NE(accept.find("gzip"), std::string::npos) << accept;
            EXPECT_NE(accept.find("deflate"), std::string::npos) << accept;
        }
        // The gauge's figures: compressed bytes against the compressed length, ending at the whole.
        EXPECT_EQ(sink.reports.back().status, BINDSTATUS_ENDDOWNLOADDATA);
        EXPECT_GT(sink.reports.back().total, 0u);
        EXPECT_GE(sink.reports.back().progress + 16, sink.reports.back().total);
    }
}

TEST_F(ResumeTest, CompressedContentIsBoundedAndCheckedByItsDecodedBytes) {
    const uint64_t limit = 100000;
    const std::string small = LoopbackHttpServer::PatternBody(50000);
    // Zeros compress to almost nothing: the compressed answer is far below the limit, its content not.
    server.Route("/bomb", CompressedAnswer(std::string(3 * limit, '\0'), "gzip"));
    server.Route("/small", CompressedAnswer(small, "gzip"));
    HttpResponse unknown = HttpResponse::Text(small);
    unknown.extraHeaders = "Content-Encoding: x-pelidrov\r\n";
    server.Route("/unknown", unknown);
    HttpResponse corrupt = HttpResponse::Text(std::string(4000, 'x'));
    corrupt.extraHeaders = "Content-Encoding: gzip\r\n";
    server.Route("/corrupt", corrupt);
    struct Case {
        const char* path;
        uint64_t maxContentBytes;
        uint64_t expectedSize;
        HRESULT status;
        TFailureCause cause;
    };
    const Case cases[] = {
        {"/bomb", limit, 0, INET_E_DOWNLOAD_FAILURE, TFailureCause::TooLarge},
        {"/small", limit, 0, S_OK, TFailureCause::None},
        {"/small", 0, small.size(), S_OK, TFailureCause::None},
        {"/small", 0, small.size() + 1, INET_E_DOWNLOAD_FAILURE, TFailureCause::SizeMismatch},
        {"/small", 0, small.size() - 1, INET_E_DOWNLOAD_FAILURE, TFailureCause::SizeMismatch},
        {"/unknown", 0, 0, INET_E_DOWNLOAD_FAILURE, TFailureCause::Encoding},
        {"/corrupt", 0, 0, INET_E_DOWNLOAD_FAILURE, TFailureCause::Encoding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " max " + std::to_string(c.maxContentBytes) + " size " +
                     std::to_string(c.expectedSize));
        observer = RecordingObserver();
        UrlDownloadLimits limits = QuickRetries();
        limits.giveUpAfterMs = 300;
        limits.maxContentBytes = c.maxContentBytes;
        limits.expectedSize = c.expectedSize;
        const size_t before = server.RequestCount(c.path);
        EXPECT_EQ(FetchObserved(c.path, limits), c.status);
        EXPECT_EQ(details.failure.cause, c.cause);
        if (c.maxContentBytes > 0) {
            EXPECT_LE(observer.content.size(), c.maxContentBytes);
        }
        EXPECT_EQ(fs::exists(target), c.status == S_OK);
        if (c.status != S_OK) {
            EXPECT_EQ(server.RequestCount(c.path) - before, 1u) << "not a failure that waiting mends";
        }
    }
}

// Ranges count compressed bytes: a compressed transfer that broke off starts again from the start.
TEST_F(ResumeTest, ADroppedCompressedTransferStartsAgainFromTheStart) {
    const std::string body = LoopbackHttpServer::PatternBody(2 * 1024 * 1024);
    HttpResponse first = CompressedAnswer(body, "gzip");
    first.etag = "\"v1\"";
    first.ranges = true;
    first.bytesPerSecond = 4u * 1024u * 1024u;
    first.resetAfterBytes = first.body.size() / 2;
    HttpResponse second = first;
    second.resetAfterBytes = kNever;
    server.RouteSequence("/setup.exe", {first, second});
    ASSERT_EQ(FetchObserved("/setup.exe"), S_OK) << CauseSentence(details.failure);
    EXPECT_TRUE(ReadFile(target) == body);
    EXPECT_TRUE(observer.content == body);
    EXPECT_EQ(observer.restarts, 1);
    const std::vector<std::string> heads = server.RequestHeads("/setup.exe");
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(HeaderOf(heads[1], "Range"), "<none>");
}

using testsupport::SetEnvironmentValue;

// The proxy is the loopback server itself, named in http_proxy; it wants "alice" with "right".
class ProxyLoginTest : public ResumeTest, public IProxyLoginPrompt {
protected:
    static constexpr const char* kRightLogin = "Basic YWxpY2U6cmlnaHQ=";  // alice:right

    void SetUp() override {
        ResumeTest::SetUp();
        ForgetProxyLogin("");
        // Outside a desktop session the proxy comes from the environment.
        for (const char* name : {"DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "no_proxy",
                                 "NO_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "HTTP_PROXY"})
            SetEnvironmentValue(name, "");
        SetEnvironmentValue("http_proxy", "http://127.0.0.1:" + std::to_string(server.Port()));
        HttpResponse file = HttpResponse::Text(body);
        file.proxyLogin = kRightLogin;
        server.Route(url, file);
    }
    void TearDown() override {
        SetEnvironmentValue("http_proxy", "");
        ForgetProxyLogin("");
        ResumeTest::TearDown();
    }

    bool AskProxyLogin(const std::string& proxy, int attempt, std::string& user, std::string& password) override {
        asked.push_back(proxy + " #" + std::to_string(attempt));
        if (answers.empty()) return false;
        user = "alice";
        password = answers.front();
        answers.erase(answers.begin());
        return true;
    }

    HRESULT Fetch(IProxyLoginPrompt* prompt) {
        return URLDownloadToFile(url, target, &sink, QuickRetries(), &observer, &details, prompt);
    }

    const std::string url = "http://updates.pelidrov.example/setup.exe";
    const std::string body = LoopbackHttpServer::PatternBody(100000);
    std::vector<std::string> answers;  // the passwords the user types, one a question; then Cancel
    std::vector<std::string> asked;
};

TEST_F(ProxyLoginTest, AWrongPasswordIsAskedAgainAndTheRightOneServesTheRestOfTheRun) {
    answers = {"wrong", "right"};
    ASSERT_EQ(Fetch(this), S_OK) << CauseSentence(details.failure);
    EXPECT_TRUE(ReadFile(target) == body);
    const std::string proxy = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(asked, (std::vector<std::string>{proxy + " #1", proxy + " #2"}));
    EXPECT_EQ(HeaderOf(server.RequestHeads(url).back(), "Proxy-Authorization"), kRightLogin);
    // The next transfer through the same proxy in this run asks nothing.
    asked.clear();
    ASSERT_EQ(Fetch(this), S_OK);
    EXPECT_TRUE(asked.empty());
}

// A proxy that is not there is named as the proxy, not as the server: its setting is what to check.
TEST_F(ProxyLoginTest, AProxyThatIsNotThereIsNamed) {
    const std::string closed = LoopbackHttpServer::ClosedPortUrl("");
    SetEnvironmentValue("http_proxy", closed);
    EXPECT_EQ(Fetch(this), INET_E_CANNOT_CONNECT);
    EXPECT_EQ(details.failure.cause, TFailureCause::ProxyRefused);
    EXPECT_EQ(CauseSentence(details.failure),
              "The proxy server " + closed.substr(closed.find("://") + 3) + " could not be reached: connection refused.");
    // With an exception list the connection may have been the server's: the program does not guess.
    SetEnvironmentValue("no_proxy", "elsewhere.example");
    EXPECT_EQ(Fetch(this), INET_E_CANNOT_CONNECT);
    EXPECT_EQ(details.failure.cause, TFailureCause::ConnectionRefused);
    SetEnvironmentValue("no_proxy", "");
}

TEST_F(ProxyLoginTest, ThreeRefusalsOrACancelEndTheTransferWithTheCause) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        bool withPrompt;
        size_t questions;
    };
    const Case cases[] = {
        {"three wrong passwords", {"wrong", "still wrong", "again wrong", "right"}, true, 3},
        {"cancel", {}, true, 1},
        {"nobody to ask", {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers = c.answers;
        asked.clear();
        const auto start = Clock::now();
        EXPECT_EQ(Fetch(c.withPrompt ? this : nullptr), INET_E_AUTHENTICATION_REQUIRED);
        EXPECT_EQ(details.failure.cause, TFailureCause::ProxyAuthentication);
        EXPECT_EQ(CauseSentence(details.failure), "The proxy server needs a user name and password.");
        EXPECT_EQ(asked.size(), c.questions);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "no waits: the user decides";
        EXPECT_FALSE(fs::exists(target));
    }
}

}  // namespace

}  // namespace platform::urldownload_test
