# Installs the build into a scratch prefix and checks that the program, the catalogue checker, the
# desktop entry and the icon all arrive where a desktop finds them.
set(prefix "${BUILD_DIR}/install-layout-test")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file bin/PelidrovDownloader bin/catalogue-dump share/applications/PelidrovDownloader.desktop
             share/icons/hicolor/64x64/apps/PelidrovDownloader.png)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "missing after install: ${file}")
  endif()
endforeach()
file(READ "${prefix}/share/applications/PelidrovDownloader.desktop" entry)
if(NOT entry MATCHES "\nExec=PelidrovDownloader\n" OR NOT entry MATCHES "\nIcon=PelidrovDownloader\n")
  message(FATAL_ERROR "the desktop entry does not start the installed program with its icon")
endif()
file(REMOVE_RECURSE "${prefix}")
