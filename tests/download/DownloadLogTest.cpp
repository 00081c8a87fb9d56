// The run's log as the download engine writes it, from real transfers against the loopback server: one
// line per request, answer, redirect, wait, disk check, proxy question and checksum verdict, in the order
// they happened, tagged with the transfer's number; and never a password, a login, a proxy credential or
// a query value, whatever the transfer went through.
//
// The engine writes to the run's one log, which a process opens once: this program opens it before its
// first test and reads it back after each transfer, from where the test began.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/ProxyCredentials.h"
#include "download/SvDownloadManager.h"
#include "download/UrlDownload.h"
#include "log/RunLog.h"
#include "platform/Files.h"
#include "platform/SystemProxy.h"
#include "tests/support/Environment.h"
#include "tests/support/CaseName.h"
#include "tests/support/LoopbackHttpServer.h"

namespace fs = std::filesystem;
using testsupport::HttpResponse;
using testsupport::LoopbackHttpServer;
using Clock = std::chrono::steady_clock;

// Inside the platform namespace, its names come before the system's own of the same spelling (Windows'
// HRESULT and S_OK); the download engine's are brought in beside them.
namespace platform::download_log_test {

namespace {

using namespace ::download;

// What must never reach the log. The user name is left out too: it says who, which is not the
// helpdesk's business for a failed download.
constexpr const char* kProxyUser = "zq-proxy-user";
constexpr const char* kProxyPassword = "Pw-9vX-hidden";
constexpr const char* kProxyLogin = "Basic enEtcHJveHktdXNlcjpQdy05dlgtaGlkZGVu";  // zq-proxy-user:Pw-9vX-hidden
constexpr const char* kQueryValue = "secret";
constexpr const char* kWrongPassword = "wrong-Pw-3";
const char* const kSecrets[] = {kProxyUser, kProxyPassword, "enEtcHJveHktdXNlcjpQdy05dlgtaGlkZGVu", kQueryValue,
                                kWrongPassword};

// An address on a server the proxy reaches; the loopback server, as the proxy, answers for it.
constexpr const char* kProxiedUrl = "http://updates.pelidrov.example/setup.exe";

std::string& LogFile() {
    static std::string file;
    return file;
}

class RunLogEnvironment : public testing::Environment {
public:
    void SetUp() override {
        std::random_device random;
        LogFile() = (fs::temp_directory_path() /
                     ("pelidrov-download-log-" + std::to_string(random()) + "-" + std::to_string(random()) + ".log"))
                        .string();
        std::string why;
        ASSERT_EQ(runlog::Open(LogFile(), &why), LogFile()) << why;
    }
    void TearDown() override {
        runlog::Close();
        std::error_code ignored;
        fs::remove(LogFile(), ignored);
    }
};

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new RunLogEnvironment);

std::string ReadLog() {
    std::ifstream in(LogFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines written since offset, without their timestamps.
std::vector<std::string> LinesSince(size_t offset) {
    const std::string text = ReadLog();
    std::vector<std::string> lines;
    std::istringstream in(offset <= text.size() ? text.substr(offset) : std::string());
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return lines;
}

std::string RegexEscaped(const std::string& text) {
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string escaped;
    for (const char c : text) {
        if (special.find(c) != std::string::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// An expected line: literal text in which {N} stands for the transfer's number, {num} for a figure and
// {any} for any text; every other placeholder is replaced from names first.
std::regex LinePattern(const std::string& expected, const std::vector<std::pair<std::string, std::string>>& names) {
    std::string text = expected;
    for (const auto& [name, value] : names)
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    std::string pattern;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 5, "{num}") == 0) {
            pattern += "[0-9.]+";
            at += 5;
        } else if (text.compare(at, 5, "{any}") == 0) {
            pattern += ".*";
            at += 5;
        } else {
            pattern += RegexEscaped(std::string(1, text[at]));
            ++at;
        }
    }
    return std::regex(pattern);
}

// Waits until the writer thread has put a line that matches into the file (the log never waits for the
// disk, so a line reaches it a moment after it was written).
bool WaitForLine(size_t offset, const std::regex& pattern) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        for (const std::string& line : LinesSince(offset))
            if (std::regex_match(line, pattern)) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

using testsupport::SetEnvironmentValue;

class DownloadLogTest : public testing::Test, public IProxyLoginPrompt {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::GetTempFileName(platform::GetTempPath(), "tmp", target));
        platform::DeleteFile(target);
        ForgetProxyLogin("");
        // Outside a desktop session the proxy comes from the environment; no proxy unless a case names one.
        for (const char* name : {"DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "no_proxy",
                                 "NO_PROXY", "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "HTTP_PROXY"})
            SetEnvironmentValue(name, "");
        limits.firstRetryDelayMs = 50;
        limits.longestRetryDelayMs = 400;
        limits.giveUpAfterMs = 2000;
        start = ReadLog().size();
        names = {{"{server}", server.Url("")}, {"{proxy}", "127.0.0.1:" + std::to_string(server.Port())}};
    }

    void TearDown() override {
        SetEnvironmentValue("http_proxy", "");
        ForgetProxyLogin("");
        platform::DeleteFile(target);
        // Whatever happened in this test and before it: no secret anywhere in the log.
        const std::string log = ReadLog();
        for (const char* secret : kSecrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
    }

    bool AskProxyLogin(const std::string&, int, std::string& user, std::string& password) override {
        if (answers.empty()) return false;
        user = kProxyUser;
        password = answers.front();
        answers.erase(answers.begin());
        return true;
    }

    // The loopback server as the proxy, wanting the test's login; credentials, when given, in its address.
    void ServeThroughProxy(bool loginInAddress) {
        const std::string authority = loginInAddress ? std::string(kProxyUser) + ":" + kProxyPassword + "@" : "";
        SetEnvironmentValue("http_proxy", "http://" + authority + "127.0.0.1:" + std::to_string(server.Port()));
        HttpResponse file = HttpResponse::Generated(20000);
        file.proxyLogin = kProxyLogin;
        server.Route(kProxiedUrl, file);
    }

    // Waits for the transfer's last line, then checks that the expected lines are there in this order,
    // each tagged with the number of the transfer.
    void ExpectLines(const std::vector<std::string>& expected, const std::string& lastLine = "transfer #{num} of {any}") {
        ASSERT_TRUE(WaitForLine(start, LinePattern(lastLine, names))) << Shown();
        const std::vector<std::string> lines = LinesSince(start);
        std::smatch number;
        std::string transfer;
        for (const std::string& line : lines)
            if (std::regex_match(line, number, std::regex("transfer #([0-9]+) of .*"))) transfer = number[1];
        ASSERT_FALSE(transfer.empty()) << Shown();
        auto withNumber = names;
        withNumber.emplace_back("{N}", transfer);
        size_t next = 0;
        for (const std::string& want : expected) {
            const std::regex pattern = LinePattern(want, withNumber);
            size_t at = next;
            while (at < lines.size() && !std::regex_match(lines[at], pattern)) ++at;
            ASSERT_LT(at, lines.size()) << "missing, or out of order: " << want << "\n" << Shown();
            next = at + 1;
        }
    }

    std::string Shown() const {
        std::string shown = "the log since the test began:\n";
        for (const std::string& line : LinesSince(start)) shown += "  " + line + "\n";
        return shown;
    }

    LoopbackHttpServer server;
    std::string target;
    UrlDownloadLimits limits;
    std::vector<std::string> answers;  // the passwords the user types, one a question; then Cancel
    size_t start = 0;
    std::vector<std::pair<std::string, std::string>> names;
};

// ---- transfers by the engine, one case each ----

class EngineLogTest;

struct EngineCase {
    const char* name;
    // Sets the server (and the fixture's limits, environment) up and returns the address to fetch.
    std::function<std::string(EngineLogTest&)> prepare;
    HRESULT status;
    std::vector<std::string> lines;
    bool withPrompt = false;
    // Where the system offers the user's own logon to a proxy before anyone is asked (Windows): the
    // lines then, when they differ.
    std::vector<std::string> linesWithLogon = {};
};

// A failure names the case, not its bytes.
void PrintTo(const EngineCase& c, std::ostream* out) { *out << c.name; }

class EngineLogTest : public DownloadLogTest, public testing::WithParamInterface<EngineCase> {
public:
    // For the cases' functions.
    LoopbackHttpServer& Server() { return server; }
    UrlDownloadLimits& Limits() { return limits; }
    void ThroughProxy(bool loginInAddress) { ServeThroughProxy(loginInAddress); }
    void Answers(std::vector<std::string> passwords) { answers = std::move(passwords); }
};

const EngineCase kEngineCases[] = {
    {"PlainDownload",
     [](EngineLogTest& t) {
         t.Server().Route("/plain.bin", HttpResponse::Generated(100000));
         return t.Server().Url("/plain.bin");
     },
     S_OK,
     {"request #{N}: {server}/plain.bin, direct", "answer #{N}: 200 (OK), 100000 bytes in {num} s",
      "transfer #{N} of {server}/plain.bin complete: 100000 bytes in {num} s, 1 try"}},
    {"ResumedWhereItBrokeOff",
     [](EngineLogTest& t) {
         HttpResponse whole = HttpResponse::Generated(100000);
         whole.etag = "\"v1\"";
         whole.ranges = true;
         HttpResponse broken = whole;
         broken.closeAfterBytes = 40000;
         t.Server().RouteSequence("/resume.bin", {broken, whole});
         return t.Server().Url("/resume.bin");
     },
     S_OK,
     {"request #{N}: {server}/resume.bin, direct",
      "answer #{N}: 200 (OK), 40000 bytes in {num} s, failed: The connection broke off before the whole file had "
      "arrived.",
      "wait #{N}: 0.05 s before the next try: The connection broke off before the whole file had arrived.",
      "request #{N}: {server}/resume.bin, direct, resuming at byte 40000",
      "answer #{N}: 206 (Partial Content), 60000 bytes in {num} s",
      "transfer #{N} of {server}/resume.bin complete: 100000 bytes in {num} s, 2 tries"}},
    {"BusyServerWithRetryAfter",
     [](EngineLogTest& t) {
         HttpResponse busy = HttpResponse::Text("busy\n", 503);
         busy.extraHeaders = "Retry-After: 1\r\n";
         t.Server().RouteSequence("/busy.bin", {busy, HttpResponse::Generated(5000)});
         return t.Server().Url("/busy.bin");
     },
     S_OK,
     {"request #{N}: {server}/busy.bin, direct",
      "answer #{N}: 503 (Service Unavailable), Retry-After 1, 0 bytes in {num} s",
      "wait #{N}: 1 s before the next try (Retry-After 1): The server answered 503 (Service Unavailable).",
      "request #{N}: {server}/busy.bin, direct", "answer #{N}: 200 (OK), 5000 bytes in {num} s",
      "transfer #{N} of {server}/busy.bin complete: 5000 bytes in {num} s, 2 tries"}},
    {"RedirectToAnAddressWithAToken",
     [](EngineLogTest& t) {
         t.Server().Route("/old.bin", HttpResponse::Redirect(t.Server().Url("/new.bin?sig=secret&v=2")));
         t.Server().Route("/new.bin?sig=secret&v=2", HttpResponse::Generated(3000));
         return t.Server().Url("/old.bin");
     },
     S_OK,
     {"request #{N}: {server}/old.bin, direct", "answer #{N}: 302 (Found), 0 bytes in {num} s",
      "redirect #{N}: to {server}/new.bin?sig=*&v=*", "request #{N}: {server}/new.bin?sig=*&v=*, direct",
      "answer #{N}: 200 (OK), 3000 bytes in {num} s",
      "transfer #{N} of {server}/old.bin complete: 3000 bytes in {num} s, 1 try"}},
    {"TokenAndLoginInTheAddress",
     [](EngineLogTest& t) {
         t.Server().Route("/file.bin?token=secret", HttpResponse::Generated(2000));
         const std::string url = t.Server().Url("/file.bin?token=secret");
         // A login in the address itself: libcurl sends it to the server, the log never shows it.
         return "http://" + std::string(kProxyUser) + ":" + kProxyPassword + "@" + url.substr(7);
     },
     S_OK,
     {"request #{N}: {server}/file.bin?token=*, direct", "answer #{N}: 200 (OK), 2000 bytes in {num} s",
      "transfer #{N} of {server}/file.bin?token=* complete: 2000 bytes in {num} s, 1 try"}},
    // Before any request was sent, nothing is waited for: the address is most likely wrong.
    {"NobodyListens",
     [](EngineLogTest&) { return LoopbackHttpServer::ClosedPortUrl("/gone.bin"); },
     INET_E_CANNOT_CONNECT,
     {"request #{N}: http://127.0.0.1:{num}/gone.bin, direct",
      "answer #{N}: none, 0 bytes in {num} s, failed: The server could not be reached: connection refused.",
      "transfer #{N} of http://127.0.0.1:{num}/gone.bin failed after {num} s, 1 try: The server could not be "
      "reached: connection refused."}},
    {"BusyUntilTheTriesEnd",
     [](EngineLogTest& t) {
         t.Limits().giveUpAfterMs = 1000;
         t.Server().Route("/busy.bin", HttpResponse::Text("busy\n", 503));
         return t.Server().Url("/busy.bin");
     },
     INET_E_DOWNLOAD_FAILURE,
     {"request #{N}: {server}/busy.bin, direct", "answer #{N}: 503 (Service Unavailable), 0 bytes in {num} s",
      "wait #{N}: 0.05 s before the next try: The server answered 503 (Service Unavailable).",
      "request #{N}: {server}/busy.bin, direct",
      "wait #{N}: 0.1 s before the next try: The server answered 503 (Service Unavailable).",
      "wait #{N}: {num} s, then no more tries (the give-up span ends): The server answered 503 (Service "
      "Unavailable).",
      "transfer #{N} of {server}/busy.bin failed after {num} s, {num} tries: The server answered 503 (Service "
      "Unavailable)."}},
    {"RoomOnTheDisk",
     [](EngineLogTest& t) {
         t.Limits().reserveBytes = 1;
         t.Server().Route("/setup.exe", HttpResponse::Generated(100000));
         return t.Server().Url("/setup.exe");
     },
     S_OK,
     {"request #{N}: {server}/setup.exe, direct", "disk #{N}: 100001 bytes needed (1 of them kept free), {num} free: enough",
      "answer #{N}: 200 (OK), 100000 bytes in {num} s"}},
    {"NoRoomOnTheDisk",
     [](EngineLogTest& t) {
         t.Limits().reserveBytes = uint64_t{1} << 60;
         t.Server().Route("/setup.exe", HttpResponse::Generated(100000));
         return t.Server().Url("/setup.exe");
     },
     STG_E_MEDIUMFULL,
     {"request #{N}: {server}/setup.exe, direct",
      "disk #{N}: " + std::to_string((uint64_t{1} << 60) + 100000) + " bytes needed (" +
          std::to_string(uint64_t{1} << 60) + " of them kept free), {num} free: not enough",
      "answer #{N}: 200 (OK), 0 bytes in {num} s, failed: The disk is full.",
      "transfer #{N} of {server}/setup.exe failed after {num} s, 1 try: The disk is full."}},
    {"ProgressOnASlowLine",
     [](EngineLogTest& t) {
         t.Server().Route("/slow.bin", HttpResponse::Slow(100000, 40000));
         return t.Server().Url("/slow.bin");
     },
     S_OK,
     {"request #{N}: {server}/slow.bin, direct", "progress #{N}: {num}% ({num} of 100000 bytes), {num} KiB/s",
      "answer #{N}: 200 (OK), 100000 bytes in {num} s"}},
    {"ProxyWithTheLoginInItsAddress",
     [](EngineLogTest& t) {
         t.ThroughProxy(true);
         return std::string(kProxiedUrl);
     },
     S_OK,
     {"request #{N}: http://updates.pelidrov.example/setup.exe, proxy http://{proxy} with the login of its setting",
      "answer #{N}: 200 (OK), 20000 bytes in {num} s"}},
    {"ProxyWithALoginRememberedInThisRun",
     [](EngineLogTest& t) {
         t.ThroughProxy(false);
         RememberProxyLogin("127.0.0.1:" + std::to_string(t.Server().Port()), kProxyUser, kProxyPassword);
         return std::string(kProxiedUrl);
     },
     S_OK,
     {"request #{N}: http://updates.pelidrov.example/setup.exe, proxy http://{proxy} with the login given in this run",
      "answer #{N}: 200 (OK), 20000 bytes in {num} s",
      "transfer #{N} of http://updates.pelidrov.example/setup.exe complete: 20000 bytes in {num} s, 1 try"}},
    {"ProxyAsksRefusesAndIsGivenALogin",
     [](EngineLogTest& t) {
         t.ThroughProxy(false);
         t.Answers({kWrongPassword, kProxyPassword});
         return std::string(kProxiedUrl);
     },
     S_OK,
     {"request #{N}: http://updates.pelidrov.example/setup.exe, proxy http://{proxy}",
      "answer #{N}: 407 (Proxy Authentication Required), 0 bytes in {num} s, failed: The proxy server needs a user "
      "name and password.",
      "proxy #{N}: {proxy} asks for a login", "proxy #{N}: asking the user for a login (question 1 of 3)",
      "proxy #{N}: login given",
      "request #{N}: http://updates.pelidrov.example/setup.exe, proxy http://{proxy} with the login given in this run",
      "answer #{N}: 407 (Proxy Authentication Required), 0 bytes in {num} s, failed: The proxy server needs a user "
      "name and password.",
      "proxy #{N}: {proxy} refused the login", "proxy #{N}: asking the user for a login (question 2 of 3)",
      "proxy #{N}: login given",
      "request #{N}: http://updates.pelidrov.example/setup.exe, proxy http://{proxy} with the login given in this run",
      "answer #{N}: 200 (OK), 20000 bytes in {num} s",
      "transfer #{N} of http://updates.pelidrov.example/setup.exe complete: 20000 bytes in {num} s, 3 tries"},
     true,
     {"request #{N}: http://updates.pelidrov.example/setup.exe, proxy http://{proxy}",
      "proxy #{N}: {proxy} asks for a login", "proxy #{N}: offering the user's own logon",
      "request #{N}: http://updates.pelidrov.example/setup.exe, proxy http://{proxy} with the user's own logon",
      "proxy #{N}: {proxy} refused the login", "proxy #{N}: asking the user for a login (question 1 of 3)",
      "proxy #{N}: login given", "proxy #{N}: {proxy} refused the login",
      "proxy #{N}: asking the user for a login (question 2 of 3)", "proxy #{N}: login given",
      "answer #{N}: 200 (OK), 20000 bytes in {num} s",
      "transfer #{N} of http://updates.pelidrov.example/setup.exe complete: 20000 bytes in {num} s, 4 tries"}},
    {"ProxyAsksAndNobodyCanAnswer",
     [](EngineLogTest& t) {
         t.ThroughProxy(false);
         return std::string(kProxiedUrl);
     },
     INET_E_AUTHENTICATION_REQUIRED,
     {"proxy #{N}: {proxy} asks for a login", "proxy #{N}: nobody to ask for a login",
      "transfer #{N} of http://updates.pelidrov.example/setup.exe failed after {num} s, 1 try: The proxy server needs "
      "a user name and password."},
     false,
     {"proxy #{N}: {proxy} asks for a login", "proxy #{N}: offering the user's own logon",
      "proxy #{N}: {proxy} refused the login", "proxy #{N}: nobody to ask for a login",
      "transfer #{N} of http://updates.pelidrov.example/setup.exe failed after {num} s, 2 tries: The proxy server "
      "needs a user name and password."}},
};

TEST_P(EngineLogTest, WritesOneLinePerEventAndNoSecret) {
    const EngineCase& c = GetParam();
    const std::string url = c.prepare(*this);
    const HRESULT status = URLDownloadToFile(url, target, nullptr, limits, nullptr, nullptr, c.withPrompt ? this : nullptr);
    EXPECT_EQ(status, c.status);
    ExpectLines(!c.linesWithLogon.empty() && platform::SystemLogonForProxies() ? c.linesWithLogon : c.lines);
}

INSTANTIATE_TEST_SUITE_P(Transfers, EngineLogTest, testing::ValuesIn(kEngineCases), testsupport::CaseName());

// ---- the jobs: the checksum verdict, and transfers at once ----

bool Done(const TSvDownloadManagerHTTPS& job) { return job.DownloadDone.load(std::memory_order_acquire); }

TEST_F(DownloadLogTest, TheJobWritesTheChecksumVerdict) {
    // The SHA-256 of "abc", as published with the algorithm.
    const std::string digestOfAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    struct Case {
        const char* name;
        std::string expected;
        bool inError;
        std::string line;
    };
    const Case cases[] = {
        {"match", digestOfAbc, false, "checksum of {server}/abc.txt?k=*: SHA-256 matches, " + digestOfAbc},
        {"mismatch", std::string(64, '0'), true,
         "checksum of {server}/abc.txt?k=*: SHA-256 mismatch, expected " + std::string(64, '0') + ", got " + digestOfAbc},
    };
    server.Route("/abc.txt?k=secret", HttpResponse::Text("abc"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start = ReadLog().size();
        TSvDownloadManagerHTTPS job;
        job.ExpectedSHA256 = c.expected;
        job.StartDownload(server.Url("/abc.txt?k=secret"), target);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!Done(job) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(Done(job));
        EXPECT_EQ(job.InError.load(), c.inError);
        ExpectLines({"answer #{N}: 200 (OK), 3 bytes in {num} s",
                     "transfer #{N} of {server}/abc.txt?k=* complete: 3 bytes in {num} s, 1 try", c.line},
                    c.line);
    }
}

// The catalogue and its signature are fetched at once: each line names its own transfer, so that the
// lines of one can be told from the other's however they interleave.
TEST_F(DownloadLogTest, TransfersAtOnceKeepTheirLinesApart) {
    const std::vector<std::string> paths = {"/catalogue.xml", "/catalogue.xml.minisig", "/third.bin"};
    for (const std::string& path : paths) server.Route(path, HttpResponse::Slow(30000, 100000));
    std::vector<std::unique_ptr<TSvDownloadManagerHTTPS>> jobs;
    std::vector<std::string> targets;
    for (size_t i = 0; i < paths.size(); ++i) {
        targets.push_back(target + "-" + std::to_string(i));
        jobs.push_back(std::make_unique<TSvDownloadManagerHTTPS>());
        jobs.back()->StartDownload(server.Url(paths[i]), targets.back());
    }
    for (const auto& job : jobs) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!Done(*job) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(Done(*job));
        EXPECT_FALSE(job->InError.load());
    }
    for (const std::string& path : paths)
        ASSERT_TRUE(WaitForLine(start, LinePattern("transfer #{num} of {server}" + path + " complete: {any}", names)))
            << Shown();
    // Each transfer's number goes with its own address, in its request and in its end; each has its answer.
    std::map<std::string, std::string> requested;
    std::map<std::string, std::string> ended;
    std::map<std::string, int> answers;
    std::smatch match;
    for (const std::string& line : LinesSince(start)) {
        if (std::regex_match(line, match, std::regex("request #([0-9]+): (.*), direct"))) requested[match[1]] = match[2];
        if (std::regex_match(line, match, std::regex("transfer #([0-9]+) of (.*) complete: 30000 bytes .*")))
            ended[match[1]] = match[2];
        if (std::regex_match(line, match, std::regex("answer #([0-9]+): 200 \\(OK\\), 30000 bytes in .*"))) ++answers[match[1]];
    }
    ASSERT_EQ(requested.size(), paths.size()) << Shown();
    EXPECT_EQ(requested, ended) << Shown();
    for (const auto& [number, address] : requested) EXPECT_EQ(answers[number], 1) << "#" << number << "\n" << Shown();
    for (const std::string& file : targets) platform::DeleteFile(file);
}

}  // namespace

}  // namespace platform::download_log_test
