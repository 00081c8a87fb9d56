# Makes the delay-load import library of one Windows DLL from the toolchain's own import library of it,
# so that its list of functions is always the one the link would otherwise have used:
#   cmake -DNM=<nm> -DDLLTOOL=<dlltool> -DIMPORT_LIB=<lib.a> -DDLL=<name.dll> -DOUTPUT=<libname.a> -P MakeDelayImportLib.cmake
# The import library's members name each function twice: the thunk the code calls ("T Name") and the
# pointer it calls through ("I __imp_Name"). Only names with a thunk are taken: a variable exported by
# the DLL cannot be reached through a delayed load, so a use of one links from the ordinary import
# library and shows as a load-time import, which the executable's check refuses.
cmake_minimum_required(VERSION 3.25)

foreach(var NM DLLTOOL IMPORT_LIB DLL OUTPUT)
  if(NOT ${var})
    message(FATAL_ERROR "MakeDelayImportLib.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${NM} -g --defined-only ${IMPORT_LIB}
                OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${IMPORT_LIB}: ${errors}")
endif()

string(REGEX MATCHALL "[ \t]T [A-Za-z_][A-Za-z0-9_@?$]*" thunks "${symbols}")
string(REGEX MATCHALL "[ \t]I __imp_[A-Za-z_][A-Za-z0-9_@?$]*" pointers "${symbols}")
string(REGEX REPLACE "[ \t]T " "" thunks "${thunks}")
string(REGEX REPLACE "[ \t]I __imp_" "" pointers "${pointers}")
set(functions "")
foreach(name IN LISTS thunks)
  if(name IN_LIST pointers)
    list(APPEND functions ${name})
  endif()
endforeach()
list(REMOVE_DUPLICATES functions)
list(SORT functions)
list(LENGTH functions count)
if(count EQUAL 0)
  message(FATAL_ERROR "no functions found in ${IMPORT_LIB}: not an import library of ${DLL}?")
endif()

set(def "${OUTPUT}.def")
list(JOIN functions "\n" lines)
file(WRITE ${def} "LIBRARY \"${DLL}\"\nEXPORTS\n${lines}\n")

# dlltool names the library's symbols after the output's path as given (__DELAY_IMPORT_DESCRIPTOR_libwinhttp_a),
# so it runs in the output's folder and is given the bare name. Its intermediate objects go under a
# temp prefix of the library's own, so that libraries made side by side do not share them.
get_filename_component(folder ${OUTPUT} DIRECTORY)
get_filename_component(name ${OUTPUT} NAME)
execute_process(COMMAND ${DLLTOOL} --input-def ${def} --dllname ${DLL} --output-delaylib ${name}
                        --temp-prefix ${name}-tmp
                WORKING_DIRECTORY ${folder} ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not make ${OUTPUT}: ${errors}")
endif()
