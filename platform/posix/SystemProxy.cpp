#include "platform/SystemProxy.h"

#include <proxy.h>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

// The proxy for an address is libproxy's answer: the desktop's own settings (GNOME's through GSettings,
// KDE's through its configuration), a proxy script where a runner for it is installed, else the
// environment's variables: the same answer other desktop programs act on.

namespace platform {

namespace {

// libproxy's one factory of the process. It keeps what it has read of the desktop's settings (for
// GNOME through a helper process it starts and keeps), so it is made once, on the first question,
// and asked under a lock: several download threads may ask at once, and one answer may take a proxy
// script's download. It is never freed: a worker thread may still be asking while the program ends.
class ProxyLookup {
public:
    // libproxy's entries for url, best first; none when it has no answer.
    std::vector<std::string> EntriesFor(const std::string& url) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!tried_) {
            tried_ = true;
            factory_ = px_proxy_factory_new();
        }
        if (factory_ == nullptr) return {};
        char** proxies = px_proxy_factory_get_proxies(factory_, url.c_str());
        if (proxies == nullptr) return {};
        std::vector<std::string> entries;
        for (char** entry = proxies; *entry != nullptr; ++entry) entries.emplace_back(*entry);
        px_proxy_factory_free_proxies(proxies);
        return entries;
    }

private:
    std::mutex mutex_;
    bool tried_ = false;
    pxProxyFactory* factory_ = nullptr;
};

ProxyLookup& Lookup() {
    static ProxyLookup* const lookup = new ProxyLookup;
    return *lookup;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// What libcurl is given for one of libproxy's entries: the proxy's URL, empty for a direct connection,
// nothing when libcurl cannot use the entry. The URL is passed on as it is, credentials included.
std::optional<std::string> CurlProxyFor(const std::string& entry) {
    if (entry.empty()) return std::nullopt;
    const size_t separator = entry.find("://");
    // "host:port" as the environment may name it: libcurl takes it for an HTTP proxy.
    if (separator == std::string::npos) return entry;
    const std::string_view scheme = std::string_view(entry).substr(0, separator);
    if (EqualsIgnoringCase(scheme, "direct")) return std::string();
    // A SOCKS proxy of unnamed version, as GNOME's settings give it: libproxy asks for version 5 first,
    // and GNOME's own programs let that proxy look the host name up, as "socks5h" tells libcurl to.
    if (EqualsIgnoringCase(scheme, "socks")) return "socks5h" + entry.substr(separator);
    for (const std::string_view usable : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
        if (EqualsIgnoringCase(scheme, usable)) return entry;
    return std::nullopt;
}

// The first of two environment variables that is set, as libcurl looks them up.
const char* Environment(const char* lower, const char* upper) {
    const char* value = std::getenv(lower);
    return value != nullptr ? value : std::getenv(upper);
}

// Whether libproxy takes the desktop's settings instead of the environment's variables: it does in
// the sessions it recognizes by these variables (GNOME and MATE, KDE). XDG_CURRENT_DESKTOP is not
// one of them.
bool DesktopSession() {
    if (std::getenv("GNOME_DESKTOP_SESSION_ID") != nullptr || std::getenv("KDE_FULL_SESSION") != nullptr)
        return true;
    const char* session = std::getenv("DESKTOP_SESSION");
    if (session == nullptr) return false;
    const std::string_view name = session;
    return name == "gnome" || name == "gnome-wayland" || name == "mate";
}

}  // namespace

std::optional<ProxySetting> SystemProxyFor(const std::string& url) {
    for (const std::string& entry : Lookup().EntriesFor(url)) {
        std::optional<std::string> proxy = CurlProxyFor(entry);
        if (!proxy) continue;
        // Outside a desktop session libproxy answers from the environment alone, which libcurl reads
        // too, and libproxy's "direct" may drop what only libcurl understands there: all_proxy, a proxy
        // named by its host alone. There libcurl's own reading stays in force. In a desktop session
        // "direct" is the desktop's choice and is stated, so that no variable overrides it.
        if (proxy->empty() && !DesktopSession()) return std::nullopt;
        // libproxy reads no_proxy otherwise than libcurl ("*" and a domain without its leading dot
        // bypass only with libcurl): the list goes to libcurl, which applies it to whatever proxy
        // was chosen, so that the variable keeps the meaning it has always had for this program.
        const char* noProxy = Environment("no_proxy", "NO_PROXY");
        return ProxySetting{std::move(*proxy), noProxy != nullptr ? noProxy : ""};
    }
    return std::nullopt;
}

// libcurl here has no single sign-on with the desktop's logon: the user is asked.
bool SystemLogonForProxies() { return false; }

}  // namespace platform
