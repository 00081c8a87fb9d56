#pragma once
// The window as the driver of a transfer: it handles its events while it waits, and shows the proxy's
// question for a login in its box.
#include "download/TransferDriver.h"
#include "install/ProxyLoginQuestion.h"
#include "widgets/Application.h"

class TWindowDriver : public download::TTransferDriver {
public:
    void Waiting() override { Application().ProcessMessages(); }
    void AnswerProxyQuestion(download::TProxyQuestion& question) override { ::AnswerProxyQuestion(question); }
};
