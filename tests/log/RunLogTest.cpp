// The run's log: lines from many threads each written once and whole, the size cap that keeps the first
// and last half-MiB, at most one progress line a second, the ten newest logs kept, and addresses without
// their secrets.
#include "log/RunLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using runlog::TRunLog;
using LogTest = testsupport::TempDirTest;

std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text after the timestamp ("2026-12-13T11:30:00.123Z ").
std::string Text(const std::string& line) { return line.size() > 25 ? line.substr(25) : std::string(); }

// A clock the test moves by hand.
struct ManualClock {
    std::atomic<int64_t> ms{1765577000000};
    TRunLog::Clock Get() {
        return [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms.load())); };
    }
};

TEST_F(LogTest, LinesCarryAUtcTimestampAndStayOneLineEach) {
    ManualClock clock;
    const fs::path file = dir / "run.log";
    {
        TRunLog log(clock.Get());
        ASSERT_TRUE(log.Open(file.string()));
        log.Write("first");
        clock.ms += 1234;
        log.Write("a cause\nwith a line break\r\nor two");
    }
    EXPECT_EQ(Lines(file), (std::vector<std::string>{"2025-12-12T22:03:20.000Z first",
                                                      "2025-12-12T22:03:21.234Z a cause with a line break  or two"}));
}

TEST_F(LogTest, LinesFromManyThreadsAreEachWrittenOnceAndWhole) {
    const fs::path file = dir / "run.log";
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    {
        TRunLog log;
        ASSERT_TRUE(log.Open(file.string()));
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i) log.Write("thread " + std::to_string(t) + " line " + std::to_string(i));
            });
        for (std::thread& writer : writers) writer.join();
        log.Close();
        log.Write("after the close");  // taken and dropped
    }
    std::set<std::string> seen;
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : Lines(file)) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(Text(line).c_str(), "thread %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[t]) << "each thread's lines in the order it wrote them";
        next[t] = i + 1;
        seen.insert(Text(line));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(LogTest, ALongRunKeepsItsFirstAndLastHalfMiB) {
    const fs::path file = dir / "run.log";
    constexpr int kLines = 40000;  // about 3 MiB
    {
        TRunLog log;
        ASSERT_TRUE(log.Open(file.string()));
        for (int i = 0; i < kLines; ++i) {
            log.Write("line " + std::to_string(i) + " " + std::string(50, 'x'));
            // Now and then let the writer catch up, so that the tail is rewritten many times over.
            if (i % 5000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_LE(fs::file_size(file), runlog::kMaxLogBytes);
    EXPECT_GE(fs::file_size(file), runlog::kMaxLogBytes - 1024);
    const std::vector<std::string> lines = Lines(file);
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(Text(lines.front()).substr(0, 7), "line 0 ");
    EXPECT_EQ(Text(lines.back()).substr(0, 11), "line " + std::to_string(kLines - 1) + " ");
    // Whole lines in order up to a marker, then whole lines in order to the end.
    int markers = 0;
    int previous = -1;
    for (const std::string& line : lines) {
        if (line.starts_with("[")) {
            ++markers;
            EXPECT_NE(line.find("bytes of this log left out"), std::string::npos) << line;
            continue;
        }
        int number = -1;
        ASSERT_EQ(std::sscanf(Text(line).c_str(), "line %d", &number), 1) << line;
        ASSERT_EQ(Text(line).size(), 5 + std::to_string(number).size() + 1 + 50) << "a cut line: " << line;
        EXPECT_GT(number, previous);
        if (markers == 0) {
            EXPECT_EQ(number, previous + 1);
        }
        previous = number;
    }
    EXPECT_EQ(markers, 1);
}

TEST_F(LogTest, AtMostOneProgressLineASecond) {
    ManualClock clock;
    const fs::path file = dir / "run.log";
    {
        TRunLog log(clock.Get());
        ASSERT_TRUE(log.Open(file.string()));
        for (int i = 0; i < 50; ++i) {
            log.Progress("progress " + std::to_string(i));
            clock.ms += 100;  // ten reports a second
        }
        log.Write("done");
    }
    std::vector<std::string> texts;
    for (const std::string& line : Lines(file)) texts.push_back(Text(line));
    EXPECT_EQ(texts, (std::vector<std::string>{"progress 0", "progress 10", "progress 20", "progress 30", "progress 40",
                                                "done"}));
}

TEST_F(LogTest, AFileThatCannotBeWrittenIsSkipped) {
    TRunLog log;
    std::string why;
    EXPECT_FALSE(log.Open((dir / "missing-folder" / "run.log").string(), &why));
    EXPECT_FALSE(why.empty());
    log.Write("dropped");
    log.Close();
    EXPECT_FALSE(fs::exists(dir / "missing-folder"));
}

TEST_F(LogTest, TheNewestLogsAreKeptAndNothingElseIsTouched) {
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i)
        names.push_back(runlog::DefaultLogName(
            std::chrono::system_clock::time_point(std::chrono::seconds(1765577000 + i * 3600)), 4000 + i));
    EXPECT_EQ(names[0], "PelidrovDownloader-20251212-220320-4000.log");
    // Written in another order than their times: the names decide, not the files' dates.
    std::reverse(names.begin(), names.end());
    for (const std::string& name : names) Write(name, "log");
    for (const char* other : {"notes.txt", "PelidrovDownloader-latest.log", "PelidrovDownloader-2025.log"})
        Write(other, "keep");
    runlog::TrimLogFolder(dir.string(), 9);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.insert(entry.path().filename().string());
    std::set<std::string> expected = {"notes.txt", "PelidrovDownloader-latest.log", "PelidrovDownloader-2025.log"};
    std::sort(names.begin(), names.end());
    for (size_t i = 3; i < names.size(); ++i) expected.insert(names[i]);
    EXPECT_EQ(left, expected);
}

TEST_F(LogTest, RunsOfTheSameSecondAreOrderedByTheirProcessNumbers) {
    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1765577000));
    for (const uint32_t pid : {99999u, 100000u, 100001u, 7u}) Write(runlog::DefaultLogName(start, pid), "log");
    runlog::TrimLogFolder(dir.string(), 2);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{runlog::DefaultLogName(start, 100000), runlog::DefaultLogName(start, 100001)}));
}

TEST(LogAddress, KeepsNoSecret) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://updates.example/Pelidrov-9-Minor-0.xml", "https://updates.example/Pelidrov-9-Minor-0.xml"},
        {"http://user:secret@proxy.example:3128", "http://proxy.example:3128"},
        {"http://user:p%40ss@proxy.example:3128/", "http://proxy.example:3128/"},
        {"https://cdn.example/setup.exe?token=abc123&expires=99&flag", "https://cdn.example/setup.exe?token=*&expires=*&flag"},
        {"https://cdn.example/setup.exe?", "https://cdn.example/setup.exe?"},
        {"https://cdn.example/a@b/setup.exe", "https://cdn.example/a@b/setup.exe"},  // an "@" in the path is no login
        {"https://cdn.example/setup.exe#part", "https://cdn.example/setup.exe"},
        {"https://u@cdn.example?x=1#f", "https://cdn.example?x=*"},
    };
    for (const auto& [url, safe] : cases) EXPECT_EQ(runlog::SafeUrl(url), safe) << url;
}

}  // namespace
