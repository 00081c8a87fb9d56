#include "platform/HeldFile.h"

#include "platform/win32/Text.h"
#include "platform/win32/Windows.h"

namespace platform {

namespace {

// The file behind a handle, or nothing when the handle names a folder or a reparse point (a link).
bool PlainFileIdentity(HANDLE file, TFileIdentity& identity, DWORD& error) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        error = ::GetLastError();
        return false;
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    identity = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                true};
    return true;
}

}  // namespace

bool THeldFile::Hold(const std::string& fileName, const TFileIdentity& written) {
    Release();
    replaced_ = false;
    error_ = 0;
    // Read access, shared with readers only: from now on every open that would write, remove or rename
    // the file fails, while the system can still read it to start its program. A reparse point is opened
    // as itself and refused below, never followed.
    HANDLE file = CreateFileW(win32::Widen(fileName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error_ = static_cast<int>(::GetLastError());
        return false;
    }
    TFileIdentity identity;
    DWORD error = 0;
    if (!PlainFileIdentity(file, identity, error)) error_ = static_cast<int>(error);
    else if (written.known && identity != written) replaced_ = true;
    if (error_ != 0 || replaced_) {
        ::CloseHandle(file);
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(file);
    name_ = fileName;
    identity_ = identity;
    return true;
}

void THeldFile::Release() {
    if (handle_ == kNone) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNone;
}

bool THeldFile::NameStillLeadsHere() const {
    if (handle_ == kNone) return false;
    // Only the file's attributes are asked for: such an open is no reader or writer, so the hold's
    // sharing rule does not stand in its way.
    HANDLE file = CreateFileW(win32::Widen(name_).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    TFileIdentity identity;
    DWORD error = 0;
    const bool same = PlainFileIdentity(file, identity, error) && identity == identity_;
    ::CloseHandle(file);
    return same;
}

}  // namespace platform
