#pragma once
// Runs the downloaded installer and waits until it has ended, keeping the window responsive; when it
// cannot be started, shows the system's reason.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/HeldFile.h"
#include "platform/Process.h"

// What the wait uses of the rest of the program; tests give their own.
struct TExecuteServices {
    std::function<platform::HeldStart(const platform::THeldFile&, const std::string&, platform::ProcessHandle&)>
        Launch = &platform::ShellExecuteHeld;
    std::function<void(uint32_t)> Sleep;                      // the system's sleep when empty
    std::function<void()> ProcessMessages;                    // let the window handle its pending events
    std::function<void(const std::string&)> ShowMessage;     // plain message box with one OK button
};

// How the installer's run went.
struct TExecuteResult {
    enum class Outcome {
        Ended,       // started and waited for (exitCode is its code when known, else -1)
        NotStarted,  // the system could not start it (error: the system's text, as shown)
        Replaced,    // its name no longer led to the checked file: nothing was started
    };
    Outcome outcome = Outcome::NotStarted;
    int exitCode = -1;
    std::string error;
};

// Starts the held file with the Parameters text, in the folder that holds it, provided its name still
// leads to it; the file is released once the start has been tried, so that it can be removed later.
// After a start: a one-second pause without event processing, then waits in 50 ms slices with a 10 ms
// sleep and the window's pending events processed between them until the process has ended. The cancel
// flag plays no part: the installer is always waited for. After a failed start: the system's text for
// the error, trimmed, in a message box; for a file found replaced, SetupReplacedMessage.
TExecuteResult ExecuteAndWait(platform::THeldFile& Setup, const std::string& Parameters);
TExecuteResult ExecuteAndWait(platform::THeldFile& Setup, const std::string& Parameters, const TExecuteServices& services);
// The same for the file of that name, held from this moment on.
TExecuteResult ExecuteAndWait(const std::string& FileName, const std::string& Parameters);
TExecuteResult ExecuteAndWait(const std::string& FileName, const std::string& Parameters, const TExecuteServices& services);

// The services of the window: its events handled during the wait, a failed start in a message box.
TExecuteServices WindowExecuteServices();

// The system's error text as the message box shows it: blanks, control characters (below code 33)
// and full stops removed from its end.
std::string TrimErrorText(std::string text);
