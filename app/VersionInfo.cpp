// The version figures the executable carries, in a section of their own so that tools can read them
// without running the program: `readelf -p .pelidrov.version PelidrovDownloader`.
[[gnu::used, gnu::section(".pelidrov.version")]] extern const char PelidrovVersionInfo[] =
    "FileDescription=PelidrovDownloader\n"
    "ProductName=PelidrovDownloader\n"
    "FileVersion=2.0.0.0\n"
    "ProductVersion=1.0.0.0\n";
