// Download throughput: the program's download job against the curl command line, fetching the same
// file from a loopback server (its own process), alternately, several times each. Prints every run,
// the median throughput of both, their ratio and the engine's CPU time per GiB.
//
//   download_bench [runs=5] [size in bytes=1073741824] [both|engine|curl]
//
// The file is written into the program's temporary directory and deleted after every run.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download/SvDownloadManager.h"
#include "platform/Files.h"
#include "platform/Ticks.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;
    bool ok = false;
};

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Server {
    pid_t pid = -1;
    int toServer = -1;  // closing it stops the server
    int port = 0;
};

Server StartServer(uint64_t size) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string sizeText = std::to_string(size);
    char* argv[] = {const_cast<char*>(PELIDROV_BENCH_SERVER), sizeText.data(), nullptr};
    Server server;
    if (posix_spawn(&server.pid, PELIDROV_BENCH_SERVER, &actions, nullptr, argv, environ) != 0) {
        std::perror("starting the server");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    server.toServer = in[1];
    char line[32] = {};
    ssize_t n = read(out[0], line, sizeof line - 1);
    close(out[0]);
    server.port = n > 0 ? std::atoi(line) : 0;
    if (server.port <= 0) {
        std::fprintf(stderr, "the server did not start\n");
        std::exit(1);
    }
    return server;
}

void StopServer(Server& server) {
    close(server.toServer);
    int status = 0;
    waitpid(server.pid, &status, 0);
}

bool HasSize(const std::string& file, uint64_t size) {
    std::error_code ec;
    return std::filesystem::file_size(file, ec) == size && !ec;
}

// The first run of each side also checks every byte.
bool HasPattern(const std::string& file, uint64_t size) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    uint64_t position = 0;
    while (in && position < size) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto n = static_cast<size_t>(in.gcount());
        for (size_t i = 0; i < n; ++i)
            if (block[i] != static_cast<char>((position + i) % 251u)) return false;
        position += n;
    }
    return position == size;
}

Run RunEngine(const std::string& url, const std::string& file, uint64_t size, bool verify) {
    Run run;
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    bool inError = true;
    {
        TSvDownloadManagerHTTPS job;
        job.StartDownload(url, file);
        // Polled as the setup download polls it.
        while (!job.DownloadDone.load(std::memory_order_acquire)) {
            platform::Sleep(10);
            (void)job.DownloadProgress.load(std::memory_order_relaxed);
            (void)job.Speed.load(std::memory_order_relaxed);
        }
        inError = job.InError.load(std::memory_order_relaxed);
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpuSeconds = CpuSeconds(RUSAGE_SELF) - cpuBefore;
    run.ok = !inError && HasSize(file, size) && (!verify || HasPattern(file, size));
    platform::DeleteFile(file);
    return run;
}

Run RunCurl(const std::string& url, const std::string& file, uint64_t size, bool verify) {
    Run run;
    const double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    char* argv[] = {const_cast<char*>("curl"), const_cast<char*>("-s"), const_cast<char*>("-f"),
                    const_cast<char*>("-o"), const_cast<char*>(file.c_str()), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = -1;
    int status = -1;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) == 0) waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    run.ok = status == 0 && HasSize(file, size) && (!verify || HasPattern(file, size));
    platform::DeleteFile(file);
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const uint64_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : (uint64_t{1} << 30);
    const std::string only = argc > 3 ? argv[3] : "both";
    const double gib = static_cast<double>(size) / (1u << 30);
    const double mib = static_cast<double>(size) / (1u << 20);

    Server server = StartServer(size);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/big";
    const std::string file = platform::GetTempPath() + "download-bench.bin";
    std::printf("%.0f MiB from %s into %s, %d runs each, alternating\n", mib, url.c_str(), file.c_str(), runs);

    std::vector<double> engineRate, curlRate, engineCpu, curlCpu;
    bool allOk = true;
    for (int i = 0; i < runs; ++i) {
        const bool verify = i == 0;
        // Alternate which side goes first, so that neither always meets a warmer cache.
        for (int side = 0; side < 2; ++side) {
            const bool engine = (side == 0) == (i % 2 == 0);
            if (only != "both" && (only == "engine") != engine) continue;
            const Run r = engine ? RunEngine(url, file, size, verify) : RunCurl(url, file, size, verify);
            allOk &= r.ok;
            (engine ? engineRate : curlRate).push_back(mib / r.seconds);
            (engine ? engineCpu : curlCpu).push_back(r.cpuSeconds / gib);
            std::printf("run %d %-6s %7.3f s  %8.1f MiB/s  cpu %.3f s%s\n", i + 1, engine ? "engine" : "curl", r.seconds,
                        mib / r.seconds, r.cpuSeconds, r.ok ? "" : "  FAILED");
        }
    }
    StopServer(server);

    if (engineRate.empty() || curlRate.empty()) return allOk ? 0 : 1;
    const double engineMedian = Median(engineRate);
    const double curlMedian = Median(curlRate);
    std::printf("median throughput: engine %.1f MiB/s, curl %.1f MiB/s, ratio %.3f\n", engineMedian, curlMedian,
                engineMedian / curlMedian);
    std::printf("median CPU time per GiB: engine %.3f s, curl %.3f s\n", Median(engineCpu), Median(curlCpu));
    if (!allOk) std::printf("some runs FAILED\n");
    return allOk ? 0 : 1;
}
