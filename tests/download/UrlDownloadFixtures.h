#pragma once
// What the URL download tests share: a sink that records every report, the test fixture with its
// loopback server and target file, and the fixture for dropped connections, trickles and bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "download/UrlDownload.h"
#include "tests/support/FileContent.h"
#include "tests/support/LoopbackHttpServer.h"

namespace fs = std::filesystem;
using testsupport::HttpResponse;
using testsupport::kNever;
using testsupport::LoopbackHttpServer;
using Clock = std::chrono::steady_clock;

namespace platform::urldownload_test {

using namespace ::download;

struct Report {
    uint32_t progress;
    uint32_t total;
    uint32_t status;
    Clock::time_point when;
};

// Records everything the service tells it; answers reports through a rule the test sets.
class RecordingSink final : public IBindStatusCallback {
public:
    std::vector<std::string> calls;  // "start", "progress", "stop" in order
    std::vector<Report> reports;
    HRESULT stopResult = 1;
    int refs = 0;
    int maxRefs = 0;
    bool refHeldDuringCalls = true;
    std::function<HRESULT(const Report&)> answer = [](const Report&) { return S_OK; };

    HRESULT QueryInterface(const GUID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override {
        maxRefs = std::max(maxRefs, ++refs);
        return static_cast<uint32_t>(refs);
    }
    uint32_t Release() override { return static_cast<uint32_t>(--refs); }
    HRESULT OnStartBinding(uint32_t, IBinding*) override {
        Note("start");
        return S_OK;
    }
    HRESULT GetPriority(int32_t*) override { return E_NOTIMPL; }
    HRESULT OnLowResource(uint32_t) override { return S_OK; }
    HRESULT OnProgress(uint32_t progress, uint32_t total, uint32_t status, const char*) override {
        Note("progress");
        reports.push_back({progress, total, status, Clock::now()});
        return answer(reports.back());
    }
    HRESULT OnStopBinding(HRESULT result, const char*) override {
        Note("stop");
        stopResult = result;
        return S_OK;
    }
    HRESULT GetBindInfo(uint32_t*, BINDINFO*) override { return E_NOTIMPL; }
    HRESULT OnDataAvailable(uint32_t, uint32_t, FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT OnObjectAvailable(const GUID&, void*) override { return E_NOTIMPL; }

    std::vector<uint32_t> Statuses() const {
        std::vector<uint32_t> s;
        for (const Report& r : reports) s.push_back(r.status);
        return s;
    }
    // The longest time between two reports, or between the first report and the end.
    std::chrono::milliseconds LongestGap(Clock::time_point end) const {
        std::chrono::milliseconds longest{0};
        for (size_t i = 0; i < reports.size(); ++i) {
            const auto next = i + 1 < reports.size() ? reports[i + 1].when : end;
            longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(next - reports[i].when));
        }
        return longest;
    }

private:
    void Note(const char* what) {
        if (refs <= 0) refHeldDuringCalls = false;
        calls.push_back(what);
    }
};

using testsupport::ReadFile;

class UrlDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(GetTempFileName(GetTempPath(), "tmp", target));
        DeleteFile(target);
    }
    void TearDown() override { DeleteFile(target); }

    HRESULT Fetch(const std::string& path, const UrlDownloadLimits& limits = {}) {
        return URLDownloadToFile(server.Url(path), target, &sink, limits);
    }

    LoopbackHttpServer server;
    RecordingSink sink;
    std::string target;
};

}  // namespace platform::urldownload_test

namespace platform::urldownload_test {

// What the content observer saw: the bytes in order, and how often the content started again.
class RecordingObserver final : public IContentObserver {
public:
    std::string content;
    int restarts = 0;
    bool OnContent(const char* data, size_t size) override {
        content.append(data, size);
        return true;
    }
    void OnRestart() override {
        content.clear();
        ++restarts;
    }
};

// The limits of these tests: the program's, with waits between tries and a give-up span short enough
// for a test.
inline UrlDownloadLimits QuickRetries() {
    UrlDownloadLimits limits;
    limits.firstRetryDelayMs = 50;
    limits.longestRetryDelayMs = 400;
    limits.giveUpAfterMs = 2000;
    return limits;
}

inline std::string HeaderOf(const std::string& head, const std::string& name) {
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "<none>";
    const size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace platform::urldownload_test

namespace platform::urldownload_test {

class ResumeTest : public UrlDownloadTest {
protected:
    HRESULT FetchObserved(const std::string& path, const UrlDownloadLimits& limits = QuickRetries()) {
        return URLDownloadToFile(server.Url(path), target, &sink, limits, &observer, &details);
    }
    // The data reports never go backwards, except once to a fresh start when the content starts again.
    void ExpectCountsNeverFall(int restarts) {
        uint32_t last = 0;
        int falls = 0;
        for (const Report& r : sink.reports) {
            if (r.status != BINDSTATUS_DOWNLOADINGDATA) continue;
            if (r.progress < last) ++falls;
            last = r.progress;
        }
        EXPECT_LE(falls, restarts);
    }

    RecordingObserver observer;
    UrlDownloadDetails details;
};

}  // namespace platform::urldownload_test
