// The version figures the executable carries, in a section of their own so that tools can read them
// without running the program: `readelf -p .pelidrov.version PelidrovDownloader`. The figures come from
// the build (app/CMakeLists.txt), which gives the Windows program's version resource the same ones.
[[gnu::used, gnu::section(".pelidrov.version")]] extern const char PelidrovVersionInfo[] =
    "FileDescription=PelidrovDownloader\n"
    "ProductName=PelidrovDownloader\n"
    "FileVersion=" PELIDROV_FILE_VERSION "\n"
    "ProductVersion=" PELIDROV_PRODUCT_VERSION "\n";

#include "app/VersionInfo.h"

std::string_view ProgramVersion() { return PELIDROV_FILE_VERSION; }
