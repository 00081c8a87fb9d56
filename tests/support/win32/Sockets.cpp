/*
 * Implements the same socket operations on Winsock, keeping each SOCKET in the intptr_t Socket.
 * Winsock is started on the first ListenOnLoopback, and stays up for the whole program.
 * StopListening closes the listener itself, so ReleaseListener has nothing left to do. Send and
 * Receive cap each call at an int-sized length, and errors come from WSAGetLastError under the
 * system category.
 */
#include "tests/support/Sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <system_error>

namespace testsupport::sockets {

namespace {

SOCKET Native(Socket socket) { return static_cast<SOCKET>(socket); }

// Winsock is started once for the test program and stays up until it ends.
void StartWinsock() {
    // A function-local static is initialised once, even across threads; the result is kept, so a
    // failed start is never retried and every later call throws.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::system_error(WSAGetLastError(), std::system_category(), "WSAStartup");
}

}  // namespace

Socket ListenOnLoopback(uint16_t& port) {
    StartWinsock();
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw std::system_error(WSAGetLastError(), std::system_category(), "socket");
    // A server that comes back on the port of one that went (an outage) must not wait for the old
    // connections' TIME_WAIT to pass.
    if (port != 0) {
        BOOL reuse = TRUE;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 64) != 0) {
        // Read before closesocket, which may change the last error.
        const int code = WSAGetLastError();
        closesocket(s);
        throw std::system_error(code, std::system_category(), "bind/listen on 127.0.0.1");
    }
    int length = sizeof address;
    // Reads back the port the system picked when port was 0.
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return static_cast<Socket>(s);
}

Socket Accept(Socket listener) {
    for (;;) {
        const SOCKET s = accept(Native(listener), nullptr, nullptr);
        if (s != INVALID_SOCKET) return static_cast<Socket>(s);
        const int code = WSAGetLastError();
        // A client that aborted or reset before being taken is skipped; any other error, including
        // the listener closed by StopListening, returns kNoSocket.
        if (code != WSAEINTR && code != WSAECONNABORTED && code != WSAECONNRESET) return kNoSocket;
    }
}

long Send(Socket socket, const char* data, size_t size) {
    // send takes an int length, so at most 0x40000000 bytes (1 GiB) go per call; for 3 GiB the
    // first call sends at most 1 GiB and the returned count tells the caller where to resume.
    const int chunk = size > 0x40000000u ? 0x40000000 : static_cast<int>(size);
    const int sent = send(Native(socket), data, chunk, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

long Receive(Socket socket, char* data, size_t size) {
    // The same int cap as Send; a larger buffer is filled at most 0x40000000 bytes at a time.
    const int chunk = size > 0x40000000u ? 0x40000000 : static_cast<int>(size);
    const int received = recv(Native(socket), data, chunk, 0);
    return received == SOCKET_ERROR ? -1 : received;
}

bool WaitReadable(Socket socket, int ms) {
    WSAPOLLFD p{};
    p.fd = Native(socket);
    p.events = POLLRDNORM;
    // SOCKET_ERROR (-1) is non-zero, so an error also yields true.
    return WSAPoll(&p, 1, ms) != 0;
}

// Winsock wakes a waiting accept only when its socket is closed.
void StopListening(Socket listener) { closesocket(Native(listener)); }
// The socket was already closed by StopListening, so nothing remains to release.
void ReleaseListener(Socket) {}

void ShutdownBoth(Socket socket) { shutdown(Native(socket), SD_BOTH); }
void ShutdownWrite(Socket socket) { shutdown(Native(socket), SD_SEND); }

void ResetOnClose(Socket socket) {
    // l_onoff 1 with l_linger 0 makes closesocket discard unsent data and send RST.
    linger hard{};
    hard.l_onoff = 1;
    hard.l_linger = 0;
    setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
}

void Close(Socket socket) { closesocket(Native(socket)); }

}  // namespace testsupport::sockets
