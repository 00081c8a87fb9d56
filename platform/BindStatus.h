#pragma once
// The status-sink interface of the URL download service, its result codes and status codes.
// Declared here in the program's own terms so that the download engine is written against the
// same contract on every system.
#include "platform/SystemNames.h"
#include <cstdint>

namespace platform {

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

inline constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
inline constexpr bool Failed(HRESULT hr) { return hr < 0; }

// An interface identity.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
    friend bool operator==(const GUID&, const GUID&) = default;
};

// {00000000-0000-0000-C000-000000000046}
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {79EAC9C1-BAF9-11CE-8C82-00AA004BA90B}
inline constexpr GUID IID_IBindStatusCallback = {
    0x79EAC9C1, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};

// Status codes of progress reports.
enum BINDSTATUS : uint32_t {
    BINDSTATUS_FINDINGRESOURCE = 1,
    BINDSTATUS_CONNECTING = 2,
    BINDSTATUS_REDIRECTING = 3,
    BINDSTATUS_BEGINDOWNLOADDATA = 4,
    BINDSTATUS_DOWNLOADINGDATA = 5,
    BINDSTATUS_ENDDOWNLOADDATA = 6,
    BINDSTATUS_SENDINGREQUEST = 11,
    // This system's own code: the transfer is under way but nothing has arrived for a while. The
    // service sends it at least once a second during a stall, so that a sink can stop a hung transfer.
    BINDSTATUS_WAITINGFORDATA = 1000,
};

// Opaque objects that the service passes through the sink; the program never looks inside them.
struct IBinding;
struct BINDINFO;
struct FORMATETC;
struct STGMEDIUM;

// The sink, operations in slot order.
class IBindStatusCallback {
public:
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual HRESULT OnStartBinding(uint32_t reserved, IBinding* binding) = 0;
    virtual HRESULT GetPriority(int32_t* priority) = 0;
    virtual HRESULT OnLowResource(uint32_t reserved) = 0;
    virtual HRESULT OnProgress(uint32_t progress, uint32_t progressMax, uint32_t statusCode,
                               const char* statusText) = 0;
    virtual HRESULT OnStopBinding(HRESULT result, const char* error) = 0;
    virtual HRESULT GetBindInfo(uint32_t* bindFlags, BINDINFO* bindInfo) = 0;
    virtual HRESULT OnDataAvailable(uint32_t flags, uint32_t size, FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT OnObjectAvailable(const GUID& iid, void* object) = 0;

protected:
    ~IBindStatusCallback() = default;  // freed through Release only
};

}  // namespace platform
