# Checks the Windows program file itself: a GUI-subsystem x64 executable that imports only Windows' own
# DLLs (no C++ runtime, compiler or library DLL beside it), with its icon, version figures and manifest.
# -DEXE=<file> -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DWINDRES=<x86_64-w64-mingw32-windres>
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump could not read ${EXE}")
endif()
if(NOT headers MATCHES "file format pei-x86-64")
  message(FATAL_ERROR "not an x64 executable")
endif()
if(NOT headers MATCHES "Subsystem[ \t]+00000002")
  message(FATAL_ERROR "not a GUI-subsystem program: a console window would open with it")
endif()
set(system_dlls advapi32 bcrypt comctl32 comdlg32 crypt32 gdi32 iphlpapi kernel32 msvcrt ole32 oleaut32
    secur32 shell32 user32 winhttp winspool.drv ws2_32)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "no imports found")
endif()
foreach(entry ${imports})
  string(REGEX REPLACE "DLL Name: " "" dll "${entry}")
  string(TOLOWER "${dll}" dll)
  string(REGEX REPLACE "\\.dll$" "" dll "${dll}")
  list(FIND system_dlls "${dll}" known)
  if(known EQUAL -1)
    message(FATAL_ERROR "imports ${dll}, which is not one of Windows' own DLLs")
  endif()
endforeach()

execute_process(COMMAND ${WINDRES} -i ${EXE} -O rc OUTPUT_VARIABLE resources RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "windres could not read the resources of ${EXE}")
endif()
foreach(expected
    "\"MAINICON\" 14 /* RT_GROUP_ICON */"
    "FILEVERSION 2, 0, 0, 0"
    "PRODUCTVERSION 1, 0, 0, 0"
    "VALUE \"FileDescription\", \"PelidrovDownloader\""
    "VALUE \"FileVersion\", \"2.0.0.0\""
    "VALUE \"ProductVersion\", \"1.0.0.0\"")
  string(FIND "${resources}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the resources lack ${expected}")
  endif()
endforeach()
# The manifest is resource 24/1, shown as its text.
string(FIND "${resources}" "1 24 /* RT_MANIFEST */" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no manifest")
endif()
foreach(word ">PerMonitorV2<" "Microsoft.Windows.Common-Controls" "level=\"\"asInvoker\"\"" ">UTF-8<")
  string(FIND "${resources}" "${word}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manifest lacks ${word}")
  endif()
endforeach()
message(STATUS "${EXE}: GUI x64, imports only system DLLs, icon, version and manifest present")
