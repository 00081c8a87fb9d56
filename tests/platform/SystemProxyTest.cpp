// The proxy for an address on Linux, as libproxy reads it from the desktop's settings (GNOME's through
// GSettings, here with its file back end, so no desktop is needed) and from the environment; and a real
// download that takes its way from GNOME's settings alone.
//
// libproxy reads the settings once per process, so each case runs in a fresh process of its own
// (system_proxy_probe), started with nothing of this process's environment but the case's variables.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/Sockets.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
namespace sockets = testsupport::sockets;

using Variables = std::vector<std::pair<std::string, std::string>>;

// GNOME's proxy settings as the GSettings file back end keeps them.
std::string GnomeManualProxy(uint16_t port, const std::string& user = "", const std::string& password = "") {
    std::string settings =
        "[system/proxy]\n"
        "mode='manual'\n"
        // GNOME's default list sends localhost and 127.0.0.0/8 direct; the fixtures live there.
        "ignore-hosts=@as []\n"
        "\n"
        "[system/proxy/http]\n"
        "host='127.0.0.1'\n"
        "port=" + std::to_string(port) + "\n";
    if (!user.empty())
        settings += "use-authentication=true\nauthentication-user='" + user + "'\nauthentication-password='" +
                    password + "'\n";
    return settings;
}

const std::string kGnomeNone = "[system/proxy]\nmode='none'\n";
const std::string kGnomeSocks =
    "[system/proxy]\nmode='manual'\n\n[system/proxy/socks]\nhost='socks.pelidrov.example'\nport=1080\n";

class SystemProxyTest : public testsupport::TempDirTest {
protected:
    struct Run {
        int exitStatus = -1;
        std::string output;
    };

    // Runs the probe with args in an environment of only the given variables (and GNOME's settings, when
    // given, in force through the GSettings file back end), and collects what it prints.
    Run RunProbe(const std::vector<std::string>& args, const Variables& variables,
                 const std::optional<std::string>& gnomeSettings) {
        const fs::path home = dir / "home";
        const fs::path config = dir / "config";
        fs::create_directories(home);
        fs::create_directories(config / "glib-2.0" / "settings");
        std::vector<std::string> environment = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + config.string(),
                                                "PATH=/usr/bin:/bin"};
        if (gnomeSettings) {
            std::ofstream(config / "glib-2.0" / "settings" / "keyfile") << *gnomeSettings;
            // The variables by which libproxy recognizes a GNOME session.
            environment.insert(environment.end(), {"GSETTINGS_BACKEND=keyfile", "DESKTOP_SESSION=gnome",
                                                   "XDG_CURRENT_DESKTOP=GNOME"});
        }
        for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
        // The sanitizers' settings of this run hold for the probe too.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);

        std::vector<std::string> argv = {SYSTEM_PROXY_PROBE};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argvPointers, envPointers;
        for (std::string& arg : argv) argvPointers.push_back(arg.data());
        argvPointers.push_back(nullptr);
        for (std::string& variable : environment) envPointers.push_back(variable.data());
        envPointers.push_back(nullptr);

        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        pid_t child = -1;
        const int spawned = posix_spawn(&child, SYSTEM_PROXY_PROBE, &actions, nullptr, argvPointers.data(),
                                        envPointers.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        Run run;
        if (spawned != 0) {
            close(out[0]);
            ADD_FAILURE() << "cannot start " << SYSTEM_PROXY_PROBE;
            return run;
        }
        char buffer[4096];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            run.output.append(buffer, static_cast<size_t>(n));
        }
        close(out[0]);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return run;
    }
};

// The answer as the probe prints it: "none", or the proxy and the no-proxy list.
std::string Answer(const std::optional<std::pair<std::string, std::string>>& setting) {
    if (!setting) return "none\n";
    return "proxy=" + setting->first + "\nnoproxy=" + setting->second + "\n";
}

TEST_F(SystemProxyTest, AnswersFromTheDesktopAndTheEnvironment) {
    using Setting = std::optional<std::pair<std::string, std::string>>;
    const std::string http = "http://pelidrov.example/x";
    const std::string proxy = "http://10.1.2.3:8080";
    const std::string gnomeProxy = "http://127.0.0.1:3128";
    struct Case {
        const char* name;
        std::optional<std::string> gnome;
        Variables variables;
        std::string url;
        Setting expected;
    };
    const Case cases[] = {
        {"GNOME's manual proxy", GnomeManualProxy(3128), {}, http, Setting({gnomeProxy, ""})},
        // In a GNOME session the desktop's settings are the user's choice; the variables are not read.
        {"GNOME's proxy over http_proxy", GnomeManualProxy(3128), {{"http_proxy", proxy}}, http,
         Setting({gnomeProxy, ""})},
        // "No proxy" in GNOME is stated as a direct connection, or libcurl would take the variables.
        {"GNOME's 'none' over the variables", kGnomeNone, {{"http_proxy", proxy}, {"all_proxy", proxy}}, http,
         Setting({"", ""})},
        // GNOME names a SOCKS proxy without its version; libcurl is told version 5, names looked up there.
        {"GNOME's SOCKS proxy", kGnomeSocks, {}, http, Setting({"socks5h://socks.pelidrov.example:1080", ""})},
        {"GNOME's proxy with no_proxy='*'", GnomeManualProxy(3128), {{"no_proxy", "*"}}, http,
         Setting({gnomeProxy, "*"})},
        {"http_proxy", std::nullopt, {{"http_proxy", proxy}}, http, Setting({proxy, ""})},
        // libcurl alone ignores the uppercase name; libproxy reads it.
        {"HTTP_PROXY", std::nullopt, {{"HTTP_PROXY", proxy}}, http, Setting({proxy, ""})},
        {"HTTPS_PROXY for an https address", std::nullopt, {{"HTTPS_PROXY", proxy}},
         "https://pelidrov.example/x", Setting({proxy, ""})},
        // libproxy falls back to http_proxy for an https address (libcurl alone would go direct).
        {"http_proxy for an https address", std::nullopt, {{"http_proxy", proxy}}, "https://pelidrov.example/x",
         Setting({proxy, ""})},
        {"a login in the proxy's address", std::nullopt, {{"http_proxy", "http://us%20er:p%40ss@10.1.2.3:8080"}},
         http, Setting({"http://us%20er:p%40ss@10.1.2.3:8080", ""})},
        // libproxy bypasses for neither; libcurl, given the list, does.
        {"no_proxy='*'", std::nullopt, {{"http_proxy", proxy}, {"no_proxy", "*"}}, http, Setting({proxy, "*"})},
        {"NO_PROXY with a bare domain", std::nullopt, {{"http_proxy", proxy}, {"NO_PROXY", "pelidrov.example"}},
         "http://downloads.pelidrov.example/x", Setting({proxy, "pelidrov.example"})},
        // Outside a desktop session libproxy's "direct" leaves libcurl to read the variables as ever:
        // with nothing set that is a direct connection, and all_proxy, which libproxy does not read,
        // keeps working.
        {"nothing set", std::nullopt, {}, http, std::nullopt},
        {"all_proxy", std::nullopt, {{"all_proxy", "socks5://10.1.2.3:1080"}}, http, std::nullopt},
        {"a proxy libcurl cannot use", std::nullopt, {{"http_proxy", "ftp://10.1.2.3:21"}}, http, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run run = RunProbe({"lookup", c.url}, c.variables, c.gnome);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.output, Answer(c.expected));
    }
}

// A server on 127.0.0.1 that answers every request with 200 and its body, and keeps each request's head.
class RecordingServer {
public:
    explicit RecordingServer(std::string body) : body_(std::move(body)) {
        listener_ = sockets::ListenOnLoopback(port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~RecordingServer() {
        sockets::StopListening(listener_);
        thread_.join();
        sockets::ReleaseListener(listener_);
    }
    uint16_t Port() const { return port_; }
    const std::string& Body() const { return body_; }
    std::vector<std::string> Requests() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void Serve() {
        for (;;) {
            const sockets::Socket connection = sockets::Accept(listener_);
            if (connection == sockets::kNoSocket) return;
            std::string head;
            char buffer[1024];
            while (head.find("\r\n\r\n") == std::string::npos && sockets::WaitReadable(connection, 5000)) {
                const long n = sockets::Receive(connection, buffer, sizeof buffer);
                if (n <= 0) break;
                head.append(buffer, static_cast<size_t>(n));
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                                       "\r\nConnection: close\r\n\r\n" + body_;
            for (size_t sent = 0; sent < answer.size();) {
                const long n = sockets::Send(connection, answer.data() + sent, answer.size() - sent);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            sockets::ShutdownWrite(connection);
            sockets::Close(connection);
        }
    }

    const std::string body_;
    uint16_t port_ = 0;
    sockets::Socket listener_ = sockets::kNoSocket;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

std::string RequestLine(const std::string& head) { return head.substr(0, head.find("\r\n")); }

// The value of a header in a request's head ("" when it has none).
std::string Header(const std::string& head, const std::string& name) {
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':')
            return line.substr(line.find_first_not_of(' ', name.size() + 1));
    }
    return "";
}

std::string DecodeBase64(const std::string& text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const size_t value = alphabet.find(c);
        if (value == std::string::npos) break;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

TEST_F(SystemProxyTest, DownloadsTakeTheWayGnomeNamesUnlessNoProxySaysDirect) {
    RecordingServer proxy("through the proxy");
    RecordingServer origin("straight from the server");
    const std::string local = "http://localhost:" + std::to_string(origin.Port()) + "/x";
    const std::string loopback = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/x";
    struct Case {
        const char* name;
        std::string gnome;
        Variables variables;
        std::string url;
        bool viaProxy;
        std::string login;  // the user and password the proxy should be given, "user:password"
    };
    const Case cases[] = {
        // The host does not exist: only the proxy can answer for it.
        {"GNOME's proxy", GnomeManualProxy(proxy.Port()), {}, "http://pelidrov.example/x", true, ""},
        // GNOME's login reaches the proxy as the user typed it, through libproxy's escaping and libcurl's.
        {"GNOME's proxy with a login", GnomeManualProxy(proxy.Port(), "us er", "p@ss w:rd%"), {},
         "http://pelidrov.example/x", true, "us er:p@ss w:rd%"},
        // libcurl by itself sends even localhost through the proxy, so the bypasses below are no_proxy's.
        {"localhost without no_proxy", GnomeManualProxy(proxy.Port()), {}, local, true, ""},
        {"no_proxy='*'", GnomeManualProxy(proxy.Port()), {{"no_proxy", "*"}}, local, false, ""},
        {"no_proxy naming the host", GnomeManualProxy(proxy.Port()), {{"no_proxy", "example.org,localhost"}}, local,
         false, ""},
        {"NO_PROXY naming the address", GnomeManualProxy(proxy.Port()), {{"NO_PROXY", "127.0.0.1"}}, loopback,
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t proxyBefore = proxy.Requests().size();
        const size_t originBefore = origin.Requests().size();
        const std::string target = (dir / "target").string();
        fs::remove(target);

        const Run run = RunProbe({"download", c.url, target}, c.variables, c.gnome);
        ASSERT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.output, "00000000\n");  // S_OK

        RecordingServer& chosen = c.viaProxy ? proxy : origin;
        RecordingServer& other = c.viaProxy ? origin : proxy;
        const std::vector<std::string> requests = chosen.Requests();
        ASSERT_EQ(requests.size(), (c.viaProxy ? proxyBefore : originBefore) + 1);
        EXPECT_EQ(other.Requests().size(), c.viaProxy ? originBefore : proxyBefore);
        // A proxy is asked with the whole address; a server with its path alone.
        EXPECT_EQ(RequestLine(requests.back()), "GET " + (c.viaProxy ? c.url : std::string("/x")) + " HTTP/1.1");
        const std::string authorization = Header(requests.back(), "Proxy-Authorization");
        if (c.login.empty()) {
            EXPECT_EQ(authorization, "");
        } else {
            ASSERT_EQ(authorization.rfind("Basic ", 0), 0u) << authorization;
            EXPECT_EQ(DecodeBase64(authorization.substr(6)), c.login);
        }
        std::ifstream file(target, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), chosen.Body());
    }
}

}  // namespace
