#include "install/ExecuteAndWait.h"

#include "install/InstallText.h"
#include "platform/Errors.h"
#include "platform/Ticks.h"

namespace {

// Owns the started process's handle, so that it is closed on every way out, an exception from a
// nested event handler included.
class TProcessHandleOwner {
public:
    explicit TProcessHandleOwner(platform::ProcessHandle& handle) : handle_(handle) {}
    ~TProcessHandleOwner() { platform::CloseHandle(handle_); }
    TProcessHandleOwner(const TProcessHandleOwner&) = delete;
    TProcessHandleOwner& operator=(const TProcessHandleOwner&) = delete;

private:
    platform::ProcessHandle& handle_;
};

}  // namespace

std::string TrimErrorText(std::string text) {
    while (!text.empty() && (static_cast<unsigned char>(text.back()) < 33 || text.back() == '.')) text.pop_back();
    return text;
}

TExecuteResult ExecuteAndWait(platform::THeldFile& Setup, const std::string& Parameters, const TExecuteServices& services) {
    const auto sleep = [&](uint32_t ms) {
        if (services.Sleep)
            services.Sleep(ms);
        else
            platform::Sleep(ms);
    };
    const auto show = [&](const std::string& text) {
        if (services.ShowMessage) services.ShowMessage(text);
    };

    platform::ProcessHandle process;
    const platform::HeldStart start = services.Launch(Setup, Parameters, process);
    const int error = platform::GetLastError();
    // Held until its program has started: from here on a running installer is protected by the system
    // itself, and the file must be free to be removed once it has ended.
    Setup.Release();
    TExecuteResult result;
    if (start == platform::HeldStart::Replaced) {
        result.outcome = TExecuteResult::Outcome::Replaced;
        result.error = SetupReplacedMessage();
        show(result.error);
        return result;
    }
    if (start != platform::HeldStart::Started) {
        result.error = TrimErrorText(platform::SysErrorMessage(error));
        show(result.error);
        return result;
    }
    result.outcome = TExecuteResult::Outcome::Ended;

    const TProcessHandleOwner owner(process);
    // The installer gets a moment to put up its own window before ours handles events again.
    sleep(1000);
    // A start that gave no process cannot be waited for: it counts as ended after the pause. So does
    // a wait that fails, which would otherwise never end.
    if (!process.Valid()) return result;
    for (;;) {
        const uint32_t waited = platform::WaitForSingleObject(process, 50);
        if (waited == platform::WAIT_OBJECT_0 || waited == platform::WAIT_FAILED) break;
        sleep(10);
        if (services.ProcessMessages) services.ProcessMessages();
    }
    result.exitCode = process.exitCode;
    return result;
}

TExecuteResult ExecuteAndWait(const std::string& FileName, const std::string& Parameters, const TExecuteServices& services) {
    platform::THeldFile setup;
    if (!setup.Hold(FileName)) {
        TExecuteResult result;
        result.error = TrimErrorText(platform::SysErrorMessage(setup.Error()));
        if (services.ShowMessage) services.ShowMessage(result.error);
        return result;
    }
    return ExecuteAndWait(setup, Parameters, services);
}
