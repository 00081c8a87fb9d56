#pragma once
// The catalogue's own rules on top of a sound minisign signature, and the rollback guard.
//
// The publisher signs each catalogue with minisign. Its trusted comment, covered by the signature, names
// the time of signing and the file (minisign's own reads "timestamp:1765577000\tfile:Pelidrov-9-Minor-0.xml
// \thashed"). A genuine signature is not enough on its own: an old catalogue, once signed, stays genuine
// forever, so a server or anyone in between could hand it back to steer users to a build since withdrawn.
// The program therefore keeps the newest timestamp it has accepted and refuses anything older; and it
// refuses a signature made for another file, so a signed catalogue cannot stand in for a different one.
//
//   CatalogueCheck check = VerifyAndRecordCatalogue(key, signature, catalogue, "Pelidrov-9-Minor-0.xml",
//                                                   CatalogueStampPath());
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trust/Minisign.h"

namespace trust {

// Which rule a catalogue broke, in the order they are checked.
enum class CatalogueFailure {
    None,
    MalformedKey,        // the key we were given is not a minisign public key
    MalformedSignature,  // the signature file is not a minisign signature
    Signature,           // the signature does not hold; signatureFailure says which check failed
    OtherFile,           // signed as another file
    NoTimestamp,         // the trusted comment has no readable timestamp
    Older,               // older than a catalogue already accepted
};

struct CatalogueCheck {
    CatalogueFailure failure = CatalogueFailure::None;
    MinisignFailure signatureFailure = MinisignFailure::None;
    std::string reason;  // short English for a publisher's terminal; empty when the catalogue is accepted
    // Filled only once the signature holds, so nothing unverified is ever shown as the publisher's word.
    std::string trustedComment;
    std::optional<uint64_t> timestamp;  // the trusted comment's timestamp, once verified and readable

    bool ok() const { return failure == CatalogueFailure::None; }
};

// Checks a catalogue's bytes against its signature file and the publisher's key (a key line or a .pub
// file's contents), then the trusted comment: its "file:" field, when present, must equal expectedFileName
// byte for byte; its "timestamp:" field must be present and be decimal digits only that fit 64 bits; and
// the timestamp must not be smaller than newestAccepted when that has a value. An equal timestamp passes:
// the same catalogue may well be fetched again.
CatalogueCheck VerifyCatalogueSignature(std::string_view keyText, std::string_view signatureText,
                                        std::string_view content, std::string_view expectedFileName,
                                        std::optional<uint64_t> newestAccepted);

// Where the newest accepted timestamp is kept: "$XDG_STATE_HOME/pelidrov/catalogue-timestamp", or, when
// XDG_STATE_HOME is unset, empty or not an absolute path, "$HOME/.local/state/pelidrov/catalogue-timestamp".
// Empty when HOME is unset or empty too: there is then no place to keep it.
std::string CatalogueStampPath();

// The stored timestamp. Null when there is no such file, and also when the file cannot be read or does not
// hold a decimal number (optionally followed by white space): a damaged file is taken as no stamp rather
// than as a reason to refuse every catalogue from now on, which the user could only undo by hand. The
// guard is then down until the next accepted catalogue stores a sound number again.
std::optional<uint64_t> ReadNewestCatalogueStamp(const std::string& path);

// VerifyCatalogueSignature against the newest accepted timestamp kept in stampPath, and, when the
// catalogue is accepted, its timestamp recorded there: read, compared and stored under one exclusive
// lock on "<stampPath>.lock", so that two programs checking catalogues at once never lower the record
// (each compares against what the other stored). An empty stampPath checks without a record. When the
// lock cannot be had (no folder for it, or another program keeps it for seconds), the catalogue is
// checked against the record as it stands and nothing is stored: the record is never lowered.
CatalogueCheck VerifyAndRecordCatalogue(std::string_view keyText, std::string_view signatureText,
                                        std::string_view content, std::string_view expectedFileName,
                                        const std::string& stampPath);

// Keeps stamp as the newest accepted timestamp unless a larger one is already stored (a stored value is
// never lowered; the comparison and the store hold the same lock as VerifyAndRecordCatalogue). Missing folders are created private to the user (mode 0700). The number and a newline
// go into a new file beside the target, which then replaces the target in one rename, so the target always
// holds either the old number or the new one, never part of one. True when the stored value is now at
// least stamp.
bool StoreNewestCatalogueStamp(const std::string& path, uint64_t stamp);

}  // namespace trust
