#pragma once
// Inside the platform layer only: the program's private folders on Windows. %TEMP% is shared by every
// program of the user, and whatever the program keeps there could be swapped, read or removed by
// them; so the program keeps its files in a folder of its own inside it, which grants the user and the
// system only and inherits nothing from %TEMP%. A folder is checked through a handle of its own, which
// the program keeps for the rest of the run and which lets nobody rename or remove the folder meanwhile.
#include <string>

namespace platform::win32::folders {

// The user's security identifier as text ("S-1-5-21-..."); empty when it cannot be read (the last
// error tells why).
std::wstring UserSidText();

// Checks (creating it when missing) that the folder is private: a real folder, not a reparse point (a
// link or a junction), owned by the user, whose access list grants nobody but the user and the system.
// A folder it creates gets such a list, protected from what the folder above passes down. An existing
// folder that is not private is left as it is. Returns 0 or the error code.
unsigned long EnsurePrivate(const std::wstring& folder);

// Creates the folder new and private and checks it as EnsurePrivate does; ERROR_ALREADY_EXISTS when
// something of that name exists.
unsigned long CreatePrivate(const std::wstring& folder);

// Whether the folder (with or without its trailing separator) has passed the check in this run.
bool IsChecked(const std::wstring& folder);

// Closes the run's handle of a checked folder, so that the folder can be removed.
void Forget(const std::wstring& folder);

}  // namespace platform::win32::folders
