# Writes the .def of a planted DLL: every function the system's DLL of that name exports, forwarded to
# that DLL by its full path in System32 (by its bare name, the loader would find the planted DLL itself).
#   cmake -DOBJDUMP=<objdump> -DSYSTEM_DLL=<the system's name.dll> -DNAME=<name> -DOUTPUT=<file.def> -P MakeForwarderDef.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var OBJDUMP SYSTEM_DLL NAME OUTPUT)
  if(NOT ${var})
    message(FATAL_ERROR "MakeForwarderDef.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${SYSTEM_DLL} OUTPUT_VARIABLE headers ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${SYSTEM_DLL}: ${errors}")
endif()
# objdump lists the exported names under "[Ordinal/Name Pointer] Table", one "[  n] Name" a line, up to
# the next blank line.
string(FIND "${headers}" "[Ordinal/Name Pointer] Table" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SYSTEM_DLL} exports no names")
endif()
string(SUBSTRING "${headers}" ${at} -1 table)
string(REGEX REPLACE "\n[ \t]*\n.*" "" table "${table}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
set(lines "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" function "${entry}")
  string(STRIP "${function}" function)
  list(APPEND lines "  \"${function}\" = \"C:\\windows\\system32\\${NAME}.${function}\"")
endforeach()
list(LENGTH lines count)
if(count EQUAL 0)
  message(FATAL_ERROR "no exported names found in ${SYSTEM_DLL}")
endif()
list(JOIN lines "\n" lines)
file(WRITE ${OUTPUT} "LIBRARY \"${NAME}.dll\"\nEXPORTS\n${lines}\n")
