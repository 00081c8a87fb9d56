#include "platform/RunFiles.h"

#include <system_error>

#include "platform/RunFolder.h"
#include "platform/win32/Folders.h"
#include "platform/win32/Text.h"
#include "platform/win32/Windows.h"

namespace platform {

using win32::Narrow;
using win32::Widen;

TRunFile::TRunFile(const std::string& directory, const std::string& prefix, const std::string& extension) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = directory + prefix + RandomStemLetters() + extension;
        // Created new and shared with nobody: while this run lives no other run can open or remove it,
        // and the system removes it when the handle closes, also when the process is killed.
        HANDLE file = CreateFileW(Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
            throw std::system_error(static_cast<int>(code), std::system_category(), name);
        }
        name_ = name;
        handle_ = reinterpret_cast<intptr_t>(file);
        return;
    }
    throw std::system_error(ERROR_FILE_EXISTS, std::system_category(), directory + prefix);
}

TRunFile::~TRunFile() {
    if (handle_ < 0) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));  // removes the anchor
}

TRunFolder::TRunFolder(const std::string& directory) : directory_(directory) {
    // Only one of the program's own private folders: in %TEMP% itself a file of this name pattern may
    // be another program's (.NET names its temporary files "tmpXXXXXX.tmp").
    if (!win32::folders::IsChecked(Widen(directory))) return;
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW(Widen(directory + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names_.push_back(Narrow(entry.cFileName));
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

TRunFolder::~TRunFolder() = default;

// A file a living run holds open (its anchor, shared with nobody, or a setup program that is running)
// cannot be removed: the system refuses.
TRunFolder::Removal TRunFolder::RemoveIfFree(const std::string& name) {
    if (!win32::folders::IsChecked(Widen(directory_))) return Removal::Kept;
    const std::wstring path = Widen(directory_ + name);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? Removal::Missing : Removal::Kept;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return Removal::Kept;
    if (DeleteFileW(path.c_str())) return Removal::Removed;
    return ::GetLastError() == ERROR_FILE_NOT_FOUND ? Removal::Missing : Removal::Kept;
}

}  // namespace platform
