/*
 * Turns a recorded transfer failure into decisions and text. IsTransient says whether the failure
 * may clear up by itself, HttpReasonPhrase and SpanText give status codes and spans in words, and
 * CauseSentence picks one template per cause and fills in the host, status or seconds. System or
 * library texts pass through Clause so they read as the end of that sentence. WithCause appends
 * the sentence below a message; for None and Aborted there is no sentence, so the message stays
 * unchanged.
 */
#include "download/TransferFailure.h"

#include <cctype>

namespace download {

// True for the connection, name, TLS, stall and break-off causes, and for a few HTTP statuses.
// Every other cause gives false, including NoProgress, OutOfTime, certificate, redirect, size and
// disk causes.
bool IsTransient(const TTransferFailure& failure) {
    switch (failure.cause) {
        case TFailureCause::ConnectionRefused:
        case TFailureCause::Unreachable:
        case TFailureCause::ConnectTimeout:
        case TFailureCause::ProxyRefused:
        case TFailureCause::ProxyUnreachable:
        case TFailureCause::NameNotFound:
        case TFailureCause::ProxyNameNotFound:
        case TFailureCause::Stalled:
        case TFailureCause::TlsFailed:
        case TFailureCause::BrokenOff:
            return true;
        case TFailureCause::HttpStatus:
        case TFailureCause::ProxyHttpStatus:
            // The server's and the proxy's statuses share one list: a 503 from either counts as
            // transient. A 501 or 505 does not, and neither does any 4xx but 408 and 429.
            switch (failure.httpCode) {
                case 408:  // Request Timeout
                case 429:  // Too Many Requests
                case 500:
                case 502:
                case 503:
                case 504:
                    return true;
                default:
                    return false;
            }
        // Covers None, Aborted and every cause not listed above.
        default:
            return false;
    }
}

// Codes missing from the table give an empty string: 418 or 599, for example, yield "" and
// StatusText then shows the bare number.
std::string HttpReasonPhrase(long code) {
    switch (code) {
        // The successful answers: the run's log names every answer.
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 507: return "Insufficient Storage";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

// Minutes only for a nonzero whole number of them: 120 gives "2 minutes", while 90 stays "90
// seconds" and 0, being below 60, stays in seconds.
std::string SpanText(uint32_t seconds, const lang::TLanguage& l) {
    if (seconds >= 60 && seconds % 60 == 0) return l.TrPlural("%1 minute", "%1 minutes", seconds / 60);
    return l.TrPlural("%1 second", "%1 seconds", seconds);
}

namespace {

// "Status 404 (Not Found)" for a code with a common phrase, "404" alone otherwise.
std::string StatusText(long code) {
    // Traced: 404 gives "404 (Not Found)", and 418 gives "418", since its phrase is empty.
    const std::string phrase = HttpReasonPhrase(code);
    return phrase.empty() ? std::to_string(code) : std::to_string(code) + " (" + phrase + ")";
}

// A system or library text as the end of a sentence: first letter in lower case (unless the word is an
// acronym such as "SSL"), without its own full stop.
std::string Clause(std::string text) {
    // Strips any run of trailing full stops, spaces and line ends, so "Connection timed out.\r\n"
    // becomes "Connection timed out" before the template adds its own full stop.
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // Lowers the first letter only when the second is not upper-case: "Connection reset" becomes
    // "connection reset", while "SSL error" keeps its capital. A text of one letter is left as it
    // is.
    if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
        !std::isupper(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

std::string CauseSentence(const TTransferFailure& f, const lang::TLanguage& l) {
    // Computed once for all cases, though only the cases that quote the system text use it. Those
    // cases test the raw f.systemText for emptiness and fall back to a sentence without the colon.
    const std::string clause = Clause(f.systemText);
    switch (f.cause) {
        case TFailureCause::None:
        case TFailureCause::Aborted:
            return {};
        case TFailureCause::HttpStatus:
            // The status appears with its phrase when known: a 503 reads "The server answered 503
            // (Service Unavailable)."
            return l.TrFormat("The server answered %1.", {StatusText(f.httpCode)});
        case TFailureCause::ProxyHttpStatus:
            return l.TrFormat("The proxy server answered %1.", {StatusText(f.httpCode)});
        case TFailureCause::ConnectionRefused:
            return l.Tr("The server could not be reached: connection refused.");
        case TFailureCause::Unreachable:
            if (f.systemText.empty()) return l.Tr("The server could not be reached.");
            return l.TrFormat("The server could not be reached: %1.", {clause});
        case TFailureCause::ConnectTimeout:
            return l.Tr("The server could not be reached: the connection timed out.");
        case TFailureCause::ProxyRefused:
            // f.host names the proxy here, and for ProxyUnreachable and ProxyNameNotFound; for
            // NameNotFound it is the name that could not be found.
            return l.TrFormat("The proxy server %1 could not be reached: connection refused.", {f.host});
        case TFailureCause::ProxyUnreachable:
            if (f.systemText.empty()) return l.TrFormat("The proxy server %1 could not be reached.", {f.host});
            return l.TrFormat("The proxy server %1 could not be reached: %2.", {f.host, clause});
        case TFailureCause::NameNotFound:
            return l.TrFormat("The name %1 could not be found.", {f.host});
        case TFailureCause::ProxyNameNotFound:
            return l.TrFormat("The name of the proxy server %1 could not be found.", {f.host});
        // Stalled and NoProgress share one wording, although only Stalled is transient. f.seconds
        // is the span, so 120 reads "for 2 minutes".
        case TFailureCause::Stalled:
        case TFailureCause::NoProgress:
            return l.TrFormat("The server sent almost nothing for %1.", {SpanText(f.seconds, l)});
        case TFailureCause::OutOfTime:
            // f.seconds here is the whole allowed time, put into words by the same SpanText rule.
            return l.TrFormat("The server did not send the whole file within %1.", {SpanText(f.seconds, l)});
        case TFailureCause::TlsFailed:
            if (f.systemText.empty()) return l.Tr("The secure connection to the server could not be made.");
            return l.TrFormat("The secure connection to the server could not be made: %1.", {clause});
        case TFailureCause::CertificateUntrusted:
            return l.Tr("The server's certificate is not trusted.");
        case TFailureCause::InsecureRedirect:
            return l.Tr("A redirect from a secure address to an insecure one was refused.");
        case TFailureCause::TooManyRedirects:
            return l.Tr("The server redirected the request too many times.");
        case TFailureCause::BadRedirect:
            return l.Tr("The server redirected the request to an address that cannot be used.");
        case TFailureCause::BrokenOff:
            return l.Tr("The connection broke off before the whole file had arrived.");
        // Gives no proxy name: the sentence is the same whatever proxy asked.
        case TFailureCause::ProxyAuthentication:
            return l.Tr("The proxy server needs a user name and password.");
        case TFailureCause::Encoding:
            return l.Tr("The server sent the file in an encoding this program cannot read.");
        case TFailureCause::TooLarge:
            return l.Tr("The server sent more than this program accepts for this file.");
        case TFailureCause::SizeMismatch:
            return l.Tr("The server sent a file of another size than the update catalogue gives.");
        case TFailureCause::InvalidAddress:
            return l.Tr("The address is not a valid http or https address.");
        case TFailureCause::DiskFull:
            return l.Tr("The disk is full.");
        case TFailureCause::WriteFailed:
            if (f.systemText.empty()) return l.Tr("The file could not be written.");
            return l.TrFormat("The file could not be written: %1.", {clause});
        case TFailureCause::OutOfMemory:
            return l.Tr("The program ran out of memory.");
        case TFailureCause::Other:
            if (f.systemText.empty()) return l.Tr("The transfer failed.");
            return l.TrFormat("The transfer failed: %1.", {clause});
    }
    // A cause not handled in the switch arrives here and gets no sentence, the same as None.
    return {};
}

// Traced: "Download failed." with a DiskFull cause becomes "Download failed.\n\nThe disk is
// full."; with an Aborted cause it stays "Download failed."
std::string WithCause(const std::string& text, const TTransferFailure& failure, const lang::TLanguage& language) {
    const std::string sentence = CauseSentence(failure, language);
    return sentence.empty() ? text : text + "\n\n" + sentence;
}

}  // namespace download
