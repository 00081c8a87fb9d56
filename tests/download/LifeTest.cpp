// Life-cycle guards of the download engine's parts on their own: a worker whose object goes away
// while its body runs, and a sink asked for an interface with nowhere to put it.
#include <gtest/gtest.h>

#include <string>

#include "download/SvDownloadManager.h"
#include "platform/Files.h"

// Inside the platform namespace, its names come before the system's own of the same spelling.
namespace platform {

namespace {

// The worker's body reads its own fields (the address, the file name, the five pointers) until its
// last step. A worker freed straight after its start, before its body has had a chance to run, must
// wait for the body before any of those fields goes; the thread sanitizer build shows a field freed,
// or the object's type changed, under the running body.
TEST(WorkerLife, FreeingAWorkerRightAfterItsStartIsSafe) {
    std::string target;
    ASSERT_TRUE(GetTempFileName(GetTempPath(), "tmp", target));
    for (int i = 0; i < 20; ++i) {
        TSvDownloadManagerHTTPS job;
        {
            TSvDownloadManagerThreadHTTPS worker;
            worker.PointAt(job);
            worker.URL = "::not a url, and long enough to live on the heap::";
            worker.FileName = target;
            worker.Start();
        }
        EXPECT_TRUE(job.DownloadDone.load(std::memory_order_acquire));
        EXPECT_TRUE(job.InError.load());
    }
    DeleteFile(target);
}

// Asked for an interface without a place to put it, the sink must say so and count no reference:
// a reference handed to nobody could never be released, and the sink would never be freed.
TEST(SinkInterface, AQueryWithoutAnOutPlaceCountsNoReference) {
    TSvDownloadManagerHTTPS job;
    TSvDownloadManagerThreadHTTPS worker;
    worker.PointAt(job);
    TUrlCallBack* sink = new TUrlCallBack();
    sink->Init(&worker);
    sink->AddRef();
    for (const GUID& iid : {IID_IBindStatusCallback, IID_IUnknown, GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}}) {
        EXPECT_EQ(sink->QueryInterface(iid, nullptr), E_POINTER);
        EXPECT_EQ(sink->RefCount(), 1u);
    }
    EXPECT_EQ(sink->Release(), 0u);  // the one reference there is frees the sink
}

}  // namespace

}  // namespace platform
