#include "platform/SystemProxy.h"

#include "platform/win32/Windows.h"

#include <atomic>
#include <memory>
#include <vector>

#include "platform/win32/Text.h"

namespace platform {

namespace {

struct GlobalText {
    void operator()(wchar_t* text) const { GlobalFree(text); }
};
using TextPtr = std::unique_ptr<wchar_t, GlobalText>;

// The entries of one of the settings' lists, which separate them by ';' or blanks.
std::vector<std::wstring> ListEntries(const std::wstring& list) {
    std::vector<std::wstring> entries;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find_first_of(L"; ", start);
        if (end == std::wstring::npos) end = list.size();
        if (end > start) entries.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

// The entry of a proxy list ("host:port", or "http=host:port;https=host:port") for the address's scheme.
std::string ProxyForScheme(const std::wstring& list, const std::wstring& scheme) {
    std::wstring fallback;
    for (const std::wstring& entry : ListEntries(list)) {
        const size_t equals = entry.find(L'=');
        if (equals == std::wstring::npos) {
            if (fallback.empty()) fallback = entry;
        } else if (entry.compare(0, equals, scheme) == 0) {
            return win32::Narrow(entry.substr(equals + 1));
        }
    }
    return win32::Narrow(fallback);
}

// The host part of an absolute address.
std::wstring HostOf(const std::wstring& url) {
    const size_t scheme = url.find(L"://");
    if (scheme == std::wstring::npos) return {};
    size_t start = scheme + 3;
    const size_t at = url.find_first_of(L"@/?#", start);
    if (at != std::wstring::npos && url[at] == L'@') start = at + 1;
    if (start < url.size() && url[start] == L'[') {
        const size_t close = url.find(L']', start);
        return close == std::wstring::npos ? std::wstring() : url.substr(start + 1, close - start - 1);
    }
    const size_t end = url.find_first_of(L":/?#", start);
    return url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

// A name of the local network: one without a dot (an IPv6 address has colons instead).
bool IsLocalName(const std::wstring& host) {
    return !host.empty() && host.find(L'.') == std::wstring::npos && host.find(L':') == std::wstring::npos;
}

// Set once a proxy script could not be found or run; read and written by every download thread.
std::atomic<bool> scriptMissing{false};

}  // namespace

std::optional<ProxySetting> SystemProxyFor(const std::string& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
    const TextPtr autoConfigUrl(config.lpszAutoConfigUrl);
    const TextPtr proxy(config.lpszProxy);
    const TextPtr bypass(config.lpszProxyBypass);
    const std::wstring address = win32::Widen(url);
    const std::wstring scheme = address.compare(0, 6, L"https:") == 0 ? L"https" : L"http";

    if ((config.fAutoDetect || autoConfigUrl) && !scriptMissing.load(std::memory_order_relaxed)) {
        // A proxy script, found on the network or named: WinHTTP runs it and names the proxy for this
        // address (with the bypass list applied).
        WINHTTP_AUTOPROXY_OPTIONS options{};
        options.dwFlags = autoConfigUrl ? WINHTTP_AUTOPROXY_CONFIG_URL : WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = autoConfigUrl ? 0 : WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        options.lpszAutoConfigUrl = autoConfigUrl.get();
        options.fAutoLogonIfChallenged = TRUE;
        HINTERNET session = WinHttpOpen(L"PelidrovDownloader/2.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (session != nullptr) {
            WINHTTP_PROXY_INFO info{};
            const bool found = WinHttpGetProxyForUrl(session, address.c_str(), &options, &info);
            WinHttpCloseHandle(session);
            const TextPtr scriptProxy(info.lpszProxy);
            const TextPtr scriptBypass(info.lpszProxyBypass);
            if (found) {
                if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && scriptProxy)
                    return ProxySetting{ProxyForScheme(scriptProxy.get(), scheme), {}};
                return ProxySetting{};
            }
        }
        // No script to be had: the manual setting below, if any, still applies. Looking for a script
        // on the network can take seconds, so a run that found none does not look again.
        scriptMissing.store(true, std::memory_order_relaxed);
    }
    if (!proxy) return std::nullopt;
    ProxySetting setting{ProxyForScheme(proxy.get(), scheme), {}};
    if (bypass) {
        // "<local>" stands for every name without a dot; the other entries are host names, which
        // libcurl's no-proxy list matches the same way (a leading "*." as a domain suffix).
        for (std::wstring entry : ListEntries(bypass.get())) {
            if (entry == L"<local>") {
                if (IsLocalName(HostOf(address))) return ProxySetting{};
                continue;
            }
            if (entry.compare(0, 2, L"*.") == 0) entry.erase(0, 1);
            if (!setting.noProxy.empty()) setting.noProxy += ',';
            setting.noProxy += win32::Narrow(entry);
        }
    }
    return setting;
}

// libcurl's SSPI answers NTLM and Negotiate with the signed-in user's credentials.
bool SystemLogonForProxies() { return true; }

}  // namespace platform
