// Program entry: reads no command line, creates the main window and runs the event loop.
#include "app/Main.h"
#include "platform/Signals.h"
#include "widgets/Application.h"

int main() {
    // A logout or a kill ends the program as its window's close does, with its files cleaned up.
    platform::CatchTerminationRequests();
    InitMachineArchitecture();
    Application().Initialize();
    Application().MainFormOnTaskBar = true;
    FormMain = new TFormMain();
    Application().Run(*FormMain);
    delete FormMain;
    FormMain = nullptr;
    return 0;
}
