#pragma once
// Whoever waits for a transfer: the window, which handles its events while it waits and shows the
// proxy's question to the user; or a console mode, which waits plainly and has nobody to ask. The
// catalogue step and the setup download are the same sequences for both.
#include <string>

#include "download/ProxyCredentials.h"

namespace download {

// The answer of a driver with nobody to ask: a waiting question is declined, and its transfer fails
// saying that the proxy wants a login (one can be given in the proxy's address instead).
inline void DeclineProxyQuestion(TProxyQuestion& question) {
    std::string proxy;
    if (!question.Pending(proxy)) return;
    std::string none;
    std::string nothing;
    question.Answer(false, none, nothing);
}

class TTransferDriver {
public:
    virtual ~TTransferDriver() = default;
    // Called between two looks at a running transfer, about every 100 ms.
    virtual void Waiting() = 0;
    // Called on every look: when the transfer's worker waits for a proxy login, the answer (the window
    // asks the user; a console mode declines, and the transfer fails saying why).
    virtual void AnswerProxyQuestion(TProxyQuestion& question) = 0;
};

}  // namespace download
