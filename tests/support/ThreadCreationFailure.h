#pragma once
// While an object of this class lives, no new thread of this process can be created: the default
// stack size is set far beyond what the machine can map, so thread creation fails with the system's
// own error, as it does when a system runs out of resources. Not for use while other threads start
// threads.
#include <cstddef>

namespace testsupport {

class ThreadCreationFailure {
public:
    ThreadCreationFailure();
    ~ThreadCreationFailure();
    ThreadCreationFailure(const ThreadCreationFailure&) = delete;
    ThreadCreationFailure& operator=(const ThreadCreationFailure&) = delete;

    // False when the system would not take the setting (the test then cannot provoke the failure).
    bool Active() const { return active_; }

private:
    bool active_ = false;
    size_t previousStackSize_ = 0;
};

}  // namespace testsupport
