#include "platform/UrlDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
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
    ~OutputFile() { Discard(); }

    bool Open(const std::string& fileName) {
        // No link is followed: the name is the file to write, never a pointer to another one.
        fd_ = open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0) return false;
        name_ = fileName;
        buffer_.resize(kWriteBufferSize);
        return true;
    }

    bool Write(const char* data, size_t size) {
        // A large block goes to the file without a copy, but only after the bytes held before it:
        // the file must keep the order in which the content arrived.
        if (size >= buffer_.size() / 2) return Flush() && WriteAll(data, size);
        if (used_ + size > buffer_.size() && !Flush()) return false;
        std::memcpy(buffer_.data() + used_, data, size);
        used_ += size;
        return true;
    }

    // Writes what is left and closes the file; true when all of it reached the file.
    bool Finish() {
        bool ok = Flush();
        int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) ok = false;
        if (!ok) unlink(name_.c_str());
        return ok;
    }

    // Closes and removes a file that must not be taken for a complete download.
    void Discard() {
        if (fd_ < 0) return;
        close(fd_);
        fd_ = -1;
        unlink(name_.c_str());
    }

    bool IsOpen() const { return fd_ >= 0; }

private:
    bool Flush() {
        bool ok = WriteAll(buffer_.data(), used_);
        used_ = 0;
        return ok;
    }

    bool WriteAll(const char* data, size_t size) {
        while (size > 0) {
            ssize_t written = write(fd_, data, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            data += written;
            size -= static_cast<size_t>(written);
        }
        return true;
    }

    int fd_ = -1;
    std::string name_;
    std::vector<char> buffer_;
    size_t used_ = 0;
};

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

// One transfer: the libcurl handles, the file, the counts and the reports to the sink.
class Transfer {
public:
    Transfer(IBindStatusCallback* sink, const UrlDownloadLimits& limits, IContentObserver* observer)
        : sink_(sink), limits_(limits), observer_(observer) {}

    HRESULT Run(const std::string& url, const std::string& fileName) {
        if (!CurlReady()) return E_OUTOFMEMORY;
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
        if (!easy || !multi) return E_OUTOFMEMORY;
        easy_ = easy.get();

        lastReport_ = lastArrival_ = Clock::now();
        if (Failed(Report(BINDSTATUS_FINDINGRESOURCE))) return E_ABORT;
        if (!file_.Open(fileName)) return STG_E_WRITEFAULT;
        if (!Configure(url)) return E_OUTOFMEMORY;

        Attachment attachment(multi.get(), easy_);
        if (!attachment.Attached()) return E_OUTOFMEMORY;
        HRESULT status = Pump(multi.get());
        // The last bytes are always reported, so that the sink sees the whole count.
        if (status == S_OK && dataPending_ && !ReportData()) status = stopStatus_;
        if (status == S_OK && !file_.Finish()) status = STG_E_WRITEFAULT;
        if (status == S_OK) {
            // The file is complete; the answer to this report cannot undo that.
            Report(BINDSTATUS_ENDDOWNLOADDATA);
        } else {
            file_.Discard();
        }
        return status;
    }

private:
    bool Configure(const std::string& url) {
        const long stallSeconds = static_cast<long>(std::max<uint32_t>(limits_.stallTimeoutSeconds, 1));
        bool ok = curl_easy_setopt(easy_, CURLOPT_URL, url.c_str()) == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
        ok &= curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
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
        return ok;
    }

    // Drives the transfer to its end, reporting while nothing arrives and watching for a stall.
    HRESULT Pump(CURLM* multi) {
        const auto quietInterval = std::chrono::milliseconds(std::max<uint32_t>(limits_.quietReportIntervalMs, 1));
        const auto stallLimit = std::chrono::seconds(std::max<uint32_t>(limits_.stallTimeoutSeconds, 1));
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
            if (now - lastArrival_ >= stallLimit) return INET_E_CONNECTION_TIMEOUT;
            if (dataPending_ && now - lastDataReport_ >= DataInterval() && !ReportData()) return stopStatus_;
            if (now - lastReport_ >= quietInterval && Failed(Report(QuietStatus()))) return E_ABORT;
            const int wait = dataPending_ ? std::min(pollMs, pendingPollMs) : pollMs;
            if (curl_multi_poll(multi, nullptr, 0, wait, nullptr) != CURLM_OK) return INET_E_DOWNLOAD_FAILURE;
        }
    }

    // The status of a transfer that libcurl has finished.
    HRESULT Outcome(CURLM* multi) {
        CURLcode result = CURLE_OK;
        int pending = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &pending))
            if (message->msg == CURLMSG_DONE) result = message->data.result;
        if (stopStatus_ != S_OK) return stopStatus_;
        long httpCode = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &httpCode);
        if (result != CURLE_OK) return StatusForCurlResult(result, httpCode);
        // A final answer without content must still be a success (e.g. an empty file), not a redirect
        // that could not be followed.
        if (httpCode < 200 || httpCode > 299) return StatusForHttpCode(httpCode);
        // Never take a short file for a complete one, whatever the connection's end looked like.
        if (announced_ >= 0 && received_ != static_cast<uint64_t>(announced_)) return INET_E_DATA_NOT_AVAILABLE;
        return S_OK;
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

    // Content has arrived. Returns false to stop the transfer, with stopStatus_ saying why.
    bool Content(const char* data, size_t size) {
        lastArrival_ = Clock::now();
        if (!contentStarted_) {
            contentStarted_ = true;
            long httpCode = 0;
            curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &httpCode);
            if (httpCode < 200 || httpCode > 299) {
                stopStatus_ = StatusForHttpCode(httpCode);
                return false;
            }
            curl_off_t length = -1;
            if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) announced_ = length;
            if (Failed(Report(BINDSTATUS_BEGINDOWNLOADDATA))) {
                stopStatus_ = E_ABORT;
                return false;
            }
        }
        if (!file_.Write(data, size)) {
            stopStatus_ = STG_E_WRITEFAULT;
            return false;
        }
        if (observer_ && !Observe(data, size)) {
            stopStatus_ = E_FAIL;
            return false;
        }
        received_ += size;
        dataPending_ = true;
        if (Clock::now() - lastDataReport_ < DataInterval()) return true;
        return ReportData();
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
        if (Failed(Report(BINDSTATUS_DOWNLOADINGDATA))) {
            stopStatus_ = E_ABORT;
            return false;
        }
        return true;
    }

    static size_t OnWrite(char* data, size_t, size_t size, void* self) {
        if (size == 0) return 0;
        // Any count other than size tells libcurl to stop.
        return static_cast<Transfer*>(self)->Content(data, size) ? size : 0;
    }

    static size_t OnHeader(char*, size_t, size_t size, void* self) {
        static_cast<Transfer*>(self)->lastArrival_ = Clock::now();
        return size;
    }

    static int OnRequest(void* self, char*, char*, int, int) {
        static_cast<Transfer*>(self)->requestSent_ = true;
        return CURL_PREREQFUNC_OK;
    }

    IBindStatusCallback* sink_;
    const UrlDownloadLimits& limits_;
    IContentObserver* observer_;
    CURL* easy_ = nullptr;
    OutputFile file_;
    Clock::time_point lastReport_;
    Clock::time_point lastArrival_;
    Clock::time_point lastDataReport_{};  // the clock's epoch: the first content is reported at once
    bool dataPending_ = false;            // content has arrived since the last data report
    bool requestSent_ = false;
    bool contentStarted_ = false;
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
    return URLDownloadToFile(url, fileName, sink, limits, nullptr);
}

HRESULT URLDownloadToFile(const std::string& url, const std::string& fileName, IBindStatusCallback* sink,
                          const UrlDownloadLimits& limits, IContentObserver* observer) {
    SinkReference reference(sink);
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
        Transfer transfer(sink, limits, observer);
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
