#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks. Each path is given a response; the
// response can misbehave in the ways a real server or network does (no announced size, errors,
// stalls, resets, redirects, a slow line), so that the download code can be shown to cope.
//
// One request per connection, each connection on its own thread. Stopping the server (destructor)
// cuts every stall short and waits for all connection threads.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Sockets.h"

namespace testsupport {

inline constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

struct HttpResponse {
    int status = 200;
    // The body: either these bytes, or (when generatedSize > 0) generatedSize bytes of PatternByte.
    std::string body;
    uint64_t generatedSize = 0;
    bool contentLength = true;       // send Content-Length
    uint64_t announcedLength = kNever;  // Content-Length to claim instead of the body's size
    bool chunked = false;            // send the body with chunked transfer coding
    std::string location;            // a Location header (redirects)
    uint32_t stallBeforeHeadersMs = 0;  // wait this long before answering at all
    uint64_t stallAfterBytes = kNever;  // after this many body bytes ...
    uint32_t stallMs = 0;               // ... wait this long
    uint64_t resetAfterBytes = kNever;  // after this many body bytes, reset the connection (RST)
    uint64_t closeAfterBytes = kNever;  // after this many body bytes, close the connection cleanly
    uint64_t bytesPerSecond = 0;        // slow line: at most this rate (0: as fast as possible)
    // Validators sent with the answer (none when empty), and whether "Range: bytes=N-" is honoured: with
    // an If-Range that matches one of them (or none given) the answer is 206 with the rest from N;
    // otherwise the whole body with 200. The faults above count body positions from the body's start.
    std::string etag;
    std::string lastModified;
    bool ranges = false;
    // Further header lines sent as they are, each ending in "\r\n" ("Retry-After: 2\r\n",
    // "Content-Encoding: gzip\r\n" for a body that is already compressed, ...).
    std::string extraHeaders;
    // As a proxy that asks for a login: a request whose Proxy-Authorization is not exactly this
    // ("Basic <base64 of user:password>") is answered 407 with a Basic challenge instead.
    std::string proxyLogin;

    static HttpResponse Text(std::string text, int status = 200) {
        HttpResponse r;
        r.status = status;
        r.body = std::move(text);
        return r;
    }
    static HttpResponse Generated(uint64_t size) {
        HttpResponse r;
        r.generatedSize = size;
        return r;
    }
    // A generated body on a slow line: at most bytesPerSecond.
    static HttpResponse Slow(uint64_t size, uint64_t bytesPerSecond) {
        HttpResponse r = Generated(size);
        r.bytesPerSecond = bytesPerSecond;
        return r;
    }
    static HttpResponse Redirect(std::string to, int status = 302) {
        HttpResponse r;
        r.status = status;
        r.location = std::move(to);
        return r;
    }
};

class LoopbackHttpServer {
public:
    // Listens on 127.0.0.1 at a port the system picks (or at the given one). Throws std::system_error.
    explicit LoopbackHttpServer(uint16_t port = 0);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by path (which starts with '/').
    std::string Url(const std::string& path) const;

    // A URL on 127.0.0.1 at a port that was just free and that nobody listens on now (a server
    // opened there and closed again): a connection to it is refused.
    static std::string ClosedPortUrl(const std::string& path);

    // Answers requests for path with response; unknown paths get 404.
    void Route(const std::string& path, HttpResponse response);
    // Answers the first request for path with the first response, the second with the second, and so
    // on; the last one answers every later request.
    void RouteSequence(const std::string& path, std::vector<HttpResponse> responses);

    // Number of requests received for path so far.
    size_t RequestCount(const std::string& path) const;
    // The heads of the requests received for path so far, in order.
    std::vector<std::string> RequestHeads(const std::string& path) const;
    // Number of connections whose response has been sent completely or cut short.
    size_t FinishedResponses() const { return finished_.load(); }

    // The bytes of generated bodies: byte i is PatternByte(i). The period (251) is prime, so a lost,
    // doubled or shifted block shows.
    static char PatternByte(uint64_t index) { return static_cast<char>(index % 251u); }
    static std::string PatternBody(size_t size);

private:
    void AcceptLoop();
    void Serve(sockets::Socket fd);
    bool SendBody(sockets::Socket fd, const HttpResponse& response, uint64_t from);
    bool SendAll(sockets::Socket fd, const char* data, size_t size);
    bool SendThrottled(sockets::Socket fd, const char* data, size_t size, uint64_t bytesPerSecond);
    // Waits up to ms milliseconds; false when the server stops meanwhile.
    bool Pause(uint32_t ms);

    sockets::Socket listenFd_ = sockets::kNoSocket;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> finished_{0};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, std::vector<HttpResponse>> routes_;
    std::map<std::string, std::vector<std::string>> requests_;
    std::set<sockets::Socket> openFds_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace testsupport
