// How often arriving content is reported: the first bytes at once, then at most every data interval,
// and the last bytes always, so that a rate taken between two reports spans a real stretch of time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "download/UrlDownload.h"
#include "tests/support/LoopbackHttpServer.h"

// Inside the platform namespace, its names come before the system's own of the same spelling; the
// download engine's are brought in beside them.
namespace platform {

using namespace ::download;
using testsupport::HttpResponse;
using testsupport::LoopbackHttpServer;

namespace {

using Clock = std::chrono::steady_clock;

// Records the data reports with the moment each arrived.
class TimingSink final : public IBindStatusCallback {
public:
    struct Data {
        uint32_t progress;
        Clock::time_point at;
    };
    std::vector<Data> data;

    HRESULT QueryInterface(const GUID&, void** object) override {
        *object = this;
        return S_OK;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT OnStartBinding(uint32_t, IBinding*) override { return S_OK; }
    HRESULT GetPriority(int32_t*) override { return E_NOTIMPL; }
    HRESULT OnLowResource(uint32_t) override { return S_OK; }
    HRESULT OnProgress(uint32_t progress, uint32_t, uint32_t statusCode, const char*) override {
        if (statusCode == BINDSTATUS_DOWNLOADINGDATA) data.push_back({progress, Clock::now()});
        return S_OK;
    }
    HRESULT OnStopBinding(HRESULT, const char*) override { return S_OK; }
    HRESULT GetBindInfo(uint32_t*, BINDINFO*) override { return E_NOTIMPL; }
    HRESULT OnDataAvailable(uint32_t, uint32_t, FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT OnObjectAvailable(const GUID&, void*) override { return E_NOTIMPL; }
};

TEST(UrlDownloadPacing, ContentOnASlowLineIsReportedAtMostEveryIntervalAndTheLastBytesAlways) {
    LoopbackHttpServer server;
    const uint64_t size = 300000;
    server.Route("/setup.exe", HttpResponse::Slow(size, 300000));  // about a second, in many small pieces
    std::string target;
    ASSERT_TRUE(GetTempFileName(GetTempPath(), "tmp", target));
    TimingSink sink;
    UrlDownloadLimits limits;
    limits.dataReportIntervalMs = 100;
    ASSERT_EQ(URLDownloadToFile(server.Url("/setup.exe"), target, &sink, limits), S_OK);
    DeleteFile(target);

    ASSERT_GE(sink.data.size(), 3u);
    EXPECT_EQ(sink.data.back().progress, size);
    // Every report but the closing one waited out the interval since the one before it (a little
    // slack for the moment the sink reads the clock).
    for (size_t i = 1; i + 1 < sink.data.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(sink.data[i].at - sink.data[i - 1].at);
        EXPECT_GE(gap.count(), 95) << "report " << i;
        EXPECT_GT(sink.data[i].progress, sink.data[i - 1].progress);
    }
}

}  // namespace

}  // namespace platform
