#pragma once
// The blocking URL download service.
//
// One call fetches a URL (http or https) into a file. The content is written as it arrives; the call
// returns when the transfer has ended, and only a status of S_OK means that the file holds the complete
// content. On every failure the partly written file is removed again, so a truncated file is never left
// under the target's name.
//
// Complete means: as long as the announced size (Content-Length, or the total of a Content-Range); a
// chunked body only with its final chunk. A body without either ends with the connection and cannot be
// proved complete; it is taken as browsers take it. A connection that drops after content has begun to
// arrive is taken up again where it broke off (a Range request guarded by If-Range with the first answer's
// strong ETag, else its Last-Modified; without either the content is fetched again from its start), a
// few times, with growing waits in between. Time-outs, HTTP errors and refused connections end the call
// at once. From an https address, redirects are followed only to https addresses.
//
// Reports to the sink, all on the calling thread, in this order:
//   OnStartBinding(0, nullptr)
//   OnProgress(0, 0, BINDSTATUS_FINDINGRESOURCE)      once, before the connection is made
//   OnProgress(..., BINDSTATUS_CONNECTING / BINDSTATUS_SENDINGREQUEST / BINDSTATUS_WAITINGFORDATA)
//                                                      while nothing arrives, at least once a second
//   OnProgress(n, total, BINDSTATUS_BEGINDOWNLOADDATA) once, when the content starts to arrive
//   OnProgress(n, total, BINDSTATUS_DOWNLOADINGDATA)   as content arrives: at once for the first bytes, then
//                                                      at most every 100 ms, and always for the last bytes
//   OnProgress(n, total, BINDSTATUS_ENDDOWNLOADDATA)   once, after the complete content is in the file
//   OnStopBinding(status, nullptr)
// `n` is the number of content bytes so far and `total` the size the server announced, 0 when it
// announced none. A transfer taken up again goes on counting from where it broke off; during the wait
// before it, WAITINGFORDATA is reported at least every 250 ms. Counts above 0xFFFFFFFF (files of 4 GiB and more) are reported as 0xFFFFFFFF: they
// saturate, so a report never goes backwards and never wraps to a small number; the transfer itself
// and its completeness check use 64-bit counts.
//
// A progress report answered with a failure (E_ABORT) stops the transfer at once and the call returns
// E_ABORT; the answer to the final ENDDOWNLOADDATA report is not looked at, since the file is complete by
// then. The sink is held (AddRef) for the length of the call and released before it returns.
#include "platform/SystemNames.h"
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/BindStatus.h"

namespace platform {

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
    // A connection attempt fails after this many seconds; so does a transfer that delivers fewer than
    // stallMinimumBytes (headers and content counted) in any such span: a trickle is as good as a stall.
    uint32_t stallTimeoutSeconds = 60;
    uint32_t stallMinimumBytes = 1024;
    // The whole call, retries and their waits included, fails with INET_E_CONNECTION_TIMEOUT after this
    // many seconds; 0: no limit.
    uint32_t totalTimeoutSeconds = 0;
    // Content beyond this many bytes fails the transfer (INET_E_DOWNLOAD_FAILURE); an announced size
    // beyond it fails before any content is read. 0: no limit.
    uint64_t maxContentBytes = 0;
    // With an announced size, the target's file system must have room for it plus this many bytes, or
    // nothing is downloaded (STG_E_MEDIUMFULL). 0: no check before the transfer.
    uint64_t reserveBytes = 0;
    // Redirects followed before the transfer fails with INET_E_REDIRECT_FAILED.
    uint32_t maxRedirects = 10;
    // While nothing arrives, a report is sent at least this often (milliseconds).
    uint32_t quietReportIntervalMs = 500;
    // Arriving content is reported at most this often (milliseconds); what arrives in between is counted
    // in the next report. A rate taken from reports milliseconds apart would mostly measure the clock's
    // granularity and the network's burstiness, not the transfer.
    uint32_t dataReportIntervalMs = 100;
    // A connection that drops after content has begun to arrive is taken up again this many times at
    // most, after a wait that starts at firstRetryDelayMs and doubles each time.
    uint32_t resumeRetries = 3;
    uint32_t firstRetryDelayMs = 1000;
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

protected:
    ~IContentObserver() = default;
};

// What a failed call can tell beyond its status, for a message that says what to do.
struct UrlDownloadDetails {
    // STG_E_WRITEFAULT and STG_E_MEDIUMFULL: the system's error code of the failed write (0 if none).
    int systemError = 0;
    // STG_E_MEDIUMFULL: the bytes the file needed, the reserve included, and the free bytes on the
    // target's file system at that moment.
    uint64_t neededBytes = 0;
    uint64_t freeBytes = 0;
};

// Fetches url into fileName, blocking until the transfer has ended, and reports to sink (may be null) on
// the calling thread as described above. Returns S_OK when the complete content is in the file, a negative
// status on any failure. HTTPS uses the system's certificate store; proxies are taken from the environment
// (http_proxy, https_proxy, no_proxy).
HRESULT URLDownloadToFile(const std::string& url, const std::string& fileName, IBindStatusCallback* sink);
HRESULT URLDownloadToFile(const std::string& url, const std::string& fileName, IBindStatusCallback* sink,
                          const UrlDownloadLimits& limits);
// As above, with every piece of content also shown to observer, and the details of a failure written to
// details (either may be null).
HRESULT URLDownloadToFile(const std::string& url, const std::string& fileName, IBindStatusCallback* sink,
                          const UrlDownloadLimits& limits, IContentObserver* observer, UrlDownloadDetails* details);

// Removes the URL's entry from the local download cache. This system keeps no such cache, so there is
// never an entry to remove; returns false to say that nothing was removed.
bool DeleteUrlCacheEntry(const std::string& url);

}  // namespace platform
