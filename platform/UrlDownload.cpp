#include "platform/UrlDownload.h"

#include "platform/SystemProxy.h"
#include "platform/TargetFile.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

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

    // Writes what is left and closes the file; true when all of it reached the file.
    bool Finish() {
        const bool ok = Flush() && file_.Close();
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

    TTargetFile file_;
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

HRESULT StatusForHttpCode(long code) {
    if (code == 404 || code == 410) return INET_E_OBJECT_NOT_FOUND;
    if (code == 401 || code == 403 || code == 407) return INET_E_AUTHENTICATION_REQUIRED;
    if (code >= 300 && code < 400) return INET_E_REDIRECT_FAILED;
    return INET_E_DOWNLOAD_FAILURE;
}

HRESULT StatusForCurlResult(CURLcode result, long httpCode) {
    switch (result) {
        case CURLE_OK:
            return S_OK;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return INET_E_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return INET_E_RESOURCE_NOT_FOUND;
        case CURLE_COULDNT_CONNECT:
            return INET_E_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return INET_E_CONNECTION_TIMEOUT;
        case CURLE_HTTP_RETURNED_ERROR:
            return StatusForHttpCode(httpCode);
        case CURLE_TOO_MANY_REDIRECTS:
            return INET_E_REDIRECT_FAILED;
        case CURLE_PARTIAL_FILE:
            return INET_E_DATA_NOT_AVAILABLE;
        case CURLE_WRITE_ERROR:
            return STG_E_WRITEFAULT;
        case CURLE_OUT_OF_MEMORY:
            return E_OUTOFMEMORY;
        case CURLE_ABORTED_BY_CALLBACK:
            return E_ABORT;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return INET_E_SECURITY_PROBLEM;
        default:
            return INET_E_DOWNLOAD_FAILURE;
    }
}

// Failures of a connection that broke off in the middle of the content: worth taking up again.
bool IsDrop(CURLcode result) {
    switch (result) {
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

// One transfer: the libcurl handles, the file, the counts and the reports to the sink, over as many
// connections as it takes to take up a dropped one.
class Transfer {
public:
    Transfer(IBindStatusCallback* sink, const UrlDownloadLimits& limits, IContentObserver* observer,
             UrlDownloadDetails* details)
        : sink_(sink), limits_(limits), observer_(observer), details_(details) {}

    HRESULT Run(const std::string& url, const std::string& fileName) {
        if (!CurlReady()) return E_OUTOFMEMORY;
        start_ = lastReport_ = Clock::now();
        httpsOnly_ = StartsWithNoCase(url, "https:");
        if (Failed(Report(BINDSTATUS_FINDINGRESOURCE))) return E_ABORT;
        if (!file_.Open(fileName)) return WriteFailure();

        HRESULT status = S_OK;
        uint32_t delayMs = limits_.firstRetryDelayMs;
        for (uint32_t retry = 0;; ++retry) {
            status = Attempt(url);
            if (status == S_OK || !dropped_ || retry >= limits_.resumeRetries) break;
            status = WaitBeforeRetry(delayMs);
            if (status != S_OK) break;
            delayMs *= 2;
        }
        // The last bytes are always reported, so that the sink sees the whole count.
        if (status == S_OK && dataPending_ && !ReportData()) status = stopStatus_;
        if (status == S_OK && !file_.Finish()) status = WriteFailure();
        if (status == S_OK) {
            // The file is complete; the answer to this report cannot undo that.
            Report(BINDSTATUS_ENDDOWNLOADDATA);
        } else {
            file_.Discard();
        }
        return status;
    }

private:
    // One request and its answer. Takes up where content broke off when there is content and a
    // validator that proves the server still has the same file.
    HRESULT Attempt(const std::string& url) {
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
        if (!easy || !multi) return E_OUTOFMEMORY;
        easy_ = easy.get();
        rangeAsked_ = received_ > 0 && !validator_.empty();
        contentStarted_ = false;
        requestSent_ = false;
        dropped_ = false;
        stopStatus_ = S_OK;
        headers_ = {};
        // A new connection gets its own span to deliver in.
        markTime_ = Clock::now();
        markBytes_ = bytesSeen_;

        std::unique_ptr<curl_slist, void (*)(curl_slist*)> requestHeaders(nullptr, curl_slist_free_all);
        if (!Configure(url)) return E_OUTOFMEMORY;
        if (rangeAsked_) {
            const std::string range = std::to_string(received_) + "-";
            requestHeaders.reset(curl_slist_append(nullptr, ("If-Range: " + validator_).c_str()));
            if (!requestHeaders || curl_easy_setopt(easy_, CURLOPT_RANGE, range.c_str()) != CURLE_OK ||
                curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, requestHeaders.get()) != CURLE_OK)
                return E_OUTOFMEMORY;
        }
        Attachment attachment(multi.get(), easy_);
        if (!attachment.Attached()) return E_OUTOFMEMORY;
        return Pump(multi.get());
    }

    bool Configure(const std::string& url) {
        const long stallSeconds = static_cast<long>(std::max<uint32_t>(limits_.stallTimeoutSeconds, 1));
        // From an https address, a redirect must not lead to plain http, where anyone on the path could
        // answer in the server's name.
        const char* protocols = httpsOnly_ ? "https" : "http,https";
        bool ok = curl_easy_setopt(easy_, CURLOPT_URL, url.c_str()) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(limits_.maxRedirects)) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_FAILONERROR, 1L) == CURLE_OK;
        // The transfer runs on a worker thread: no signals for name-lookup time-outs.
        ok &= curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, stallSeconds) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferSize) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_USERAGENT, "PelidrovDownloader/2.0") == CURLE_OK;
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
        // The user's proxy as the system names it (on Windows, the Internet settings and their proxy script).
        if (const std::optional<ProxySetting> proxy = SystemProxyFor(url)) {
            ok &= curl_easy_setopt(easy_, CURLOPT_PROXY, proxy->proxy.c_str()) == CURLE_OK;
            ok &= curl_easy_setopt(easy_, CURLOPT_NOPROXY, proxy->noProxy.c_str()) == CURLE_OK;
        }
        if (!limits_.extraCaFile.empty())
            ok &= curl_easy_setopt(easy_, CURLOPT_CAINFO, limits_.extraCaFile.c_str()) == CURLE_OK;
        return ok;
    }

    // Drives one request to its end, reporting while nothing arrives and watching for a stall.
    HRESULT Pump(CURLM* multi) {
        const auto quietInterval = std::chrono::milliseconds(std::max<uint32_t>(limits_.quietReportIntervalMs, 1));
        const int pollMs = static_cast<int>(std::clamp<uint32_t>(limits_.quietReportIntervalMs / 4, 10, 250));
        // Content held back from a report waits no longer than the data interval, also when the
        // connection then goes quiet.
        const int pendingPollMs = static_cast<int>(std::clamp<uint32_t>(limits_.dataReportIntervalMs, 1, 250));
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) return INET_E_DOWNLOAD_FAILURE;
            if (stopStatus_ != S_OK) return stopStatus_;
            if (running == 0) return Outcome(multi);
            const auto now = Clock::now();
            if (OutOfTime(now)) return INET_E_CONNECTION_TIMEOUT;
            if (dataPending_ && now - lastDataReport_ >= DataInterval() && !ReportData()) return stopStatus_;
            if (now - lastReport_ >= quietInterval && Failed(Report(QuietStatus()))) return E_ABORT;
            const int wait = dataPending_ ? std::min(pollMs, pendingPollMs) : pollMs;
            if (curl_multi_poll(multi, nullptr, 0, wait, nullptr) != CURLM_OK) return INET_E_DOWNLOAD_FAILURE;
        }
    }

    // Too little has arrived in the stall span, or the whole call has run out of time.
    bool OutOfTime(Clock::time_point now) const {
        const auto stallLimit = std::chrono::seconds(std::max<uint32_t>(limits_.stallTimeoutSeconds, 1));
        if (now - markTime_ >= stallLimit) return true;
        return limits_.totalTimeoutSeconds > 0 && now - start_ >= std::chrono::seconds(limits_.totalTimeoutSeconds);
    }

    // The status of a request that libcurl has finished.
    HRESULT Outcome(CURLM* multi) {
        CURLcode result = CURLE_OK;
        int pending = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &pending))
            if (message->msg == CURLMSG_DONE) result = message->data.result;
        if (stopStatus_ != S_OK) return stopStatus_;
        long httpCode = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &httpCode);
        if (result != CURLE_OK) {
            // Broken off in the middle: worth taking up again once content has arrived at all.
            dropped_ = IsDrop(result) && received_ > 0;
            if (result == CURLE_FILESIZE_EXCEEDED) return INET_E_DOWNLOAD_FAILURE;
            return StatusForCurlResult(result, httpCode);
        }
        // A final answer without content must still be a success (e.g. an empty file), not a redirect
        // that could not be followed.
        if (httpCode < 200 || httpCode > 299) return StatusForHttpCode(httpCode);
        if (!contentStarted_ && !StartContent()) return stopStatus_;
        // Never take a short file for a complete one, whatever the connection's end looked like.
        if (announced_ >= 0 && received_ != static_cast<uint64_t>(announced_)) {
            dropped_ = received_ > 0 && received_ < static_cast<uint64_t>(announced_);
            return INET_E_DATA_NOT_AVAILABLE;
        }
        return S_OK;
    }

    // The wait before a dropped connection is taken up again, with reports often enough that an abort
    // is honoured within a quarter of a second.
    HRESULT WaitBeforeRetry(uint32_t delayMs) {
        const auto until = Clock::now() + std::chrono::milliseconds(delayMs);
        for (;;) {
            const auto now = Clock::now();
            if (limits_.totalTimeoutSeconds > 0 && now - start_ >= std::chrono::seconds(limits_.totalTimeoutSeconds))
                return INET_E_CONNECTION_TIMEOUT;
            if (Failed(Report(BINDSTATUS_WAITINGFORDATA))) return E_ABORT;
            if (now >= until) return S_OK;
            std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(250)));
        }
    }

    uint32_t QuietStatus() const {
        if (contentStarted_) return BINDSTATUS_WAITINGFORDATA;
        return requestSent_ ? BINDSTATUS_SENDINGREQUEST : BINDSTATUS_CONNECTING;
    }

    HRESULT Report(uint32_t statusCode) {
        lastReport_ = Clock::now();
        if (!sink_) return S_OK;
        const uint64_t total = announced_ > 0 ? static_cast<uint64_t>(announced_) : 0;
        try {
            return sink_->OnProgress(Saturate32(received_), Saturate32(total), statusCode, "");
        } catch (...) {
            // A sink's fault must not travel through libcurl; it stops the transfer instead.
            return E_ABORT;
        }
    }

    // The answer's content begins: check that it is content of the right file at the right place, and
    // that there is room for it. Returns false to stop the transfer, with stopStatus_ saying why.
    bool StartContent() {
        contentStarted_ = true;
        long httpCode = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &httpCode);
        if (httpCode < 200 || httpCode > 299) return Stop(StatusForHttpCode(httpCode));
        if (httpCode == 206) {
            // Only the rest that was asked for will do: anything else would splice two files together.
            const ContentRange range = ParseContentRange(headers_.contentRange);
            if (!rangeAsked_ || range.first != static_cast<int64_t>(received_)) return Stop(INET_E_DOWNLOAD_FAILURE);
            if (range.total >= 0) announced_ = range.total;
        } else {
            // The whole content from its first byte: what arrived before is void.
            if (received_ > 0) {
                if (!file_.Restart()) return Stop(WriteFailure());
                received_ = 0;
                if (observer_) observer_->OnRestart();
            }
            curl_off_t length = -1;
            curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            announced_ = length;
            // The first full answer names the file; a later try is taken up only for the same one.
            validator_ = headers_.validator;
        }
        if (limits_.maxContentBytes > 0 && announced_ > 0 && static_cast<uint64_t>(announced_) > limits_.maxContentBytes)
            return Stop(INET_E_DOWNLOAD_FAILURE);
        if (limits_.reserveBytes > 0 && announced_ > 0) {
            const uint64_t needed = static_cast<uint64_t>(announced_) - received_ + limits_.reserveBytes;
            const uint64_t free = FreeBytesBeside(file_.Name());
            if (free < needed) return Stop(DiskFull(needed, free, 0));
        }
        if (Failed(Report(BINDSTATUS_BEGINDOWNLOADDATA))) return Stop(E_ABORT);
        return true;
    }

    bool Stop(HRESULT status) {
        stopStatus_ = status;
        return false;
    }

    HRESULT DiskFull(uint64_t needed, uint64_t free, int error) {
        if (details_) *details_ = {error, needed, free};
        return STG_E_MEDIUMFULL;
    }

    // The file could not be written: a full disk, with the figures at this moment, or another fault.
    HRESULT WriteFailure() {
        const int error = file_.Error();
        if (IsDiskFullError(error)) {
            const uint64_t size = announced_ > 0 ? static_cast<uint64_t>(announced_) : received_;
            return DiskFull(size + limits_.reserveBytes, FreeBytesBeside(file_.Name()), error);
        }
        if (details_) *details_ = {error, 0, 0};
        return STG_E_WRITEFAULT;
    }

    // Content has arrived. Returns false to stop the transfer, with stopStatus_ saying why.
    bool Content(const char* data, size_t size) {
        NoteArrival(size);
        if (!contentStarted_ && !StartContent()) return false;
        if (limits_.maxContentBytes > 0 && received_ + size > limits_.maxContentBytes)
            return Stop(INET_E_DOWNLOAD_FAILURE);
        if (!file_.Write(data, size)) return Stop(WriteFailure());
        if (observer_ && !Observe(data, size)) return Stop(E_FAIL);
        received_ += size;
        dataPending_ = true;
        if (Clock::now() - lastDataReport_ < DataInterval()) return true;
        return ReportData();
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

    // Reports the content received so far. Returns false to stop the transfer, with stopStatus_ saying why.
    bool ReportData() {
        dataPending_ = false;
        lastDataReport_ = Clock::now();
        if (Failed(Report(BINDSTATUS_DOWNLOADINGDATA))) return Stop(E_ABORT);
        return true;
    }

    // Notes the headers of the final answer: each answer (a redirect's too) starts with its status line.
    void Header(std::string_view line) {
        NoteArrival(line.size());
        if (StartsWithNoCase(line, "HTTP/")) {
            headers_ = {};
            return;
        }
        if (const auto value = HeaderValue(line, "Content-Range"); !value.empty()) headers_.contentRange = value;
        // If-Range needs a strong validator: a weak ETag ("W/...") cannot vouch for the same bytes.
        if (const auto value = HeaderValue(line, "ETag"); !value.empty() && !StartsWithNoCase(value, "W/"))
            headers_.validator = value;
        if (const auto value = HeaderValue(line, "Last-Modified"); !value.empty() && headers_.validator.empty())
            headers_.validator = value;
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
        static_cast<Transfer*>(self)->requestSent_ = true;
        return CURL_PREREQFUNC_OK;
    }

    struct AnswerHeaders {
        std::string contentRange;
        std::string validator;  // a strong ETag, else Last-Modified
    };

    IBindStatusCallback* sink_;
    const UrlDownloadLimits& limits_;
    IContentObserver* observer_;
    UrlDownloadDetails* details_;
    CURL* easy_ = nullptr;
    OutputFile file_;
    Clock::time_point start_;
    Clock::time_point lastReport_;
    Clock::time_point lastDataReport_{};  // the clock's epoch: the first content is reported at once
    Clock::time_point markTime_;          // the stall span: since then, fewer than the minimum arrived
    uint64_t markBytes_ = 0;
    uint64_t bytesSeen_ = 0;              // headers and content of every request
    bool httpsOnly_ = false;
    bool dataPending_ = false;            // content has arrived since the last data report
    bool requestSent_ = false;
    bool contentStarted_ = false;         // in the current request
    bool rangeAsked_ = false;             // the current request asks for the rest only
    bool dropped_ = false;                // the current request broke off after content had arrived
    AnswerHeaders headers_;
    std::string validator_;               // of the first full answer
    curl_off_t announced_ = -1;
    uint64_t received_ = 0;
    HRESULT stopStatus_ = S_OK;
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
                          const UrlDownloadLimits& limits, IContentObserver* observer, UrlDownloadDetails* details) {
    SinkReference reference(sink);
    if (details) *details = {};
    if (sink) {
        HRESULT started = E_ABORT;
        try {
            started = sink->OnStartBinding(0, nullptr);
        } catch (...) {
        }
        if (Failed(started)) return E_ABORT;
    }
    HRESULT status = E_OUTOFMEMORY;
    try {
        Transfer transfer(sink, limits, observer, details);
        status = transfer.Run(url, fileName);
    } catch (const std::bad_alloc&) {
        status = E_OUTOFMEMORY;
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

}  // namespace platform
