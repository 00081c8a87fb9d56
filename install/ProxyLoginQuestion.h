#pragma once
// The user-interface thread's side of a proxy's question for a login: the polling loops of the catalogue
// and of the setup download call this on every pass.
#include "download/ProxyCredentials.h"

// When the worker behind question waits for a login, shows the "Proxy Authentication" box and hands the
// user's answer back; otherwise returns at once.
void AnswerProxyQuestion(download::TProxyQuestion& question);
