#include "platform/TargetFile.h"

#include "platform/win32/Text.h"
#include "platform/win32/Windows.h"

namespace platform {

namespace {

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool Fail(int& error) {
    error = static_cast<int>(::GetLastError());
    return false;
}

}  // namespace

bool TTargetFile::Create(const std::string& fileName) {
    // Readers may look at the file while it grows; nobody may write to it or remove it meanwhile. A
    // reparse point (a link) is opened as itself, never followed.
    HANDLE file = CreateFileW(win32::Widen(fileName).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(error_);
    handle_ = reinterpret_cast<intptr_t>(file);
    name_ = fileName;
    BY_HANDLE_FILE_INFORMATION info{};
    identity_ = GetFileInformationByHandle(file, &info)
                    ? TFileIdentity{info.dwVolumeSerialNumber,
                                    (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true}
                    : TFileIdentity{};
    return true;
}

bool TTargetFile::Truncate() {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(Handle(handle_), start, nullptr, FILE_BEGIN) || !SetEndOfFile(Handle(handle_)))
        return Fail(error_);
    return true;
}

bool TTargetFile::Write(const char* data, size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(Handle(handle_), data, chunk, &written, nullptr)) return Fail(error_);
        data += written;
        size -= written;
    }
    return true;
}

bool TTargetFile::Close(THeldFile* hold) {
    HANDLE file = Handle(handle_);
    handle_ = kNone;
    if (!::CloseHandle(file)) return Fail(error_);
    // Held right after the writer lets go: the writer shares the file with readers only and the hold
    // with nobody who writes, so the two cannot overlap. The file's index tells whether the name still
    // leads to the file written.
    if (hold != nullptr) hold->Hold(name_, identity_);
    return true;
}

void TTargetFile::Remove() {
    if (IsOpen()) {
        ::CloseHandle(Handle(handle_));
        handle_ = kNone;
    }
    if (!name_.empty()) DeleteFileW(win32::Widen(name_).c_str());
}

uint64_t FreeBytesBeside(const std::string& fileName) {
    const std::wstring name = win32::Widen(fileName);
    const size_t slash = name.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring(L".\\") : name.substr(0, slash + 1);
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return 0;
    return available.QuadPart;
}

bool IsDiskFullError(int systemError) {
    constexpr int kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack
    return systemError == ERROR_DISK_FULL || systemError == ERROR_HANDLE_DISK_FULL ||
           systemError == kDiskQuotaExceeded;
}

}  // namespace platform
