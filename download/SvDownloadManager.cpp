#include "download/SvDownloadManager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "log/RunLog.h"
#include "platform/Files.h"
#include "platform/Ticks.h"
#include "trust/Sha256.h"

using platform::E_ABORT;
using platform::E_NOINTERFACE;
using platform::E_NOTIMPL;
using platform::S_OK;

namespace {

// Rounds to the nearest integer, halves to the even neighbour, whatever the thread's rounding mode.
long double RoundHalfEven(long double value) {
    const long double below = std::floor(value);
    const long double fraction = value - below;
    if (fraction > 0.5L) return below + 1.0L;
    if (fraction < 0.5L) return below;
    return std::fmod(below, 2.0L) == 0.0L ? below : below + 1.0L;
}

uint32_t LowTicks() { return static_cast<uint32_t>(platform::GetTickCount64()); }

// Watches the content as the download service writes it: counts it for the job, and hashes it when
// the job has a checksum to compare.
class TContentWatch final : public download::IContentObserver {
public:
    TContentWatch(TSvDownloadManagerThreadHTTPS& worker, std::atomic<int64_t>& received, bool hash)
        : worker_(worker), received_(received) {
        if (hash) hash_ = std::make_unique<trust::TBackgroundSha256>();
    }
    bool OnContent(const char* data, size_t size) override {
        received_.store(received_.load(std::memory_order_relaxed) + static_cast<int64_t>(size),
                        std::memory_order_relaxed);
        if (hash_) hash_->Append(data, size);
        return true;
    }
    void OnWaiting(uint32_t secondsToNextTry) override {
        worker_.Job->RetryInSeconds.store(static_cast<int32_t>(secondsToNextTry), std::memory_order_relaxed);
    }
    void OnRestart() override {
        received_.store(0, std::memory_order_relaxed);
        // The next report counts from the content's start again: its bytes are new ones, not a fall.
        worker_.LastWorkCount = 0;
        if (hash_) hash_->Restart();
    }
    // The content's digest; empty when it was not hashed.
    std::string Hex() { return hash_ ? trust::DigestHex(hash_->Finish()) : std::string(); }

private:
    TSvDownloadManagerThreadHTTPS& worker_;
    std::atomic<int64_t>& received_;
    std::unique_ptr<trust::TBackgroundSha256> hash_;
};

TDownloadFailure FailureOf(platform::HRESULT status) {
    if (status == download::STG_E_MEDIUMFULL) return TDownloadFailure::DiskFull;
    if (status == download::STG_E_WRITEFAULT) return TDownloadFailure::WriteFailed;
    return TDownloadFailure::Transfer;
}

// A proxy's question for a login goes to the user-interface thread, and the worker waits for the answer
// (or for an abort).
class TLoginQuestion final : public download::IProxyLoginPrompt {
public:
    explicit TLoginQuestion(TSvDownloadManagerHTTPS& job) : job_(job) {}
    bool AskProxyLogin(const std::string& proxy, int, std::string& user, std::string& password) override {
        return job_.ProxyQuestion.Ask(proxy, user, password, job_.AbortDownload);
    }

private:
    TSvDownloadManagerHTTPS& job_;
};

}  // namespace

// ---- TSvDownloadManagerThreadHTTPS ----

void TSvDownloadManagerThreadHTTPS::PointAt(TSvDownloadManagerHTTPS& job) {
    PInError = &job.InError;
    DownloadSpeed = &job.Speed;
    JobDone = &job.DownloadDone;
    AbortDownload = &job.AbortDownload;
    Percentual = &job.DownloadProgress;
    Job = &job;
}

TSvDownloadManagerThreadHTTPS::~TSvDownloadManagerThreadHTTPS() {
    // The body reads this object's own fields: they must outlive it, so the wait happens here and
    // not only in the base, whose destructor runs after these fields are gone.
    WaitFor();
}

void TSvDownloadManagerThreadHTTPS::Execute() {
    bool failed = false;
    TDownloadFailure failure = TDownloadFailure::Transfer;
    TUrlCallBack* sink = nullptr;
    try {
        platform::DeleteFile(FileName);  // a missing file or a failed deletion is no error
        sink = new TUrlCallBack();
        sink->Init(this);
        sink->AddRef();
        LastWorkCount = 0;
        // The first rate interval includes the connection set-up.
        LastTicks = LowTicks();
        download::DeleteUrlCacheEntry(URL);
        TContentWatch watch(*this, Job->BytesReceived, !ExpectedSHA256.empty());
        download::UrlDownloadDetails details;
        // Held from the moment the file is complete, before its checksum is compared: the checksum is of
        // the bytes as they were written, so it speaks for the held file and no other.
        std::unique_ptr<platform::THeldFile> held;
        if (HoldFile) held = std::make_unique<platform::THeldFile>();
        details.hold = held.get();
        TLoginQuestion question(*Job);
        const platform::HRESULT status =
            download::URLDownloadToFile(URL, FileName, sink, Limits, &watch, &details, &question);
        Job->RetryInSeconds.store(0, std::memory_order_relaxed);
        failed = platform::Failed(status);
        if (failed) {
            Job->Cause = details.failure;
            failure = FailureOf(status);
            Job->NeededBytes.store(details.neededBytes, std::memory_order_relaxed);
            Job->FreeBytes.store(details.freeBytes, std::memory_order_relaxed);
            Job->SystemError.store(details.systemError, std::memory_order_relaxed);
        } else {
            if (held && !held->IsHeld()) {
                Job->SystemError.store(held->Error(), std::memory_order_relaxed);
                failure = TDownloadFailure::Replaced;
                failed = true;
                runlog::Write("file of " + runlog::SafeUrl(URL) +
                              " could not be held: its name no longer leads to the file written");
            }
            if (!failed && !ExpectedSHA256.empty()) {
                const std::string actual = watch.Hex();
                if (actual != ExpectedSHA256) {
                    runlog::Write("checksum of " + runlog::SafeUrl(URL) + ": SHA-256 mismatch, expected " +
                                  ExpectedSHA256 + ", got " + actual);
                    // Damaged or replaced on the way: the file must never be taken for the promised one.
                    held.reset();
                    platform::DeleteFile(FileName);
                    failure = TDownloadFailure::Checksum;
                    failed = true;
                } else {
                    runlog::Write("checksum of " + runlog::SafeUrl(URL) + ": SHA-256 matches, " + actual);
                }
            }
            if (!failed) Job->Held = std::move(held);
        }
    } catch (...) {
        // Nothing raised on this thread escapes it: the job reports the failure instead.
        failed = true;
    }
    if (failed) {
        Job->Failure.store(failure, std::memory_order_relaxed);
        PInError->store(true, std::memory_order_relaxed);
    }
    // The last write to the job: whoever sees it also sees the final figures and the complete file.
    JobDone->store(true, std::memory_order_release);
    if (sink) sink->Release();
}

// ---- TUrlCallBack ----

platform::HRESULT TUrlCallBack::QueryInterface(const platform::GUID& iid, void** object) {
    // Without a place to put the interface, a counted reference could never be released again.
    if (!object) return platform::E_POINTER;
    if (iid == platform::IID_IBindStatusCallback || iid == platform::IID_IUnknown) {
        *object = static_cast<platform::IBindStatusCallback*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t TUrlCallBack::AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t TUrlCallBack::Release() {
    const uint32_t count = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
}

platform::HRESULT TUrlCallBack::OnStartBinding(uint32_t, platform::IBinding*) { return S_OK; }

platform::HRESULT TUrlCallBack::GetPriority(int32_t*) { return E_NOTIMPL; }

platform::HRESULT TUrlCallBack::OnLowResource(uint32_t) { return S_OK; }

platform::HRESULT TUrlCallBack::OnProgress(uint32_t progress, uint32_t progressMax, uint32_t statusCode,
                                 const char*) noexcept {
    platform::HRESULT answer = S_OK;
    if (statusCode == platform::BINDSTATUS_DOWNLOADINGDATA) {
        try {
            UpdateProgressAndSpeed(progress, progressMax);
        } catch (const std::exception& fault) {
            FOwner->AbortDownload->store(true, std::memory_order_relaxed);
            FExcepted = true;
            FExceptionType = &typeid(fault);
            try {
                FExceptStr = fault.what();
            } catch (...) {
                FExceptStr.clear();  // no memory for the text: the fault is still recorded
            }
        } catch (...) {
            // Not a standard exception: still stop the transfer rather than let it reach the service.
            FOwner->AbortDownload->store(true, std::memory_order_relaxed);
            FExcepted = true;
            FExceptionType = nullptr;
        }
    }
    if (FOwner->AbortDownload->load(std::memory_order_relaxed)) answer = E_ABORT;
    return answer;
}

void TUrlCallBack::UpdateProgressAndSpeed(uint32_t progress, uint32_t progressMax) {
    TSvDownloadManagerThreadHTTPS& owner = *FOwner;

    // Percentage of the announced size. Without an announced size (0) there is none to give: the
    // transfer goes on, and the job shows its byte count instead.
    if (progressMax == 0) {
        owner.Job->SizeUnknown.store(true, std::memory_order_relaxed);
    } else {
        owner.Job->SizeUnknown.store(false, std::memory_order_relaxed);
        const long double percent =
            RoundHalfEven(static_cast<long double>(progress) / static_cast<long double>(progressMax) * 100.0L);
        // Above 100 only when more than the announced size arrived; such a figure is kept as it is, but
        // never beyond what the field can hold.
        const long double percentCeiling = static_cast<long double>(std::numeric_limits<int32_t>::max());
        owner.Percentual->store(static_cast<int32_t>(percent > percentCeiling ? percentCeiling : percent),
                                std::memory_order_relaxed);
    }
    FTriggeredDownloadingEvent = true;

    // Unsigned subtraction keeps the interval right across a wrap of the 32-bit tick count.
    const uint32_t elapsed = LowTicks() - owner.LastTicks;
    if (elapsed == 0) return;  // these bytes count toward the next interval

    const int64_t bytes = static_cast<int64_t>(progress) - owner.LastWorkCount;
    const int64_t rate = static_cast<int64_t>(
        RoundHalfEven(static_cast<long double>(bytes * 1000) / static_cast<long double>(elapsed)));
    std::copy(owner.DownloadSpeeds.begin() + 1, owner.DownloadSpeeds.end(), owner.DownloadSpeeds.begin());
    owner.DownloadSpeeds.back() = rate;
    const int64_t sum = std::accumulate(owner.DownloadSpeeds.begin(), owner.DownloadSpeeds.end(), int64_t{0});
    owner.DownloadSpeed->store(sum / static_cast<int64_t>(owner.DownloadSpeeds.size()), std::memory_order_relaxed);

    owner.LastWorkCount = progress;
    owner.LastTicks = LowTicks();  // a fresh reading: the interval starts after this report's work
}

platform::HRESULT TUrlCallBack::OnStopBinding(platform::HRESULT, const char*) { return S_OK; }

platform::HRESULT TUrlCallBack::GetBindInfo(uint32_t*, platform::BINDINFO*) { return E_NOTIMPL; }

platform::HRESULT TUrlCallBack::OnDataAvailable(uint32_t, uint32_t, platform::FORMATETC*, platform::STGMEDIUM*) {
    return E_NOTIMPL;
}

platform::HRESULT TUrlCallBack::OnObjectAvailable(const platform::GUID&, void*) { return E_NOTIMPL; }

// ---- TSvDownloadManagerHTTPS ----

TSvDownloadManagerHTTPS::~TSvDownloadManagerHTTPS() {
    if (!DownloadManagerThread) return;
    DownloadManagerThread->Terminate();
    DownloadManagerThread->WaitFor();
    DownloadManagerThread.reset();
}

void TSvDownloadManagerHTTPS::StartDownload(const std::string& URL, const std::string& FileName) {
    StartDownload(URL, FileName, download::UrlDownloadLimits{});
}

void TSvDownloadManagerHTTPS::StartDownload(const std::string& URL, const std::string& FileName,
                                            const download::UrlDownloadLimits& limits) {
    // A job serves one transfer; a thread cannot run its body twice.
    if (DownloadManagerThread)
        throw std::logic_error("This download has already been started; start each download with a new job.");
    auto worker = std::make_unique<TSvDownloadManagerThreadHTTPS>();
    worker->DownloadSpeeds.fill(0);
    worker->URL = URL;
    DownloadDone.store(false, std::memory_order_relaxed);
    AbortDownload.store(false, std::memory_order_relaxed);
    InError.store(false, std::memory_order_relaxed);
    BytesReceived.store(0, std::memory_order_relaxed);
    SizeUnknown.store(false, std::memory_order_relaxed);
    Failure.store(TDownloadFailure::None, std::memory_order_relaxed);
    RetryInSeconds.store(0, std::memory_order_relaxed);
    Cause = {};
    worker->PointAt(*this);
    worker->FileName = FileName;
    worker->ExpectedSHA256 = ExpectedSHA256;
    worker->HoldFile = HoldFile;
    Held.reset();
    worker->Limits = limits;
    // Starting the thread publishes everything written above to the worker. Should it fail, the job
    // stays without a worker and the error goes to the caller.
    worker->Start();
    DownloadManagerThread = std::move(worker);
}
