#include "tests/support/ThreadCreationFailure.h"

#include <pthread.h>

namespace testsupport {

namespace {

// Far more than the machine's memory and swap together: the stack mapping is refused.
constexpr size_t kImpossibleStack = size_t{1} << 44;  // 16 TiB

bool SetDefaultStackSize(size_t size) {
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0) return false;
    bool ok = pthread_attr_setstacksize(&attr, size) == 0 && pthread_setattr_default_np(&attr) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

}  // namespace

ThreadCreationFailure::ThreadCreationFailure() {
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0) return;
    pthread_attr_getstacksize(&attr, &previousStackSize_);
    pthread_attr_destroy(&attr);
    active_ = SetDefaultStackSize(kImpossibleStack);
}

ThreadCreationFailure::~ThreadCreationFailure() {
    if (active_) SetDefaultStackSize(previousStackSize_);
}

}  // namespace testsupport
