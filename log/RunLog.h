#pragma once
// The run's log: what a helpdesk needs to see why an install went as it did, one timestamped line per
// event, never a secret.
//
// Every run writes one, in the user's log folder ($XDG_STATE_HOME/pelidrov/logs, else
// ~/.local/state/pelidrov/logs; %LOCALAPPDATA%\Pelidrov\Logs on Windows) under
// "PelidrovDownloader-<UTC yyyymmdd-hhmmss>-<pid>.log", of which the newest ten are kept; or in the file
// the user names. A log holds at most 1 MiB: a run that would write more keeps its first and its last
// half-MiB, with a line saying how much was left out between them.
//
// Lines come from whichever thread sees the event and are handed to a writer thread of the log's own:
// writing a line never waits for the disk, so the window's thread can log freely. Progress reports are
// many; at most one a second reaches the file. A log that cannot be written is skipped: logging never
// fails a run.
//
//   runlog::Open("");                          // the default place
//   runlog::Write("catalogue " + runlog::SafeUrl(url));
//   runlog::Close();                           // at the end of the run (also done at exit)
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace runlog {

// How much a log holds, and how many of the default folder's logs are kept.
inline constexpr std::size_t kMaxLogBytes = std::size_t{1} << 20;
inline constexpr std::size_t kKeptLogs = 10;

class TRunLog {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // clock: the time of each line and of the progress limit (the system's clock when empty).
    explicit TRunLog(Clock clock = {});
    ~TRunLog();
    TRunLog(const TRunLog&) = delete;
    TRunLog& operator=(const TRunLog&) = delete;

    // Starts writing into the file (created, or emptied when it exists). False when it cannot be
    // written, with the system's reason in why; the log then takes lines and drops them.
    bool Open(const std::string& fileName, std::string* why = nullptr);
    // A line of the log, from any thread. A line break inside it is written as a space: one event, one line.
    void Write(std::string_view line);
    // A progress report: kept only when a second has passed since the last one kept.
    void Progress(std::string_view line);
    // Writes what is pending and closes the file. The log takes no more lines.
    void Close();

    const std::string& FileName() const { return fileName_; }

private:
    void Push(std::string line);
    void WriterLoop();
    void WriteOut(std::vector<std::string>& lines);
    void RewriteTail();

    Clock clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> pending_;            // lines not yet written, oldest first
    std::chrono::system_clock::time_point lastProgress_{};
    bool open_ = false;
    bool closing_ = false;
    std::thread writer_;

    // The writer thread's own, and Open's and Close's before it starts and after it ends.
    std::FILE* file_ = nullptr;
    std::string fileName_;
    std::size_t headBytes_ = 0;         // written from the start of the file, up to half the cap
    bool inTail_ = false;               // past half the cap: the rest goes into tail_
    std::deque<std::string> tail_;      // the newest lines past the head, at most half the cap
    std::size_t tailBytes_ = 0;
    uint64_t leftOutBytes_ = 0;         // lines dropped between the head and the tail
};

// The log of this run, for everything in the program to write to.
TRunLog& Log();

// Opens the run's log: in fileName when given, else in the default folder, whose older logs are then
// trimmed to the newest kKeptLogs (this one included). Returns the log's path, or empty when no log can
// be written (why says why).
std::string Open(const std::string& fileName, std::string* why = nullptr);
inline void Write(std::string_view line) { Log().Write(line); }
inline void Progress(std::string_view line) { Log().Progress(line); }
inline void Close() { Log().Close(); }

// The default folder of the logs: empty when the system names no folder for the user's state.
std::string LogFolder();

// The default file name of a log started at that time by that process.
std::string DefaultLogName(std::chrono::system_clock::time_point start, uint32_t processId);

// Removes the oldest of the default-named logs in the folder until at most keep are left. Files of
// other names are never touched.
void TrimLogFolder(const std::string& folder, std::size_t keep);

// An address as the log may show it: without a user name or password, with every query value replaced
// by "*" (a query may carry a token), and without a fragment.
std::string SafeUrl(std::string_view url);

}  // namespace runlog
