#pragma once
// The proxy the user's system settings name for an address.
#include <optional>
#include <string>

namespace platform {

struct ProxySetting {
    std::string proxy;    // "host:port" or a URL; empty for a direct connection
    std::string noProxy;  // hosts reached directly, comma-separated, in libcurl's no-proxy form
};

// The system's proxy setting for url; nothing when the system names none, and libcurl then follows its
// own (the http_proxy, https_proxy and no_proxy environment variables).
std::optional<ProxySetting> SystemProxyFor(const std::string& url);

}  // namespace platform
