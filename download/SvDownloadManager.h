#pragma once
// The download job: one URL fetched into one local file on a worker thread of its own, with
// completion, failure, percentage and transfer rate published for the user-interface thread to poll,
// and a cooperative abort.
//
//   TSvDownloadManagerHTTPS job;
//   job.StartDownload(url, fileName);          // returns at once
//   while (!job.DownloadDone) { ...; if (cancel) job.Abort(); show job.DownloadProgress, job.Speed; }
//   if (job.InError) the file is not to be used; job.Failure and job.Cause say why
//
// A proxy that asks for a login puts its question to the user-interface thread through ProxyQuestion:
// the polling loop shows it (ProxyQuestion.Pending) and answers it (ProxyQuestion.Answer) while the
// worker waits.
//
// The destructor waits for the worker to end; it does not abort the transfer.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "platform/BindStatus.h"
#include "platform/HeldFile.h"
#include "platform/Thread.h"
#include "download/ProxyCredentials.h"
#include "download/TransferFailure.h"
#include "download/UrlDownload.h"

class TSvDownloadManagerHTTPS;

// Why a job ended in error.
enum class TDownloadFailure : int32_t {
    None,
    Transfer,     // the connection, the server or an abort: the download could not be completed
    Checksum,     // the content arrived complete, but its SHA-256 is not the expected one
    DiskFull,     // no room for the file: NeededBytes and FreeBytes tell the figures
    WriteFailed,  // the file could not be written for another reason: SystemError tells which
    Replaced,     // complete, but the file could not be held: its name no longer led to the file written
                  // (removed, or another file put in its place), or SystemError tells why
};

// The worker: runs the transfer in its thread body and owns the rate history. The job and the status
// sink reach its fields directly; it writes into the job only through the five pointers.
class TSvDownloadManagerThreadHTTPS : public platform::TThread {
public:
    static constexpr size_t kSpeedSlots = 21;

    TSvDownloadManagerThreadHTTPS() = default;
    // Waits for a started body to end before any field goes.
    ~TSvDownloadManagerThreadHTTPS() override;

    std::array<int64_t, kSpeedSlots> DownloadSpeeds{};  // last rate samples, oldest first
    int64_t LastWorkCount = 0;                          // bytes at the last rate update
    uint32_t LastTicks = 0;                             // low 32 bits of the tick count then
    std::atomic<bool>* AbortDownload = nullptr;
    std::atomic<bool>* JobDone = nullptr;
    std::atomic<bool>* PInError = nullptr;
    std::string URL;
    std::string FileName;
    std::atomic<int64_t>* DownloadSpeed = nullptr;
    std::atomic<int32_t>* Percentual = nullptr;

    // Points the five pointers (and Job, for the fields of a failure and the received count) at the job.
    void PointAt(TSvDownloadManagerHTTPS& job);

    // The limits the transfer runs with; the program keeps the defaults.
    download::UrlDownloadLimits Limits;
    // The SHA-256 the content must have (64 lower-case hexadecimal digits), or empty for none.
    std::string ExpectedSHA256;
    // Whether a complete file is held for the job (TSvDownloadManagerHTTPS::HoldFile).
    bool HoldFile = false;
    TSvDownloadManagerHTTPS* Job = nullptr;

protected:
    void Execute() override;
};

// The status sink of one transfer. Reference counted: it frees itself when the last reference goes.
class TUrlCallBack final : public platform::IBindStatusCallback {
public:
    TUrlCallBack() = default;
    TUrlCallBack(const TUrlCallBack&) = delete;
    TUrlCallBack& operator=(const TUrlCallBack&) = delete;

    void Init(TSvDownloadManagerThreadHTTPS* Owner) { FOwner = Owner; }

    platform::HRESULT ErrorCode() const { return FErrorCode; }
    bool Excepted() const { return FExcepted; }
    const std::string& ExceptStr() const { return FExceptStr; }
    const std::type_info* ExceptionType() const { return FExceptionType; }
    platform::HRESULT HResultVal() const { return FHResultVal; }
    void SetHResultVal(platform::HRESULT value) { FHResultVal = value; }
    bool TriggeredDownloadingEvent() const { return FTriggeredDownloadingEvent; }
    uint32_t RefCount() const { return FRefCount.load(std::memory_order_acquire); }

    // E_POINTER, counting no reference, when object is null.
    platform::HRESULT QueryInterface(const platform::GUID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    platform::HRESULT OnStartBinding(uint32_t reserved, platform::IBinding* binding) override;
    platform::HRESULT GetPriority(int32_t* priority) override;
    platform::HRESULT OnLowResource(uint32_t reserved) override;
    // Answers S_OK or E_ABORT and never lets a fault through to the download service.
    platform::HRESULT OnProgress(uint32_t progress, uint32_t progressMax, uint32_t statusCode,
                                 const char* statusText) noexcept override;
    platform::HRESULT OnStopBinding(platform::HRESULT result, const char* error) override;
    platform::HRESULT GetBindInfo(uint32_t* bindFlags, platform::BINDINFO* bindInfo) override;
    platform::HRESULT OnDataAvailable(uint32_t flags, uint32_t size, platform::FORMATETC* format,
                                      platform::STGMEDIUM* medium) override;
    platform::HRESULT OnObjectAvailable(const platform::GUID& iid, void* object) override;

private:
    ~TUrlCallBack() = default;  // freed by the last Release
    // The percentage and rate update of a report of arriving data.
    void UpdateProgressAndSpeed(uint32_t progress, uint32_t progressMax);

    std::atomic<uint32_t> FRefCount{0};
    platform::HRESULT FErrorCode = 0;
    bool FExcepted = false;
    std::string FExceptStr;
    const std::type_info* FExceptionType = nullptr;
    TSvDownloadManagerThreadHTTPS* FOwner = nullptr;
    platform::HRESULT FHResultVal = 0;
    bool FTriggeredDownloadingEvent = false;
};

// The job. Created empty, started once, polled, freed after DownloadDone.
class TSvDownloadManagerHTTPS {
public:
    TSvDownloadManagerHTTPS() = default;
    TSvDownloadManagerHTTPS(const TSvDownloadManagerHTTPS&) = delete;
    TSvDownloadManagerHTTPS& operator=(const TSvDownloadManagerHTTPS&) = delete;
    // Waits for a started worker to end; does not abort it.
    ~TSvDownloadManagerHTTPS();

    // Starts the transfer of URL into FileName and returns at once. A job serves one transfer: a second
    // call throws std::logic_error and changes nothing. When no thread can be had it throws
    // std::runtime_error("Thread creation error: <system text>") and the job stays without a worker.
    void StartDownload(const std::string& URL, const std::string& FileName);
    // As above, with transfer limits other than the program's (for tests).
    void StartDownload(const std::string& URL, const std::string& FileName, const download::UrlDownloadLimits& limits);

    // The SHA-256 the content must have, as 64 lower-case hexadecimal digits; set before StartDownload.
    // Empty: the content is not checked. Otherwise the hash is computed while the bytes are written,
    // and a complete transfer whose content differs ends in error (Failure Checksum) with the file
    // deleted.
    std::string ExpectedSHA256;

    // Set before StartDownload to have the complete file held (platform/HeldFile.h) from the moment it
    // is complete, before its checksum is compared, for as long as the caller needs it to stay the file
    // that was checked: a file that is not held can be swapped between the check and its use. The held
    // file is the one the content was written into; when the name no longer leads to it, the job ends
    // in error (Failure Replaced).
    bool HoldFile = false;
    // After a complete transfer with HoldFile: the file, held. Written before DownloadDone is stored,
    // and read (taken) only after it has been seen. On Windows nobody can remove the file while it is
    // held: release it (reset) before deleting the file.
    std::unique_ptr<platform::THeldFile> Held;

    // Asks the transfer to stop at its next progress report; returns at once.
    void Abort() { AbortDownload.store(true, std::memory_order_relaxed); }

    std::unique_ptr<TSvDownloadManagerThreadHTTPS> DownloadManagerThread;
    std::atomic<int64_t> Speed{0};            // bytes per second, averaged over the last 21 samples
    std::atomic<bool> DownloadDone{false};    // stored with release: a reader that sees true sees the rest
    std::atomic<bool> AbortDownload{false};
    std::atomic<int32_t> DownloadProgress{0};  // percent
    std::atomic<bool> InError{false};

    // Content bytes in the file so far (64-bit, unlike the service's reports), and whether the server
    // left the size unannounced: then there is no percentage, only this count.
    std::atomic<int64_t> BytesReceived{0};
    std::atomic<bool> SizeUnknown{false};

    // Why InError was set; with DiskFull, the figures; with WriteFailed, the system's error code. All
    // written before DownloadDone.
    std::atomic<TDownloadFailure> Failure{TDownloadFailure::None};
    std::atomic<uint64_t> NeededBytes{0};
    std::atomic<uint64_t> FreeBytes{0};
    std::atomic<int32_t> SystemError{0};
    // With Transfer: what went wrong, for the sentence the user is shown. Written before DownloadDone
    // is stored (release) and read only after it has been seen (acquire), so it needs no lock.
    download::TTransferFailure Cause;

    // While a try has failed and the next waits: the seconds until it starts, counted down; 0 otherwise.
    std::atomic<int32_t> RetryInSeconds{0};
    // A proxy's question for a login, from the worker to the user-interface thread.
    download::TProxyQuestion ProxyQuestion;
};
