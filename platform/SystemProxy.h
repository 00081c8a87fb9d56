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

// Whether a proxy that asks for a login may be offered the user's own logon first (the system's single
// sign-on: NTLM or Negotiate with the credentials of the signed-in user), as browsers do on a company
// network, before the user is asked.
bool SystemLogonForProxies();

}  // namespace platform
