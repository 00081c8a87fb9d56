#pragma once
// The program's exit code for how the setup sequence ended: the installer's own once it ran.
#include "install/SetupRun.h"

int SetupExitCode(const TSetupResult& result);
