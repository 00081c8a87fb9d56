#pragma once
// A thread object in the manner the download job needs: created suspended, started once, with a
// termination request its body may look at, waited for, and freed after its body has ended.
#include <atomic>
#include <thread>

namespace platform {

class TThread {
public:
    TThread() = default;  // created suspended: the body does not run until Start
    // Waits for a started body to end. By then the derived part is already destroyed, so a class whose
    // body uses its own members must WaitFor in its own destructor; this wait is only the last guard.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the body on a new thread. Throws std::runtime_error("Thread creation error: <system text>")
    // when no thread can be created, and std::logic_error when the thread was started before.
    void Start();
    void Terminate() { terminated_.store(true, std::memory_order_relaxed); }
    bool Terminated() const { return terminated_.load(std::memory_order_relaxed); }
    bool Started() const { return thread_.joinable() || finished_; }
    // Blocks until the body has ended; returns at once when the thread never started.
    void WaitFor();

protected:
    virtual void Execute() = 0;

private:
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    bool finished_ = false;
};

}  // namespace platform
