// Download throughput: the program's download job against the curl command line, fetching the same
// file from a loopback server (its own process), in turn, several times each: the job without and with
// a checksum to compare (the hash computed while the bytes arrive), curl alone, and curl followed by
// sha256sum (what a careful person does by hand). Prints every run, the median throughput of each, the
// ratios that matter and the CPU time per GiB.
//
//   download_bench [runs=5] [size in bytes=1073741824] [all|engine|engine+sha256|curl|curl+sha256sum|hash]
//
// It also hashes the same bytes in memory with the program's SHA-256 (OpenSSL on Linux, the system's CNG
// on Windows) and with libsodium's portable code, the hash's own speed without a transfer around it.
//
// The Windows build runs under Wine (see README): the server then runs in the benchmark's own process,
// there is no curl to compare with, and processor times are not measured.
//
// For the job it also prints the processor time of the thread that polls it every 10 ms (as the setup
// download's window does, without drawing anything): the floor under the window thread's share that the
// install bench measures.
//
// The file is written into the program's temporary directory and deleted after every run.
#ifdef _WIN32
#include "tests/support/LoopbackHttpServer.h"
#else
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#endif
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "download/SvDownloadManager.h"
#include "platform/Files.h"
#include "platform/Ticks.h"
#include "trust/Sha256.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;
    double pollCpuSeconds = 0;  // the thread that polls the job, as the setup download's window does
    bool ok = false;
};

#ifdef _WIN32
// Processor times are not measured in the Windows build.
constexpr bool kCpuMeasured = false;
double ThreadCpuSeconds() { return 0; }
constexpr int RUSAGE_SELF = 0;
constexpr int RUSAGE_CHILDREN = 1;
double CpuSeconds(int) { return 0; }

// Under Wine the server runs on threads of the benchmark's own process.
struct Server {
    std::unique_ptr<testsupport::LoopbackHttpServer> http;
    int port = 0;
};

Server StartServer(uint64_t size) {
    Server server;
    server.http = std::make_unique<testsupport::LoopbackHttpServer>();
    server.http->Route("/big", testsupport::HttpResponse::Generated(size));
    server.port = server.http->Port();
    return server;
}

void StopServer(Server& server) { server.http.reset(); }

#else
constexpr bool kCpuMeasured = true;

// The calling thread's processor time, to the nanosecond.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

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

#endif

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

// The SHA-256 of the served file, computed here from its pattern rather than from a download.
std::string PatternDigest(uint64_t size) {
    trust::TSha256 hash;
    std::vector<char> block(251 * 4096);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i % 251u);
    for (uint64_t done = 0; done < size;) {
        const uint64_t n = std::min<uint64_t>(block.size(), size - done);
        hash.Update(block.data(), n);
        done += n;
    }
    return trust::DigestHex(hash.Final());
}

Run RunEngine(const std::string& url, const std::string& file, uint64_t size, bool verify,
              const std::string& checksum) {
    Run run;
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    bool inError = true;
    {
        TSvDownloadManagerHTTPS job;
        job.ExpectedSHA256 = checksum;
        job.StartDownload(url, file);
        // Polled as the setup download polls it. The polling thread's own time is the floor of what
        // the window's thread can spend on a download: its sleeps, wake-ups and whatever the kernel
        // charges it while the transfer runs, without any drawing.
        const double pollBefore = ThreadCpuSeconds();
        while (!job.DownloadDone.load(std::memory_order_acquire)) {
            platform::Sleep(10);
            (void)job.DownloadProgress.load(std::memory_order_relaxed);
            (void)job.Speed.load(std::memory_order_relaxed);
        }
        run.pollCpuSeconds = ThreadCpuSeconds() - pollBefore;
        inError = job.InError.load(std::memory_order_relaxed);
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpuSeconds = CpuSeconds(RUSAGE_SELF) - cpuBefore;
    run.ok = !inError && HasSize(file, size) && (!verify || HasPattern(file, size));
    platform::DeleteFile(file);
    return run;
}

#ifdef _WIN32
Run RunCurl(const std::string&, const std::string&, uint64_t, bool, const std::string&) { return {}; }
#else
// Runs a command to its end; true when it exits 0. Its standard output goes to outFile when given.
bool RunCommand(std::vector<std::string> args, const std::string& outFile = "") {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outFile.empty()) posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status == 0;
}

Run RunCurl(const std::string& url, const std::string& file, uint64_t size, bool verify, const std::string& checksum) {
    Run run;
    const double cpuBefore = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    bool ok = RunCommand({"curl", "-s", "-f", "-o", file, url});
    bool checksumOk = true;
    if (ok && !checksum.empty()) {
        // Then the check by hand: sha256sum reads the file back (from the page cache) and prints its digest.
        const std::string sumFile = file + ".sha256";
        std::string digest;
        if (RunCommand({"sha256sum", file}, sumFile)) std::ifstream(sumFile) >> digest;
        checksumOk = digest == checksum;
        platform::DeleteFile(sumFile);
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    run.ok = ok && checksumOk && HasSize(file, size) && (!verify || HasPattern(file, size));
    platform::DeleteFile(file);
    return run;
}

#endif

// The hash's own speed over the served file's bytes, already in memory: the program's SHA-256, or
// libsodium's portable one for comparison. Returns seconds.
double HashSeconds(uint64_t size, bool program) {
    std::vector<char> block(251 * 4096);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i % 251u);
    const auto start = Clock::now();
    if (program) {
        trust::TSha256 hash;
        for (uint64_t done = 0; done < size; done += block.size())
            hash.Update(block.data(), std::min<uint64_t>(block.size(), size - done));
        (void)hash.Final();
    } else {
        crypto_hash_sha256_state state;
        crypto_hash_sha256_init(&state);
        for (uint64_t done = 0; done < size; done += block.size())
            crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                                      std::min<uint64_t>(block.size(), size - done));
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&state, digest);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

struct Side {
    const char* name;
    bool engine;
    bool checksum;
    std::vector<double> rate, cpu, pollShare;
};

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const uint64_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : (uint64_t{1} << 30);
    const std::string only = argc > 3 ? argv[3] : "all";
    const double gib = static_cast<double>(size) / (1u << 30);
    const double mib = static_cast<double>(size) / (1u << 20);

    std::vector<Side> sides = {{"engine", true, false, {}, {}, {}},
                               {"engine+sha256", true, true, {}, {}, {}},
#ifndef _WIN32
                               {"curl", false, false, {}, {}, {}},
                               {"curl+sha256sum", false, true, {}, {}, {}}
#endif
    };
    std::erase_if(sides, [&](const Side& side) { return only != "all" && only != side.name; });
    if (sides.empty() && only != "hash") {
        std::fprintf(stderr, "usage: download_bench [runs] [size] [all|engine|engine+sha256|curl|curl+sha256sum|hash]\n");
        return 2;
    }
    if (only == "all" || only == "hash") {
        if (sodium_init() < 0) return 1;
        std::vector<double> program, portable;
        for (int i = 0; i < runs; ++i) {
            program.push_back(mib / HashSeconds(size, true));
            portable.push_back(mib / HashSeconds(size, false));
        }
        std::printf("median sha256 in memory: the program's %.1f MiB/s, libsodium's %.1f MiB/s\n", Median(program),
                    Median(portable));
        if (sides.empty()) return 0;
    }
    const std::string checksum = PatternDigest(size);

    Server server = StartServer(size);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/big";
    const std::string file = platform::GetTempPath() + "download-bench.bin";
    std::printf("%.0f MiB from %s into %s, %d runs each, in turn\n", mib, url.c_str(), file.c_str(), runs);

    bool allOk = true;
    for (int i = 0; i < runs; ++i) {
        const bool verify = i == 0;
        // Rotate which side goes first, so that none always meets a warmer cache.
        for (size_t k = 0; k < sides.size(); ++k) {
            Side& side = sides[(k + static_cast<size_t>(i)) % sides.size()];
            const std::string expected = side.checksum ? checksum : std::string();
            const Run r = side.engine ? RunEngine(url, file, size, verify, expected)
                                      : RunCurl(url, file, size, verify, expected);
            allOk &= r.ok;
            side.rate.push_back(mib / r.seconds);
            side.cpu.push_back(r.cpuSeconds / gib);
            if (side.engine) side.pollShare.push_back(100.0 * r.pollCpuSeconds / r.seconds);
            std::printf("run %d %-15s %7.3f s  %8.1f MiB/s", i + 1, side.name, r.seconds, mib / r.seconds);
            if (kCpuMeasured) std::printf("  cpu %.3f s", r.cpuSeconds);
            if (kCpuMeasured && side.engine) std::printf("  polling thread %.2f ms", r.pollCpuSeconds * 1000);
            std::printf("%s\n", r.ok ? "" : "  FAILED");
        }
    }
    StopServer(server);

    for (const Side& side : sides) {
        std::printf("median %-15s %8.1f MiB/s", side.name, Median(side.rate));
        if (kCpuMeasured) std::printf("  cpu %.3f s per GiB", Median(side.cpu));
        if (kCpuMeasured && side.engine) std::printf("  polling thread %.2f %% of a core", Median(side.pollShare));
        std::printf("\n");
    }
    const auto median = [&](const char* name) {
        for (const Side& side : sides)
            if (std::string(name) == side.name) return Median(side.rate);
        return 0.0;
    };
    const auto ratio = [&](const char* a, const char* b, const char* what) {
        if (median(a) > 0 && median(b) > 0) std::printf("ratio %-36s %.3f\n", what, median(a) / median(b));
    };
    ratio("engine", "curl", "engine / curl:");
    ratio("engine+sha256", "curl+sha256sum", "engine+sha256 / curl then sha256sum:");
    ratio("engine+sha256", "engine", "engine+sha256 / engine:");
    if (!allOk) std::printf("some runs FAILED\n");
    return allOk ? 0 : 1;
}
