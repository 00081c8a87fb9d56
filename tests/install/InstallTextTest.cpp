#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <limits>
#include <string>

#include "install/InstallText.h"
#include "platform/Locale.h"
#include "tests/install/CountingNew.h"

namespace {

struct RateCase {
    int64_t speed;
    const char* separator;
    const char* expected;
};

TEST(RateSuffix, KilobytesBelowAndAtOneMillionMegabytesAbove) {
    const RateCase cases[] = {
        {0, ".", "% Downloading [Kb/s 0.00]"},
        {1536, ".", "% Downloading [Kb/s 1.50]"},
        {1000000, ".", "% Downloading [Kb/s 976.56]"},
        {1000001, ".", "% Downloading [Mb/s 1.00]"},
        {1536, ",", "% Downloading [Kb/s 1,50]"},
        {1000001, ",", "% Downloading [Mb/s 1,00]"},
        // Halves round away from zero: 1152 / 1024 = 1.125, 1,005,000 / 1,000,000 = 1.005.
        {1152, ".", "% Downloading [Kb/s 1.13]"},
        {1005000, ".", "% Downloading [Mb/s 1.01]"},
        {1004999, ".", "% Downloading [Mb/s 1.00]"},
        {123456789012, ".", "% Downloading [Mb/s 123456.79]"},
        {1, ".", "% Downloading [Kb/s 0.00]"},
        {5, ".", "% Downloading [Kb/s 0.00]"},   // 0.0048828125
        {6, ".", "% Downloading [Kb/s 0.01]"},   // 0.005859375
        // A negative rate (the byte count went down) keeps its sign unless it rounds to zero.
        {-1536, ".", "% Downloading [Kb/s -1.50]"},
        {-1, ".", "% Downloading [Kb/s 0.00]"},
        {std::numeric_limits<int64_t>::max(), ".", "% Downloading [Mb/s 9223372036854.78]"},
        {std::numeric_limits<int64_t>::min(), ".", "% Downloading [Kb/s -9007199254740992.00]"},
        {1536, "\xD9\xAB", "% Downloading [Kb/s 1\xD9\xAB" "50]"},  // a multi-byte separator
    };
    for (const RateCase& c : cases)
        EXPECT_EQ(RateSuffix(c.speed, c.separator), c.expected) << "speed " << c.speed;
}

// The download loop's texts: each call gives exactly RateSuffix's or UnknownSizeText's text, and a text
// is formatted again only when a figure it shows has changed (the rate's speed; the unknown size's
// tenths of megabytes or speed), each kind keeping its own.
TEST(TDownloadGaugeText, FormatsAgainOnlyWhenItsFiguresChangeAndStaysExact) {
    const struct Step {
        bool unknownSize;
        int64_t bytes;
        int64_t speed;
        bool formats;
    } steps[] = {
        {false, 0, 0, true},               // the first rate
        {false, 0, 0, false},
        {false, 0, 1536, true},
        {false, 999, 1536, false},         // the byte count is not part of the rate's text
        {false, 0, 1537, true},            // another speed, even with the same hundredths
        {false, 0, 1000001, true},         // into megabytes
        {true, 12300000, 1230000, true},   // the first unknown-size text
        {true, 12349999, 1230000, false},  // still 12.3 MB
        {true, 12350000, 1230000, true},   // 12.4 MB
        {true, 12350000, 1230001, true},   // another speed
        {false, 0, 1000001, false},        // the rate kept its own text meanwhile
        {true, -5, 0, true},               // a negative count shows 0.0
        {true, 0, 0, false},               // still 0.0, same speed
        {true, 49999, 0, false},           // rounds down to 0.0
        {true, 50000, 0, true},            // rounds up to 0.1
        {false, 0, std::numeric_limits<int64_t>::min(), true},
        {false, 0, std::numeric_limits<int64_t>::max(), true},
    };
    for (const char* separator : {".", "\xD9\xAB"}) {
        TDownloadGaugeText texts(separator);
        for (size_t i = 0; i < std::size(steps); ++i) {
            const Step& step = steps[i];
            const uint64_t before = texts.Formatted();
            const std::string text = step.unknownSize ? texts.UnknownSize(step.bytes, step.speed) : texts.Rate(step.speed);
            const std::string expected = step.unknownSize ? UnknownSizeText(step.bytes, step.speed, separator)
                                                          : RateSuffix(step.speed, separator);
            EXPECT_EQ(text, expected) << "step " << i << ", separator " << separator;
            EXPECT_EQ(texts.Formatted() - before, step.formats ? 1u : 0u) << "step " << i << ", separator " << separator;
        }
    }
}

TEST(TDownloadGaugeText, TheSameFiguresCostNoAllocation) {
    TDownloadGaugeText texts(",");
    texts.Rate(2500000);
    texts.UnknownSize(123456789, 2500000);
    const uint64_t allocations = counting::During([&] {
        for (int pass = 0; pass < 1000; ++pass) {
            texts.Rate(2500000);
            texts.UnknownSize(123456789 + pass, 2500000);  // all within 123.5 MB
        }
    });
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(texts.Formatted(), 2u);
    EXPECT_EQ(texts.Rate(2500000), "% Downloading [Mb/s 2,50]");
    EXPECT_EQ(texts.UnknownSize(123456789, 2500000), "123,5 MB Downloading [Mb/s 2,50]");
}

TEST(ChangeFileExt, ReplacesTheLastExtensionOfTheNameOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/pelidrov-0/tmpAb12Cd.tmp", "/tmp/pelidrov-0/tmpAb12Cd.exe"},
        {"/tmp/pelidrov-0/tmpAb12Cd", "/tmp/pelidrov-0/tmpAb12Cd.exe"},
        {"/tmp/dir.with.dots/tmpAb12Cd", "/tmp/dir.with.dots/tmpAb12Cd.exe"},
        {"/tmp/a.b/name.tar.gz", "/tmp/a.b/name.tar.exe"},
        {"name.", "name.exe"},
        {"", ".exe"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ChangeFileExt(in, ".exe"), out) << in;
}

TEST(InfoLabelText, TakesTheNameAfterTheLastSlashBackslashOrColon) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://example.test/builds/setup.exe", "setup.exe"},
        {"http://example.test/builds/", ""},
        {"http://example.test/builds/setup.exe?x=1", "setup.exe?x=1"},
        {"setup.exe", "setup.exe"},
        {"C:setup.exe", "setup.exe"},
        {"folder\\setup.exe", "setup.exe"},
        {"http://example.test:8080", "8080"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(InfoLabelText(in), out) << in;
}

TEST(UnknownSizeText, MegabytesWithOneDecimalThenTheRateAsTheGaugeShowsIt) {
    const struct {
        int64_t bytes;
        int64_t speed;
        const char* separator;
        const char* text;
    } cases[] = {
        {12300000, 1230000, ".", "12.3 MB Downloading [Mb/s 1.23]"},
        {0, 0, ".", "0.0 MB Downloading [Kb/s 0.00]"},
        {49999, 1536, ".", "0.0 MB Downloading [Kb/s 1.50]"},    // 1 MB is 1,000,000 bytes: rounds down
        {50000, 1536, ",", "0,1 MB Downloading [Kb/s 1,50]"},    // half rounds up; the locale's separator
        {999950000, 1000001, ".", "1000.0 MB Downloading [Mb/s 1.00]"},
        {int64_t{5} << 32, 1000000, ".", "21474.8 MB Downloading [Kb/s 976.56]"},  // beyond 32-bit counts
    };
    for (const auto& c : cases) EXPECT_EQ(UnknownSizeText(c.bytes, c.speed, c.separator), c.text) << c.bytes;
}

TEST(DiskFullMessage, NeededRoundsUpAndFreeRoundsDown) {
    EXPECT_EQ(DiskFullMessage(1000000, 999999),
              "Not enough free disk space for the setup file: 1 MB needed, 0 MB free.");
    EXPECT_EQ(DiskFullMessage(1000001, 1999999),
              "Not enough free disk space for the setup file: 2 MB needed, 1 MB free.");
    // A 1 GiB setup file and the 64 MiB the program keeps free: 1,140,850,688 bytes.
    EXPECT_EQ(DiskFullMessage((uint64_t{1} << 30) + SetupReserveBytes, 0),
              "Not enough free disk space for the setup file: 1141 MB needed, 0 MB free.");
}

TEST(SafeFileName, TheOfferedNameIsOneTheUserCanSaveAndSee) {
    const std::string longStem(300, 'a');
    const std::string accented = std::string(251, 'b') + "\xC3\xA9" + std::string(10, 'c') + ".exe";
    const std::pair<std::string, std::string> cases[] = {
        {"PelidrovDTF-9.0.3.21-x64.exe", "PelidrovDTF-9.0.3.21-x64.exe"},
        {".profile", "profile"},                       // never a hidden file, nor a shell's start-up file
        {"...bashrc", "bashrc"},
        {".", "setup.exe"},
        {"..", "setup.exe"},
        {"", "setup.exe"},                             // a link ending in "/"
        {"a\tb\nc\x01" "d\x7F.exe", "abcd.exe"},          // control characters dropped
        {"a/b.exe", "ab.exe"},                         // the file system refuses "/"
        {"\n.\x02", "setup.exe"},
        {"t\xC3\xA9l\xC3\xA9" "chargement.exe", "t\xC3\xA9l\xC3\xA9" "chargement.exe"},
        {"setup.exe?token=abc", "setup.exe?token=abc"},
        // Invisible controls that make a name read as another: "setup<RLO>fdp.exe" shows as "setupexe.pdf".
        {"setup\xE2\x80\xAE" "fdp.exe", "setupfdp.exe"},
        {"a\xE2\x80\x8B" "b\xE2\x80\x8F" "c\xE2\x80\xAA" "d\xE2\x81\xA6" "e\xE2\x81\xA9" "f\xEF\xBB\xBF.exe", "abcdef.exe"},
        // Neighbours of those ranges are ordinary characters and stay: U+2010 (hyphen), U+2030 (per mille).
        {"a\xE2\x80\x90" "b\xE2\x80\xB0.exe", "a\xE2\x80\x90" "b\xE2\x80\xB0.exe"},
        // Nothing a file chooser would expand: no variable, no home folder.
        {"$HOME.exe", "HOME.exe"},
        {"setup-${USER}.exe", "setup-{USER}.exe"},
        {"~root", "root"},
        {"~.~.bashrc", "bashrc"},
        {"setup~1.exe", "setup~1.exe"},                // a tilde inside the name is harmless
    };
    for (const auto& [offered, safe] : cases) EXPECT_EQ(SafeFileName(offered), safe) << offered;
    // At most 255 bytes, the extension kept, and never a broken character at the cut.
    EXPECT_EQ(SafeFileName(longStem + ".exe"), std::string(251, 'a') + ".exe");
    EXPECT_EQ(SafeFileName(longStem), std::string(255, 'a'));
    const std::string cut = SafeFileName(accented);
    EXPECT_EQ(cut, std::string(251, 'b') + ".exe") << "the two-byte character did not fit whole";
    EXPECT_EQ(SafeFileName(std::string(255, 'z')), std::string(255, 'z'));
}

// The separator comes from the user's locale as the environment names it. A German locale is compiled
// into a private folder (LOCPATH) so that the test needs no system-wide locale.
TEST(UserDecimalSeparator, FollowsTheUsersNumericLocale) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "pelidrov-locale-test";
    std::filesystem::create_directories(dir);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8"))
        GTEST_SKIP() << "localedef could not compile de_DE (package 'locales' missing)";
    setenv("LOCPATH", dir.c_str(), 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(platform::UserDecimalSeparator(), ",");
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(platform::UserDecimalSeparator(), ".");
    unsetenv("LC_ALL");
    unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
}

}  // namespace
