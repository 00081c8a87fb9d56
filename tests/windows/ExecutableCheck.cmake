# Checks the Windows program file itself: a GUI-subsystem x64 executable that starts at its own entry and
# imports at load time only DLLs that Windows always takes from System32 (no C++ runtime, compiler or
# library DLL beside it, and nothing the program's folder could supply), with its icon, version figures
# and manifest.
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
# What the program imports at load time: only DLLs that Windows always takes from System32, whatever
# folder the program runs from. Every other DLL is delay-loaded, after the program's entry has made
# System32 the only folder searched: imported at load time, a winhttp.dll or crypt32.dll left in the
# folder the program runs from (Downloads) would be loaded from there before the program's first
# instruction. The delay-loaded ones are not in this table (mingw-w64's delay-load tables are
# reached through the program's own code, not through the header).
set(load_time_dlls kernel32 user32 gdi32 advapi32 shell32 ole32 msvcrt ws2_32)
string(FIND "${headers}" "The Import Tables" import_tables)
if(import_tables EQUAL -1)
  message(FATAL_ERROR "no import table found")
endif()
string(SUBSTRING "${headers}" ${import_tables} -1 import_tables)
# The table ends where objdump's next table begins.
string(REGEX REPLACE "\n(The |PE File )[^\n]*.*" "" import_tables "${import_tables}")
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${import_tables}")
if(NOT imports)
  message(FATAL_ERROR "no imports found")
endif()
set(imported "")
foreach(entry ${imports})
  string(REGEX REPLACE "DLL Name: " "" dll "${entry}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  string(REGEX REPLACE "\\.dll$" "" dll "${dll}")
  list(FIND load_time_dlls "${dll}" known)
  if(known EQUAL -1)
    message(FATAL_ERROR "imports ${dll} at load time: Windows would look for it in the program's own folder "
                        "first; it must be delay-loaded (cmake/DelayImports.cmake)")
  endif()
  list(APPEND imported ${dll})
endforeach()

# The program's entry is its own ProgramEntry (platform/win32/Entry.cpp), which narrows the DLL search
# before the C runtime's start runs anything else; the runtime's own entry would run the static
# constructors first. The entry's address must carry that name in the symbol table.
execute_process(COMMAND ${OBJDUMP} -f ${EXE} OUTPUT_VARIABLE file_headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT file_headers MATCHES "start address (0x[0-9a-fA-F]+)")
  message(FATAL_ERROR "objdump shows no start address of ${EXE}")
endif()
set(start ${CMAKE_MATCH_1})
math(EXPR after "${start} + 1" OUTPUT_FORMAT HEXADECIMAL)
execute_process(COMMAND ${OBJDUMP} -d --start-address=${start} --stop-address=${after} ${EXE}
                OUTPUT_VARIABLE entry_code RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump could not show the code at ${start}")
endif()
if(NOT entry_code MATCHES "<ProgramEntry>:")
  string(REGEX MATCH "<[^>\n]+>:" found "${entry_code}")
  message(FATAL_ERROR "the program starts at ${start} ${found}, not at its own ProgramEntry: "
                      "a static constructor could load a DLL before the DLL search is narrowed")
endif()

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
message(STATUS "${EXE}: GUI x64, starts at ProgramEntry, imports at load time only ${imported}; icon, version "
               "and manifest present")
