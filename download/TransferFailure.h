#pragma once
// Why a transfer failed, in the terms the user and the helpdesk need: the kind of failure, the figures
// that go with it, whether waiting and trying again can mend it, and the one sentence that says it.
#include <cstdint>
#include <string>

#include "lang/Translate.h"

namespace download {

enum class TFailureCause : int32_t {
    None,
    Aborted,               // the user cancelled
    HttpStatus,            // the server answered with an error status (httpCode)
    ProxyHttpStatus,       // the proxy server answered with an error status (httpCode)
    ConnectionRefused,     // nobody listens at the server's address
    Unreachable,           // the connection could not be made for another reason (systemText)
    ConnectTimeout,        // the connection was not made in time
    ProxyRefused,          // nobody listens at the proxy server's address (host: its "host:port")
    ProxyUnreachable,      // the proxy server could not be reached for another reason (host, systemText)
    NameNotFound,          // the server's name could not be looked up (host)
    ProxyNameNotFound,     // the proxy server's name could not be looked up (host)
    Stalled,               // too little arrived for a while (seconds)
    NoProgress,            // tries went on, but the file did not grow for the whole give-up span (seconds)
    OutOfTime,             // the transfer's whole time budget is spent (seconds)
    TlsFailed,             // the secure connection could not be set up (systemText)
    CertificateUntrusted,  // the server's certificate is not trusted
    InsecureRedirect,      // a redirect from an https address to an http one
    TooManyRedirects,
    BadRedirect,           // a redirect without a usable address
    BrokenOff,             // the connection ended before the whole content had arrived
    ProxyAuthentication,   // the proxy wants a user name and password, and none that it took was given
    Encoding,              // the content came in an encoding that cannot be decoded
    TooLarge,              // more content than this transfer accepts
    SizeMismatch,          // the content's size is not the one the catalogue gives for the file
    InvalidAddress,        // not an http or https address
    DiskFull,
    WriteFailed,
    OutOfMemory,
    Other,                 // anything else (systemText: the library's words)
};

struct TTransferFailure {
    TFailureCause cause = TFailureCause::None;
    long httpCode = 0;
    std::string host;
    std::string systemText;
    uint32_t seconds = 0;
};

// Whether a failure may go away by itself: a server that is away for a moment (refused or dropped
// connections, a name that does not resolve, a handshake that breaks off, a stall) or says it is busy
// (408, 429, 500, 502, 503, 504). Everything else ends the transfer at once.
bool IsTransient(const TTransferFailure& failure);

// One sentence in plain words, ending with a full stop: "The server answered 404 (Not Found).",
// "The name updates.example could not be found.", ...; empty for None and Aborted. In the user's
// language; the run's log asks for English.
std::string CauseSentence(const TTransferFailure& failure, const lang::TLanguage& language = lang::Current());

// A failure box's text: text as its first line and, after an empty line, the cause's sentence (text alone
// when there is no sentence to add).
std::string WithCause(const std::string& text, const TTransferFailure& failure,
                      const lang::TLanguage& language = lang::Current());

// The reason phrase of an HTTP status code ("Not Found"); empty for a code without a common one.
std::string HttpReasonPhrase(long code);

// A span of seconds in words: "5 minutes", "1 minute", "90 seconds", "1 second".
std::string SpanText(uint32_t seconds, const lang::TLanguage& language = lang::Current());

}  // namespace download
