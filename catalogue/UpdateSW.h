#pragma once
// The build table: one entry per edition of the product that the update catalogue lists.
#include <array>
#include <cstdint>
#include <string>

// One edition of one version of the product.
struct TSVUpdateSW {
    std::string Link;        // the setup file's URL, as the edition's "Link" attribute gives it (UTF-8)
    int32_t VMajor = 0;      // the version element's "Major", "Minor", "Release" and "Build"
    int32_t VMinor = 0;
    int32_t VRelease = 0;
    int32_t VBuild = 0;
    bool Demo = false;       // a "Demo" edition rather than a "Full" one
    bool isX64 = false;      // the edition's "CPU" reads "x64"
    std::string SHA256;      // the setup file's checksum in lower-case hexadecimal, empty when none is given
    uint64_t Size = 0;       // the setup file's size in bytes, 0 when none is given (no installer is 0 bytes,
                             // so a catalogue never gives 0); at most 2^63 - 1, so it fits a signed 64-bit offset
};

// The window's table holds entries 0 to 500.
inline constexpr int32_t SVUpdateSWCapacity = 501;
using TSVUpdateSWTable = std::array<TSVUpdateSW, SVUpdateSWCapacity>;
