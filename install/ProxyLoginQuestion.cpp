#include "install/ProxyLoginQuestion.h"

#include <string>

#include "widgets/ProxyCredentialsDialog.h"

void AnswerProxyQuestion(download::TProxyQuestion& question) {
    std::string proxy;
    if (!question.Pending(proxy)) return;
    std::string user;
    std::string password;
    const bool given = AskProxyCredentials(proxy, user, password);
    // Answer takes the strings over and wipes these copies.
    question.Answer(given, user, password);
}
