#include "install/ExecuteAndWait.h"

#include "platform/Errors.h"
#include "platform/Ticks.h"
#include "widgets/Application.h"
#include "widgets/Dialogs.h"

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

void ExecuteAndWait(const std::string& FileName, const std::string& Parameters, const TExecuteServices& services) {
    const auto sleep = [&](uint32_t ms) {
        if (services.Sleep)
            services.Sleep(ms);
        else
            platform::Sleep(ms);
    };

    platform::ProcessHandle process;
    if (!services.Launch(FileName, Parameters, process)) {
        const std::string text = TrimErrorText(platform::SysErrorMessage(platform::GetLastError()));
        if (services.ShowMessage) services.ShowMessage(text);
        return;
    }

    const TProcessHandleOwner owner(process);
    // The installer gets a moment to put up its own window before ours handles events again.
    sleep(1000);
    // A start that gave no process cannot be waited for: it counts as ended after the pause. So does
    // a wait that fails, which would otherwise never end.
    if (!process.Valid()) return;
    for (;;) {
        const uint32_t result = platform::WaitForSingleObject(process, 50);
        if (result == platform::WAIT_OBJECT_0 || result == platform::WAIT_FAILED) break;
        sleep(10);
        if (services.ProcessMessages) services.ProcessMessages();
    }
}

void ExecuteAndWait(const std::string& FileName, const std::string& Parameters) {
    TExecuteServices services;
    services.ProcessMessages = [] { Application().ProcessMessages(); };
    services.ShowMessage = [](const std::string& text) { ShowMessage(text); };
    ExecuteAndWait(FileName, Parameters, services);
}
