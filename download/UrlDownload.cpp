#include "download/UrlDownload.h"

#include "download/ProxyCredentials.h"
#include "download/RetryPolicy.h"
#include "log/RunLog.h"
#include "platform/Errors.h"
#include "platform/SystemProxy.h"
#include "platform/TargetFile.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <thread>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace download {

using platform::BINDSTATUS_BEGINDOWNLOADDATA;
using platform::BINDSTATUS_CONNECTING;
using platform::BINDSTATUS_DOWNLOADINGDATA;
using platform::BINDSTATUS_ENDDOWNLOADDATA;
using platform::BINDSTATUS_FINDINGRESOURCE;
using platform::BINDSTATUS_SENDINGREQUEST;
using platform::BINDSTATUS_WAITINGFORDATA;

namespace {

using Clock = std::chrono::steady_clock;

// libcurl is set up once per process; its set-up is safe to race in this version, but doing it once
// keeps the cost out of every transfer.
bool CurlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Bytes read from the connection per receive: large enough to keep system calls and progress
// reports per gigabyte few.
constexpr long kReceiveBufferSize = 100L * 1024L;
// Small arrivals are collected into blocks of this size before they go to the file. Not larger:
// the page cache sizes its pages after the writes, and writes of a megabyte made it allocate large
// blocks of memory, which on a machine whose memory had been used otherwise took far longer than
// the system calls they saved (measured with the download benchmark).
constexpr size_t kWriteBufferSize = 128u * 1024u;

uint32_t Saturate32(uint64_t count) { return count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(count); }

// The target file while it is written. Writes are collected into large blocks; whatever fails, the
// owner either finishes the file or discards it, and a file left open at destruction is discarded.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Open(const std::string& fileName) {
        if (!file_.Create(fileName)) return false;
        buffer_.resize(kWriteBufferSize);
        return true;
    }

    // Empties the file: the content starts again from its first byte.
    bool Restart() {
        used_ = 0;
        return file_.Truncate();
    }

    bool Write(const char* data, size_t size) {
        // A large block goes to the file without a copy, but only after the bytes held before it:
        // the file must keep the order in which the content arrived.
        if (size >= buffer_.size() / 2) return Flush() && file_.Write(data, size);
        if (used_ + size > buffer_.size() && !Flush()) return false;
        std::memcpy(buffer_.data() + used_, data, size);
        used_ += size;
        return true;
    }

    // Writes what is left and closes the file, holding it in hold when one is given; true when all of it
    // reached the file.
    bool Finish(platform::THeldFile* hold) {
        const bool ok = Flush() && file_.Close(hold);
        if (!ok) file_.Remove();
        return ok;
    }

    // Closes and removes a file that must not be taken for a complete download; one that Finish
    // closed is complete or already removed, and is left alone.
    void Discard() {
        if (file_.IsOpen()) file_.Remove();
    }

    bool IsOpen() const { return file_.IsOpen(); }
    // The system's code for the last failure to open or write.
    int Error() const { return file_.Error(); }
    const std::string& Name() const { return file_.Name(); }

private:
    bool Flush() {
        const bool ok = used_ == 0 || file_.Write(buffer_.data(), used_);
        used_ = 0;
        return ok;
    }

    platform::TTargetFile file_;
    std::vector<char> buffer_;
    size_t used_ = 0;
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The value of a header line "Name: value\r\n" when its name is name (any case); empty otherwise.
std::string_view HeaderValue(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':' || !StartsWithNoCase(line, name)) return {};
    std::string_view value = line.substr(name.size() + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return value;
}

// "bytes FIRST-LAST/TOTAL" of a Content-Range header: FIRST and TOTAL (-1 for "*" or anything unreadable).
struct ContentRange {
    int64_t first = -1;
    int64_t total = -1;
};

ContentRange ParseContentRange(std::string_view value) {
    ContentRange range;
    if (!StartsWithNoCase(value, "bytes ")) return range;
    value.remove_prefix(6);
    const auto number = [](std::string_view digits) -> int64_t {
        if (digits.empty() || digits.size() > 18) return -1;
        int64_t n = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return -1;
            n = n * 10 + (c - '0');
        }
        return n;
    };
    const size_t dash = value.find('-');
    const size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return range;
    range.first = number(value.substr(0, dash));
    range.total = number(value.substr(slash + 1));
    return range;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Keeps a handle in a multi handle for as long as it lives.
class Attachment {
public:
    Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        attached_ = curl_multi_add_handle(multi, easy) == CURLM_OK;
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    ~Attachment() {
        if (attached_) curl_multi_remove_handle(multi_, easy_);
    }
    bool Attached() const { return attached_; }

private:
    CURLM* multi_;
    CURL* easy_;
    bool attached_ = false;
};

// Holds a reference to the sink for the length of the call.
class SinkReference {
public:
    explicit SinkReference(IBindStatusCallback* sink) : sink_(sink) {
        if (sink_) sink_->AddRef();
    }
    SinkReference(const SinkReference&) = delete;
    SinkReference& operator=(const SinkReference&) = delete;
    ~SinkReference() {
        if (sink_) sink_->Release();
    }

private:
    IBindStatusCallback* sink_;
};

bool IsHttpsAddress(std::string_view url) { return StartsWithNoCase(url, "https:"); }
bool IsWebAddress(std::string_view url) { return StartsWithNoCase(url, "http:") || IsHttpsAddress(url); }

// The host of an absolute address, for a message ("updates.example" of "https://updates.example:8443/x").
std::string HostOf(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    size_t start = scheme + 3;
    const size_t at = url.find_first_of("@/?#", start);
    if (at != std::string_view::npos && url[at] == '@') start = at + 1;
    if (start < url.size() && url[start] == '[') {
        const size_t close = url.find(']', start);
        return close == std::string_view::npos ? std::string() : std::string(url.substr(start + 1, close - start - 1));
    }
    const size_t end = url.find_first_of(":/?#", start);
    return std::string(url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// The proxy libcurl takes from the environment for an address when the system names none; only to name
// it to the user when it asks for a login.
std::string EnvironmentProxyFor(std::string_view url) {
    const auto variable = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value ? value : "";
    };
    std::string proxy = IsHttpsAddress(url) ? variable("https_proxy") : variable("http_proxy");
    if (proxy.empty() && IsHttpsAddress(url)) proxy = variable("HTTPS_PROXY");
    if (proxy.empty()) proxy = variable("all_proxy");
    if (proxy.empty()) proxy = variable("ALL_PROXY");
    return proxy;
}

// A proxy as the run's log shows it: "scheme://host:port", without the user name and password its
// setting may carry.
std::string ProxyAddress(const std::string& proxy) {
    std::string scheme = "http";
    if (const size_t separator = proxy.find("://"); separator != std::string::npos) {
        scheme = proxy.substr(0, separator);
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme + "://" + ProxyHostPort(proxy);
}

// Whether a proxy's setting carries a login of its own ("http://user:password@proxy:3128").
bool ProxySettingHasLogin(std::string_view proxy) {
    if (const size_t separator = proxy.find("://"); separator != std::string_view::npos)
        proxy.remove_prefix(separator + 3);
    return proxy.substr(0, proxy.find_first_of("/?#")).find('@') != std::string_view::npos;
}

// A span for the log: "8 s", "0.25 s", "1.5 s".
std::string SpanForLog(Clock::duration span) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(ms) / 1000.0);
    std::string shown = text;
    while (shown.back() == '0') shown.pop_back();
    return shown + " s";
}

// The time a request or a transfer took, always with two decimals, so that a column of them lines up.
std::string ElapsedForLog(Clock::duration span) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(ms) / 1000.0);
    return text;
}

std::string RateForLog(uint64_t bytesPerSecond) {
    char text[32];
    if (bytesPerSecond < 1024) return std::to_string(bytesPerSecond) + " B/s";
    if (bytesPerSecond < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB/s", static_cast<double>(bytesPerSecond) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.1f MiB/s", static_cast<double>(bytesPerSecond) / (1024.0 * 1024.0));
    return text;
}

// "200 (OK)"; the code alone when it has no common phrase.
std::string StatusForLog(long code) {
    const std::string phrase = HttpReasonPhrase(code);
    return std::to_string(code) + (phrase.empty() ? std::string() : " (" + phrase + ")");
}

// Numbers the transfers of the run, so that the lines of two transfers that run at once (the catalogue
// and its signature) can be told apart.
std::atomic<uint32_t> lastTransferNumber{0};

// The status the call returns for a failure.
HRESULT StatusFor(const TTransferFailure& failure) {
    switch (failure.cause) {
        case TFailureCause::None:
            return S_OK;
        case TFailureCause::Aborted:
            return E_ABORT;
        case TFailureCause::HttpStatus:
        case TFailureCause::ProxyHttpStatus: {
            const long code = failure.httpCode;
            if (code == 404 || code == 410) return INET_E_OBJECT_NOT_FOUND;
            if (code == 401 || code == 403 || code == 407) return INET_E_AUTHENTICATION_REQUIRED;
            if (code >= 300 && code < 400) return INET_E_REDIRECT_FAILED;
            return INET_E_DOWNLOAD_FAILURE;
        }
        case TFailureCause::ConnectionRefused:
        case TFailureCause::Unreachable:
        case TFailureCause::ProxyRefused:
        case TFailureCause::ProxyUnreachable:
            return INET_E_CANNOT_CONNECT;
        case TFailureCause::NameNotFound:
        case TFailureCause::ProxyNameNotFound:
            return INET_E_RESOURCE_NOT_FOUND;
        case TFailureCause::ConnectTimeout:
        case TFailureCause::Stalled:
        case TFailureCause::NoProgress:
        case TFailureCause::OutOfTime:
            return INET_E_CONNECTION_TIMEOUT;
        case TFailureCause::TlsFailed:
        case TFailureCause::CertificateUntrusted:
            return INET_E_SECURITY_PROBLEM;
        case TFailureCause::InsecureRedirect:
        case TFailureCause::TooManyRedirects:
        case TFailureCause::BadRedirect:
            return INET_E_REDIRECT_FAILED;
        case TFailureCause::BrokenOff:
            return INET_E_DATA_NOT_AVAILABLE;
        case TFailureCause::ProxyAuthentication:
            return INET_E_AUTHENTICATION_REQUIRED;
        case TFailureCause::InvalidAddress:
            return INET_E_INVALID_URL;
        case TFailureCause::DiskFull:
            return STG_E_MEDIUMFULL;
        case TFailureCause::WriteFailed:
            return STG_E_WRITEFAULT;
        case TFailureCause::OutOfMemory:
            return E_OUTOFMEMORY;
        case TFailureCause::Encoding:
        case TFailureCause::TooLarge:
        case TFailureCause::SizeMismatch:
        case TFailureCause::Other:
            return INET_E_DOWNLOAD_FAILURE;
    }
    return INET_E_DOWNLOAD_FAILURE;
}

TTransferFailure FailureOf(TFailureCause cause) {
    TTransferFailure failure;
    failure.cause = cause;
    return failure;
}

TTransferFailure HttpFailure(TFailureCause cause, long code) {
    TTransferFailure failure = FailureOf(cause);
    failure.httpCode = code;
    return failure;
}

// How one request ended: its status and why; kRedirect when it answered with a place to go instead.
struct TOutcome {
    HRESULT status = S_OK;
    TTransferFailure failure;
};
constexpr HRESULT kRedirect = 1;

TOutcome Succeeded() { return {}; }

TOutcome Failure(TTransferFailure failure) {
    const HRESULT status = StatusFor(failure);
    return {status, std::move(failure)};
}

TOutcome Failure(TFailureCause cause) { return Failure(FailureOf(cause)); }

// Content that comes while an answer is not the file (a redirect's or a proxy's page) is read and thrown
// away, up to this much.
constexpr uint64_t kDiscardedBodyLimit = 256u * 1024u;

// Without a known size, the free space is looked at after each this many bytes of content.
constexpr uint64_t kFreeSpaceCheckBytes = 1024u * 1024u;

// One transfer: the libcurl handles, the file, the counts and the reports to the sink, over as many
// tries, redirects and connections as it takes.
class Transfer {
public:
    Transfer(IBindStatusCallback* sink, const UrlDownloadLimits& limits, IContentObserver* observer,
             UrlDownloadDetails* details, IProxyLoginPrompt* prompt)
        : sink_(sink),
          limits_(limits),
          observer_(observer),
          details_(details),
          prompt_(prompt),
          window_(std::chrono::milliseconds(limits.giveUpAfterMs), limits.giveUpStepBytes, Clock::now()),
          number_(lastTransferNumber.fetch_add(1, std::memory_order_relaxed) + 1) {}

    HRESULT Run(const std::string& url, const std::string& fileName) {
        url_ = &url;
        start_ = lastReport_ = lastProgressLog_ = Clock::now();
        if (!CurlReady()) return Finish(Failure(TFailureCause::OutOfMemory));
        window_ = TProgressWindow(std::chrono::milliseconds(limits_.giveUpAfterMs), limits_.giveUpStepBytes, start_);
        if (Failed(Report(BINDSTATUS_FINDINGRESOURCE))) return Finish(Failure(TFailureCause::Aborted));
        if (!file_.Open(fileName)) return Finish(WriteFailure());

        TOutcome outcome;
        uint32_t failuresInARow = 0;
        for (;;) {
            const auto tryStart = Clock::now();
            ++tries_;
            outcome = Try(url);
            if (outcome.status == S_OK) break;
            if (outcome.failure.cause == TFailureCause::ProxyAuthentication) {
                const HRESULT login = NextProxyLogin();
                if (login == S_OK) continue;
                if (login == E_ABORT) outcome = Failure(TFailureCause::Aborted);
                break;
            }
            if (!IsTransient(outcome.failure) || !anyRequestSent_) break;
            // What arrived since the last report is shown before the wait: the percentage that stays on
            // screen while the transfer waits is all that is in the file.
            if (dataPending_ && !ReportData()) {
                outcome = stop_;
                break;
            }
            // A try that got the file further starts the waits again from the first.
            failuresInARow = window_.LastGrowth() > tryStart ? 1 : failuresInARow + 1;
            const HRESULT waited = WaitBeforeRetry(RetryDelay(failuresInARow), outcome.failure);
            if (waited == E_ABORT) {
                outcome = Failure(TFailureCause::Aborted);
                break;
            }
            RestartProgressSpan();
            if (waited != S_OK) {
                outcome = GiveUp(std::move(outcome));
                break;
            }
        }
        // The last bytes are always reported, so that the sink sees the whole count.
        if (outcome.status == S_OK && dataPending_ && !ReportData()) outcome = stop_;
        if (outcome.status == S_OK && !file_.Finish(details_ ? details_->hold : nullptr)) outcome = WriteFailure();
        if (outcome.status == S_OK) {
            // The file is complete; the answer to this report cannot undo that.
            Report(BINDSTATUS_ENDDOWNLOADDATA);
        } else {
            file_.Discard();
        }
        return Finish(std::move(outcome));
    }

private:
    HRESULT Finish(TOutcome outcome) {
        NoteEnd(outcome);
        if (details_) details_->failure = std::move(outcome.failure);
        return outcome.status;
    }

    // A line of the run's log about this transfer: "answer #3: 200 (OK), ...".
    void Note(std::string_view thing, const std::string& text) const {
        runlog::Write(std::string(thing) + " #" + std::to_string(number_) + ": " + text);
    }

    std::string TriesForLog() const { return std::to_string(tries_) + (tries_ == 1 ? " try" : " tries"); }

    void NoteEnd(const TOutcome& outcome) const {
        const std::string head =
            "transfer #" + std::to_string(number_) + " of " + (url_ ? runlog::SafeUrl(*url_) : std::string());
        const std::string elapsed = ElapsedForLog(Clock::now() - start_);
        if (outcome.status == S_OK) {
            runlog::Write(head + " complete: " + std::to_string(received_) + " bytes in " + elapsed + ", " + TriesForLog());
        } else if (outcome.failure.cause == TFailureCause::Aborted) {
            runlog::Write(head + " cancelled after " + elapsed);
        } else {
            runlog::Write(head + " failed after " + elapsed + ", " + TriesForLog() + ": " + CauseSentence(outcome.failure, lang::English()));
        }
    }

    // The request is about to go: where to, through which proxy, with which login (never the login
    // itself), and from which byte when it takes up a transfer that broke off.
    void NoteRequest(const std::string& url) const {
        std::string line = runlog::SafeUrl(url);
        if (proxyShown_.empty()) {
            line += ", direct";
        } else {
            line += ", proxy " + proxyShown_;
            if (!noProxyShown_.empty()) line += " (bypassed for " + noProxyShown_ + ")";
            if (useLogon_)
                line += " with the user's own logon";
            else if (loginGeneration_ != 0)
                line += " with the login given in this run";
            else if (proxyHasLogin_)
                line += " with the login of its setting";
        }
        if (rangeAsked_) line += ", resuming at byte " + std::to_string(received_);
        Note("request", line);
    }

    // The answer to a request: its status (or none), the server's Retry-After, the content bytes it
    // brought into the file, how long it took, and what went wrong where the status does not say it.
    void NoteAnswer(const TOutcome& outcome, Clock::duration took) const {
        long httpCode = 0;
        long connectCode = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &httpCode);
        curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        std::string line = httpCode > 0      ? StatusForLog(httpCode)
                           : connectCode > 0 ? "proxy " + StatusForLog(connectCode)
                                             : std::string("none");
        // The server's words, but only a line's worth of them.
        if (!headers_.retryAfter.empty()) line += ", Retry-After " + headers_.retryAfter.substr(0, 64);
        line += ", " + std::to_string(requestBytes_) + " bytes in " + ElapsedForLog(took);
        if (outcome.status != S_OK && outcome.status != kRedirect) {
            const TTransferFailure& failure = outcome.failure;
            if (failure.cause == TFailureCause::Aborted)
                line += ", cancelled";
            else if (failure.cause != TFailureCause::HttpStatus || failure.httpCode != httpCode)
                line += ", failed: " + CauseSentence(failure, lang::English());
        }
        Note("answer", line);
    }

    // The wait before the next try: the server's own Retry-After where it gave one, else the next of the
    // growing waits.
    uint32_t RetryDelay(uint32_t failuresInARow) const {
        if (retryAfterMs_) {
            const uint64_t wanted = std::max<uint64_t>(*retryAfterMs_, limits_.firstRetryDelayMs);
            return static_cast<uint32_t>(std::min<uint64_t>(wanted, limits_.maxRetryAfterMs));
        }
        return RetryDelayMs(failuresInARow, limits_.firstRetryDelayMs, limits_.longestRetryDelayMs);
    }

    // The tries are over: a server that was there but sent too little is described by what that came to
    // (the give-up span, or the time budget); any other failure by itself.
    TOutcome GiveUp(TOutcome last) {
        const bool budgetSpent = BudgetSpent(Clock::now());
        const TFailureCause cause = last.failure.cause;
        if (cause == TFailureCause::Stalled || cause == TFailureCause::BrokenOff) {
            TTransferFailure failure = FailureOf(budgetSpent ? TFailureCause::OutOfTime : TFailureCause::NoProgress);
            failure.seconds = budgetSpent ? limits_.totalTimeoutSeconds : (limits_.giveUpAfterMs + 999) / 1000;
            return Failure(std::move(failure));
        }
        return last;
    }

    bool BudgetSpent(Clock::time_point now) const {
        return limits_.totalTimeoutSeconds > 0 && now - start_ >= std::chrono::seconds(limits_.totalTimeoutSeconds);
    }

    // A proxy asked for a login: try the user's own logon once where the system offers one, then a
    // login another transfer was given meanwhile, then ask the user, three times at most. S_OK to try
    // again, E_ABORT when the transfer is being aborted, anything else to give up.
    HRESULT NextProxyLogin() {
        if (proxyName_.empty()) return E_FAIL;
        // Whether this request offered a login: then the proxy refused it, else it asks for one.
        const bool offered = useLogon_ || loginGeneration_ != 0 || proxyHasLogin_;
        Note("proxy", proxyName_ + (offered ? " refused the login" : " asks for a login"));
        if (!triedLogon_ && platform::SystemLogonForProxies()) {
            triedLogon_ = true;
            useLogon_ = true;
            Note("proxy", "offering the user's own logon");
            return S_OK;
        }
        useLogon_ = false;
        std::unique_lock<std::mutex> turn(ProxyQuestionTurn(), std::try_to_lock);
        while (!turn.owns_lock()) {
            if (Failed(Report(BINDSTATUS_WAITINGFORDATA))) return E_ABORT;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            turn.try_lock();
        }
        // Another transfer was given a login meanwhile: try that one before asking.
        if (const uint64_t latest = RememberedProxyLoginGeneration(proxyName_); latest != 0 && latest != loginGeneration_) {
            Note("proxy", "offering the login given meanwhile");
            return S_OK;
        }
        // The login this try was refused with is of no further use to anyone.
        if (loginGeneration_ != 0) ForgetProxyLogin(proxyName_, loginGeneration_);
        if (!prompt_) {
            Note("proxy", "nobody to ask for a login");
            return E_FAIL;
        }
        if (loginQuestions_ >= kMaxLoginQuestions) {
            Note("proxy", "no more questions for a login after " + std::to_string(kMaxLoginQuestions));
            return E_FAIL;
        }
        ++loginQuestions_;
        Note("proxy", "asking the user for a login (question " + std::to_string(loginQuestions_) + " of " +
                          std::to_string(kMaxLoginQuestions) + ")");
        std::string user;
        std::string password;
        bool given = false;
        try {
            given = prompt_->AskProxyLogin(proxyName_, loginQuestions_, user, password);
        } catch (...) {
            given = false;
        }
        // The time the question was on screen is the user's, not the server's.
        window_.Restart(Clock::now());
        RestartProgressSpan();
        Note("proxy", given ? "login given" : "login declined");
        if (given) RememberProxyLogin(proxyName_, user, password);
        WipeSecret(password);
        if (Failed(Report(BINDSTATUS_WAITINGFORDATA))) return E_ABORT;
        return given ? S_OK : E_FAIL;
    }

    // One try: the request and the redirects it leads to, one hop at a time. Takes up where content
    // broke off when there is content and a validator that proves the server still has the same file.
    TOutcome Try(const std::string& url) {
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
        if (!easy || !multi) return Failure(TFailureCause::OutOfMemory);
        easy_ = easy.get();
        struct Release {
            CURL*& easy;
            ~Release() { easy = nullptr; }
        } release{easy_};
        rangeAsked_ = received_ > 0 && !validator_.empty();
        retryAfterMs_.reset();
        retryAfterText_.clear();
        std::string hop = url;
        bool secureHop = false;
        for (uint32_t redirects = 0;; ++redirects) {
            // Once a hop was https, a later one over plain http could be answered by anyone on the path.
            if (IsHttpsAddress(hop)) {
                secureHop = true;
            } else if (redirects > 0 && !IsWebAddress(hop)) {
                return Failure(TFailureCause::BadRedirect);
            } else if (secureHop && IsWebAddress(hop)) {
                return Failure(TFailureCause::InsecureRedirect);
            }
            TOutcome outcome = Request(multi.get(), hop);
            if (outcome.status != kRedirect) return outcome;
            Note("redirect", "to " + runlog::SafeUrl(redirectTo_));
            if (redirects >= limits_.maxRedirects) return Failure(TFailureCause::TooManyRedirects);
            hop = redirectTo_;
        }
    }

    // One request and its answer.
    TOutcome Request(CURLM* multi, const std::string& url) {
        contentStarted_ = false;
        discarding_ = false;
        discarded_ = 0;
        requestSent_ = false;
        requestBytes_ = 0;
        stop_ = {};
        headers_ = {};
        hop_ = url;
        // A new connection gets its own span to deliver in.
        markTime_ = Clock::now();
        markBytes_ = bytesSeen_;

        std::unique_ptr<curl_slist, void (*)(curl_slist*)> requestHeaders(nullptr, curl_slist_free_all);
        if (!Configure(url)) return Failure(TFailureCause::OutOfMemory);
        if (rangeAsked_) {
            const std::string range = std::to_string(received_) + "-";
            requestHeaders.reset(curl_slist_append(nullptr, ("If-Range: " + validator_).c_str()));
            if (!requestHeaders || curl_easy_setopt(easy_, CURLOPT_RANGE, range.c_str()) != CURLE_OK ||
                curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, requestHeaders.get()) != CURLE_OK)
                return Failure(TFailureCause::OutOfMemory);
        } else {
            curl_easy_setopt(easy_, CURLOPT_RANGE, nullptr);
            curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
        }
        Attachment attachment(multi, easy_);
        if (!attachment.Attached()) return Failure(TFailureCause::OutOfMemory);
        NoteRequest(url);
        const auto requestStart = Clock::now();
        TOutcome outcome = Pump(multi);
        NoteAnswer(outcome, Clock::now() - requestStart);
        // Remembered for the wait before the next try.
        if (!headers_.retryAfter.empty()) {
            retryAfterMs_ = RetryAfterMs(headers_.retryAfter, std::time(nullptr));
            retryAfterText_ = headers_.retryAfter.substr(0, 64);
        }
        return outcome;
    }

    bool Configure(const std::string& url) {
        const long stallSeconds = static_cast<long>(std::max<uint32_t>(limits_.stallTimeoutSeconds, 1));
        errorText_[0] = '\0';
        bool ok = curl_easy_setopt(easy_, CURLOPT_URL, url.c_str()) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
        // Redirects are followed here, hop by hop, so that each hop is checked and gets its own proxy.
        ok &= curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
        // Error answers are read here: their status, their Retry-After, and a proxy's request for a login,
        // which libcurl's own failing on errors would hide.
        ok &= curl_easy_setopt(easy_, CURLOPT_FAILONERROR, 0L) == CURLE_OK;
        // The transfer runs on a worker thread: no signals for name-lookup time-outs.
        ok &= curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, stallSeconds) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferSize) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_USERAGENT, "PelidrovDownloader/2.0") == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_) == CURLE_OK;
        // "" offers every encoding this libcurl decodes; "identity" asks for the bytes as they are. Either
        // way libcurl decodes what comes compressed all the same.
        ok &= curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, limits_.acceptCompressed ? "" : "identity") == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Transfer::OnRequest) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this) == CURLE_OK;
        // An announced size beyond the limit ends the request before any of the body is read.
        if (limits_.maxContentBytes > 0)
            ok &= curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE,
                                   static_cast<curl_off_t>(limits_.maxContentBytes)) == CURLE_OK;
        // The user's proxy for this address as the system names it; without a setting, libcurl's own
        // reading of the environment.
        if (const std::optional<platform::ProxySetting> proxy = platform::SystemProxyFor(url)) {
            ok &= curl_easy_setopt(easy_, CURLOPT_PROXY, proxy->proxy.c_str()) == CURLE_OK;
            ok &= curl_easy_setopt(easy_, CURLOPT_NOPROXY, proxy->noProxy.c_str()) == CURLE_OK;
            proxyName_ = proxy->proxy.empty() ? std::string() : ProxyHostPort(proxy->proxy);
            proxyBypassable_ = !proxy->noProxy.empty();
            NoteProxy(proxy->proxy, proxy->noProxy);
        } else {
            const std::string environmentProxy = EnvironmentProxyFor(url);
            proxyName_ = environmentProxy.empty() ? std::string() : ProxyHostPort(environmentProxy);
            const char* noProxy = std::getenv("no_proxy");
            if (noProxy == nullptr) noProxy = std::getenv("NO_PROXY");
            proxyBypassable_ = noProxy != nullptr && *noProxy != '\0';
            NoteProxy(environmentProxy, proxyBypassable_ ? noProxy : "");
        }
        ok &= ConfigureProxyLogin();
        if (!limits_.extraCaFile.empty())
            ok &= curl_easy_setopt(easy_, CURLOPT_CAINFO, limits_.extraCaFile.c_str()) == CURLE_OK;
        return ok;
    }

    // The proxy as the request's line in the log names it: its address only, whether its setting carries
    // a login, and the hosts it is bypassed for.
    void NoteProxy(const std::string& proxy, const std::string& noProxy) {
        proxyShown_ = proxy.empty() ? std::string() : ProxyAddress(proxy);
        proxyHasLogin_ = !proxy.empty() && ProxySettingHasLogin(proxy);
        noProxyShown_ = proxy.empty() ? std::string() : noProxy;
    }

    // The proxy's login: the user's own logon (the system's single sign-on) while that is being tried,
    // else what the user gave for this proxy in this run, with whatever scheme the proxy asks for.
    bool ConfigureProxyLogin() {
        if (useLogon_) {
            bool ok = curl_easy_setopt(easy_, CURLOPT_PROXYUSERPWD, ":") == CURLE_OK;
            ok &= curl_easy_setopt(easy_, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE | CURLAUTH_NTLM) == CURLE_OK;
            return ok;
        }
        std::optional<TProxyLogin> login;
        if (!proxyName_.empty()) login = RememberedProxyLogin(proxyName_);
        loginGeneration_ = login ? login->generation : 0;
        if (!login) {
            curl_easy_setopt(easy_, CURLOPT_PROXYUSERPWD, nullptr);
            return true;
        }
        // libcurl keeps copies of its own; this one goes at once.
        bool ok = curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, login->user.c_str()) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD, login->password.c_str()) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_PROXYAUTH, CURLAUTH_ANY) == CURLE_OK;
        WipeSecret(login->password);
        return ok;
    }

    // Drives one request to its end, reporting while nothing arrives and watching for a stall.
    TOutcome Pump(CURLM* multi) {
        const auto quietInterval = std::chrono::milliseconds(std::max<uint32_t>(limits_.quietReportIntervalMs, 1));
        const int pollMs = static_cast<int>(std::clamp<uint32_t>(limits_.quietReportIntervalMs / 4, 10, 250));
        // Content held back from a report waits no longer than the data interval, also when the
        // connection then goes quiet.
        const int pendingPollMs = static_cast<int>(std::clamp<uint32_t>(limits_.dataReportIntervalMs, 1, 250));
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) return Failure(TFailureCause::Other);
            if (stop_.status != S_OK) return stop_;
            if (running == 0) return Outcome(multi);
            const auto now = Clock::now();
            if (BudgetSpent(now)) {
                TTransferFailure failure = FailureOf(TFailureCause::OutOfTime);
                failure.seconds = limits_.totalTimeoutSeconds;
                return Failure(std::move(failure));
            }
            if (Stalled(now)) {
                TTransferFailure failure = FailureOf(TFailureCause::Stalled);
                failure.seconds = std::max<uint32_t>(limits_.stallTimeoutSeconds, 1);
                return Failure(std::move(failure));
            }
            if (dataPending_ && now - lastDataReport_ >= DataInterval() && !ReportData()) return stop_;
            if (now - lastReport_ >= quietInterval && Failed(Report(QuietStatus())))
                return Failure(TFailureCause::Aborted);
            const int wait = dataPending_ ? std::min(pollMs, pendingPollMs) : pollMs;
            if (curl_multi_poll(multi, nullptr, 0, wait, nullptr) != CURLM_OK) return Failure(TFailureCause::Other);
        }
    }

    // Too little has arrived in the stall span.
    bool Stalled(Clock::time_point now) const {
        return now - markTime_ >= std::chrono::seconds(std::max<uint32_t>(limits_.stallTimeoutSeconds, 1));
    }

    // The outcome of a request that libcurl has finished.
    TOutcome Outcome(CURLM* multi) {
        CURLcode result = CURLE_OK;
        int pending = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &pending))
            if (message->msg == CURLMSG_DONE) result = message->data.result;
        if (stop_.status != S_OK) return stop_;
        long httpCode = 0;
        long connectCode = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &httpCode);
        curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        // A proxy's answer to a tunnel for https comes before any answer of the server's.
        if (connectCode == 407 || (httpCode == 407 && !proxyName_.empty()))
            return Failure(TFailureCause::ProxyAuthentication);
        if (result != CURLE_OK) {
            if (connectCode >= 300) return Failure(HttpFailure(TFailureCause::ProxyHttpStatus, connectCode));
            return Failure(CurlFailure(result));
        }
        if (httpCode >= 300 && httpCode < 400) {
            char* location = nullptr;
            curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location);
            if (location == nullptr || *location == '\0') return Failure(TFailureCause::BadRedirect);
            redirectTo_ = location;
            return {kRedirect, {}};
        }
        if (httpCode < 200 || httpCode > 299) return Failure(HttpFailure(TFailureCause::HttpStatus, httpCode));
        if (!contentStarted_ && !StartContent()) return stop_;
        // Never take a short file for a complete one, whatever the connection's end looked like.
        // Compressed content that decoded to fewer bytes than the catalogue gives ended as its encoding
        // says: another file, not a broken connection.
        if (announced_ >= 0 && received_ < static_cast<uint64_t>(announced_))
            return Failure(encoded_ ? TFailureCause::SizeMismatch : TFailureCause::BrokenOff);
        if (announced_ >= 0 && received_ > static_cast<uint64_t>(announced_))
            return Failure(limits_.expectedSize > 0 ? TFailureCause::SizeMismatch : TFailureCause::TooLarge);
        if (encoded_) {
            // Newer libcurl counts a piece of compressed content once it has been decoded and handed
            // over, so the count read while writing lags a piece behind; the finished request's is whole.
            curl_off_t raw = 0;
            curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &raw);
            encodedBytes_ = static_cast<uint64_t>(std::max<curl_off_t>(raw, 0));
        }
        return Succeeded();
    }

    // What a failed request's libcurl result says.
    TTransferFailure CurlFailure(CURLcode result) const {
        TTransferFailure failure;
        switch (result) {
            case CURLE_UNSUPPORTED_PROTOCOL:
            case CURLE_URL_MALFORMAT:
                failure.cause = TFailureCause::InvalidAddress;
                break;
            case CURLE_COULDNT_RESOLVE_HOST:
                failure.cause = TFailureCause::NameNotFound;
                failure.host = HostOf(hop_);
                break;
            case CURLE_COULDNT_RESOLVE_PROXY:
                failure.cause = TFailureCause::ProxyNameNotFound;
                failure.host = proxyName_.substr(0, proxyName_.rfind(':'));
                break;
            case CURLE_COULDNT_CONNECT: {
                long systemError = 0;
                curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &systemError);
                // Through a proxy that no exception can bypass, a connection that cannot be made is the
                // proxy's; the user's fix (the proxy setting) is another than for a server that is away.
                const bool throughProxy = !proxyName_.empty() && !proxyBypassable_;
                if (throughProxy) failure.host = proxyName_;
                if (platform::IsConnectionRefusedError(static_cast<int>(systemError))) {
                    failure.cause = throughProxy ? TFailureCause::ProxyRefused : TFailureCause::ConnectionRefused;
                } else {
                    failure.cause = throughProxy ? TFailureCause::ProxyUnreachable : TFailureCause::Unreachable;
                    failure.systemText = systemError != 0 ? platform::SysErrorMessage(static_cast<int>(systemError))
                                                          : std::string(errorText_);
                }
                break;
            }
            case CURLE_OPERATION_TIMEDOUT:
                failure.cause = TFailureCause::ConnectTimeout;
                break;
            case CURLE_SSL_CONNECT_ERROR:
                failure.cause = TFailureCause::TlsFailed;
                failure.systemText = errorText_;
                break;
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            case CURLE_SSL_INVALIDCERTSTATUS:
                failure.cause = TFailureCause::CertificateUntrusted;
                break;
            case CURLE_PARTIAL_FILE:
            case CURLE_RECV_ERROR:
            case CURLE_SEND_ERROR:
            case CURLE_GOT_NOTHING:
            case CURLE_HTTP2:
            case CURLE_HTTP2_STREAM:
                failure.cause = TFailureCause::BrokenOff;
                break;
            case CURLE_BAD_CONTENT_ENCODING:
                failure.cause = TFailureCause::Encoding;
                break;
            case CURLE_FILESIZE_EXCEEDED:
                failure.cause = TFailureCause::TooLarge;
                break;
            case CURLE_TOO_MANY_REDIRECTS:
                failure.cause = TFailureCause::TooManyRedirects;
                break;
            case CURLE_OUT_OF_MEMORY:
                failure.cause = TFailureCause::OutOfMemory;
                break;
            case CURLE_ABORTED_BY_CALLBACK:
                failure.cause = TFailureCause::Aborted;
                break;
            default:
                failure.cause = TFailureCause::Other;
                failure.systemText = errorText_[0] != '\0' ? std::string(errorText_) : curl_easy_strerror(result);
                break;
        }
        return failure;
    }

    // The wait before the next try, with reports often enough that an abort is honoured within a
    // quarter of a second, and the seconds left shown to the observer as they go down. S_OK when the
    // next try may start, E_ABORT on an abort, E_FAIL when the tries are over: the give-up span or the
    // time budget ends first.
    HRESULT WaitBeforeRetry(uint32_t delayMs, const TTransferFailure& cause) {
        const auto waitStart = Clock::now();
        auto until = waitStart + std::chrono::milliseconds(delayMs);
        const char* end = nullptr;  // what ends the tries before the next one, if anything
        if (until >= window_.Deadline()) {
            until = window_.Deadline();
            end = "the give-up span ends";
        }
        if (limits_.totalTimeoutSeconds > 0) {
            const auto budgetEnd = start_ + std::chrono::seconds(limits_.totalTimeoutSeconds);
            if (until >= budgetEnd) {
                until = budgetEnd;
                end = "the time budget ends";
            }
        }
        const bool last = end != nullptr;
        const std::string span = SpanForLog(std::max(until, waitStart) - waitStart);
        const std::string retryAfter = retryAfterMs_ ? " (Retry-After " + retryAfterText_ + ")" : std::string();
        Note("wait", last ? span + ", then no more tries (" + std::string(end) + "): " + CauseSentence(cause, lang::English())
                          : span + " before the next try" + retryAfter + ": " + CauseSentence(cause, lang::English()));
        uint32_t shownSeconds = 0;
        for (;;) {
            const auto now = Clock::now();
            if (Failed(Report(BINDSTATUS_WAITINGFORDATA))) return E_ABORT;
            if (now >= until) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            const auto seconds = static_cast<uint32_t>((left + 999) / 1000);
            if (seconds != shownSeconds) {
                shownSeconds = seconds;
                ShowWaiting(seconds);
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(250)));
        }
        ShowWaiting(0);
        return last ? E_FAIL : S_OK;
    }

    void ShowWaiting(uint32_t seconds) {
        if (!observer_) return;
        try {
            observer_->OnWaiting(seconds);
        } catch (...) {
            // A display that cannot be updated does not stop the transfer.
        }
    }

    uint32_t QuietStatus() const {
        if (contentStarted_ && !discarding_) return BINDSTATUS_WAITINGFORDATA;
        return requestSent_ ? BINDSTATUS_SENDINGREQUEST : BINDSTATUS_CONNECTING;
    }

    HRESULT Report(uint32_t statusCode) {
        lastReport_ = Clock::now();
        if (!sink_) return S_OK;
        uint64_t progress = received_;
        uint64_t total = announced_ > 0 ? static_cast<uint64_t>(announced_) : 0;
        if (encoded_ && announced_ < 0) {
            // Compressed content of unknown decoded size: the compressed bytes against their length.
            progress = encodedBytes_;
            total = encodedLength_ > 0 ? static_cast<uint64_t>(encodedLength_) : 0;
            if (statusCode == BINDSTATUS_ENDDOWNLOADDATA && total == 0) progress = received_;
        }
        try {
            return sink_->OnProgress(Saturate32(progress), Saturate32(total), statusCode, "");
        } catch (...) {
            // A sink's fault must not travel through libcurl; it stops the transfer instead.
            return E_ABORT;
        }
    }

    // The answer's body begins: check that it is content of the right file at the right place, and
    // that there is room for it. Returns false to stop the transfer, with stop_ saying why.
    bool StartContent() {
        contentStarted_ = true;
        long httpCode = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &httpCode);
        // A redirect's page, a proxy's or a server's request for a login: not the file, and decided on
        // once the answer is complete.
        if ((httpCode >= 300 && httpCode < 400) || httpCode == 401 || httpCode == 407) {
            discarding_ = true;
            return true;
        }
        if (httpCode < 200 || httpCode > 299) return Stop(Failure(HttpFailure(TFailureCause::HttpStatus, httpCode)));
        encoded_ = headers_.encoded;
        encodedBytes_ = 0;
        if (httpCode == 206) {
            // Only the rest that was asked for will do: anything else would splice two files together.
            const ContentRange range = ParseContentRange(headers_.contentRange);
            if (!rangeAsked_ || encoded_ || range.first != static_cast<int64_t>(received_))
                return Stop(Failure(TFailureCause::Other));
            if (range.total >= 0) announced_ = range.total;
        } else {
            // The whole content from its first byte: what arrived before is void.
            if (received_ > 0) {
                if (!file_.Restart()) return Stop(WriteFailure());
                received_ = 0;
                nextSpaceCheck_ = 0;
                if (observer_) observer_->OnRestart();
            }
            curl_off_t length = -1;
            curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            // A compressed answer's length counts compressed bytes; the file's own size is not known
            // then, and a try after a drop starts again from the start (ranges count compressed bytes).
            encodedLength_ = encoded_ ? length : -1;
            announced_ = encoded_ ? -1 : length;
            // The first full answer names the file; a later try is taken up only for the same one.
            validator_ = encoded_ ? std::string() : headers_.validator;
        }
        if (limits_.expectedSize > 0) {
            if (announced_ >= 0 && static_cast<uint64_t>(announced_) != limits_.expectedSize)
                return Stop(Failure(TFailureCause::SizeMismatch));
            announced_ = static_cast<curl_off_t>(limits_.expectedSize);
        }
        if (limits_.maxContentBytes > 0 && announced_ > 0 && static_cast<uint64_t>(announced_) > limits_.maxContentBytes)
            return Stop(Failure(TFailureCause::TooLarge));
        if (limits_.reserveBytes > 0 && announced_ > 0) {
            const uint64_t needed = static_cast<uint64_t>(announced_) - received_ + limits_.reserveBytes;
            const uint64_t free = platform::FreeBytesBeside(file_.Name());
            if (free < needed) return Stop(DiskFull(needed, free, 0));
            Note("disk", std::to_string(needed) + " bytes needed (" + std::to_string(limits_.reserveBytes) +
                             " of them kept free), " + std::to_string(free) + " free: enough");
        }
        if (Failed(Report(BINDSTATUS_BEGINDOWNLOADDATA))) return Stop(Failure(TFailureCause::Aborted));
        return true;
    }

    bool Stop(TOutcome outcome) {
        stop_ = std::move(outcome);
        return false;
    }

    TOutcome DiskFull(uint64_t needed, uint64_t free, int error) {
        Note("disk", std::to_string(needed) + " bytes needed (" + std::to_string(limits_.reserveBytes) +
                         " of them kept free), " + std::to_string(free) + " free: not enough");
        if (details_) {
            details_->systemError = error;
            details_->neededBytes = needed;
            details_->freeBytes = free;
        }
        return Failure(TFailureCause::DiskFull);
    }

    // The file could not be written: a full disk, with the figures at this moment, or another fault.
    TOutcome WriteFailure() {
        const int error = file_.Error();
        if (platform::IsDiskFullError(error)) {
            const uint64_t size = announced_ > 0 ? static_cast<uint64_t>(announced_) : received_;
            return DiskFull(size + limits_.reserveBytes, platform::FreeBytesBeside(file_.Name()), error);
        }
        if (details_) details_->systemError = error;
        TTransferFailure failure = FailureOf(TFailureCause::WriteFailed);
        if (error != 0) failure.systemText = platform::SysErrorMessage(error);
        return Failure(std::move(failure));
    }

    // Content has arrived. Returns false to stop the transfer, with stop_ saying why.
    bool Content(const char* data, size_t size) {
        NoteArrival(size);
        if (!contentStarted_ && !StartContent()) return false;
        if (discarding_) {
            discarded_ += size;
            return discarded_ <= kDiscardedBodyLimit || Stop(Failure(TFailureCause::Other));
        }
        if (encoded_) {
            curl_off_t raw = 0;
            curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &raw);
            encodedBytes_ = static_cast<uint64_t>(std::max<curl_off_t>(raw, 0));
        }
        if (limits_.maxContentBytes > 0 && received_ + size > limits_.maxContentBytes)
            return Stop(Failure(TFailureCause::TooLarge));
        if (limits_.expectedSize > 0 && received_ + size > limits_.expectedSize)
            return Stop(Failure(TFailureCause::SizeMismatch));
        if (!file_.Write(data, size)) return Stop(WriteFailure());
        if (observer_ && !Observe(data, size)) return Stop({E_FAIL, FailureOf(TFailureCause::Other)});
        received_ += size;
        requestBytes_ += size;
        const auto now = Clock::now();  // one reading per piece: this runs for every block received
        window_.Held(received_, now);
        if (!RoomLeft()) return false;
        dataPending_ = true;
        if (now - lastDataReport_ < DataInterval()) return true;
        return ReportData();
    }

    // Without a known size nothing could be checked before the transfer: the disk must keep its reserve
    // as the file grows.
    bool RoomLeft() {
        if (limits_.reserveBytes == 0 || announced_ > 0 || received_ < nextSpaceCheck_) return true;
        nextSpaceCheck_ = received_ + kFreeSpaceCheckBytes;
        const uint64_t free = platform::FreeBytesBeside(file_.Name());
        // 0 means the system could not say; a disk that is really full fails the next write.
        if (free == 0 || free >= limits_.reserveBytes) return true;
        return Stop(DiskFull(limits_.reserveBytes, free, 0));
    }

    // Bytes of any kind arrived: a span that has delivered enough starts a new one.
    void NoteArrival(size_t size) {
        bytesSeen_ += size;
        if (bytesSeen_ - markBytes_ >= limits_.stallMinimumBytes) {
            markBytes_ = bytesSeen_;
            markTime_ = Clock::now();
        }
    }

    bool Observe(const char* data, size_t size) {
        try {
            return observer_->OnContent(data, size);
        } catch (...) {
            // As with the sink: a fault must not travel through libcurl.
            return false;
        }
    }

    std::chrono::milliseconds DataInterval() const { return std::chrono::milliseconds(limits_.dataReportIntervalMs); }

    // Reports the content received so far. Returns false to stop the transfer, with stop_ saying why.
    bool ReportData() {
        dataPending_ = false;
        lastDataReport_ = Clock::now();
        NoteProgress(lastDataReport_);
        if (Failed(Report(BINDSTATUS_DOWNLOADINGDATA))) return Stop(Failure(TFailureCause::Aborted));
        return true;
    }

    // A wait is not part of the rate: the next progress line measures the content that came after it.
    void RestartProgressSpan() {
        lastProgressLog_ = Clock::now();
        progressLogBytes_ = received_;
    }

    // A progress line for the log once a second at most (the log keeps at most one a second of all
    // transfers together): the line is only made when it may be kept. The rate is that of the last
    // span, as the helpdesk wants to see a line slow down.
    void NoteProgress(Clock::time_point now) {
        const auto span = now - lastProgressLog_;
        if (span < std::chrono::seconds(1)) return;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
        const uint64_t grown = received_ >= progressLogBytes_ ? received_ - progressLogBytes_ : received_;
        const uint64_t rate = grown * 1000u / static_cast<uint64_t>(ms);
        lastProgressLog_ = now;
        progressLogBytes_ = received_;
        std::string line = "progress #" + std::to_string(number_) + ": ";
        if (announced_ > 0) {
            const uint64_t total = static_cast<uint64_t>(announced_);
            line += std::to_string(std::min<uint64_t>(received_, total) * 100u / total) + "% (" +
                    std::to_string(received_) + " of " + std::to_string(total) + " bytes)";
        } else {
            line += std::to_string(received_) + " bytes";
        }
        runlog::Progress(line + ", " + RateForLog(rate));
    }

    // Notes the headers of the answer: each answer (a redirect's or a proxy's too) starts with its
    // status line.
    void Header(std::string_view line) {
        NoteArrival(line.size());
        if (StartsWithNoCase(line, "HTTP/")) {
            headers_ = {};
            // A login exchange with a proxy answers more than once on one request: the page of a refusal
            // was not the file, and the answer after it may be.
            if (discarding_) {
                discarding_ = false;
                contentStarted_ = false;
                discarded_ = 0;
            }
            return;
        }
        if (const auto value = HeaderValue(line, "Content-Range"); !value.empty()) headers_.contentRange = value;
        // If-Range needs a strong validator: a weak ETag ("W/...") cannot vouch for the same bytes.
        if (const auto value = HeaderValue(line, "ETag"); !value.empty() && !StartsWithNoCase(value, "W/"))
            headers_.validator = value;
        if (const auto value = HeaderValue(line, "Last-Modified"); !value.empty() && headers_.validator.empty())
            headers_.validator = value;
        if (const auto value = HeaderValue(line, "Content-Encoding"); !value.empty() && !StartsWithNoCase(value, "identity"))
            headers_.encoded = true;
        if (const auto value = HeaderValue(line, "Retry-After"); !value.empty()) headers_.retryAfter = value;
    }

    static size_t OnWrite(char* data, size_t, size_t size, void* self) {
        if (size == 0) return 0;
        // Any count other than size tells libcurl to stop.
        return static_cast<Transfer*>(self)->Content(data, size) ? size : 0;
    }

    static size_t OnHeader(char* data, size_t, size_t size, void* self) {
        static_cast<Transfer*>(self)->Header(std::string_view(data, size));
        return size;
    }

    static int OnRequest(void* self, char*, char*, int, int) {
        auto* transfer = static_cast<Transfer*>(self);
        transfer->requestSent_ = true;
        transfer->anyRequestSent_ = true;
        return CURL_PREREQFUNC_OK;
    }

    struct AnswerHeaders {
        std::string contentRange;
        std::string validator;  // a strong ETag, else Last-Modified
        std::string retryAfter;
        bool encoded = false;   // a Content-Encoding other than identity
    };

    static constexpr int kMaxLoginQuestions = 3;

    IBindStatusCallback* sink_;
    const UrlDownloadLimits& limits_;
    IContentObserver* observer_;
    UrlDownloadDetails* details_;
    IProxyLoginPrompt* prompt_;
    CURL* easy_ = nullptr;
    char errorText_[CURL_ERROR_SIZE] = {};
    OutputFile file_;
    Clock::time_point start_;
    Clock::time_point lastReport_;
    Clock::time_point lastDataReport_{};  // the clock's epoch: the first content is reported at once
    Clock::time_point markTime_;          // the stall span: since then, fewer than the minimum arrived
    TProgressWindow window_;
    uint64_t markBytes_ = 0;
    uint64_t bytesSeen_ = 0;              // headers and content of every request
    bool dataPending_ = false;            // content has arrived since the last data report
    bool requestSent_ = false;            // by the current request
    bool anyRequestSent_ = false;         // by any request of the transfer: only then are failures tried again
    bool contentStarted_ = false;         // in the current request
    bool discarding_ = false;             // the current answer's body is not the file
    uint64_t discarded_ = 0;
    bool rangeAsked_ = false;             // the current try asks for the rest only
    bool encoded_ = false;                // the current answer is compressed
    uint64_t encodedBytes_ = 0;
    curl_off_t encodedLength_ = -1;
    std::optional<uint64_t> retryAfterMs_;
    std::string hop_;                     // the address of the current request
    std::string redirectTo_;
    std::string proxyName_;               // "host:port" of the current request's proxy; empty: none
    bool proxyBypassable_ = false;        // a no-proxy list may send the current request past it
    bool useLogon_ = false;
    bool triedLogon_ = false;
    int loginQuestions_ = 0;
    uint64_t loginGeneration_ = 0;        // of the login the current request offers; 0: none
    AnswerHeaders headers_;
    std::string validator_;               // of the first full answer
    curl_off_t announced_ = -1;
    uint64_t received_ = 0;
    uint64_t nextSpaceCheck_ = 0;        // without a known size: the count at which the free space is looked at next
    TOutcome stop_;

    // For the run's log.
    const uint32_t number_;               // of this transfer in the run
    const std::string* url_ = nullptr;    // the address the transfer was asked for
    int tries_ = 0;
    uint64_t requestBytes_ = 0;           // content bytes the current request brought into the file
    std::string retryAfterText_;          // the last answer's Retry-After as the server gave it
    std::string proxyShown_;              // "scheme://host:port" of the current request's proxy; empty: none
    std::string noProxyShown_;            // the hosts that proxy is bypassed for
    bool proxyHasLogin_ = false;          // the proxy's setting carries a login of its own
    Clock::time_point lastProgressLog_;
    uint64_t progressLogBytes_ = 0;       // the count at the last progress line
};

}  // namespace

HRESULT URLDownloadToFile(const std::string& url, const std::string& fileName, IBindStatusCallback* sink) {
    return URLDownloadToFile(url, fileName, sink, UrlDownloadLimits{});
}

HRESULT URLDownloadToFile(const std::string& url, const std::string& fileName, IBindStatusCallback* sink,
                          const UrlDownloadLimits& limits) {
    return URLDownloadToFile(url, fileName, sink, limits, nullptr, nullptr);
}

HRESULT URLDownloadToFile(const std::string& url, const std::string& fileName, IBindStatusCallback* sink,
                          const UrlDownloadLimits& limits, IContentObserver* observer, UrlDownloadDetails* details,
                          IProxyLoginPrompt* prompt) {
    SinkReference reference(sink);
    if (details) {
        // The details start empty, apart from the hold the caller asked for.
        platform::THeldFile* const hold = details->hold;
        *details = {};
        details->hold = hold;
    }
    if (sink) {
        HRESULT started = E_ABORT;
        try {
            started = sink->OnStartBinding(0, nullptr);
        } catch (...) {
        }
        if (Failed(started)) {
            if (details) details->failure.cause = TFailureCause::Aborted;
            return E_ABORT;
        }
    }
    HRESULT status = E_OUTOFMEMORY;
    try {
        Transfer transfer(sink, limits, observer, details, prompt);
        status = transfer.Run(url, fileName);
    } catch (const std::bad_alloc&) {
        status = E_OUTOFMEMORY;
        if (details) details->failure.cause = TFailureCause::OutOfMemory;
    }
    if (sink) {
        try {
            sink->OnStopBinding(status, nullptr);
        } catch (...) {
        }
    }
    return status;
}

bool DeleteUrlCacheEntry(const std::string&) { return false; }

std::string ProxyHostPort(const std::string& proxy) {
    std::string_view rest = proxy;
    std::string_view scheme;
    if (const size_t colon = rest.find("://"); colon != std::string_view::npos) {
        scheme = rest.substr(0, colon);
        rest.remove_prefix(colon + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    const size_t close = rest.rfind(']');
    const size_t colon = rest.rfind(':');
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) return std::string(rest);
    const bool secure = scheme.size() == 5 && StartsWithNoCase(scheme, "https");
    return std::string(rest) + (secure ? ":443" : ":1080");
}

}  // namespace download
