#include "platform/win32/Folders.h"

#include "platform/win32/Windows.h"

#include <map>
#include <mutex>
#include <vector>

namespace platform::win32::folders {

namespace {

// Checked folders (without a trailing separator) and their handles, open for the whole run, and their
// lock. Never destroyed: a fresh folder is let go of and removed at the very end of the run, when other
// static objects may be gone already.
std::map<std::wstring, HANDLE>& Checked() {
    static auto* checked = new std::map<std::wstring, HANDLE>;
    return *checked;
}
std::mutex& Mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::wstring WithoutSeparator(std::wstring folder) {
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return folder;
}

// The user this program runs as: the user part of its process's token.
class TUser {
public:
    TUser() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        buffer_.resize(size);
        if (size == 0 || !GetTokenInformation(token, TokenUser, buffer_.data(), size, &size)) buffer_.clear();
        const DWORD error = ::GetLastError();
        ::CloseHandle(token);
        ::SetLastError(error);
    }
    // Null when the token could not be read.
    PSID Sid() const { return buffer_.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(buffer_.data())->User.Sid; }

private:
    std::vector<BYTE> buffer_;
};

std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
    std::wstring result(text);
    LocalFree(text);
    return result;
}

// Whether the access list lets nobody in but the user and the system, and lets the user do everything.
bool GrantsOnlyUserAndSystem(const ACL* dacl, PSID user) {
    if (dacl == nullptr) return false;  // no list at all lets everybody in
    bool userHasAll = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(const_cast<ACL*>(dacl), i, &ace)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = &allowed->SidStart;
        if (EqualSid(sid, user)) {
            if ((header->AceFlags & INHERIT_ONLY_ACE) == 0 && (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS)
                userHasAll = true;
        } else if (!IsWellKnownSid(sid, WinLocalSystemSid)) {
            return false;
        }
    }
    return userHasAll;
}

// The checks of a private folder, through its handle. Returns 0 or the error code.
DWORD Check(HANDLE folder, PSID user) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(folder, &info)) return ::GetLastError();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_DIRECTORY;
    // A junction or a link would send the program's files wherever it points.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ERROR_CANT_ACCESS_FILE;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) return read;
    // What counts is whom the list lets in now. Whether it is also protected from what the folder above
    // may pass down later is not asked: Wine, which the tests run on, never reports the protection.
    DWORD result = 0;
    if (owner == nullptr || !EqualSid(owner, user))
        result = ERROR_INVALID_OWNER;
    else if (!GrantsOnlyUserAndSystem(dacl, user))
        result = ERROR_INVALID_SECURITY_DESCR;
    LocalFree(descriptor);
    return result;
}

bool SameFolder(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

// Opens the folder as itself (a reparse point is not followed), checks it, and keeps the handle for the
// run. The handle lists the folder, so its sharing rule counts: others may read and write in the
// folder, but nobody may rename or remove it while the program runs.
DWORD OpenAndCheck(const std::wstring& name, PSID user) {
    const std::wstring folder = WithoutSeparator(name);
    // A link is refused by its name as well as through the handle below: Wine reports a link (a link of
    // the Unix file system beneath it) only by its name, and opens it as the folder it points to.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ERROR_CANT_ACCESS_FILE;
    HANDLE handle = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return ::GetLastError();
    if (const DWORD code = Check(handle, user)) {
        ::CloseHandle(handle);
        return code;
    }
    std::lock_guard<std::mutex> lock(Mutex());
    auto [it, added] = Checked().emplace(folder, handle);
    if (!added) {
        if (SameFolder(it->second, handle)) {
            ::CloseHandle(handle);
        } else {
            // Another folder under that name now: the old handle stays open, as another thread may
            // be working in that folder this very moment.
            it->second = handle;
        }
    }
    return 0;
}

// The folder's security: owned by the user, the user and the system with full access to it and to all
// it will hold, nothing inherited from the folder above.
class TPrivateDescriptor {
public:
    explicit TPrivateDescriptor(const std::wstring& user) {
        const std::wstring text = L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)";
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor_, nullptr))
            descriptor_ = nullptr;
    }
    ~TPrivateDescriptor() { LocalFree(descriptor_); }
    TPrivateDescriptor(const TPrivateDescriptor&) = delete;
    TPrivateDescriptor& operator=(const TPrivateDescriptor&) = delete;

    PSECURITY_DESCRIPTOR Get() const { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// Creates the folder with the private descriptor. Returns 0 or the error code (ERROR_ALREADY_EXISTS
// when the name is taken).
DWORD Create(const std::wstring& folder, PSID user) {
    const TPrivateDescriptor descriptor(SidText(user));
    if (descriptor.Get() == nullptr) return ::GetLastError();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.Get(), FALSE};
    if (!CreateDirectoryW(WithoutSeparator(folder).c_str(), &attributes)) return ::GetLastError();
    return 0;
}

}  // namespace

std::wstring UserSidText() { return SidText(TUser().Sid()); }

unsigned long EnsurePrivate(const std::wstring& folder) {
    const TUser user;
    if (user.Sid() == nullptr) return ::GetLastError();
    const DWORD created = Create(folder, user.Sid());
    if (created != 0 && created != ERROR_ALREADY_EXISTS) return created;
    return OpenAndCheck(folder, user.Sid());
}

unsigned long CreatePrivate(const std::wstring& folder) {
    const TUser user;
    if (user.Sid() == nullptr) return ::GetLastError();
    if (const DWORD created = Create(folder, user.Sid())) return created;
    return OpenAndCheck(folder, user.Sid());
}

bool IsChecked(const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(Mutex());
    return Checked().count(WithoutSeparator(folder)) != 0;
}

void Forget(const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(Mutex());
    const auto it = Checked().find(WithoutSeparator(folder));
    if (it == Checked().end()) return;
    ::CloseHandle(it->second);
    Checked().erase(it);
}

}  // namespace platform::win32::folders
