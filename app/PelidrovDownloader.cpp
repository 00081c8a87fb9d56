// Program entry: reads no command line, creates the main window and runs the event loop.
#include "app/Main.h"
#include "widgets/Application.h"

int main() {
    InitMachineArchitecture();
    Application().Initialize();
    Application().MainFormOnTaskBar = true;
    FormMain = new TFormMain();
    Application().Run(*FormMain);
    delete FormMain;
    FormMain = nullptr;
    return 0;
}
