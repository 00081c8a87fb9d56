// The transfer's plain rules: which failures are tried again, the sentence each failure gives, the waits
// between tries, Retry-After, the give-up span, proxy names, and the hand-over of a proxy's question for a
// login between the worker and the user-interface thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "download/ProxyCredentials.h"
#include "download/RetryPolicy.h"
#include "download/TransferFailure.h"
#include "download/UrlDownload.h"

namespace download {
namespace {

TTransferFailure Failure(TFailureCause cause, long code = 0, std::string host = {}, std::string text = {},
                         uint32_t seconds = 0) {
    TTransferFailure failure;
    failure.cause = cause;
    failure.httpCode = code;
    failure.host = std::move(host);
    failure.systemText = std::move(text);
    failure.seconds = seconds;
    return failure;
}

TEST(TransferFailure, EachFailureSaysWhyInOneSentenceAndIsTriedAgainOnlyWhenItMayPass) {
    struct Case {
        TTransferFailure failure;
        bool transient;
        const char* sentence;
    };
    const Case cases[] = {
        {Failure(TFailureCause::HttpStatus, 404), false, "The server answered 404 (Not Found)."},
        {Failure(TFailureCause::HttpStatus, 403), false, "The server answered 403 (Forbidden)."},
        {Failure(TFailureCause::HttpStatus, 418), false, "The server answered 418."},
        {Failure(TFailureCause::HttpStatus, 408), true, "The server answered 408 (Request Timeout)."},
        {Failure(TFailureCause::HttpStatus, 429), true, "The server answered 429 (Too Many Requests)."},
        {Failure(TFailureCause::HttpStatus, 500), true, "The server answered 500 (Internal Server Error)."},
        {Failure(TFailureCause::HttpStatus, 501), false, "The server answered 501 (Not Implemented)."},
        {Failure(TFailureCause::HttpStatus, 502), true, "The server answered 502 (Bad Gateway)."},
        {Failure(TFailureCause::HttpStatus, 503), true, "The server answered 503 (Service Unavailable)."},
        {Failure(TFailureCause::HttpStatus, 504), true, "The server answered 504 (Gateway Timeout)."},
        {Failure(TFailureCause::ProxyHttpStatus, 502), true, "The proxy server answered 502 (Bad Gateway)."},
        {Failure(TFailureCause::ProxyHttpStatus, 403), false, "The proxy server answered 403 (Forbidden)."},
        {Failure(TFailureCause::ConnectionRefused), true, "The server could not be reached: connection refused."},
        {Failure(TFailureCause::Unreachable, 0, {}, "Network is unreachable"), true,
         "The server could not be reached: network is unreachable."},
        {Failure(TFailureCause::ConnectTimeout), true, "The server could not be reached: the connection timed out."},
        {Failure(TFailureCause::ProxyRefused, 0, "proxy.corp:3128"), true,
         "The proxy server proxy.corp:3128 could not be reached: connection refused."},
        {Failure(TFailureCause::ProxyUnreachable, 0, "proxy.corp:3128", "No route to host"), true,
         "The proxy server proxy.corp:3128 could not be reached: no route to host."},
        {Failure(TFailureCause::NameNotFound, 0, "updates.pelidrov.example"), true,
         "The name updates.pelidrov.example could not be found."},
        {Failure(TFailureCause::ProxyNameNotFound, 0, "proxy.corp"), true,
         "The name of the proxy server proxy.corp could not be found."},
        {Failure(TFailureCause::Stalled, 0, {}, {}, 60), true, "The server sent almost nothing for 1 minute."},
        {Failure(TFailureCause::NoProgress, 0, {}, {}, 300), false, "The server sent almost nothing for 5 minutes."},
        {Failure(TFailureCause::OutOfTime, 0, {}, {}, 30), false,
         "The server did not send the whole file within 30 seconds."},
        {Failure(TFailureCause::TlsFailed, 0, {}, "SSL connection timeout."), true,
         "The secure connection to the server could not be made: SSL connection timeout."},
        {Failure(TFailureCause::CertificateUntrusted), false, "The server's certificate is not trusted."},
        {Failure(TFailureCause::InsecureRedirect), false,
         "A redirect from a secure address to an insecure one was refused."},
        {Failure(TFailureCause::BrokenOff), true, "The connection broke off before the whole file had arrived."},
        {Failure(TFailureCause::ProxyAuthentication), false, "The proxy server needs a user name and password."},
        {Failure(TFailureCause::Encoding), false, "The server sent the file in an encoding this program cannot read."},
        {Failure(TFailureCause::TooLarge), false, "The server sent more than this program accepts for this file."},
        {Failure(TFailureCause::SizeMismatch), false,
         "The server sent a file of another size than the update catalogue gives."},
        {Failure(TFailureCause::InvalidAddress), false, "The address is not a valid http or https address."},
        {Failure(TFailureCause::Other, 0, {}, "Weird server reply"), false, "The transfer failed: weird server reply."},
        {Failure(TFailureCause::Aborted), false, ""},
        {Failure(TFailureCause::None), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(IsTransient(c.failure), c.transient);
        EXPECT_EQ(CauseSentence(c.failure), c.sentence);
    }
}

TEST(TransferFailure, TheBoxKeepsItsFirstLineAndAddsTheCauseAfterAnEmptyLine) {
    EXPECT_EQ(WithCause("Pelidrov Connection Error", Failure(TFailureCause::HttpStatus, 404)),
              "Pelidrov Connection Error\n\nThe server answered 404 (Not Found).");
    EXPECT_EQ(WithCause("Connection error or installation in progress", Failure(TFailureCause::Aborted)),
              "Connection error or installation in progress");
}

TEST(RetryPolicy, WaitsDoubleFromTheFirstUpToTheLongest) {
    const uint32_t expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
    for (uint32_t failures = 1; failures <= std::size(expected); ++failures)
        EXPECT_EQ(RetryDelayMs(failures, 1000, 30000), expected[failures - 1]) << failures << " failures";
    EXPECT_EQ(RetryDelayMs(1000, 1000, 30000), 30000u) << "no overflow after many failures";
}

TEST(RetryPolicy, RetryAfterInSecondsOrAsADate) {
    const std::time_t now = 1797147600;  // Sun, 13 Dec 2026 07:40:00 GMT
    struct Case {
        const char* value;
        std::optional<uint64_t> ms;
    };
    const Case cases[] = {
        {"120", 120000},
        {" 5 ", 5000},
        {"0", 0},
        {"99999999999", 86400000},  // absurd: as good as a day, and capped by the caller
        {"Sun, 13 Dec 2026 07:40:08 GMT", 8000},
        {"Sunday, 13-Dec-26 07:40:30 GMT", 30000},
        {"Sun, 13 Dec 2026 07:39:00 GMT", 0},  // already past
        {"", std::nullopt},
        {"soon", std::nullopt},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(RetryAfterMs(c.value, now), c.ms);
    }
}

TEST(RetryPolicy, TheGiveUpSpanMovesOnlyWhenTheFileGrowsPastTheMostItHeld) {
    using namespace std::chrono_literals;
    const auto t0 = TProgressWindow::Clock::time_point{} + 1000s;
    TProgressWindow window(300s, 1024, t0);
    EXPECT_EQ(window.Deadline(), t0 + 300s);
    window.Held(1000, t0 + 10s);  // less than a kilobyte: no growth yet
    EXPECT_EQ(window.Deadline(), t0 + 300s);
    window.Held(50000, t0 + 20s);
    EXPECT_EQ(window.Deadline(), t0 + 320s);
    window.Held(0, t0 + 30s);      // the server started the file over
    window.Held(50500, t0 + 40s);  // back where it was, and a little more: not a kilobyte past the most
    EXPECT_EQ(window.Deadline(), t0 + 320s);
    EXPECT_FALSE(window.Expired(t0 + 319s));
    EXPECT_TRUE(window.Expired(t0 + 320s));
    window.Held(51024, t0 + 50s);
    EXPECT_EQ(window.Deadline(), t0 + 350s);
    window.Restart(t0 + 100s);  // the user answered a question
    EXPECT_EQ(window.Deadline(), t0 + 400s);
}

TEST(ProxyHostPort, TheProxyAsTheUserKnowsIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://proxy.corp:3128", "proxy.corp:3128"},
        {"http://user:secret@proxy.corp:8080/", "proxy.corp:8080"},
        {"proxy.corp:3128", "proxy.corp:3128"},
        {"proxy.corp", "proxy.corp:1080"},
        {"https://proxy.corp", "proxy.corp:443"},
        {"socks5h://[::1]:1080", "[::1]:1080"},
        {"http://[::1]", "[::1]:1080"},
    };
    for (const auto& [proxy, shown] : cases) EXPECT_EQ(ProxyHostPort(proxy), shown) << proxy;
}

TEST(ProxyLogins, AreKeptPerProxyAndAnotherTransfersNewerLoginIsToldApart) {
    ForgetProxyLogin("");
    EXPECT_FALSE(RememberedProxyLogin("proxy.corp:3128"));
    RememberProxyLogin("proxy.corp:3128", "alice", "first");
    const auto first = RememberedProxyLogin("proxy.corp:3128");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->user, "alice");
    EXPECT_EQ(first->password, "first");
    EXPECT_FALSE(RememberedProxyLogin("other.corp:3128"));
    RememberProxyLogin("proxy.corp:3128", "alice", "second");
    const auto second = RememberedProxyLogin("proxy.corp:3128");
    ASSERT_TRUE(second);
    EXPECT_NE(second->generation, first->generation);
    EXPECT_EQ(RememberedProxyLoginGeneration("proxy.corp:3128"), second->generation);
    EXPECT_EQ(RememberedProxyLoginGeneration("other.corp:3128"), 0u);
    // A transfer refused with the first login forgets that one only, not the newer one.
    ForgetProxyLogin("proxy.corp:3128", first->generation);
    EXPECT_EQ(RememberedProxyLogin("proxy.corp:3128")->password, "second");
    ForgetProxyLogin("proxy.corp:3128", second->generation);
    EXPECT_FALSE(RememberedProxyLogin("proxy.corp:3128"));
}

TEST(ProxyQuestion, TheWorkerWaitsForTheAnswerOrAnAbort) {
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "answered" : "declined");
        TProxyQuestion question;
        std::atomic<bool> abort{false};
        std::string user, password;
        bool asked = false;
        std::thread worker([&] { asked = question.Ask("proxy.corp:3128", user, password, abort); });
        std::string proxy;
        while (!question.Pending(proxy)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(proxy, "proxy.corp:3128");
        std::string typedUser = "alice", typedPassword = "s3cret";
        question.Answer(given, typedUser, typedPassword);
        worker.join();
        EXPECT_EQ(asked, given);
        EXPECT_EQ(user, given ? "alice" : "");
        EXPECT_EQ(password, given ? "s3cret" : "");
        EXPECT_TRUE(typedPassword.empty()) << "the caller's copy is wiped";
        EXPECT_FALSE(question.Pending(proxy));
    }
    // Nobody answers, and the transfer is aborted: the worker does not wait for ever.
    TProxyQuestion question;
    std::atomic<bool> abort{false};
    std::string user, password;
    std::thread worker([&] { EXPECT_FALSE(question.Ask("proxy.corp:3128", user, password, abort)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto aborted = std::chrono::steady_clock::now();
    abort = true;
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - aborted, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace download
