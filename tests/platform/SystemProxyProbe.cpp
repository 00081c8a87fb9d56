// A program of its own for the proxy tests: libproxy reads the desktop's settings and the environment
// once per process, so every case runs here, in a fresh process started with that case's environment.
//
//   system_proxy_probe lookup URL          prints the answer for URL: "none", or "proxy=..." and "noproxy=..."
//   system_proxy_probe download URL FILE   fetches URL into FILE through the download service; prints its status
//
// The lookup asks from several threads at once, as download threads may, and fails when their answers
// differ.
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/UrlDownload.h"
#include "platform/SystemProxy.h"

namespace {

std::string Describe(const std::optional<platform::ProxySetting>& setting) {
    if (!setting) return "none\n";
    return "proxy=" + setting->proxy + "\nnoproxy=" + setting->noProxy + "\n";
}

int Lookup(const std::string& url) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    std::vector<std::string> answers(kThreads * kRounds);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&answers, &url, t] {
            for (int round = 0; round < kRounds; ++round)
                answers[t * kRounds + round] = Describe(platform::SystemProxyFor(url));
        });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& answer : answers)
        if (answer != answers.front()) {
            std::fputs("the threads' answers differ\n", stderr);
            return 2;
        }
    std::fputs(answers.front().c_str(), stdout);
    return 0;
}

int Download(const std::string& url, const std::string& file) {
    // A request that goes astray fails within seconds instead of being tried again for minutes.
    download::UrlDownloadLimits limits;
    limits.stallTimeoutSeconds = 5;
    limits.totalTimeoutSeconds = 10;
    limits.giveUpAfterMs = 1000;
    limits.firstRetryDelayMs = 100;
    const download::HRESULT status = download::URLDownloadToFile(url, file, nullptr, limits);
    std::printf("%08X\n", static_cast<unsigned>(status));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "lookup") return Lookup(args[1]);
    if (args.size() == 3 && args[0] == "download") return Download(args[1], args[2]);
    std::fputs("usage: system_proxy_probe lookup URL | download URL FILE\n", stderr);
    return 64;
}
