#include "download/RetryPolicy.h"

#include <curl/curl.h>

#include <algorithm>
#include <string>

namespace download {

uint32_t RetryDelayMs(uint32_t failuresInARow, uint32_t firstMs, uint32_t longestMs) {
    uint64_t delay = firstMs;
    for (uint32_t i = 1; i < failuresInARow && delay < longestMs; ++i) delay *= 2;
    return static_cast<uint32_t>(std::min<uint64_t>(delay, longestMs));
}

std::optional<uint64_t> RetryAfterMs(std::string_view value, std::time_t now) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Any number of seconds beyond a day is as good as "very long": the caller caps it anyway.
        if (value.size() > 6) return uint64_t{86400} * 1000u;
        uint64_t seconds = 0;
        for (const char c : value) seconds = seconds * 10 + static_cast<uint64_t>(c - '0');
        return seconds * 1000u;
    }
    // An HTTP date, in any of the forms HTTP allows; libcurl reads them all.
    const std::time_t when = curl_getdate(std::string(value).c_str(), nullptr);
    if (when == -1) return std::nullopt;
    return when <= now ? 0u : static_cast<uint64_t>(when - now) * 1000u;
}

}  // namespace download
