#pragma once
// The program's built-in resources, found by name: "Banner" (the progress page's GIF picture) and
// "MAINICON" (the program icon, a PNG).
#include <cstdint>
#include <span>
#include <string_view>

// FindResource is a Windows macro too; the system names are taken back first.
#include "platform/SystemNames.h"

namespace resources {

// The resource's bytes, which live as long as the program; empty when there is no such resource.
std::span<const uint8_t> FindResource(std::string_view name);

}  // namespace resources
