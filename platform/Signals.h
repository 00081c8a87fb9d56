#pragma once
// The system's requests to end the program (a logout, a kill, Ctrl+C in a terminal), turned into a
// flag the window looks at, so that they end the program the way its own close does: a download is
// aborted and its files removed first.
namespace platform {

// From now on SIGTERM, SIGINT and SIGHUP set the flag instead of ending the process at once.
void CatchTerminationRequests();

// True once one of them has arrived.
bool TerminationRequested();

}  // namespace platform
