# Delay-loaded DLLs for the Windows program.
#
# Windows looks for a DLL the executable imports in the executable's own folder before System32, unless
# the DLL is one the system always takes from System32 (its "known DLLs"). The downloader is run from
# the user's Downloads folder, where a drive-by download can have left a winhttp.dll: imported at load
# time, it would run as the user before the program's first instruction. So the program imports at load
# time only kernel32, user32, gdi32, advapi32, shell32, ole32, msvcrt and ws2_32, and every other DLL
# is loaded on its first call, after the program's entry (platform/win32/Entry.cpp) has made System32
# the only folder searched.
#
# The delay-load import libraries are made at build time from the toolchain's own import libraries
# (cmake/MakeDelayImportLib.cmake), under the same file names, in a folder that the program's link
# searches first: every -l<name> of the link, the libraries' own (libcurl's -lcrypt32, FLTK's
# -lcomctl32) and the compiler's (-lcomdlg32 of a GUI program) alike, then takes the delay-load one.
# mingw-w64's own helper (__delayLoadHelper2, in libmingwex, which every program links) loads the DLL
# and looks up the function on the first call. A DLL that is missing here and comes into the link later
# shows as a load-time import, which tests/windows/ExecutableCheck.cmake refuses.

# The DLLs the link meets beyond the load-time ones: the import library's name and the DLL's.
set(PELIDROV_DELAY_LOADED_DLLS
  bcrypt=bcrypt.dll
  comctl32=comctl32.dll
  comdlg32=comdlg32.dll
  crypt32=crypt32.dll
  iphlpapi=iphlpapi.dll
  oleacc=oleacc.dll
  oleaut32=oleaut32.dll
  secur32=secur32.dll
  winhttp=winhttp.dll
  winspool=winspool.drv
)

set(PELIDROV_DELAY_IMPORTS_DIR ${CMAKE_BINARY_DIR}/delay-imports)

# pelidrov_delay_load_imports(TARGET): links TARGET with the delay-load import libraries.
function(pelidrov_delay_load_imports target)
  if(NOT TARGET pelidrov_delay_imports)
    if(NOT CMAKE_NM OR NOT CMAKE_DLLTOOL)
      message(FATAL_ERROR "delay-loaded DLLs need the toolchain's nm and dlltool (mingw-w64-tools)")
    endif()
    set(outputs "")
    foreach(entry IN LISTS PELIDROV_DELAY_LOADED_DLLS)
      string(REPLACE "=" ";" entry "${entry}")
      list(GET entry 0 name)
      list(GET entry 1 dll)
      # The import library the compiler would link for -l<name>.
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${name}.a
                      OUTPUT_VARIABLE system_lib OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT IS_ABSOLUTE "${system_lib}" OR NOT EXISTS "${system_lib}")
        message(FATAL_ERROR "the toolchain has no import library lib${name}.a")
      endif()
      set(output ${PELIDROV_DELAY_IMPORTS_DIR}/lib${name}.a)
      add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL} -DIMPORT_LIB=${system_lib}
                -DDLL=${dll} -DOUTPUT=${output} -P ${CMAKE_SOURCE_DIR}/cmake/MakeDelayImportLib.cmake
        DEPENDS ${system_lib} ${CMAKE_SOURCE_DIR}/cmake/MakeDelayImportLib.cmake
        COMMENT "Making the delay-load import library of ${dll}" VERBATIM)
      list(APPEND outputs ${output})
    endforeach()
    add_custom_target(pelidrov_delay_imports DEPENDS ${outputs})
    set_property(TARGET pelidrov_delay_imports PROPERTY PELIDROV_LIBRARIES ${outputs})
  endif()
  get_target_property(libraries pelidrov_delay_imports PELIDROV_LIBRARIES)
  add_dependencies(${target} pelidrov_delay_imports)
  # ld searches the -L folders named on the command line before the compiler's own, for every -l.
  target_link_options(${target} PRIVATE -L${PELIDROV_DELAY_IMPORTS_DIR})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${libraries})
endfunction()
