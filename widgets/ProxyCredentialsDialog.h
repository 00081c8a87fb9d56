#pragma once
// The box that asks for the user name and password a proxy server wants when it answers 407. Modal,
// drawn like the message boxes (a white body with the question and the two fields, a footer in the
// face colour with "OK" and "Cancel" at the right) and centred on the primary screen. It needs no
// parent window, so it can be asked before the main window is shown.
//
// For automation its window publishes the window property "_PELIDROV_STATE" once it is shown:
//   page=proxy-credentials\n
//   proxy=<the proxy text, escaped as the catalogue dump escapes its fields>\n
// It never holds what was typed.
//
// What was typed does not outlive the box in the fields' memory: both fields' text buffers are
// overwritten with zeros before the window goes away. The strings returned to the caller are the
// caller's to clear.
#include <functional>
#include <string>

class Fl_Input;
class Fl_Secret_Input;

// Asks for the user name and password a proxy server wants. proxy is "host:port" as shown to the user.
// Returns true with user and password filled when the user pressed OK (or Return); false for Cancel,
// Escape or closing the box (user and password then left empty).
bool AskProxyCredentials(const std::string& proxy, std::string& user, std::string& password);

// The longest user name and the longest password the fields take, in characters.
constexpr int ProxyCredentialMaxChars = 256;

// Lets the tests look at the box's fields at its end, before the window is destroyed.
struct TProxyCredentialsObserver {
  // The answer has been read from the fields; they still hold what was typed.
  std::function<void(Fl_Input& userField, Fl_Secret_Input& passwordField)> Closing;
  // The fields' buffers have been wiped; the fields still exist.
  std::function<void(Fl_Input& userField, Fl_Secret_Input& passwordField)> Wiped;
};

// AskProxyCredentials with an observer for the tests.
bool AskProxyCredentialsForTest(const std::string& proxy, std::string& user, std::string& password,
                                const TProxyCredentialsObserver& observer);
