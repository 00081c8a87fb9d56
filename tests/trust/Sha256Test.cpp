// The setup file's checksum: the catalogue's form of it, and the hash fed in pieces as a download
// delivers them. Expected digests are the published test vectors of SHA-256.
#include "trust/Sha256.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kMillionA = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(Sha256Text, OnlySixtyFourHexadecimalDigitsAreAChecksum) {
    EXPECT_EQ(trust::ParseSha256Hex(kAbc), kAbc);
    std::string upper = kAbc;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(trust::ParseSha256Hex(upper), kAbc);
    for (const std::string& bad : {std::string(), kAbc.substr(1), kAbc + "0", "g" + kAbc.substr(1),
                                  " " + kAbc.substr(1), kAbc.substr(0, 63) + "\n", std::string(64, ' '),
                                  kAbc.substr(0, 32) + std::string(1, '\0') + kAbc.substr(33)}) {
        EXPECT_EQ(trust::ParseSha256Hex(bad), std::nullopt) << '"' << bad << '"';
    }
}

TEST(Sha256, KnownDigestsAndAFreshStartAfterEachOne) {
    trust::TSha256 hash;
    EXPECT_EQ(trust::DigestHex(hash.Final()), kEmpty);
    hash.Update("ab", 2);
    hash.Update("c", 1);
    EXPECT_EQ(trust::DigestHex(hash.Final()), kAbc);
    hash.Update("abc", 3);  // Final started afresh: nothing of the first "abc" is left
    EXPECT_EQ(trust::DigestHex(hash.Final()), kAbc);
    hash.Update("xyz", 3);
    hash.Reset();
    EXPECT_EQ(trust::DigestHex(hash.Final()), kEmpty);
}

// Pieces of every size a transfer delivers: single bytes, pieces that straddle the hasher's blocks, and
// one far larger than all its blocks together; a lost, doubled or reordered block changes the digest.
TEST(BackgroundSha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    const std::string million(1000000, 'a');
    const std::vector<std::vector<size_t>> splits = {
        {1000000},
        {1, 1, 1, 262141, 262144, 262145, 213567},
        {3, 100000, 7, 100000, 11, 799979},
    };
    for (const auto& split : splits) {
        trust::TBackgroundSha256 hash;
        size_t at = 0;
        for (const size_t n : split) {
            hash.Append(million.data() + at, n);
            at += n;
        }
        ASSERT_EQ(at, million.size());
        EXPECT_EQ(trust::DigestHex(hash.Finish()), kMillionA) << split.size() << " pieces";
    }
}

TEST(BackgroundSha256, RestartForgetsEverythingBefore) {
    const std::string junk(700000, 'j');  // more than the hasher's blocks, so some are queued or hashed
    trust::TBackgroundSha256 hash;
    hash.Append(junk.data(), junk.size());
    hash.Restart();
    hash.Append("abc", 3);
    EXPECT_EQ(trust::DigestHex(hash.Finish()), kAbc);
    EXPECT_EQ(trust::DigestHex(hash.Finish()), kEmpty) << "Finish starts a new stream";
}

TEST(BackgroundSha256, NothingAppendedIsTheEmptyDigest) {
    trust::TBackgroundSha256 hash;
    EXPECT_EQ(trust::DigestHex(hash.Finish()), kEmpty);
}

}  // namespace
