/*
 * Implements the socket operations with POSIX calls, keeping each file descriptor in the intptr_t
 * Socket. A listener from ListenOnLoopback serves Accept until StopListening shuts it down, and
 * ReleaseListener then closes the descriptor. Connections go through Send, Receive and
 * WaitReadable and end with the shutdown, reset or close calls. Sockets are opened close-on-exec,
 * and Send asks for no SIGPIPE, so a vanished peer yields -1 instead of a signal.
 */
#include "tests/support/Sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace testsupport::sockets {

Socket ListenOnLoopback(uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    int one = 1;
    // Lets a restarted server bind a port whose old connections are still in TIME_WAIT; the result
    // is ignored.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
        // Saved first, because close may overwrite errno.
        const int code = errno;
        close(fd);
        throw std::system_error(code, std::generic_category(), "bind/listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    // With port 0 the kernel picks the port at bind time; getsockname reads back the one it chose.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

Socket Accept(Socket listener) {
    for (;;) {
        const int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        // A signal (EINTR) or a client that gave up before being taken (ECONNABORTED) means try
        // again; any other error, such as after StopListening, ends with kNoSocket.
        if (errno != EINTR && errno != ECONNABORTED) return kNoSocket;
    }
}

long Send(Socket socket, const char* data, size_t size) {
    for (;;) {
        const ssize_t sent = send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
        // Only EINTR is retried; any other failure returns -1 with errno set.
        if (sent >= 0 || errno != EINTR) return sent;
    }
}

long Receive(Socket socket, char* data, size_t size) { return recv(static_cast<int>(socket), data, size, 0); }

bool WaitReadable(Socket socket, int ms) {
    pollfd p{static_cast<int>(socket), POLLIN, 0};
    // poll gives 1 when ready, 0 on timeout and -1 on error, so an error also yields true.
    return poll(&p, 1, ms) != 0;
}

// Shutting down wakes a blocked accept while the descriptor stays open, so its number cannot be
// reused while a thread still waits on it.
void StopListening(Socket listener) { shutdown(static_cast<int>(listener), SHUT_RDWR); }
void ReleaseListener(Socket listener) { close(static_cast<int>(listener)); }

void ShutdownBoth(Socket socket) { shutdown(static_cast<int>(socket), SHUT_RDWR); }
void ShutdownWrite(Socket socket) { shutdown(static_cast<int>(socket), SHUT_WR); }

void ResetOnClose(Socket socket) {
    // l_onoff 1 with l_linger 0 makes close drop unsent data and send RST.
    linger hard{1, 0};
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void Close(Socket socket) { close(static_cast<int>(socket)); }

}  // namespace testsupport::sockets
