// Reading minisign keys and signatures as the real minisign program writes them, and the trusted
// comment's fields.
#include "trust/Minisign.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/CaseName.h"
#include "tests/trust/MinisignTool.h"

namespace {

using trusttest::FromBase64;
using trusttest::JoinLines;
using trusttest::KeyPair;
using trusttest::MinisignFolderTest;
using trusttest::SplitLines;
using trusttest::ToBase64;

// ---------------------------------------------------------------------------------------------------------
// Public keys

using PublicKey = MinisignFolderTest;

TEST_F(PublicKey, ReadsTheKeyLineAloneOrTheWholeFile) {
    // The whole .pub file is read first; its key id and key are the reference that every other
    // form of the text must match.
    const auto fromFile = trust::ParseMinisignPublicKey(publisher.publicKeyText);
    ASSERT_TRUE(fromFile.has_value()) << publisher.publicKeyText;
    // minisign names the key in the file's comment: "untrusted comment: minisign public key <id>".
    const std::string comment = SplitLines(publisher.publicKeyText).at(0);
    // The key id text must match the id minisign itself writes in the .pub file's comment.
    EXPECT_EQ(comment, "untrusted comment: minisign public key " + trust::MinisignKeyIdText(fromFile->keyId));

    // The same file with every line ending turned into "\r\n".
    const std::string crlfFile = JoinLines(SplitLines(publisher.publicKeyText), "\r\n");
    const std::string withoutFinalNewline = comment + "\n" + publisher.keyLine;
    // Each form is accepted: the key line alone, the key line wrapped in spaces, tabs and blank
    // lines, "\r\n" endings, no final newline, and blank lines around the whole file.
    for (const std::string& text : {publisher.keyLine, " \t\n" + publisher.keyLine + "\r\n \n", crlfFile,
                                    withoutFinalNewline, "\n\n" + publisher.publicKeyText + "\n\n"}) {
        const auto key = trust::ParseMinisignPublicKey(text);
        ASSERT_TRUE(key.has_value()) << text;
        // Every form must give the same key id and key as the plain file.
        EXPECT_EQ(key->keyId, fromFile->keyId) << text;
        EXPECT_EQ(key->key, fromFile->key) << text;
    }
}

TEST_F(PublicKey, TheKeyIsTheLastThirtyTwoBytesOfTheKeyLine) {
    // The decoded key line is 42 bytes: 2 algorithm bytes, an 8-byte key id at offset 2, and the
    // 32-byte key at offset 10.
    const std::vector<unsigned char> blob = FromBase64(publisher.keyLine);
    ASSERT_EQ(blob.size(), 42u);
    const auto key = trust::ParseMinisignPublicKey(publisher.keyLine);
    ASSERT_TRUE(key.has_value());
    EXPECT_TRUE(std::equal(key->keyId.begin(), key->keyId.end(), blob.begin() + 2));
    EXPECT_TRUE(std::equal(key->key.begin(), key->key.end(), blob.begin() + 10));
}

// The bad text is built from the key pair, because the pair exists only once SetUp has run
// minisign.
struct BadKeyCase {
    const char* name;
    std::function<std::string(const KeyPair&)> text;
};
// Tests are named by the case name instead of a dump of the function.
void PrintTo(const BadKeyCase& c, std::ostream* os) { *os << c.name; }

// The key line re-encoded after changing its bytes.
std::string EditedKeyLine(const KeyPair& pair, const std::function<void(std::vector<unsigned char>&)>& edit) {
    // The line is decoded, edited and encoded again, so the base64 stays valid and only the bytes
    // inside are wrong.
    std::vector<unsigned char> blob = FromBase64(pair.keyLine);
    edit(blob);
    return ToBase64(blob);
}

class BadKey : public MinisignFolderTest, public testing::WithParamInterface<BadKeyCase> {};

TEST_P(BadKey, IsRefused) {
    const std::string text = GetParam().text(publisher);
    EXPECT_FALSE(trust::ParseMinisignPublicKey(text).has_value()) << text;
}

// Each case breaks one rule: a comment must start with "untrusted comment:" and come before the
// key; no line may follow the key; the key line must be whole standard base64 decoding to exactly
// 42 bytes; and its algorithm bytes must name the algorithm accepted for keys.
INSTANTIATE_TEST_SUITE_P(
    Minisign, BadKey,
    testing::Values(
        BadKeyCase{"empty", [](const KeyPair&) { return std::string(); }},
        BadKeyCase{"white_space_only", [](const KeyPair&) { return std::string(" \r\n\t"); }},
        BadKeyCase{"garbage", [](const KeyPair&) { return std::string("not a key at all"); }},
        BadKeyCase{"comment_line_only",
                   [](const KeyPair& p) { return SplitLines(p.publicKeyText).at(0) + "\n"; }},
        BadKeyCase{"comment_without_its_prefix", [](const KeyPair& p) { return "comment: key\n" + p.keyLine + "\n"; }},
        BadKeyCase{"key_before_comment",
                   [](const KeyPair& p) { return p.keyLine + "\n" + SplitLines(p.publicKeyText).at(0) + "\n"; }},
        BadKeyCase{"line_after_key", [](const KeyPair& p) { return p.publicKeyText + p.keyLine + "\n"; }},
        BadKeyCase{"space_inside_key", [](const KeyPair& p) { return p.keyLine.substr(0, 20) + " " + p.keyLine.substr(20); }},
        BadKeyCase{"key_line_cut_short", [](const KeyPair& p) { return p.keyLine.substr(0, p.keyLine.size() - 4); }},
        BadKeyCase{"one_byte_missing",
                   [](const KeyPair& p) { return EditedKeyLine(p, [](auto& blob) { blob.pop_back(); }); }},
        BadKeyCase{"one_byte_too_many",
                   [](const KeyPair& p) { return EditedKeyLine(p, [](auto& blob) { blob.push_back(0); }); }},
        BadKeyCase{"prehashed_algorithm",
                   [](const KeyPair& p) { return EditedKeyLine(p, [](auto& blob) { blob[1] = 'D'; }); }},
        BadKeyCase{"unknown_algorithm",
                   [](const KeyPair& p) { return EditedKeyLine(p, [](auto& blob) { blob[0] = 'X'; }); }},
        BadKeyCase{"base64_not_of_the_standard_alphabet",
                   [](const KeyPair& p) { return p.keyLine.substr(0, 40) + "-_" + p.keyLine.substr(42); }}),
    testsupport::CaseName());

// ---------------------------------------------------------------------------------------------------------
// Signatures

using Signature = MinisignFolderTest;

TEST_F(Signature, ReadsWhatMinisignWrites) {
    const std::string comment = "timestamp:1765577000\tfile:Pelidrov-9-Minor-0.xml\thashed";
    const auto key = trust::ParseMinisignPublicKey(publisher.publicKeyText);
    ASSERT_TRUE(key.has_value());
    // Both forms are signed: legacy (-l) signs the file itself, otherwise the signature is
    // prehashed.
    for (const bool legacy : {false, true}) {
        const std::string signatureText =
            tool->Sign(publisher, Write("Pelidrov-9-Minor-0.xml", "<SorvanticUpdater/>\n"), {legacy, comment});
        const std::vector<std::string> lines = SplitLines(signatureText);
        // minisign writes four lines: an untrusted comment, the signature line, the trusted
        // comment line and the global signature.
        ASSERT_EQ(lines.size(), 4u) << signatureText;

        const auto signature = trust::ParseMinisignSignature(signatureText);
        ASSERT_TRUE(signature.has_value()) << signatureText;
        // The prehashed flag is set exactly when -l was not given.
        EXPECT_EQ(signature->prehashed, !legacy);
        EXPECT_EQ(signature->keyId, key->keyId);
        // The trusted comment comes back as passed to -t, without the line's "trusted comment: "
        // prefix.
        EXPECT_EQ(signature->trustedComment, comment);
        const std::vector<unsigned char> blob = FromBase64(lines[1]);
        // Like the key line, the signature line carries 2 algorithm bytes and an 8-byte key id, so
        // the signature starts at offset 10.
        EXPECT_TRUE(std::equal(signature->signature.begin(), signature->signature.end(), blob.begin() + 10));
        const std::vector<unsigned char> global = FromBase64(lines[3]);
        // The global signature is the whole decoded fourth line.
        EXPECT_TRUE(std::equal(signature->globalSignature.begin(), signature->globalSignature.end(), global.begin(),
                               global.end()));
        // The parsed key and signature verify the very content that was signed.
        EXPECT_TRUE(trust::VerifyMinisign(*key, *signature, "<SorvanticUpdater/>\n").ok());
    }
}

TEST_F(Signature, AnotherKeyIsNamedAsMinisignShowsIt) {
    // A second key pair in the same folder signs the file in place of the publisher's.
    const KeyPair other = tool->Generate("other");
    const std::string signatureText = tool->Sign(other, Write("Pelidrov-9-Minor-0.xml", "x"));
    const auto key = trust::ParseMinisignPublicKey(publisher.publicKeyText);
    const auto signature = trust::ParseMinisignSignature(signatureText);
    ASSERT_TRUE(key && signature);

    const trust::MinisignVerdict verdict = trust::VerifyMinisign(*key, *signature, "x");
    EXPECT_EQ(verdict.failure, trust::MinisignFailure::OtherKey);
    // The publisher can find both ids in the comments of their .pub files.
    const std::string otherId = SplitLines(other.publicKeyText).at(0).substr(39);
    const std::string ourId = SplitLines(publisher.publicKeyText).at(0).substr(39);
    // The reason names both ids in that printed form, so they can be checked against the .pub
    // files.
    EXPECT_EQ(verdict.reason, "the signature was made with another key (key id " + otherId + ", expected " + ourId + ")");
}

TEST(KeyIdText, ReadsTheIdAsALittleEndianNumberWithoutLeadingZeros) {
    // The 8 bytes are read from last to first: 9F F9 97 66 21 AD 5A 8F gives "9FF9976621AD5A8F".
    // In the second, reading from last to first starts with 04, and its leading zero is dropped,
    // giving 15 digits. An empty id reads as "0".
    EXPECT_EQ(trust::MinisignKeyIdText({0x8F, 0x5A, 0xAD, 0x21, 0x66, 0x97, 0xF9, 0x9F}), "9FF9976621AD5A8F");
    EXPECT_EQ(trust::MinisignKeyIdText({0x39, 0x98, 0x7C, 0x33, 0x7B, 0x42, 0x23, 0x04}), "423427B337C9839");
    EXPECT_EQ(trust::MinisignKeyIdText({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), "1");
    EXPECT_EQ(trust::MinisignKeyIdText({}), "0");
}

// ---------------------------------------------------------------------------------------------------------
// Trusted comment fields

struct FieldCase {
    // One lookup: the trusted comment, the field name looked for, and the value expected, with
    // nullopt meaning not found.
    const char* name;
    std::string comment;
    std::string field;
    std::optional<std::string> value;
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class Field : public testing::TestWithParam<FieldCase> {};

// Each case looks up its field in its comment and compares the value found.
TEST_P(Field, IsFound) { EXPECT_EQ(trust::TrustedCommentField(GetParam().comment, GetParam().field), GetParam().value); }

// Fields are split at tabs only, and empty fields are skipped. A name matches only in full, case
// and all, up to the first colon. The first matching field wins, and its value is everything after
// that colon, even if empty or holding colons and spaces.
INSTANTIATE_TEST_SUITE_P(
    Minisign, Field,
    testing::Values(
        FieldCase{"first", "timestamp:1765577000\tfile:a.xml\thashed", "timestamp", "1765577000"},
        FieldCase{"middle", "timestamp:1765577000\tfile:a.xml\thashed", "file", "a.xml"},
        FieldCase{"last", "hashed\tfile:a.xml", "file", "a.xml"},
        FieldCase{"only", "file:a.xml", "file", "a.xml"},
        FieldCase{"absent", "timestamp:1\thashed", "file", std::nullopt},
        FieldCase{"empty_comment", "", "file", std::nullopt},
        FieldCase{"name_without_colon", "file\thashed", "file", std::nullopt},
        FieldCase{"name_is_only_a_prefix", "filename:a.xml\tfile:b.xml", "file", "b.xml"},
        FieldCase{"name_is_a_suffix", "myfile:a.xml", "file", std::nullopt},
        FieldCase{"name_differs_in_case", "File:a.xml", "file", std::nullopt},
        FieldCase{"first_of_two", "file:a.xml\tfile:b.xml", "file", "a.xml"},
        FieldCase{"empty_value", "file:\ttimestamp:1", "file", ""},
        FieldCase{"value_with_colons_and_spaces", "file:C: my files.xml", "file", "C: my files.xml"},
        FieldCase{"space_is_not_a_separator", "timestamp:1 file:a.xml", "file", std::nullopt},
        FieldCase{"empty_fields_between", "\t\tfile:a.xml\t", "file", "a.xml"}),
    testsupport::CaseName());

}  // namespace
