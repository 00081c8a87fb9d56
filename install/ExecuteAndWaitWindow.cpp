// The installer's run as the window waits for it: its events handled meanwhile, a failed start shown in
// a message box.
#include "install/ExecuteAndWait.h"

#include "widgets/Application.h"
#include "widgets/Dialogs.h"

TExecuteServices WindowExecuteServices() {
    TExecuteServices services;
    services.ProcessMessages = [] { Application().ProcessMessages(); };
    services.ShowMessage = [](const std::string& text) { ShowMessage(text); };
    return services;
}

TExecuteResult ExecuteAndWait(platform::THeldFile& Setup, const std::string& Parameters) {
    return ExecuteAndWait(Setup, Parameters, WindowExecuteServices());
}

TExecuteResult ExecuteAndWait(const std::string& FileName, const std::string& Parameters) {
    return ExecuteAndWait(FileName, Parameters, WindowExecuteServices());
}
