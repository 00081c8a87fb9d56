#pragma once
// The platform layer names its operations and codes after the system's own (DeleteFile, S_OK,
// WAIT_TIMEOUT, ...). Windows' headers define those names as macros, and FLTK's window header brings
// them into every file that shows a window. So on Windows the system's headers come in here, before
// the layer's declarations, and take their macros back: the layer's names then mean the layer's
// operations in every file, whatever it includes after.
#ifdef _WIN32
#include "platform/win32/Windows.h"
#endif
