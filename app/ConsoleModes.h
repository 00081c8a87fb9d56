#pragma once
// The modes that run without a window: the list of builds, the quiet install and the quiet layout. They
// print their reasons on standard error and end with the program's exit codes (app/ExitCodes.h).
#include "app/CommandLine.h"

// --list: the builds this machine would be offered, one a line on standard output.
int RunListMode(const TCommandLine& commandLine);

// --quiet: the build downloaded, checked and installed with no window and no question; the installer's
// exit code, or the program's own when it failed before. With --layout: the build checked into the
// layout's folder instead.
int RunQuietMode(const TCommandLine& commandLine);
