# Packaging with CPack. On Linux, `cpack -G DEB` in a release build makes a Debian package holding what
# the install() rules name: the program, catalogue-dump, the desktop entry and the icon. The variants
# built for the end-to-end tests, the demo's programs, the tests and the benchmarks have no install()
# rule, so they never reach a package.
#
# Included once, at the end of the top-level CMakeLists.txt, after every install() rule. Settings for
# another system's generators belong before that include (CPack reads them when it is included here).

set(CPACK_PACKAGE_NAME "pelidrov-downloader")
set(CPACK_PACKAGE_VENDOR "Pelidrov")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "PelidrovDownloader maintainers <maintainers@pelidrov.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Downloads and installs the Pelidrov DTF edition")
# Set explicitly: otherwise CPack falls back to its own generic placeholder text. Lines stay under
# 80 columns, as Debian's control files want them.
set(CPACK_PACKAGE_DESCRIPTION [=[
PelidrovDownloader fetches the maker's update catalogue, lists the full
builds that suit this machine's processor architecture, downloads the chosen
setup file with a live percentage and transfer rate, checks its checksum (and
the catalogue's signature when built with a key), runs the installer and
deletes the file afterwards.

catalogue-dump, included, checks a catalogue before it is published.]=])
set(CPACK_PACKAGE_INSTALL_DIRECTORY "PelidrovDownloader")
# A package ships no debugging information, whatever the build type.
set(CPACK_STRIP_FILES ON)

if(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR "DEB")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)            # pelidrov-downloader_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  # dpkg-shlibdeps (package dpkg-dev) reads the binaries' shared libraries and writes the Depends line,
  # so it always names the library packages this build actually links.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
