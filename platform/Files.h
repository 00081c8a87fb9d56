#pragma once
// File services the program needs: deletion, existence, copy, the user's private temporary
// directory and unique temporary files in it.
#include <optional>
#include <string>

namespace platform {

// The path separator of this system. Names built from a directory and a file name use it.
inline constexpr char PathDelim = '/';

// Removes the file; true when it was removed. A missing file is a failure, as is a directory.
bool DeleteFile(const std::string& fileName);

// True when a file of that name exists; a directory does not count.
bool FileExists(const std::string& fileName);

// The whole content of a small file (a catalogue, a signature); null when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& fileName);

// Copies the file, replacing an existing target. True on success; on failure GetLastError() tells why.
bool CopyFile(const std::string& existingFileName, const std::string& newFileName);

// The user's own temporary directory in its long form, ending with the path separator.
// It is created private to the user when missing and verified (owned by the user, a real directory,
// not a link, not open to others) before it is handed out. Throws std::system_error when it cannot be had.
std::string GetTempPath();

// Creates a new empty file with a unique name "<prefix>XXXX.tmp" in the directory (which must end with the
// path separator) and returns its full name in fileName. On failure returns false, leaves fileName empty, and
// GetLastError() tells why.
bool GetTempFileName(const std::string& directory, const std::string& prefix, std::string& fileName);

}  // namespace platform
