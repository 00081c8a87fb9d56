#include "platform/SystemProxy.h"

namespace platform {

// The environment variables are the system's setting on POSIX, and libcurl reads them itself.
std::optional<ProxySetting> SystemProxyFor(const std::string&) { return std::nullopt; }

}  // namespace platform
