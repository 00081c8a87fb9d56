/*
 * Runs a derived class's Execute on a std::thread started once and joins it in WaitFor or on
 * destruction; finished_ keeps Started true after the join, so a second Start still throws.
 */
#include "platform/Thread.h"

#include <stdexcept>
#include <system_error>

#include "platform/Errors.h"

namespace platform {

TThread::~TThread() { WaitFor(); }

void TThread::Start() {
    if (Started()) throw std::logic_error("Cannot call Start on a running or terminated thread");
    try {
        thread_ = std::thread([this] { Execute(); });
    } catch (const std::system_error& e) {
        throw std::runtime_error("Thread creation error: " + SysErrorMessage(e.code().value()));
    }
}

void TThread::WaitFor() {
    if (thread_.joinable()) {
        thread_.join();
        finished_ = true;
    }
}

}  // namespace platform
