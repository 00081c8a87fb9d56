#pragma once
// Windows' own headers for the Windows implementation of the platform layer, with the macros that
// would rename or redefine the layer's own operations and codes taken back: the layer names its
// operations after the system's (DeleteFile, GetTempPath, S_OK, ...), and in these files the system's
// functions are called by their explicit wide names (DeleteFileW, ...).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#undef DeleteFile
#undef CopyFile
#undef GetTempPath
#undef GetTempFileName
#undef URLDownloadToFile
#undef DeleteUrlCacheEntry
#undef S_OK
#undef S_FALSE
#undef E_NOTIMPL
#undef E_NOINTERFACE
#undef E_POINTER
#undef E_ABORT
#undef E_FAIL
#undef E_OUTOFMEMORY
#undef WAIT_OBJECT_0
#undef WAIT_TIMEOUT
#undef WAIT_FAILED
#undef STG_E_WRITEFAULT
#undef STG_E_MEDIUMFULL
#undef PROCESSOR_ARCHITECTURE_INTEL
#undef PROCESSOR_ARCHITECTURE_ARM
#undef PROCESSOR_ARCHITECTURE_IA64
#undef PROCESSOR_ARCHITECTURE_AMD64
#undef PROCESSOR_ARCHITECTURE_ARM64
#undef PROCESSOR_ARCHITECTURE_UNKNOWN
