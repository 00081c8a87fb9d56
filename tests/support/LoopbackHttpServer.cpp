/*
 * Answers HTTP requests on loopback sockets, one thread per accepted connection, with responses
 * set per path and able to misbehave on purpose. The constructor starts AcceptLoop, which hands
 * each socket to Serve; Serve reads the request head, records it, picks the path's response under
 * mutex_, writes the status line and headers, and SendBody streams the body with any configured
 * stall, reset, early close, throttling or chunking. routes_, requests_, openFds_ and connections_
 * are shared by all threads and guarded by mutex_, while stopping_ together with wake_ lets the
 * destructor end every Pause at once. The destructor must stop the acceptor before it takes and
 * joins the connection threads, so that the list can no longer grow.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <system_error>

#include "tests/support/Sockets.h"

namespace testsupport {

namespace {

// Generated bodies are sent from one precomputed block: PatternByte(i) depends on i % 251 only, so
// the block starting at offset (position % 251) is the body from position on.
constexpr size_t kPatternBlock = 4u * 1024u * 1024u;

// Built once on first use; its 251 extra bytes let a slice of up to kPatternBlock bytes start at
// any offset from 0 to 250, e.g. position 1000 starts at offset 1000 % 251 = 247.
const std::string& PatternBlock() {
    static const std::string block = LoopbackHttpServer::PatternBody(kPatternBlock + 251);
    return block;
}

const char* ReasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 407: return "Proxy Authentication Required";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// The value of a request header (name in any case), or empty.
std::string RequestHeader(const std::string& request, const std::string& name) {
    // Starts after the first CRLF, so the request line itself is never taken for a header.
    size_t at = request.find("\r\n");
    while (at != std::string::npos && at + 2 < request.size()) {
        const size_t end = request.find("\r\n", at + 2);
        const std::string line = request.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        const auto sameLetter = [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        };
        // The name must be followed directly by ':' and compared from the start of the line, so
        // "Range" matches neither "Ranges:" nor "If-Range:".
        if (line.size() > name.size() && line[name.size()] == ':' &&
            std::equal(name.begin(), name.end(), line.begin(), sameLetter)) {
            size_t value = name.size() + 1;
            while (value < line.size() && line[value] == ' ') ++value;
            return line.substr(value);
        }
        // When end is npos, the loop ends after this last line.
        at = end;
    }
    return {};
}

// Where a ranged answer starts: N of "Range: bytes=N-" when the file is still the one the client had
// (If-Range absent or equal to a validator) and N is inside it; 0 for the whole body.
uint64_t RangeStart(const std::string& request, const HttpResponse& response, uint64_t size) {
    const std::string range = RequestHeader(request, "Range");
    // The prefix test runs first, so an empty value returns 0 before back() is reached; only open
    // ranges qualify, so "bytes=0-99" also gives 0.
    if (range.rfind("bytes=", 0) != 0 || range.back() != '-') return 0;
    const std::string ifRange = RequestHeader(request, "If-Range");
    // An If-Range that matches neither validator means the client's copy is outdated, so the whole
    // body is sent.
    if (!ifRange.empty() && ifRange != response.etag && ifRange != response.lastModified) return 0;
    // strtoull stops at the '-': "bytes=1000-" gives 1000; a start at or past size falls back to
    // 0, the whole body.
    const uint64_t from = std::strtoull(range.c_str() + 6, nullptr, 10);
    return from < size ? from : 0;
}

}  // namespace

std::string LoopbackHttpServer::PatternBody(size_t size) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = PatternByte(i);
    return body;
}

LoopbackHttpServer::LoopbackHttpServer(uint16_t port) {
    listenFd_ = sockets::ListenOnLoopback(port);
    port_ = port;
    // Started last, once the listening socket and port are in place.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Order matters: flag the stop, shut down open sockets so blocked sends return, wake every
    // Pause, stop listening so Accept returns, join the acceptor, and only then take and join the
    // connection threads.
    stopping_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cut short every send that waits for a client that no longer reads.
        for (const sockets::Socket fd : openFds_) sockets::ShutdownBoth(fd);
    }
    wake_.notify_all();
    sockets::StopListening(listenFd_);
    acceptor_.join();
    sockets::ReleaseListener(listenFd_);
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections.swap(connections_);
    }
    for (std::thread& t : connections) t.join();
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LoopbackHttpServer::ClosedPortUrl(const std::string& path) {
    // The temporary server is destroyed at the end of the full expression, so nobody listens on
    // the port by the time the URL is used.
    return LoopbackHttpServer().Url(path);  // the server closes at the end of this statement
}

void LoopbackHttpServer::Route(const std::string& path, HttpResponse response) {
    RouteSequence(path, {std::move(response)});
}

void LoopbackHttpServer::RouteSequence(const std::string& path, std::vector<HttpResponse> responses) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces earlier responses but keeps requests_, so a sequence set after some requests
    // continues from the count already recorded.
    routes_[path] = std::move(responses);
}

size_t LoopbackHttpServer::RequestCount(const std::string& path) const {
    // Counts recorded heads; a connection that closed before sending a complete head is not
    // counted.
    return RequestHeads(path).size();
}

std::vector<std::string> LoopbackHttpServer::RequestHeads(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? std::vector<std::string>{} : it->second;
}

void LoopbackHttpServer::AcceptLoop() {
    while (!stopping_) {
        const sockets::Socket fd = sockets::Accept(listenFd_);
        if (fd == sockets::kNoSocket) return;  // the listening socket was shut down
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked again under the lock: the destructor may have shut down the open sockets between
        // Accept and here, and a socket added now would be missed, so it is closed instead.
        if (stopping_) {
            sockets::Close(fd);
            return;
        }
        openFds_.insert(fd);
        // Recorded under the same lock the destructor takes when it swaps out the thread list.
        connections_.emplace_back([this, fd] { Serve(fd); });
    }
}

bool LoopbackHttpServer::Pause(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for with a predicate returns true when stopping_ became set, so Pause gives false on
    // stop and true after the full wait.
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

bool LoopbackHttpServer::SendAll(sockets::Socket fd, const char* data, size_t size) {
    while (size > 0) {
        // Send may take fewer bytes than asked, so the loop advances by what went out; a negative
        // result, also after the destructor shut the socket down, ends with false.
        const long sent = sockets::Send(fd, data, size);
        if (sent < 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool LoopbackHttpServer::SendThrottled(sockets::Socket fd, const char* data, size_t size, uint64_t bytesPerSecond) {
    if (bytesPerSecond == 0) return SendAll(fd, data, size);
    // Twenty slices a second keep the line smooth.
    const size_t slice = static_cast<size_t>(std::max<uint64_t>(bytesPerSecond / 20, 1));
    while (size > 0) {
        const size_t n = std::min(slice, size);
        if (!SendAll(fd, data, n)) return false;
        data += n;
        size -= n;
        if (!Pause(50)) return false;
    }
    return true;
}

bool LoopbackHttpServer::SendBody(sockets::Socket fd, const HttpResponse& r, uint64_t from) {
    const bool generated = r.generatedSize > 0;
    const uint64_t size = generated ? r.generatedSize : r.body.size();
    // Throttled bodies go in slices of the rate, generated ones in whole pattern blocks, literal
    // ones 64 KiB at a time; with chunking each block becomes one chunk.
    const size_t block = r.bytesPerSecond ? std::max<size_t>(static_cast<size_t>(r.bytesPerSecond / 20), 1)
                                          : (generated ? kPatternBlock : size_t{64} * 1024u);
    uint64_t position = from;
    // Faults before the part asked for lie in what the client already has.
    const auto at = [from](uint64_t fault) { return fault >= from ? fault : kNever; };
    const uint64_t stallAt = at(r.stallAfterBytes), resetAt = at(r.resetAfterBytes), closeAt = at(r.closeAfterBytes);
    bool stalled = false;
    for (;;) {
        uint64_t limit = size;
        // The stall limits the run only once; after it, the loop runs on to the next fault or the
        // end.
        if (!stalled && stallAt < limit) limit = stallAt;
        limit = std::min({limit, resetAt, closeAt});
        while (position < limit) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(block, limit - position));
            const char* data =
                generated ? PatternBlock().data() + position % 251 : r.body.data() + static_cast<size_t>(position);
            if (r.chunked) {
                char head[32];
                // Chunk size in hex followed by CRLF: 65536 bytes give "10000\r\n".
                int headLength = std::snprintf(head, sizeof head, "%zx\r\n", n);
                if (!SendAll(fd, head, static_cast<size_t>(headLength))) return false;
            }
            if (!SendThrottled(fd, data, n, r.bytesPerSecond)) return false;
            if (r.chunked && !SendAll(fd, "\r\n", 2)) return false;
            position += n;
        }
        if (position == resetAt) {
            // Returning false skips the graceful half-close in Serve, so the socket goes straight
            // to Close after ResetOnClose.
            sockets::ResetOnClose(fd);
            return false;
        }
        // False again: no terminating chunk and no half-close, so the client sees a body that
        // stops short.
        if (position == closeAt) return false;
        // A stall at the very end of the body is not taken; continue resumes sending with the
        // stall lifted.
        if (!stalled && position == stallAt && stallAt < size) {
            stalled = true;
            if (!Pause(r.stallMs)) return false;
            continue;
        }
        break;
    }
    // The zero-size chunk that ends a chunked body.
    if (r.chunked) return SendAll(fd, "0\r\n\r\n", 5);
    return true;
}

void LoopbackHttpServer::Serve(sockets::Socket fd) {
    // Read the request head; the body of a GET is empty.
    std::string request;
    char buffer[4096];
    // Reads until the blank line or 64 KiB, waiting in 200 ms steps so that a stop is noticed.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        if (!sockets::WaitReadable(fd, 200)) {
            if (stopping_) break;
            continue;
        }
        const long n = sockets::Receive(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    // Unknown paths and incomplete heads keep this 404.
    HttpResponse response = HttpResponse::Text("no such file\n", 404);
    bool complete = request.find("\r\n\r\n") != std::string::npos;
    if (complete) {
        const size_t start = request.find(' ');
        // In "GET /path HTTP/1.1" the path lies between the first two spaces.
        const size_t end = request.find(' ', start + 1);
        const std::string path = request.substr(start + 1, end - start - 1);
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string>& heads = requests_[path];
        // Recorded before the response is chosen, so heads.size() is this request's number counted
        // from 1.
        heads.push_back(request.substr(0, request.find("\r\n\r\n")));
        auto it = routes_.find(path);
        if (it != routes_.end() && !it->second.empty())
            response = it->second[std::min(heads.size(), it->second.size()) - 1];
        // Overrides whichever response was chosen when the required Proxy-Authorization is missing
        // or different.
        if (!response.proxyLogin.empty() && RequestHeader(request, "Proxy-Authorization") != response.proxyLogin) {
            response = HttpResponse::Text("login needed\n", 407);
            response.extraHeaders = "Proxy-Authenticate: Basic realm=\"loopback\"\r\n";
        }
    }
    // An incomplete head gets no answer at all; the connection is simply closed.
    bool clean = complete;
    // A stall cut short by the stop sends nothing.
    if (clean && response.stallBeforeHeadersMs > 0) clean = Pause(response.stallBeforeHeadersMs);
    if (clean) {
        const uint64_t size = response.generatedSize > 0 ? response.generatedSize : response.body.size();
        // Ranges are honoured only on 200 answers that allow them; any start above 0 turns the
        // answer into 206.
        const uint64_t from = response.ranges && response.status == 200 ? RangeStart(request, response, size) : 0;
        const int status = from > 0 ? 206 : response.status;
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
        head += "Content-Type: application/octet-stream\r\n";
        if (response.chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        } else if (response.contentLength) {
            // announcedLength can claim a length other than the body's; the range start is
            // subtracted either way, e.g. size 1000 from 400 gives 600.
            const uint64_t announced = response.announcedLength != kNever ? response.announcedLength : size;
            head += "Content-Length: " + std::to_string(announced - from) + "\r\n";
        }
        if (from > 0)
            head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                    std::to_string(size) + "\r\n";
        if (response.ranges) head += "Accept-Ranges: bytes\r\n";
        if (!response.etag.empty()) head += "ETag: " + response.etag + "\r\n";
        if (!response.lastModified.empty()) head += "Last-Modified: " + response.lastModified + "\r\n";
        if (!response.location.empty()) head += "Location: " + response.location + "\r\n";
        head += response.extraHeaders;
        // One request per connection, so every answer says the connection closes.
        head += "Connection: close\r\n\r\n";
        // The body is sent only after the whole head went out.
        clean = SendAll(fd, head.data(), head.size()) && SendBody(fd, response, from);
    }
    if (clean) {
        // Let the client read everything before the connection goes: half-close, then wait briefly
        // for its close so that no unread data turns our close into a reset.
        sockets::ShutdownWrite(fd);
        // Up to ten waits of 100 ms, about a second, ending early once the client closes and
        // Receive gives 0 or less.
        for (int i = 0; i < 10 && !stopping_; ++i) {
            if (sockets::WaitReadable(fd, 100) && sockets::Receive(fd, buffer, sizeof buffer) <= 0) break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Removed before Close, so the destructor never shuts down a descriptor number that is
        // already closed.
        openFds_.erase(fd);
    }
    sockets::Close(fd);
    // Counted after every path through Serve, so cut-short and unanswered connections are
    // included.
    ++finished_;
}

}  // namespace testsupport
