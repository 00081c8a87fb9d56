/*
 * Keeps this run's proxy logins in a mutex-guarded map keyed by proxy, each stamped with a rising
 * generation number, and wipes the password bytes whenever a login is replaced or forgotten.
 * TProxyQuestion carries one question from a worker to the UI thread: Ask publishes it and waits,
 * Pending lets the UI see it, and Answer hands the strings over and wakes the worker.
 */
#include "download/ProxyCredentials.h"

#include <sodium.h>

#include <chrono>
#include <map>

namespace download {

void WipeSecret(std::string& secret) {
    // The whole capacity: a shorter value may have been written over a longer one.
    secret.resize(secret.capacity());
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

namespace {

std::mutex loginsMutex;
// Starts at 0, so the first login gets generation 1 and 0 stays free to mean none.
uint64_t lastGeneration = 0;

std::map<std::string, TProxyLogin>& Logins() {
    static std::map<std::string, TProxyLogin> logins;
    return logins;
}

}  // namespace

void RememberProxyLogin(const std::string& proxy, const std::string& user, const std::string& password) {
    const std::lock_guard<std::mutex> lock(loginsMutex);
    // Creates the entry on first use; the old password is wiped before it is overwritten.
    TProxyLogin& login = Logins()[proxy];
    WipeSecret(login.password);
    login.user = user;
    login.password = password;
    login.generation = ++lastGeneration;
}

std::optional<TProxyLogin> RememberedProxyLogin(const std::string& proxy) {
    const std::lock_guard<std::mutex> lock(loginsMutex);
    const auto found = Logins().find(proxy);
    if (found == Logins().end()) return std::nullopt;
    return found->second;
}

std::mutex& ProxyQuestionTurn() {
    static std::mutex turn;
    return turn;
}

uint64_t RememberedProxyLoginGeneration(const std::string& proxy) {
    const std::lock_guard<std::mutex> lock(loginsMutex);
    const auto found = Logins().find(proxy);
    return found == Logins().end() ? 0 : found->second.generation;
}

void ForgetProxyLogin(const std::string& proxy, uint64_t generation) {
    const std::lock_guard<std::mutex> lock(loginsMutex);
    for (auto it = Logins().begin(); it != Logins().end();) {
        // An empty proxy erases every login, and generation 0 erases the proxy's login whatever
        // its generation. Otherwise only a matching generation goes, so forgetting generation 2
        // leaves a newer generation 3 in place.
        if (proxy.empty() || (it->first == proxy && (generation == 0 || it->second.generation == generation))) {
            WipeSecret(it->second.password);
            it = Logins().erase(it);
        } else {
            ++it;
        }
    }
}

bool TProxyQuestion::Ask(const std::string& proxy, std::string& user, std::string& password,
                         const std::atomic<bool>& abort) {
    std::unique_lock<std::mutex> lock(mutex_);
    proxy_ = proxy;
    hasAnswer_ = false;
    pending_.store(true, std::memory_order_release);
    // The abort flag is nobody's to signal: it is looked at often enough to end the wait promptly.
    while (!hasAnswer_ && !abort.load(std::memory_order_relaxed))
        answered_.wait_for(lock, std::chrono::milliseconds(50));
    pending_.store(false, std::memory_order_release);
    // An answer counts once hasAnswer_ is set, even if abort also became true during the wait.
    const bool ok = hasAnswer_ && ok_;
    if (ok) {
        user.swap(user_);
        password.swap(password_);
    }
    WipeSecret(user_);
    WipeSecret(password_);
    hasAnswer_ = false;
    return ok;
}

bool TProxyQuestion::Pending(std::string& proxy) const {
    // The atomic flag lets the UI poll without taking the lock while nothing waits.
    if (!pending_.load(std::memory_order_acquire)) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (hasAnswer_) return false;  // answered, the worker has not woken yet
    proxy = proxy_;
    return true;
}

void TProxyQuestion::Answer(bool ok, std::string& user, std::string& password) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ok_ = ok;
        user_.swap(user);
        password_.swap(password);
        hasAnswer_ = true;
    }
    // After the swaps, the caller's strings hold the members' previous contents, and those are
    // wiped here.
    WipeSecret(user);
    WipeSecret(password);
    answered_.notify_all();
}

}  // namespace download
