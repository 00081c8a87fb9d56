#pragma once
// The few socket operations the loopback test server needs, one implementation per system (the
// server itself is the same on both).
#include <cstddef>
#include <cstdint>

namespace testsupport::sockets {

using Socket = intptr_t;
inline constexpr Socket kNoSocket = -1;

// A socket listening on 127.0.0.1 at port (0: any free one); port then holds the one it got. Throws
// std::system_error when it cannot.
Socket ListenOnLoopback(uint16_t& port);
// The next connection, or kNoSocket once StopListening was called.
Socket Accept(Socket listener);
// Ends an Accept that waits on another thread, and every later one.
void StopListening(Socket listener);
// Releases the listening socket once no thread waits on it any more.
void ReleaseListener(Socket listener);
// Sends some of the bytes; the count sent, or -1 when the connection is gone.
long Send(Socket socket, const char* data, size_t size);
// Receives up to size bytes; the count, 0 at the end, -1 on a failure.
long Receive(Socket socket, char* data, size_t size);
// Waits up to ms for bytes (or the end) to arrive; true when they have.
bool WaitReadable(Socket socket, int ms);
void ShutdownBoth(Socket socket);
void ShutdownWrite(Socket socket);
// The next close resets the connection (RST) instead of ending it (FIN).
void ResetOnClose(Socket socket);
void Close(Socket socket);

}  // namespace testsupport::sockets
