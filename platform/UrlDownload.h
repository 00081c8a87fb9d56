#pragma once
// The blocking URL download service.
//
// One call fetches a URL (http or https) into a file. The content is written as it arrives; the call
// returns when the transfer has ended, and only a status of S_OK means that the file holds the complete
// content. On every failure the partly written file is removed again, so a truncated file is never left
// under the target's name.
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
// announced none. Counts above 0xFFFFFFFF (files of 4 GiB and more) are reported as 0xFFFFFFFF: they
// saturate, so a report never goes backwards and never wraps to a small number; the transfer itself
// and its completeness check use 64-bit counts.
//
// A progress report answered with a failure (E_ABORT) stops the transfer at once and the call returns
// E_ABORT; the answer to the final ENDDOWNLOADDATA report is not looked at, since the file is complete by
// then. The sink is held (AddRef) for the length of the call and released before it returns.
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

// The limits of one transfer. The defaults are the program's; tests shorten them.
struct UrlDownloadLimits {
    // A connection attempt, or a transfer that delivers nothing, fails after this many seconds.
    uint32_t stallTimeoutSeconds = 60;
    // Redirects followed before the transfer fails with INET_E_REDIRECT_FAILED.
    uint32_t maxRedirects = 10;
    // While nothing arrives, a report is sent at least this often (milliseconds).
    uint32_t quietReportIntervalMs = 500;
    // Arriving content is reported at most this often (milliseconds); what arrives in between is counted
    // in the next report. A rate taken from reports milliseconds apart would mostly measure the clock's
    // granularity and the network's burstiness, not the transfer.
    uint32_t dataReportIntervalMs = 100;
};

// Sees the content in the order it goes into the file, each piece right after it was written, so that a
// checksum is computed while the bytes arrive rather than by reading the file again.
class IContentObserver {
public:
    // The next bytes of the content. Returning false stops the transfer, which then fails with E_FAIL.
    virtual bool OnContent(const char* data, size_t size) = 0;

protected:
    ~IContentObserver() = default;
};

// Fetches url into fileName, blocking until the transfer has ended, and reports to sink (may be null) on
// the calling thread as described above. Returns S_OK when the complete content is in the file, a negative
// status on any failure. HTTPS uses the system's certificate store; proxies are taken from the environment
// (http_proxy, https_proxy, no_proxy).
HRESULT URLDownloadToFile(const std::string& url, const std::string& fileName, IBindStatusCallback* sink);
HRESULT URLDownloadToFile(const std::string& url, const std::string& fileName, IBindStatusCallback* sink,
                          const UrlDownloadLimits& limits);
// As above, with every piece of content also shown to observer (may be null).
HRESULT URLDownloadToFile(const std::string& url, const std::string& fileName, IBindStatusCallback* sink,
                          const UrlDownloadLimits& limits, IContentObserver* observer);

// Removes the URL's entry from the local download cache. This system keeps no such cache, so there is
// never an entry to remove; returns false to say that nothing was removed.
bool DeleteUrlCacheEntry(const std::string& url);

}  // namespace platform
