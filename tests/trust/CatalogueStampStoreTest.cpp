// The rollback store: where the newest accepted catalogue timestamp is kept, reading it back, and
// replacing it without ever lowering it or leaving a partial file behind.
#include "trust/CatalogueStamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"
#include "tests/trust/MinisignTool.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDirTest;
using trust::ReadNewestCatalogueStamp;
using trust::StoreNewestCatalogueStamp;
using trusttest::ReadWhole;

// The names of everything in the folder, sorted.
std::vector<std::string> Entries(const fs::path& folder) {
    // The directory iterator gives no set order, so the names are sorted to let the tests compare
    // whole listings.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using StampStore = TempDirTest;

// A missing file, a missing folder above it and an empty path all read as no stamp rather than as
// an error.
TEST_F(StampStore, NoFileMeansNoStamp) {
    EXPECT_EQ(ReadNewestCatalogueStamp((dir / "catalogue-timestamp").string()), std::nullopt);
    EXPECT_EQ(ReadNewestCatalogueStamp((dir / "missing" / "catalogue-timestamp").string()), std::nullopt);
    EXPECT_EQ(ReadNewestCatalogueStamp(""), std::nullopt);
}

TEST_F(StampStore, KeepsTheNumberAndANewline) {
    const std::string path = (dir / "catalogue-timestamp").string();
    // The two ends of the range and one ordinary value; each round removes the file first, so
    // every store is a first store and the check does not rely on the values rising.
    for (const uint64_t stamp : {uint64_t{0}, uint64_t{1765577000}, std::numeric_limits<uint64_t>::max()}) {
        fs::remove(path);
        ASSERT_TRUE(StoreNewestCatalogueStamp(path, stamp));
        // The file holds the plain decimal number and one "\n": no padding, no leading zeros and
        // no other bytes.
        EXPECT_EQ(ReadWhole(path), std::to_string(stamp) + "\n");
        EXPECT_EQ(ReadNewestCatalogueStamp(path), stamp);
    }
}

TEST_F(StampStore, RaisesButNeverLowers) {
    const std::string path = (dir / "catalogue-timestamp").string();
    ASSERT_TRUE(StoreNewestCatalogueStamp(path, 1765577000));
    ASSERT_TRUE(StoreNewestCatalogueStamp(path, 1765577100));
    EXPECT_EQ(ReadNewestCatalogueStamp(path), 1765577100u);

    // An older catalogue accepted somehow (say, while the file could not be read) does not undo the guard.
    EXPECT_TRUE(StoreNewestCatalogueStamp(path, 1765577000));
    // A lower value still reports success, yet the file keeps the larger stamp byte for byte.
    EXPECT_EQ(ReadWhole(path), "1765577100\n");
    // An equal value also succeeds and leaves the same bytes.
    EXPECT_TRUE(StoreNewestCatalogueStamp(path, 1765577100));
    EXPECT_EQ(ReadWhole(path), "1765577100\n");
}

TEST_F(StampStore, CreatesMissingFoldersPrivateAndLeavesExistingOnesAlone) {
    const fs::path state = dir / "state";
    fs::create_directory(state);
    // The existing folder is given 0755 so that a store which changed the permissions of a folder
    // it did not make would show up below.
    fs::permissions(state, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    const fs::perms stateBefore = fs::status(state).permissions();
    const fs::path path = state / "pelidrov" / "deeper" / "catalogue-timestamp";

    ASSERT_TRUE(StoreNewestCatalogueStamp(path.string(), 42));
    EXPECT_EQ(ReadNewestCatalogueStamp(path.string()), 42u);
    // Each folder the store makes on the way gets exactly owner read, write and search (0700),
    // with nothing for group or others.
    EXPECT_EQ(fs::status(state / "pelidrov").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(state / "pelidrov" / "deeper").permissions(), fs::perms::owner_all);
    // The folder that was already there keeps the permissions it had.
    EXPECT_EQ(fs::status(state).permissions(), stateBefore);
}

TEST_F(StampStore, ReplacesTheFileWholeAndLeavesNothingBeside) {
    const fs::path path = dir / "catalogue-timestamp";
    ASSERT_TRUE(StoreNewestCatalogueStamp(path.string(), 100));
    // A second name for the file as it stands: writing into the file in place would show through it,
    // putting a new file in its place does not.
    fs::create_hard_link(path, dir / "as-it-was");

    ASSERT_TRUE(StoreNewestCatalogueStamp(path.string(), 200));
    // The hard link still shows the old number, so the store put a new file in place under the
    // name rather than rewriting the old file's bytes.
    EXPECT_EQ(ReadWhole(dir / "as-it-was"), "100\n");
    EXPECT_EQ(ReadWhole(path), "200\n");
    // 150 is below the stored 200, so the file is not touched, yet the call still succeeds.
    ASSERT_TRUE(StoreNewestCatalogueStamp(path.string(), 150));  // kept as it is
    ASSERT_TRUE(StoreNewestCatalogueStamp(path.string(), 300));
    // Nothing beside it but the record's own empty lock file.
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"as-it-was", "catalogue-timestamp", "catalogue-timestamp.lock"}));
    // The lock file serves only for locking and stays empty.
    EXPECT_EQ(ReadWhole(dir / "catalogue-timestamp.lock"), "");
}

TEST_F(StampStore, ADamagedFileIsReplacedBySoundNumber) {
    // The length of 9 is given so the string keeps its zero byte. Such a file reads as no stamp,
    // so even a small value like 7 replaces it.
    const std::string path = Write("catalogue-timestamp", std::string("\0\1garbage", 9));
    ASSERT_TRUE(StoreNewestCatalogueStamp(path, 7));
    EXPECT_EQ(ReadWhole(path), "7\n");
}

TEST_F(StampStore, FailsWithoutLeavingAnythingWhenTheFileCannotBePlaced) {
    // The folder's place is taken by a file.
    const std::string blocker = Write("pelidrov", "not a folder");
    // The folder above the record cannot be made because a file has its name, so the store fails.
    EXPECT_FALSE(StoreNewestCatalogueStamp((dir / "pelidrov" / "catalogue-timestamp").string(), 1));
    // The file in the way is left as it was.
    EXPECT_EQ(ReadWhole(blocker), "not a folder");

    // The file's place is taken by a folder.
    fs::create_directories(dir / "state" / "catalogue-timestamp");
    // A folder stands where the record should be, so the record cannot be placed.
    EXPECT_FALSE(StoreNewestCatalogueStamp((dir / "state" / "catalogue-timestamp").string(), 1));
    // The empty lock file beside the record is the record's own and stays.
    EXPECT_EQ(Entries(dir / "state"), (std::vector<std::string>{"catalogue-timestamp", "catalogue-timestamp.lock"}));
    // The store puts nothing into the folder that is in the record's way.
    EXPECT_TRUE(fs::is_empty(dir / "state" / "catalogue-timestamp"));

    // An empty path fails rather than writing anywhere.
    EXPECT_FALSE(StoreNewestCatalogueStamp("", 1));
}

// One file to read: the raw bytes on disk and the stamp expected from them, with nullopt meaning
// they must read as no stamp.
struct StampFileCase {
    const char* name;
    std::string bytes;
    std::optional<uint64_t> stamp;
};
// Tests are named by the case name instead of a dump of the bytes.
void PrintTo(const StampFileCase& c, std::ostream* os) { *os << c.name; }

class StampFile : public TempDirTest, public testing::WithParamInterface<StampFileCase> {};

TEST_P(StampFile, Reads) {
    EXPECT_EQ(ReadNewestCatalogueStamp(Write("catalogue-timestamp", GetParam().bytes)), GetParam().stamp);
}

// A file is accepted only as decimal digits, leading zeros allowed, then at most one "\n" or
// "\r\n" and nothing else. 18446744073709551615 is the largest uint64_t, and one more is refused
// rather than wrapped. A zero byte after "17655" makes the file unreadable rather than yielding
// 17655; the string's length of 12 counts that byte.
INSTANTIATE_TEST_SUITE_P(
    Trust, StampFile,
    testing::Values(StampFileCase{"as_written", "1765577000\n", 1765577000},
                    StampFileCase{"without_newline", "1765577000", 1765577000},
                    StampFileCase{"windows_line_ending", "1765577000\r\n", 1765577000},
                    StampFileCase{"leading_zeros", "0001765577000\n", 1765577000},
                    StampFileCase{"largest", "18446744073709551615\n", std::numeric_limits<uint64_t>::max()},
                    // Damaged: read as no stamp.
                    StampFileCase{"empty", "", std::nullopt},
                    StampFileCase{"newline_only", "\n", std::nullopt},
                    StampFileCase{"letters", "abc\n", std::nullopt},
                    StampFileCase{"digits_then_letters", "1765577000x\n", std::nullopt},
                    StampFileCase{"space_before", " 1765577000\n", std::nullopt},
                    StampFileCase{"negative", "-1765577000\n", std::nullopt},
                    StampFileCase{"two_numbers", "1765577000\n1765577001\n", std::nullopt},
                    StampFileCase{"beyond_64_bits", "18446744073709551616\n", std::nullopt},
                    StampFileCase{"cut_off_by_a_zero_byte", std::string("17655\0" "77000\n", 12), std::nullopt},
                    StampFileCase{"far_too_long", std::string(100, '1') + "\n", std::nullopt}),
    testsupport::CaseName());

// ---------------------------------------------------------------------------------------------------------
// Where the stamp lives

// Sets or clears environment variables for one test and puts them back afterwards.
class SavedEnvironment {
public:
    // Each variable's value is saved on construction; nullopt marks one that was unset, as
    // distinct from one set to an empty string.
    explicit SavedEnvironment(std::vector<std::string> names) : names_(std::move(names)) {
        for (const std::string& name : names_) {
            const char* value = std::getenv(name.c_str());
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    // Every saved variable is put back; one that was unset before is unset again.
    ~SavedEnvironment() {
        for (std::size_t i = 0; i < names_.size(); ++i) Set(names_[i], saved_[i]);
    }
    // The POSIX calls: setenv with 1 overwrites an existing value, and nullopt unsets the
    // variable.
    static void Set(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }

private:
    // Parallel to saved_: the value at index i belongs to the name at index i.
    std::vector<std::string> names_;
    std::vector<std::optional<std::string>> saved_;
};

// stateHome and home are the values of XDG_STATE_HOME and HOME, with nullopt meaning unset; path
// is the expected result, with empty meaning no place.
struct PathCase {
    const char* name;
    std::optional<std::string> stateHome;
    std::optional<std::string> home;
    std::string path;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class StampPath : public testing::TestWithParam<PathCase> {};

// Both variables are saved first, so each case's settings are undone when it ends.
TEST_P(StampPath, FollowsTheEnvironment) {
    SavedEnvironment saved({"XDG_STATE_HOME", "HOME"});
    SavedEnvironment::Set("XDG_STATE_HOME", GetParam().stateHome);
    SavedEnvironment::Set("HOME", GetParam().home);
    EXPECT_EQ(trust::CatalogueStampPath(), GetParam().path);
}

// XDG_STATE_HOME is used only when it is absolute; an unset, empty or relative value falls back to
// HOME plus ".local/state". A trailing slash on either gives no double slash. Without a usable
// HOME or state home the path is empty.
INSTANTIATE_TEST_SUITE_P(
    Trust, StampPath,
    testing::Values(
        PathCase{"state_home", "/srv/state", "/home/ana", "/srv/state/pelidrov/catalogue-timestamp"},
        PathCase{"state_home_with_slash", "/srv/state/", "/home/ana", "/srv/state/pelidrov/catalogue-timestamp"},
        PathCase{"state_home_without_home", "/srv/state", std::nullopt, "/srv/state/pelidrov/catalogue-timestamp"},
        PathCase{"state_home_unset", std::nullopt, "/home/ana", "/home/ana/.local/state/pelidrov/catalogue-timestamp"},
        PathCase{"state_home_empty", "", "/home/ana", "/home/ana/.local/state/pelidrov/catalogue-timestamp"},
        PathCase{"state_home_relative", "state", "/home/ana", "/home/ana/.local/state/pelidrov/catalogue-timestamp"},
        PathCase{"home_with_slash", std::nullopt, "/home/ana/", "/home/ana/.local/state/pelidrov/catalogue-timestamp"},
        PathCase{"nowhere", std::nullopt, std::nullopt, ""},
        PathCase{"nowhere_with_empty_home", "relative", "", ""}),
    testsupport::CaseName());

// The store works at the place the environment names, end to end.
TEST_F(StampStore, StoresWhereTheEnvironmentSays) {
    // HOME points into the test folder, so the record is written there and not in the real home.
    SavedEnvironment saved({"XDG_STATE_HOME", "HOME"});
    SavedEnvironment::Set("XDG_STATE_HOME", std::nullopt);
    SavedEnvironment::Set("HOME", dir.string());
    ASSERT_TRUE(StoreNewestCatalogueStamp(trust::CatalogueStampPath(), 1765577000));
    EXPECT_EQ(ReadWhole(dir / ".local" / "state" / "pelidrov" / "catalogue-timestamp"), "1765577000\n");

    // Setting XDG_STATE_HOME moves the record to a new place.
    SavedEnvironment::Set("XDG_STATE_HOME", (dir / "xdg").string());
    // Nothing has been stored there yet, so there is no stamp, although the HOME record holds
    // 1765577000.
    EXPECT_EQ(ReadNewestCatalogueStamp(trust::CatalogueStampPath()), std::nullopt);
    // A record at one place does not limit another, so 5 is stored there even though it is far
    // below the first.
    ASSERT_TRUE(StoreNewestCatalogueStamp(trust::CatalogueStampPath(), 5));
    EXPECT_EQ(ReadWhole(dir / "xdg" / "pelidrov" / "catalogue-timestamp"), "5\n");
}

}  // namespace
