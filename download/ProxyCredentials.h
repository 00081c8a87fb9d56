#pragma once
// Proxy servers that ask for a user name and password: what the user gave in this run (memory only,
// never on disk or in any log), and the question a download's worker thread hands to the
// user-interface thread, which alone may show a window.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace download {

struct TProxyLogin {
    std::string user;
    std::string password;
    // Counts the logins remembered in this run: a transfer that was refused with one login can tell
    // whether another transfer has been given a newer one meanwhile.
    uint64_t generation = 0;
};

// Overwrites a secret's bytes before the string lets them go.
void WipeSecret(std::string& secret);

// The logins the user gave in this run, by proxy ("host:port"), for every later transfer through the
// same proxy. Safe to use from any thread.
void RememberProxyLogin(const std::string& proxy, const std::string& user, const std::string& password);
std::optional<TProxyLogin> RememberedProxyLogin(const std::string& proxy);
// The generation of the login remembered for proxy, 0 for none: whether there is a newer login than one
// a transfer was refused with, without copying its password.
uint64_t RememberedProxyLoginGeneration(const std::string& proxy);
// Forgets the login of that generation the proxy refused (a newer one stays), and with an empty proxy
// name every login.
void ForgetProxyLogin(const std::string& proxy, uint64_t generation = 0);

// Taken while a transfer decides whether to ask the user, asks and remembers the answer: two transfers
// through the same proxy (the catalogue and its signature) ask once, not twice.
std::mutex& ProxyQuestionTurn();

// One question at a time from a worker thread to the user-interface thread.
//   worker:  Ask(proxy, user, password, abort)    blocks until answered, or abort becomes true
//   UI:      if (Pending(proxy)) { ...show the box...; Answer(ok, user, password); }
class TProxyQuestion {
public:
    // False when the user declined or the transfer is being aborted.
    bool Ask(const std::string& proxy, std::string& user, std::string& password, const std::atomic<bool>& abort);
    // Whether a question waits for its answer; proxy receives the proxy's "host:port".
    bool Pending(std::string& proxy) const;
    // The user's answer; the strings are taken over and the caller's copies wiped.
    void Answer(bool ok, std::string& user, std::string& password);

private:
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::atomic<bool> pending_{false};
    std::string proxy_;
    bool ok_ = false;
    bool hasAnswer_ = false;
    std::string user_;
    std::string password_;
};

}  // namespace download
