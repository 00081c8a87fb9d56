// The catalogue's signature check end to end: catalogues signed by the real minisign program, then
// received intact or damaged on the way, judged against the publisher's key and the newest catalogue
// accepted before.
#include "trust/CatalogueStamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "tests/support/CaseName.h"
#include "tests/trust/MinisignTool.h"

namespace {

using trust::CatalogueFailure;
using trust::MinisignFailure;
using trusttest::FromBase64;
using trusttest::JoinLines;
using trusttest::KeyPair;
using trusttest::SignOptions;
using trusttest::SplitLines;
using trusttest::ToBase64;

// Both the name the catalogue is written under before signing and the name every check is told to
// expect; a file: field naming anything else fails as OtherFile.
const std::string kFileName = "Pelidrov-9-Minor-0.xml";
// Its content matters only where a case edits it: catalogue_altered needs "x64.exe" to occur here,
// or Replace fails.
const std::string kCatalogue =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SorvanticUpdater>\n<PelidrovDTF>\n"
    "<Version Major=\"9\" Minor=\"0\" Release=\"2\" Build=\"15\"><Full CPU=\"x64\" Link=\"http://h/x64.exe\"/>"
    "</Version>\n</PelidrovDTF>\n</SorvanticUpdater>\n";
// The default trusted comment: tab-separated fields, with a timestamp equal to kStamp, the
// expected file name, and an extra field that does not keep the catalogue from being accepted.
const std::string kComment = "timestamp:1765577000\tfile:" + kFileName + "\thashed";
// Must stay equal to the number in kComment; every case expecting timestamp kStamp relies on that.
constexpr uint64_t kStamp = 1765577000;

// What the program is handed: the key it trusts, and the signature file and catalogue as they arrived.
struct Received {
    // By default the publisher's whole public key text; key_line_alone shows the key line on its
    // own is accepted too.
    std::string key;
    std::string signature;
    std::string content;
};

// What a case may use to make the catalogue's journey go wrong.
struct Scene {
    trusttest::MinisignTool& tool;
    const KeyPair& publisher;
    // Writes into the test's folder and returns the path, which is what the tool signs.
    std::function<std::string(const std::string& name, const std::string& bytes)> write;

    // Produces a genuine signature over other bytes or with another key, for cases that swap in a
    // real but wrong signature.
    std::string Sign(const KeyPair& key, const std::string& name, const std::string& bytes,
                     const SignOptions& options) {
        return tool.Sign(key, write(name, bytes), options);
    }
};

// The signature file with one line changed.
std::string EditLine(const std::string& signature, std::size_t index, const std::function<void(std::string&)>& edit) {
    // at() throws std::out_of_range when the file has no such line, so an edit never lands on a
    // line that is missing.
    std::vector<std::string> lines = SplitLines(signature);
    edit(lines.at(index));
    return JoinLines(lines);
}

// The signature file with the bytes of one of its base64 lines changed.
std::string EditBytes(const std::string& signature, std::size_t index,
                      const std::function<void(std::vector<unsigned char>&)>& edit) {
    // Decoding, editing and re-encoding keeps the line valid base64, so the check sees well-formed
    // text whose bytes are wrong; e.g. dropping the last byte gives a signature one byte short.
    return EditLine(signature, index, [&](std::string& line) {
        std::vector<unsigned char> bytes = FromBase64(line);
        edit(bytes);
        line = ToBase64(bytes);
    });
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    // Only the first occurrence is replaced. An ASSERT in a helper returns from that helper alone,
    // so callers must check HasFatalFailure afterwards.
    ASSERT_NE(at, std::string::npos) << from << " in " << text;
    text.replace(at, from.size(), to);
}

// Indices into the lines of a signature file.
constexpr std::size_t kSignatureLine = 1;
constexpr std::size_t kTrustedCommentLine = 2;
constexpr std::size_t kGlobalSignatureLine = 3;

struct SignatureCase {
    const char* name;
    std::string content = kCatalogue;
    // The bool asks for a legacy signature (see kLegacy); the comment, when nullopt, is left to
    // minisign, which writes its own with the time of signing.
    SignOptions sign = {false, kComment};
    std::function<void(Received&, Scene&)> receive = {};  // what happens on the way; none: it arrives as signed
    // The timestamp of the newest catalogue accepted before; none means there was none.
    std::optional<uint64_t> newestAccepted = {};
    CatalogueFailure failure = CatalogueFailure::None;
    // Only the cases failing as Signature expect anything other than None here.
    MinisignFailure signatureFailure = MinisignFailure::None;
    std::optional<uint64_t> timestamp = {};  // the timestamp read when accepted (or refused as older);
                                             // none: minisign's own, the time of signing
};
// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

// Unix seconds, the unit of minisign's timestamp, used to bound the time minisign writes into its
// own comment.
uint64_t Now() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The fixture supplies tool, publisher and Write, used by the test below.
class CatalogueSignature : public trusttest::MinisignFolderTest, public testing::WithParamInterface<SignatureCase> {};

TEST_P(CatalogueSignature, IsJudged) {
    const SignatureCase& c = GetParam();
    // Taken before signing, so minisign's own timestamp can be bounded from below.
    const uint64_t before = Now();
    Received received{publisher.publicKeyText, tool->Sign(publisher, Write(kFileName, c.content), c.sign), c.content};
    if (c.receive) {
        // Built only when the case alters the journey; write forwards to the fixture, so extra
        // signed files land in the test's folder.
        Scene scene{*tool, publisher, [this](const std::string& name, const std::string& bytes) {
                        return Write(name, bytes);
                    }};
        c.receive(received, scene);
        // An ASSERT inside receive, such as Replace not finding its text, ends only the lambda;
        // this stops the test rather than judging half-edited input.
        ASSERT_FALSE(HasFatalFailure());
    }

    const trust::CatalogueCheck check = trust::VerifyCatalogueSignature(received.key, received.signature,
                                                                        received.content, kFileName, c.newestAccepted);

    EXPECT_EQ(check.failure, c.failure) << check.reason;
    EXPECT_EQ(check.signatureFailure, c.signatureFailure) << check.reason;
    // ok() must agree with failure, and the reason must be empty exactly when accepted, so every
    // refusal states why.
    EXPECT_EQ(check.ok(), c.failure == CatalogueFailure::None);
    EXPECT_EQ(check.reason.empty(), check.ok()) << check.reason;

    // Only these three failures come before the signature holds; OtherFile, Older and NoTimestamp
    // are found after it, so the trusted comment is still returned for them.
    const bool verified = c.failure != CatalogueFailure::MalformedKey &&
                          c.failure != CatalogueFailure::MalformedSignature && c.failure != CatalogueFailure::Signature;
    if (!verified) {
        // Nothing from a signature that does not hold is handed on as the publisher's word.
        EXPECT_EQ(check.trustedComment, "");
        EXPECT_EQ(check.timestamp, std::nullopt);
        return;
    }
    // A comment chosen by the test must come back verbatim; minisign's own is checked only for its
    // shape.
    if (c.sign.trustedComment) {
        EXPECT_EQ(check.trustedComment, *c.sign.trustedComment);
    } else {
        // rfind from position 0 returning 0 means the comment starts with "timestamp:".
        EXPECT_EQ(check.trustedComment.rfind("timestamp:", 0), 0u) << check.trustedComment;
        EXPECT_NE(check.trustedComment.find("\tfile:" + kFileName), std::string::npos) << check.trustedComment;
    }
    // Older is refused only when the timestamp is strictly below the newest accepted: kStamp
    // against kStamp is accepted, against kStamp + 1 refused, and the timestamp is reported in
    // both.
    if (c.failure == CatalogueFailure::None || c.failure == CatalogueFailure::Older) {
        ASSERT_TRUE(check.timestamp.has_value());
        if (c.timestamp) {
            EXPECT_EQ(*check.timestamp, *c.timestamp);
        } else {
            // minisign reads a coarser clock than ours, which may still show the second before.
            EXPECT_GE(*check.timestamp, before - 1);
            EXPECT_LE(*check.timestamp, Now());
        }
    }
    // A timestamp counts only as plain decimal digits straight after "timestamp:" up to a tab or
    // the end, leading zeros allowed, at most 18446744073709551615; a sign, space, letter,
    // fraction, empty value, one more than that maximum or a longer field name gives NoTimestamp.
    if (c.failure == CatalogueFailure::NoTimestamp) {
        EXPECT_EQ(check.timestamp, std::nullopt);
    }
}

const SignOptions kLegacy = {true, kComment};
const SignOptions kMinisignsOwnComment = {false, std::nullopt};
// A prehashed signature carrying the given trusted comment.
SignOptions Comment(const std::string& comment) { return {false, comment}; }

// The file: field must equal kFileName exactly, in case and without a folder, and an empty name
// fails; a comment with no file: field at all is still accepted.
INSTANTIATE_TEST_SUITE_P(
    Trust, CatalogueSignature,
    testing::Values(
        // Accepted
        SignatureCase{.name = "prehashed", .timestamp = kStamp},
        SignatureCase{.name = "legacy", .sign = kLegacy, .timestamp = kStamp},
        SignatureCase{.name = "minisigns_own_comment", .sign = kMinisignsOwnComment, .newestAccepted = kStamp},
        SignatureCase{.name = "minisigns_own_comment_legacy", .sign = {true, std::nullopt}, .newestAccepted = kStamp},
        SignatureCase{.name = "key_line_alone",
                      .receive = [](Received& r, Scene& s) { r.key = s.publisher.keyLine; },
                      .timestamp = kStamp},
        SignatureCase{.name = "crlf_line_endings",
                      .receive = [](Received& r, Scene&) { r.signature = JoinLines(SplitLines(r.signature), "\r\n"); },
                      .timestamp = kStamp},
        SignatureCase{.name = "no_final_newline",
                      .receive = [](Received& r, Scene&) { r.signature.pop_back(); },
                      .timestamp = kStamp},
        SignatureCase{.name = "empty_catalogue", .content = "", .timestamp = kStamp},
        SignatureCase{.name = "same_timestamp_as_accepted", .newestAccepted = kStamp, .timestamp = kStamp},
        SignatureCase{.name = "newer_than_accepted", .newestAccepted = kStamp - 1, .timestamp = kStamp},
        SignatureCase{.name = "comment_without_file",
                      .sign = Comment("timestamp:1765577000"),
                      .newestAccepted = kStamp,
                      .timestamp = kStamp},
        SignatureCase{.name = "fields_in_another_order",
                      .sign = Comment("hashed\tfile:" + kFileName + "\ttimestamp:1765577000"),
                      .timestamp = kStamp},
        SignatureCase{.name = "leading_zeros_are_decimal",
                      .sign = Comment("timestamp:01765577000"),
                      .newestAccepted = kStamp,
                      .timestamp = kStamp},
        SignatureCase{.name = "largest_timestamp",
                      .sign = Comment("timestamp:18446744073709551615"),
                      .newestAccepted = std::numeric_limits<uint64_t>::max(),
                      .timestamp = std::numeric_limits<uint64_t>::max()},
        // The key
        SignatureCase{.name = "key_is_garbage",
                      .receive = [](Received& r, Scene&) { r.key = "RWQ not a key"; },
                      .failure = CatalogueFailure::MalformedKey},
        SignatureCase{.name = "key_is_the_signature_file",
                      .receive = [](Received& r, Scene&) { r.key = r.signature; },
                      .failure = CatalogueFailure::MalformedKey},
        // Malformed signature files
        SignatureCase{.name = "empty_signature_file",
                      .receive = [](Received& r, Scene&) { r.signature.clear(); },
                      .failure = CatalogueFailure::MalformedSignature},
        SignatureCase{.name = "global_signature_line_missing",
                      .receive =
                          [](Received& r, Scene&) {
                              std::vector<std::string> lines = SplitLines(r.signature);
                              // Without the global signature only three lines remain, which is
                              // malformed.
                              lines.pop_back();
                              r.signature = JoinLines(lines);
                          },
                      .failure = CatalogueFailure::MalformedSignature},
        SignatureCase{.name = "trusted_comment_lines_missing",
                      .receive =
                          [](Received& r, Scene&) {
                              std::vector<std::string> lines = SplitLines(r.signature);
                              // Keeps only the untrusted comment and signature; a file without its
                              // trusted comment and global signature is malformed.
                              lines.resize(2);
                              r.signature = JoinLines(lines);
                          },
                      .failure = CatalogueFailure::MalformedSignature},
        SignatureCase{.name = "line_after_global_signature",
                      .receive = [](Received& r, Scene&) { r.signature += "untrusted comment: more\n"; },
                      .failure = CatalogueFailure::MalformedSignature},
        SignatureCase{.name = "blank_line_inside",
                      .receive =
                          [](Received& r, Scene&) {
                              std::vector<std::string> lines = SplitLines(r.signature);
                              // A blank line before the trusted comment shifts every later line,
                              // and blank lines are not skipped.
                              lines.insert(lines.begin() + 2, "");
                              r.signature = JoinLines(lines);
                          },
                      .failure = CatalogueFailure::MalformedSignature},
        SignatureCase{.name = "untrusted_comment_prefix_missing",
                      .receive = [](Received& r, Scene&) {
                          r.signature = EditLine(r.signature, 0, [](std::string& l) { l = "signature from minisign"; });
                      },
                      .failure = CatalogueFailure::MalformedSignature},
        SignatureCase{.name = "trusted_comment_prefix_changed",
                      .receive = [](Received& r, Scene&) {
                          r.signature = EditLine(r.signature, kTrustedCommentLine, [](std::string& l) {
                              // The prefix must match exactly, down to its space, as the next case
                              // shows too.
                              Replace(l, "trusted comment: ", "trusted_comment: ");
                          });
                      },
                      .failure = CatalogueFailure::MalformedSignature},
        SignatureCase{.name = "trusted_comment_prefix_without_space",
                      .receive = [](Received& r, Scene&) {
                          r.signature = EditLine(r.signature, kTrustedCommentLine, [](std::string& l) {
                              Replace(l, "trusted comment: ", "trusted comment:");
                          });
                      },
                      .failure = CatalogueFailure::MalformedSignature},
        SignatureCase{.name = "signature_not_base64",
                      .receive = [](Received& r, Scene&) {
                          // '!' is outside the base64 alphabet.
                          r.signature = EditLine(r.signature, kSignatureLine, [](std::string& l) { l[20] = '!'; });
                      },
                      .failure = CatalogueFailure::MalformedSignature},
        SignatureCase{.name = "signature_without_padding",
                      .receive = [](Received& r, Scene&) {
                          r.signature = EditLine(r.signature, kSignatureLine, [](std::string& l) {
                              // Asserted so the case really removes padding; base64 without its
                              // '=' is refused.
                              ASSERT_EQ(l.back(), '=');
                              l.pop_back();
                          });
                      },
                      .failure = CatalogueFailure::MalformedSignature},
        SignatureCase{.name = "signature_byte_missing",
                      .receive = [](Received& r, Scene&) {
                          // The signature's byte count is checked exactly: one short here, one
                          // extra in the next case.
                          r.signature = EditBytes(r.signature, kSignatureLine, [](auto& b) { b.pop_back(); });
                      },
                      .failure = CatalogueFailure::MalformedSignature},
        SignatureCase{.name = "signature_byte_too_many",
                      .receive = [](Received& r, Scene&) {
                          r.signature = EditBytes(r.signature, kSignatureLine, [](auto& b) { b.push_back(0); });
                      },
                      .failure = CatalogueFailure::MalformedSignature},
        SignatureCase{.name = "global_signature_cut_short",
                      .receive = [](Received& r, Scene&) {
                          // Dropping four characters removes a whole base64 group, so the line
                          // still decodes, but to too few bytes for a global signature.
                          r.signature =
                              EditLine(r.signature, kGlobalSignatureLine, [](std::string& l) { l.resize(l.size() - 4); });
                      },
                      .failure = CatalogueFailure::MalformedSignature},
        SignatureCase{.name = "unknown_algorithm",
                      .receive = [](Received& r, Scene&) {
                          // Byte 1 picks the mode, 'D' prehashed and 'd' legacy as the cases below
                          // show; any other letter is malformed, not a failed signature.
                          r.signature = EditBytes(r.signature, kSignatureLine, [](auto& b) { b[1] = 'x'; });
                      },
                      .failure = CatalogueFailure::MalformedSignature},
        // Signatures that do not hold
        SignatureCase{.name = "another_key",
                      .receive = [](Received& r, Scene& s) {
                          // Genuinely signed, but its key id differs from the publisher's,
                          // reported as OtherKey.
                          r.signature = s.Sign(s.tool.Generate("other"), kFileName, r.content, {false, kComment});
                      },
                      .failure = CatalogueFailure::Signature,
                      .signatureFailure = MinisignFailure::OtherKey},
        SignatureCase{.name = "another_key_claiming_our_key_id",
                      .receive = [](Received& r, Scene& s) {
                          // Bytes 2 to 9 of the key line are its key id; copying them into the
                          // signature makes the ids agree, so the check goes on to verify the
                          // bytes and reports ContentMismatch.
                          const std::vector<unsigned char> ours = FromBase64(s.publisher.keyLine);
                          r.signature = s.Sign(s.tool.Generate("other"), kFileName, r.content, {false, kComment});
                          r.signature = EditBytes(r.signature, kSignatureLine, [&](auto& b) {
                              std::copy(ours.begin() + 2, ours.begin() + 10, b.begin() + 2);
                          });
                      },
                      .failure = CatalogueFailure::Signature,
                      .signatureFailure = MinisignFailure::ContentMismatch},
        SignatureCase{.name = "signature_bytes_altered",
                      .receive = [](Received& r, Scene&) {
                          // Flips one bit in the signature proper, past the algorithm and key id
                          // bytes.
                          r.signature = EditBytes(r.signature, kSignatureLine, [](auto& b) { b[40] ^= 0x01; });
                      },
                      .failure = CatalogueFailure::Signature,
                      .signatureFailure = MinisignFailure::ContentMismatch},
        SignatureCase{.name = "catalogue_altered",
                      .receive = [](Received& r, Scene&) { Replace(r.content, "x64.exe", "x65.exe"); },
                      .failure = CatalogueFailure::Signature,
                      .signatureFailure = MinisignFailure::ContentMismatch},
        SignatureCase{.name = "catalogue_altered_legacy",
                      .sign = kLegacy,
                      .receive = [](Received& r, Scene&) { Replace(r.content, "x64.exe", "x65.exe"); },
                      .failure = CatalogueFailure::Signature,
                      .signatureFailure = MinisignFailure::ContentMismatch},
        SignatureCase{.name = "catalogue_with_a_newline_more",
                      .receive = [](Received& r, Scene&) { r.content += "\n"; },
                      .failure = CatalogueFailure::Signature,
                      .signatureFailure = MinisignFailure::ContentMismatch},
        SignatureCase{.name = "signature_of_another_catalogue",
                      .receive = [](Received& r, Scene& s) {
                          // A real publisher signature, but over other bytes than those received.
                          r.signature = s.Sign(s.publisher, kFileName, "<SorvanticUpdater/>", {false, kComment});
                      },
                      .failure = CatalogueFailure::Signature,
                      .signatureFailure = MinisignFailure::ContentMismatch},
        SignatureCase{.name = "prehashed_taken_as_legacy",
                      .receive = [](Received& r, Scene&) {
                          // Relabelling a prehashed signature as legacy makes the check verify the
                          // raw content instead of its hash, which fails; the next case does the
                          // reverse.
                          r.signature = EditBytes(r.signature, kSignatureLine, [](auto& b) { b[1] = 'd'; });
                      },
                      .failure = CatalogueFailure::Signature,
                      .signatureFailure = MinisignFailure::ContentMismatch},
        SignatureCase{.name = "legacy_taken_as_prehashed",
                      .sign = kLegacy,
                      .receive = [](Received& r, Scene&) {
                          r.signature = EditBytes(r.signature, kSignatureLine, [](auto& b) { b[1] = 'D'; });
                      },
                      .failure = CatalogueFailure::Signature,
                      .signatureFailure = MinisignFailure::ContentMismatch},
        SignatureCase{.name = "trusted_comment_altered",
                      .receive = [](Received& r, Scene&) {
                          r.signature = EditLine(r.signature, kTrustedCommentLine, [](std::string& l) {
                              // The global signature covers the trusted comment, so any change to
                              // it, even one trailing space as in the next case, fails as
                              // TrustedCommentMismatch.
                              Replace(l, "timestamp:1765577000", "timestamp:1799999999");
                          });
                      },
                      .failure = CatalogueFailure::Signature,
                      .signatureFailure = MinisignFailure::TrustedCommentMismatch},
        SignatureCase{.name = "trusted_comment_with_a_space_more",
                      .receive = [](Received& r, Scene&) {
                          r.signature = EditLine(r.signature, kTrustedCommentLine, [](std::string& l) { l += " "; });
                      },
                      .failure = CatalogueFailure::Signature,
                      .signatureFailure = MinisignFailure::TrustedCommentMismatch},
        SignatureCase{.name = "global_signature_altered",
                      .receive = [](Received& r, Scene&) {
                          // Flipping the top bit of the first byte breaks the global signature
                          // while the signature line still holds.
                          r.signature = EditBytes(r.signature, kGlobalSignatureLine, [](auto& b) { b[0] ^= 0x80; });
                      },
                      .failure = CatalogueFailure::Signature,
                      .signatureFailure = MinisignFailure::TrustedCommentMismatch},
        SignatureCase{.name = "newer_comment_from_another_signature",
                      // A genuine later comment of the same publisher, moved onto this catalogue's signature.
                      .receive = [](Received& r, Scene& s) {
                          // The later comment is genuine, but its global signature was made with
                          // another file's signature, so it does not fit this one and fails as
                          // TrustedCommentMismatch.
                          const std::vector<std::string> later = SplitLines(s.Sign(
                              s.publisher, "later.xml", "later", {false, "timestamp:1799999999\tfile:" + kFileName}));
                          std::vector<std::string> lines = SplitLines(r.signature);
                          lines[kTrustedCommentLine] = later.at(kTrustedCommentLine);
                          lines[kGlobalSignatureLine] = later.at(kGlobalSignatureLine);
                          r.signature = JoinLines(lines);
                      },
                      .failure = CatalogueFailure::Signature,
                      .signatureFailure = MinisignFailure::TrustedCommentMismatch},
        // The catalogue's own rules
        SignatureCase{.name = "another_file_name",
                      .sign = Comment("timestamp:1765577000\tfile:Pelidrov-9-Minor-1.xml"),
                      .failure = CatalogueFailure::OtherFile},
        SignatureCase{.name = "file_name_in_another_case",
                      .sign = Comment("timestamp:1765577000\tfile:pelidrov-9-minor-0.xml"),
                      .failure = CatalogueFailure::OtherFile},
        SignatureCase{.name = "file_name_in_a_folder",
                      .sign = Comment("timestamp:1765577000\tfile:catalogue/" + kFileName),
                      .failure = CatalogueFailure::OtherFile},
        SignatureCase{.name = "empty_file_name",
                      .sign = Comment("timestamp:1765577000\tfile:"),
                      .failure = CatalogueFailure::OtherFile},
        SignatureCase{.name = "older_than_accepted",
                      .newestAccepted = kStamp + 1,
                      .failure = CatalogueFailure::Older,
                      .timestamp = kStamp},
        SignatureCase{.name = "minisigns_own_comment_older_than_accepted",
                      .sign = kMinisignsOwnComment,
                      .newestAccepted = std::numeric_limits<uint64_t>::max(),
                      .failure = CatalogueFailure::Older},
        SignatureCase{.name = "no_timestamp",
                      .sign = Comment("file:" + kFileName + "\thashed"),
                      .failure = CatalogueFailure::NoTimestamp},
        SignatureCase{.name = "timestamp_with_a_letter",
                      .sign = Comment("timestamp:17655770x0"),
                      .failure = CatalogueFailure::NoTimestamp},
        SignatureCase{.name = "timestamp_negative",
                      .sign = Comment("timestamp:-1765577000"),
                      .failure = CatalogueFailure::NoTimestamp},
        SignatureCase{.name = "timestamp_with_plus",
                      .sign = Comment("timestamp:+1765577000"),
                      .failure = CatalogueFailure::NoTimestamp},
        SignatureCase{.name = "timestamp_after_a_space",
                      .sign = Comment("timestamp: 1765577000"),
                      .failure = CatalogueFailure::NoTimestamp},
        SignatureCase{.name = "timestamp_before_a_space",
                      .sign = Comment("timestamp:1765577000 \tfile:" + kFileName),
                      .failure = CatalogueFailure::NoTimestamp},
        SignatureCase{.name = "timestamp_empty",
                      .sign = Comment("timestamp:\tfile:" + kFileName),
                      .failure = CatalogueFailure::NoTimestamp},
        SignatureCase{.name = "timestamp_fraction",
                      .sign = Comment("timestamp:1765577000.5"),
                      .failure = CatalogueFailure::NoTimestamp},
        SignatureCase{.name = "timestamp_beyond_64_bits",
                      .sign = Comment("timestamp:18446744073709551616"),
                      .failure = CatalogueFailure::NoTimestamp},
        SignatureCase{.name = "timestamp_under_a_longer_name",
                      .sign = Comment("timestamps:1765577000"),
                      .failure = CatalogueFailure::NoTimestamp}),
    testsupport::CaseName());

}  // namespace
