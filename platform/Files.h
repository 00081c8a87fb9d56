#pragma once
// File services the program needs: deletion, existence, copy, the user's private temporary
// directory and unique temporary files in it.
#include "platform/SystemNames.h"
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The path separator of this system. Names built from a directory and a file name use it.
extern const char PathDelim;
// Every character this system takes for a separator: a name ends after the last of them (Windows
// takes '/' as well as its own '\\', and its file dialog gives names with '/').
extern const std::string_view PathDelimiters;

// Removes the file; true when it was removed. A missing file is a failure, as is a directory.
bool DeleteFile(const std::string& fileName);

// True when a file of that name exists; a directory does not count.
bool FileExists(const std::string& fileName);

// The whole content of a small file (a catalogue, a signature); null when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& fileName);

// Copies the file, replacing an existing target. True on success; on failure GetLastError() tells why.
bool CopyFile(const std::string& existingFileName, const std::string& newFileName);

// Marks a downloaded file with the address it came from, as browsers mark what they download: the
// user.xdg.origin.url extended attribute; on Windows the Zone.Identifier stream (the Internet zone and
// HostUrl), which the system's checks of downloaded programs read. True when the mark was written; false
// where the file system keeps no such mark (the copy is still good, and nothing else is written), and on
// Windows for an address holding a control character, which would add lines of its own to the mark.
bool MarkDownloadOrigin(const std::string& fileName, const std::string& url);

// Renames the file, replacing an existing target. True on success; on failure GetLastError() tells why.
bool RenameFile(const std::string& oldName, const std::string& newName);

// Gives the file this content in one step: the content goes into a new file of a fresh name beside it,
// which reaches the disk before it takes the file's place. Readers see the old content or the new,
// never a part; a power cut leaves one of the two. A file or link planted under a guessed name is never
// written through. True on success; on failure GetLastError() tells why and the file is unchanged.
bool ReplaceFileContent(const std::string& fileName, std::string_view content);

// Characters a file name may not hold on this system (besides control characters, which the program
// never puts into one either).
extern const std::string_view InvalidFileNameChars;

// The program's own private folder inside the user's temporary directory, in its long form, ending with
// the path separator: never the shared temporary directory itself, where other programs keep files of
// the same names. It is created private to the user when missing and verified (a real directory, not a
// link or junction, owned by the user, open to nobody else) before it is handed out; the program works
// in it through a handle of its own from then on.
//   POSIX: "pelidrov-<uid>" in $TMPDIR, else /tmp, mode 0700 (an existing one of the user's is closed
//   to others when it is not).
//   Windows: "pelidrov-<digest of the user's security identifier>" in %TEMP%, created with an access list
//   that grants the user and the system only and inherits nothing from %TEMP%; an existing one is used
//   as it is, never changed.
// When the usual one exists but is not such a folder (another user made it, it is a link or a file, its
// access list lets others in), it is left alone and a fresh private folder beside it ("<usual>-XXXXXX") is
// used instead for the rest of the run and removed when the program ends. Throws std::system_error when
// no folder can be had.
std::string GetTempPath();

// Where setup files are downloaded so that they can be run: the temporary directory's private folder,
// unless its file system does not allow programs to run from it (mounted "noexec", POSIX only); then a
// private folder "pelidrov" in the user's cache ($XDG_CACHE_HOME, else ~/.cache). Ends with the path
// separator. Throws std::system_error when it cannot be had.
std::string GetSetupTempPath();

// The folder the user keeps downloads in: the XDG user directory DOWNLOAD ($XDG_CONFIG_HOME/user-dirs.dirs,
// else ~/.config/user-dirs.dirs) when it exists, else ~/Downloads when it exists, else the home folder.
std::string UserDownloadsFolder();

// Creates a new empty file with a unique name "<prefix>XXXX.tmp" in the directory (which must end with the
// path separator) and returns its full name in fileName. On failure returns false, leaves fileName empty, and
// GetLastError() tells why.
// The folder where the program keeps what it remembers between runs for this user: $XDG_STATE_HOME, else
// ~/.local/state on POSIX; the user's local application data on Windows. Empty when the system names
// none. It may not exist yet.
std::string UserStateFolder();

// The folder the program's logs go into: "pelidrov/logs" in the user's state folder on POSIX,
// "Pelidrov\Logs" in the local application data on Windows. Empty when there is no state folder. It may
// not exist yet.
std::string UserLogFolder();

bool GetTempFileName(const std::string& directory, const std::string& prefix, std::string& fileName);

}  // namespace platform
