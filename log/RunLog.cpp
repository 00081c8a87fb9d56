/*
 * Writes the run's log on its own thread, keeping the file within a size cap. Push stamps each
 * line with the UTC time, flattens it to one line and queues it under mutex_. WriterLoop wakes on
 * wake_, swaps the queue out and hands the batch to WriteOut, which fills a head up to half the
 * cap and then keeps a rolling tail of the newest lines, rewritten after the head. Lines pushed
 * before Open or after Close begins are dropped; Close drains the queue, joins the writer and
 * closes the file. The free functions choose the default log's folder and name, prune old logs and
 * strip credentials and values from URLs.
 */
#include "log/RunLog.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"

namespace runlog {

namespace fs = std::filesystem;

namespace {

// The head and the tail each get half of kMaxLogBytes.
constexpr std::size_t kHalf = kMaxLogBytes / 2;
constexpr std::string_view kLogPrefix = "PelidrovDownloader-";
constexpr std::string_view kLogExtension = ".log";

// "2026-12-13T11:30:00.123Z": UTC, so that logs from machines in different zones line up.
std::string Timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Truncated to whole milliseconds; floor<days> gives that day's midnight, and hh_mm_ss splits
    // the rest.
    const auto ms = time_point_cast<milliseconds>(when);
    const sys_days day = floor<days>(ms);
    const year_month_day date(day);
    const hh_mm_ss time(ms - day);
    char text[32];
    // The text is 24 characters for a four-digit year, well within the 32-byte buffer.
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

// A line break in a message becomes a space, so each entry stays on one line that begins with its
// stamp.
std::string OneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

// After the prefix and extension are removed, the rest must read "yyyymmdd-hhmmss-" followed by
// digits: "-" at positions 8 and 15 and a digit everywhere else. The length test requires at least
// one process digit, so "PelidrovDownloader-20261213-113000-4242.log" passes. Files of any other
// name in the folder are left alone.
bool IsDefaultLogName(const std::string& name) {
    // "PelidrovDownloader-" + "yyyymmdd-hhmmss" + "-" + digits + ".log"
    if (name.size() <= kLogPrefix.size() + 15 + 1 + kLogExtension.size() || !name.starts_with(kLogPrefix) ||
        !name.ends_with(kLogExtension))
        return false;
    const std::string_view rest(name.data() + kLogPrefix.size(), name.size() - kLogPrefix.size() - kLogExtension.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const bool digit = rest[i] >= '0' && rest[i] <= '9';
        if (i == 8 || i == 15 ? rest[i] != '-' : !digit) return false;
    }
    return true;
}

}  // namespace

// An empty clock is replaced by the system clock, so clock_ is always callable.
TRunLog::TRunLog(Clock clock) : clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

TRunLog::~TRunLog() { Close(); }

bool TRunLog::Open(const std::string& fileName, std::string* why) {
    std::lock_guard<std::mutex> lock(mutex_);
    // closing_ is never cleared, so a log cannot be opened again after Close. A second Open also
    // fails, and neither sets why.
    if (open_ || closing_) return false;
    // errno is cleared so a stale value is never reported; EIO stands in when fopen sets none.
    errno = 0;
    file_ = std::fopen(fileName.c_str(), "wb");
    if (file_ == nullptr) {
        if (why) *why = platform::FileErrorMessage(errno != 0 ? errno : EIO);
        return false;
    }
    fileName_ = fileName;
    open_ = true;
    // The writer starts only after file_ and open_ are set, and only while the lock is held.
    writer_ = std::thread([this] { WriterLoop(); });
    return true;
}

void TRunLog::Push(std::string line) {
    // The line is formatted before the lock is taken, so the writer is not held up. The stamp is
    // the time of the push, not of the write.
    line = Timestamp(clock_()) + " " + OneLine(line) + "\n";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_ || closing_) return;
        pending_.push_back(std::move(line));
    }
    wake_.notify_one();
}

void TRunLog::Write(std::string_view line) { Push(std::string(line)); }

void TRunLog::Progress(std::string_view line) {
    const auto now = clock_();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // At most one progress line per second. The zero time point marks "none yet", so the first
        // call always passes. A skipped line is not kept for later.
        if (lastProgress_ != std::chrono::system_clock::time_point{} && now - lastProgress_ < std::chrono::seconds(1))
            return;
        lastProgress_ = now;
    }
    Push(std::string(line));
}

void TRunLog::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Calling Close before Open, or a second time, does nothing, so the destructor can call it
        // unconditionally.
        if (!open_ || closing_) return;
        closing_ = true;
    }
    wake_.notify_one();
    // The join must come before fclose, because the writer may still be writing its last batch.
    writer_.join();
    std::fclose(file_);
    file_ = nullptr;
}

void TRunLog::WriterLoop() {
    std::vector<std::string> lines;
    for (;;) {
        bool closing = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate covers spurious wakeups and a notify that arrives before the wait.
            wake_.wait(lock, [this] { return !pending_.empty() || closing_; });
            lines.swap(pending_);
            // Once closing, no line is taken any more: these are the last.
            closing = closing_;
        }
        if (!lines.empty()) WriteOut(lines);
        lines.clear();
        if (closing) return;
    }
}

// Lines go to the file while the head has room; after that into the tail, which keeps the newest half
// of the cap and is written after the head in place of what it held before.
void TRunLog::WriteOut(std::vector<std::string>& lines) {
    bool tailChanged = false;
    for (std::string& line : lines) {
        // Once inTail_ is set, it stays set: the head never grows again, even for a short line
        // that would fit, so the lines in the file stay in order.
        if (!inTail_ && headBytes_ + line.size() <= kHalf) {
            std::fwrite(line.data(), 1, line.size(), file_);
            headBytes_ += line.size();
            continue;
        }
        inTail_ = true;
        tailBytes_ += line.size();
        tail_.push_back(std::move(line));
        // Stopping 128 bytes short of kHalf leaves room for the marker line. The oldest tail lines
        // are dropped, and their size is counted in leftOutBytes_.
        while (tailBytes_ > kHalf - 128 && !tail_.empty()) {
            tailBytes_ -= tail_.front().size();
            leftOutBytes_ += tail_.front().size();
            tail_.pop_front();
        }
        tailChanged = true;
    }
    // Rewritten once per batch rather than once per line.
    if (tailChanged) RewriteTail();
    std::fflush(file_);
}

void TRunLog::RewriteTail() {
    // Each rewrite starts at the end of the head and writes the marker and the whole tail again.
    std::fseek(file_, static_cast<long>(headBytes_), SEEK_SET);
    std::size_t written = 0;
    if (leftOutBytes_ > 0) {
        const std::string marker =
            "[" + std::to_string(leftOutBytes_) + " bytes of this log left out: it keeps its first and last half-MiB]\n";
        std::fwrite(marker.data(), 1, marker.size(), file_);
        written += marker.size();
    }
    for (const std::string& line : tail_) {
        std::fwrite(line.data(), 1, line.size(), file_);
        written += line.size();
    }
    std::fflush(file_);
    // The tail may now be shorter than what stood there before.
    std::error_code ignored;
    // The flush comes first, so the cut falls after data that has reached the file. A failure here
    // is ignored.
    fs::resize_file(fs::path(fileName_), headBytes_ + written, ignored);
}

TRunLog& Log() {
    // Built on first use; its destructor closes the log at exit.
    static TRunLog log;
    return log;
}

std::string LogFolder() { return platform::UserLogFolder(); }

std::string DefaultLogName(std::chrono::system_clock::time_point start, uint32_t processId) {
    const std::string stamp = Timestamp(start);  // 2026-12-13T11:30:00.123Z
    // "2026-12-13T11:30:00.123Z" becomes "20261213-113000", a UTC time, which is the shape
    // IsDefaultLogName checks for.
    const std::string compact = stamp.substr(0, 4) + stamp.substr(5, 2) + stamp.substr(8, 2) + "-" +
                                stamp.substr(11, 2) + stamp.substr(14, 2) + stamp.substr(17, 2);
    return std::string(kLogPrefix) + compact + "-" + std::to_string(processId) + std::string(kLogExtension);
}

void TrimLogFolder(const std::string& folder, std::size_t keep) {
    std::error_code error;
    std::vector<std::string> logs;
    for (const auto& entry : fs::directory_iterator(fs::path(folder), error)) {
        const std::string name = entry.path().filename().string();
        if (IsDefaultLogName(name) && entry.is_regular_file(error)) logs.push_back(name);
    }
    // The names begin with the time of their run, to the second; runs of the same second are told apart
    // by their process numbers, compared as numbers ("99999" before "100000").
    std::sort(logs.begin(), logs.end(), [](const std::string& a, const std::string& b) {
        // The stamp is fixed-width digits, so comparing stamps as strings orders them by time.
        // Within one second, a shorter name has a smaller process number.
        const std::size_t stamp = kLogPrefix.size() + 15;
        if (a.compare(0, stamp, b, 0, stamp) != 0) return a < b;
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    // Oldest first: everything before the last keep names is removed. Writing i + keep avoids an
    // unsigned underflow when keep exceeds the count, and removal errors are ignored.
    for (std::size_t i = 0; i + keep < logs.size(); ++i) fs::remove(fs::path(folder) / fs::path(logs[i]), error);
}

std::string Open(const std::string& fileName, std::string* why) {
    std::string path = fileName;
    if (path.empty()) {
        const std::string folder = LogFolder();
        if (folder.empty()) {
            // why receives a text only on failure; an empty return means no log is open.
            if (why) *why = "the system names no folder for the user's files";
            return {};
        }
        std::error_code error;
        fs::create_directories(fs::path(folder), error);
        if (error) {
            if (why) *why = error.message();
            return {};
        }
        // One fewer than kept: this run's own log is the last of them.
        TrimLogFolder(folder, kKeptLogs - 1);
        path = (fs::path(folder) / fs::path(DefaultLogName(std::chrono::system_clock::now(),
                                                               platform::CurrentProcessId())))
                   .string();
    }
    return Log().Open(path, why) ? path : std::string();
}

std::string SafeUrl(std::string_view url) {
    std::string_view rest = url;
    std::string safe;
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) {
        safe = std::string(rest.substr(0, scheme + 3));
        rest.remove_prefix(scheme + 3);
        // The authority ends at the first "/", "?" or "#"; a user name and password stand before its "@".
        const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
        // The last "@" before the end of the authority is used, so an "@" inside the password is
        // removed along with it.
        const std::size_t at = rest.substr(0, end).rfind('@');
        if (at != std::string_view::npos) rest.remove_prefix(at + 1);
    }
    const std::size_t fragment = rest.find('#');
    if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    const std::size_t query = rest.find('?');
    safe += rest.substr(0, query);
    if (query == std::string_view::npos) return safe;
    safe += '?';
    std::string_view parameters = rest.substr(query + 1);
    bool first = true;
    // first makes an empty query run the loop once, so "a?" stays "a?".
    while (!parameters.empty() || first) {
        const std::size_t amp = parameters.find('&');
        const std::string_view parameter = parameters.substr(0, amp);
        if (!first) safe += '&';
        first = false;
        const std::size_t equals = parameter.find('=');
        safe += parameter.substr(0, equals);
        if (equals != std::string_view::npos) safe += "=*";
        if (amp == std::string_view::npos) break;
        parameters.remove_prefix(amp + 1);
    }
    return safe;
}

}  // namespace runlog
