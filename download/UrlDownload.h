#pragma once
// The blocking URL download: the transfer engine of the program's downloads, over libcurl.
//
// One call fetches a URL (http or https) into a file. The content is written as it arrives; the call
// returns when the transfer has ended, and only a status of S_OK means that the file holds the complete
// content. On every failure the partly written file is removed again, so a truncated file is never left
// under the target's name.
//
// Complete means: as long as the announced size (Content-Length, or the total of a Content-Range; for
// content the server compressed, libcurl checks the compressed length); a chunked body only with its
// final chunk; with an expected size, exactly that many bytes. A body without any of these ends with the
// connection and cannot be proved complete; it is taken as browsers take it.
//
// Outages are waited out. Once the transfer has sent a request, a failure that may go away by itself (a
// refused, reset or dropped connection, a name that does not resolve, a connect time-out, a handshake
// that breaks off, a stall, and the answers 408, 429, 500, 502, 503 and 504) is tried again after 1, 2,
// 4, 8, 16, 30, 30, ... s (a Retry-After is honoured, at most 60 s), until the give-up span passes without
// the file growing past the most it ever held, or the whole time budget is spent. A try after content
// has arrived takes up where it broke off (a Range request guarded by If-Range with the first answer's
// strong ETag, else its Last-Modified; without either, or for compressed content, from the start).
// Other failures end the call at once. Redirects are followed one hop at a time: once a hop was https,
// no later hop may be http.
//
// Reports to the sink, all on the calling thread, in this order:
//   OnStartBinding(0, nullptr)
//   OnProgress(0, 0, BINDSTATUS_FINDINGRESOURCE)      once, before the connection is made
//   OnProgress(..., BINDSTATUS_CONNECTING / BINDSTATUS_SENDINGREQUEST / BINDSTATUS_WAITINGFORDATA)
//                                                      while nothing arrives, at least every 250 ms
//   OnProgress(n, total, BINDSTATUS_BEGINDOWNLOADDATA) once, when the content starts to arrive
//   OnProgress(n, total, BINDSTATUS_DOWNLOADINGDATA)   as content arrives: at once for the first bytes, then
//                                                      at most every 100 ms, and always for the last bytes
//   OnProgress(n, total, BINDSTATUS_ENDDOWNLOADDATA)   once, after the complete content is in the file
//   OnStopBinding(status, nullptr)
// `n` is the number of content bytes so far and `total` the size the server announced, 0 when it
// announced none (for compressed content: the compressed bytes and their announced length). A transfer
// taken up again goes on counting from where it broke off; during the wait before it, WAITINGFORDATA is
// reported at least every 250 ms. Counts above 0xFFFFFFFF (files of 4 GiB and more) are reported as
// 0xFFFFFFFF: they saturate, so a report never goes backwards and never wraps to a small number; the
// transfer itself and its completeness check use 64-bit counts.
//
// A progress report answered with a failure (E_ABORT) stops the transfer at once and the call returns
// E_ABORT; the answer to the final ENDDOWNLOADDATA report is not looked at, since the file is complete by
// then. The sink is held (AddRef) for the length of the call and released before it returns.
#include <cstddef>
#include <cstdint>
#include <string>

#include "download/TransferFailure.h"
#include "platform/BindStatus.h"
#include "platform/HeldFile.h"

namespace download {

using platform::E_ABORT;
using platform::E_FAIL;
using platform::Failed;
using platform::HRESULT;
using platform::IBindStatusCallback;
using platform::S_OK;

// Statuses of a failed download, negative as all failures are.
inline constexpr HRESULT INET_E_INVALID_URL = static_cast<HRESULT>(0x800C0002u);         // malformed or not http(s)
inline constexpr HRESULT INET_E_CANNOT_CONNECT = static_cast<HRESULT>(0x800C0004u);      // refused, unreachable
inline constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = static_cast<HRESULT>(0x800C0005u);  // host or proxy unknown
inline constexpr HRESULT INET_E_OBJECT_NOT_FOUND = static_cast<HRESULT>(0x800C0006u);    // HTTP 404, 410
inline constexpr HRESULT INET_E_DATA_NOT_AVAILABLE = static_cast<HRESULT>(0x800C0007u);  // ended before the announced size
inline constexpr HRESULT INET_E_DOWNLOAD_FAILURE = static_cast<HRESULT>(0x800C0008u);    // other HTTP errors, broken connection
inline constexpr HRESULT INET_E_AUTHENTICATION_REQUIRED = static_cast<HRESULT>(0x800C0009u);  // HTTP 401, 403, 407
inline constexpr HRESULT INET_E_CONNECTION_TIMEOUT = static_cast<HRESULT>(0x800C000Bu);  // nothing arrived in time
inline constexpr HRESULT INET_E_SECURITY_PROBLEM = static_cast<HRESULT>(0x800C000Eu);    // TLS or certificate failure
inline constexpr HRESULT INET_E_REDIRECT_FAILED = static_cast<HRESULT>(0x800C0014u);     // too many or bad redirects
inline constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);           // the file cannot be written
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);          // no room on the disk

// The limits of one transfer. The defaults are the program's; tests shorten them.
struct UrlDownloadLimits {
    // A connection attempt fails after this many seconds; so does a try that delivers fewer than
    // stallMinimumBytes (headers and content counted) in any such span: a trickle is as good as a stall.
    uint32_t stallTimeoutSeconds = 60;
    uint32_t stallMinimumBytes = 1024;
    // The whole call, tries and their waits included, ends after this many seconds; 0: no limit.
    uint32_t totalTimeoutSeconds = 0;
    // Tries go on until this span passes without the file growing by giveUpStepBytes past the most it
    // has ever held.
    uint32_t giveUpAfterMs = 5u * 60u * 1000u;
    uint32_t giveUpStepBytes = 1024;
    // The waits between tries: the first, doubled after each failure in a row, never above the longest.
    // A server's Retry-After takes the place of the wait, never longer than maxRetryAfterMs.
    uint32_t firstRetryDelayMs = 1000;
    uint32_t longestRetryDelayMs = 30000;
    uint32_t maxRetryAfterMs = 60000;
    // Content beyond this many bytes (after decoding) fails the transfer; an announced size beyond it
    // fails before any content is read. 0: no limit.
    uint64_t maxContentBytes = 0;
    // The file's size as the publisher gives it; 0: not known. A Content-Length that differs is refused
    // before any content is written, and more content than this is refused.
    uint64_t expectedSize = 0;
    // The target's file system must keep this many bytes free: with a known size (announced, or
    // expected) nothing is downloaded without room for it plus these bytes (STG_E_MEDIUMFULL); without
    // one, the transfer stops once the free space falls below them. 0: no check.
    uint64_t reserveBytes = 0;
    // Redirects followed before the transfer fails with INET_E_REDIRECT_FAILED.
    uint32_t maxRedirects = 10;
    // While nothing arrives, a report is sent at least this often (milliseconds), so that an abort is
    // honoured promptly.
    uint32_t quietReportIntervalMs = 250;
    // Arriving content is reported at most this often (milliseconds); what arrives in between is counted
    // in the next report. A rate taken from reports milliseconds apart would mostly measure the clock's
    // granularity and the network's burstiness, not the transfer.
    uint32_t dataReportIntervalMs = 100;
    // Whether a compressed answer is welcome (the catalogue: text that compresses well); otherwise the
    // request asks for the content as it is (Accept-Encoding: identity), since the setup file's checksum
    // is over its own bytes. Content that arrives compressed anyway is decoded either way.
    bool acceptCompressed = false;
    // A certificate authority to trust besides the system's (a PEM file); empty: the system's alone.
    // Only tests set it, for their own loopback TLS server.
    std::string extraCaFile;
};

// Sees the content in the order it goes into the file, each piece right after it was written, so that a
// checksum is computed while the bytes arrive rather than by reading the file again.
class IContentObserver {
public:
    // The next bytes of the content. Returning false stops the transfer, which then fails with E_FAIL.
    virtual bool OnContent(const char* data, size_t size) = 0;
    // The server sent the content again from its start (it did not take up a dropped transfer where it
    // broke off): everything seen so far is void, and the file starts again empty.
    virtual void OnRestart() = 0;
    // A try failed and the next one starts in this many seconds (counted down once a second); 0 once
    // it starts.
    virtual void OnWaiting(uint32_t secondsToNextTry) { (void)secondsToNextTry; }

protected:
    ~IContentObserver() = default;
};

// Asked, on the calling thread, when a proxy server wants a user name and password.
class IProxyLoginPrompt {
public:
    // Fills user and password and returns true, or returns false when the user declines. proxy is the
    // proxy's "host:port"; attempt counts the questions of this transfer from 1.
    virtual bool AskProxyLogin(const std::string& proxy, int attempt, std::string& user, std::string& password) = 0;

protected:
    ~IProxyLoginPrompt() = default;
};

// What a failed call can tell beyond its status, for a message that says what to do.
struct UrlDownloadDetails {
    // STG_E_WRITEFAULT and STG_E_MEDIUMFULL: the system's error code of the failed write (0 if none).
    int systemError = 0;
    // STG_E_MEDIUMFULL: the bytes the file needed, the reserve included, and the free bytes on the
    // target's file system at that moment.
    uint64_t neededBytes = 0;
    uint64_t freeBytes = 0;
    // Why the transfer failed.
    TTransferFailure failure;
    // Set before the call to have a complete file held (platform/HeldFile.h) from the moment its writing
    // ends, with no moment in between in which its name could lead to another file: what the content's
    // checksum speaks for is then the file that is used. After a complete transfer hold->IsHeld() tells
    // whether it is held; when it is not (hold->Replaced() and hold->Error() tell why), the file is left
    // as it is and the call still reports success.
    platform::THeldFile* hold = nullptr;
};

// Fetches url into fileName, blocking until the transfer has ended, and reports to sink (may be null) on
// the calling thread as described above. Returns S_OK when the complete content is in the file, a negative
// status on any failure. HTTPS uses the system's certificate store; proxies are the user's system
// settings (platform/SystemProxy.h).
HRESULT URLDownloadToFile(const std::string& url, const std::string& fileName, IBindStatusCallback* sink);
HRESULT URLDownloadToFile(const std::string& url, const std::string& fileName, IBindStatusCallback* sink,
                          const UrlDownloadLimits& limits);
// As above, with every piece of content also shown to observer, the details of a failure written to
// details, and a proxy's question for a login put to prompt (each may be null; without a prompt, a proxy
// that asks ends the transfer).
HRESULT URLDownloadToFile(const std::string& url, const std::string& fileName, IBindStatusCallback* sink,
                          const UrlDownloadLimits& limits, IContentObserver* observer, UrlDownloadDetails* details,
                          IProxyLoginPrompt* prompt = nullptr);

// Removes the URL's entry from the local download cache. This program keeps no such cache, so there is
// never an entry to remove; returns false to say that nothing was removed.
bool DeleteUrlCacheEntry(const std::string& url);

// "host:port" of a proxy as libcurl is given it ("http://user:secret@proxy.example:8080/" gives
// "proxy.example:8080"); without a port, libcurl's default for the scheme (1080; 443 for https).
std::string ProxyHostPort(const std::string& proxy);

}  // namespace download
