#pragma once
// The window as the driver of a transfer: it handles its events while it waits, and shows the proxy's
// question for a login in its box.
#include "download/TransferDriver.h"
#include "install/ProxyLoginQuestion.h"
#include "widgets/Application.h"

class TWindowDriver : public download::TTransferDriver {
public:
    // askUser false: the window runs unattended and asks nothing; a proxy's question is declined.
    explicit TWindowDriver(bool askUser = true) : askUser_(askUser) {}
    void Waiting() override { Application().ProcessMessages(); }
    void AnswerProxyQuestion(download::TProxyQuestion& question) override {
        if (askUser_)
            ::AnswerProxyQuestion(question);
        else
            download::DeclineProxyQuestion(question);
    }

private:
    bool askUser_;
};
