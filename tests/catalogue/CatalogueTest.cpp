/*
 * Checks, through parameterised gtest suites, how the catalogue functions read numbers and sizes,
 * compare names in ASCII case, fill a fixed update table from an XML document, and list and label
 * its entries. Each reading case runs twice: once from a file written into the per-test temporary
 * directory, and once from the same bytes in memory. Both readings must give the same table.
 * Picture turns the first count entries of a table into one string, so a whole table is checked
 * with a single equality. Tables are heap-allocated through make_unique so the address sanitizer
 * sees any write past their end.
 */
#include "catalogue/Catalogue.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::TempDirTest;

// ---------------------------------------------------------------------------------------------------------
// Numbers

struct NumberCase {
    // The input exactly as passed to CatalogueNumber, including surrounding spaces, tabs or an
    // embedded NUL.
    std::string text;
    // Expected result. 0 stands both for a real zero and for text the rule rejects, so these cases
    // cannot tell the two apart.
    int32_t value;
};
// Lets gtest show a failing case as its quoted text and expected value instead of raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << "\"" << c.text << "\" -> " << c.value; }

// One test instance runs for each NumberCase in the list below.
class Number : public testing::TestWithParam<NumberCase> {};

TEST_P(Number, ReadsAsTheRuleSays) { EXPECT_EQ(CatalogueNumber(GetParam().text), GetParam().value); }

// The cases pin down the rule: leading spaces only, at most one sign, and decimal or hex
// introduced by $, x, X, 0x or 0X. Any result outside 32 bits gives 0. Hex is read as 32 unsigned
// bits and then taken as signed, so $FFFFFFFF gives -1 and -$FFFFFFFF gives 1, while $100000000
// needs 33 bits and gives 0. Leading zeros never count toward the limit, as the 22-digit decimal
// case shows.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, Number,
    testing::Values(
        // decimal
        NumberCase{"9", 9}, NumberCase{" 9", 9}, NumberCase{"   9", 9}, NumberCase{"9 ", 0}, NumberCase{"+9", 9},
        NumberCase{"-9", -9}, NumberCase{"009", 9}, NumberCase{"0", 0}, NumberCase{"-0", 0}, NumberCase{"9.1", 0},
        NumberCase{"1e3", 0}, NumberCase{"2147483647", 2147483647}, NumberCase{"2147483648", 0},
        NumberCase{"-2147483648", -2147483647 - 1}, NumberCase{"-2147483649", 0},
        NumberCase{"99999999999999999999", 0}, NumberCase{"0000000000002147483647", 2147483647},
        // hexadecimal
        NumberCase{"$A", 10}, NumberCase{"x0A", 10}, NumberCase{"X0a", 10}, NumberCase{"0x0a", 10},
        NumberCase{"0X0a", 10}, NumberCase{"-$1", -1}, NumberCase{"+$1F", 31}, NumberCase{" $ff", 255},
        NumberCase{"$FFFFFFFF", -1}, NumberCase{"$7FFFFFFF", 2147483647}, NumberCase{"$80000000", -2147483647 - 1},
        NumberCase{"-$80000000", -2147483647 - 1}, NumberCase{"-$FFFFFFFF", 1}, NumberCase{"$100000000", 0},
        NumberCase{"$000000000000FF", 255}, NumberCase{"0x", 0}, NumberCase{"$", 0}, NumberCase{"x", 0},
        NumberCase{"$g", 0}, NumberCase{"$1 ", 0}, NumberCase{"0x-1", 0}, NumberCase{"$$1", 0},
        NumberCase{"00x1", 0}, NumberCase{"0b1", 0}, NumberCase{"#1", 0}, NumberCase{"h1", 0},
        // nothing, or not a number
        NumberCase{"", 0}, NumberCase{" ", 0}, NumberCase{"+", 0}, NumberCase{"-", 0}, NumberCase{"+-9", 0},
        NumberCase{"- 9", 0}, NumberCase{"\t9", 0}, NumberCase{"9\n", 0}, NumberCase{"\xC2\xA0" "9", 0},
        NumberCase{"\xEF\xBC\x99", 0}, NumberCase{"nine", 0}, NumberCase{std::string("9\0", 2), 0}));

// ---------------------------------------------------------------------------------------------------------
// Case

TEST(Catalogue, AsciiUpperCaseChangesOnlyAsciiLetters) {
    // Only a to z are raised. The punctuation just outside the letter ranges, such as ` before a,
    // { after z, and @ and [ around A to Z, must stay as it is.
    EXPECT_EQ(AsciiUpperCase("abcxyzABC019_-{}`@[]"), "ABCXYZABC019_-{}`@[]");
    // é, ß, dotless ı, ﬀ and a Cyrillic а stay as they are.
    EXPECT_EQ(AsciiUpperCase("\xC3\xA9\xC3\x9F\xC4\xB1\xEF\xAC\x80\xD0\xB0"), "\xC3\xA9\xC3\x9F\xC4\xB1\xEF\xAC\x80\xD0\xB0");
    // SameTextAscii folds only ASCII case, so these two spellings compare equal.
    EXPECT_TRUE(SameTextAscii("PelidrovDTF", "pELIDROVdtf"));
    EXPECT_FALSE(SameTextAscii("P\xC3\xA9lidrovDTF", "P\xC3\x89LIDROVDTF"));  // é is not É
    // Length counts as well: a trailing space makes the texts differ.
    EXPECT_FALSE(SameTextAscii("Full", "Full "));
}

// ---------------------------------------------------------------------------------------------------------
// Reading

std::string Wrap(const std::string& versions) {
    // Puts the given version elements inside the XML declaration, the root element and the product
    // element, so a case only writes what lies under the product.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SorvanticUpdater>\n<PelidrovDTF>\n" + versions +
           "</PelidrovDTF>\n</SorvanticUpdater>\n";
}

// The table in one line: "major.minor.release.build Full|Demo x64|x32 link;" per entry.
std::string Picture(const TSVUpdateSWTable& table, int32_t count) {
    std::string out;
    // Reads only the first count entries. Slots past count may hold anything and are never looked
    // at.
    for (int32_t i = 0; i < count; ++i) {
        // The table is indexed by size_t while count is int32_t, hence the cast.
        const TSVUpdateSW& e = table[static_cast<std::size_t>(i)];
        // A 32-bit entry prints as x32. An empty link leaves a space right before the semicolon,
        // as the expected tables below show.
        out += std::to_string(e.VMajor) + "." + std::to_string(e.VMinor) + "." + std::to_string(e.VRelease) + "." +
               std::to_string(e.VBuild) + (e.Demo ? " Demo" : " Full") + (e.isX64 ? " x64 " : " x32 ") + e.Link + ";";
    }
    return out;
}

// One reading case: a name for gtest, the whole document as bytes, and the expected Picture of the
// resulting table.
struct ReadCase {
    const char* name;
    std::string document;
    // Empty when the reading must produce no entry at all.
    std::string table;
};
// Printing only the name keeps long documents out of gtest's output.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Combines the temporary directory fixture, which supplies Write, with the parameter interface, so
// each case can put its document into a file.
class Reading : public TempDirTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(Reading, FillsTheTable) {
    auto table = std::make_unique<TSVUpdateSWTable>();
    int32_t count = 77;  // the reading starts from an empty table
    // Write returns the path of the file it created, and that path is handed to ReadCatalogue with
    // the product name. The call must return true, since no case here exceeds the table.
    EXPECT_TRUE(ReadCatalogue(Write("Update.xml", GetParam().document), "PelidrovDTF", *table, count));
    EXPECT_EQ(Picture(*table, count), GetParam().table);
    // A verified catalogue is read from the bytes that were verified, with the same result.
    count = 77;
    // count is set to 77 again before this call, so an in-memory reading that failed to start from
    // zero would show as a wrong count.
    EXPECT_TRUE(ReadCatalogueContent(GetParam().document, "PelidrovDTF", *table, count));
    EXPECT_EQ(Picture(*table, count), GetParam().table);
}

// One version with three editions: two full builds, one per CPU, and a demo. CPU x86 yields a
// 32-bit entry.
const std::string kExample = Wrap(
    "<V Major=\"9\" Minor=\"0\" Release=\"2\" Build=\"15\">\n"
    "  <Full CPU=\"x64\" Link=\"http://h/x64.exe\"/>\n"
    "  <Full CPU=\"x86\" Link=\"http://h/x86.exe\"/>\n"
    "  <Demo CPU=\"x64\" Link=\"http://h/demo.exe\"/>\n"
    "</V>\n");
// The expected Picture of kExample, reused by cases that wrap the same content in noise or a
// different prologue.
const std::string kExampleTable = "9.0.2.15 Full x64 http://h/x64.exe;9.0.2.15 Full x32 http://h/x86.exe;"
                                  "9.0.2.15 Demo x64 http://h/demo.exe;";

// Names and cases.
INSTANTIATE_TEST_SUITE_P(
    Names, Reading,
    testing::Values(
        ReadCase{"Example", kExample, kExampleTable},
        ReadCase{"ProductNameInOtherAsciiCase",
                 "<SorvanticUpdater><pELIDROVdtf><V Major=\"1\"><Full Link=\"a\"/></V></pELIDROVdtf></SorvanticUpdater>",
                 "1.0.0.0 Full x32 a;"},
        ReadCase{"OtherProductPassedOver",
                 "<SorvanticUpdater><PelidrovDTFX><V><Full/></V></PelidrovDTFX><Pelidrov><V><Full/></V></Pelidrov>"
                 "<P\xC3\xA9lidrovDTF><V><Full/></V></P\xC3\xA9lidrovDTF></SorvanticUpdater>",
                 ""},
        ReadCase{"RootNameIsCaseSensitive",
                 "<sorvanticupdater><PelidrovDTF><V><Full/></V></PelidrovDTF></sorvanticupdater>", ""},
        ReadCase{"RootMustBeAtTheTop",
                 "<Outer><SorvanticUpdater><PelidrovDTF><V><Full/></V></PelidrovDTF></SorvanticUpdater></Outer>", ""},
        ReadCase{"RootAfterOtherTopLevelNodes",
                 "<!-- c --><?SorvanticUpdater?><Other/><SorvanticUpdater><PelidrovDTF><V Build=\"3\"><Full/></V>"
                 "</PelidrovDTF></SorvanticUpdater><SorvanticUpdater><PelidrovDTF><V><Full/></V></PelidrovDTF>"
                 "</SorvanticUpdater>",
                 "0.0.0.3 Full x32 ;"},
        ReadCase{"EditionNamesInAnyAsciiCase",
                 Wrap("<V><Full/><FULL/><full/><Demo/><DEMO/><dEmO/></V>"),
                 "0.0.0.0 Full x32 ;0.0.0.0 Full x32 ;0.0.0.0 Full x32 ;0.0.0.0 Demo x32 ;0.0.0.0 Demo x32 ;"
                 "0.0.0.0 Demo x32 ;"},
        ReadCase{"OtherElementsUseNoEntry",
                 Wrap("<V><Beta/><Fulls/><Ful/><F\xC3\xBCll/><Full Link=\"a\"/><Trial/></V>"), "0.0.0.0 Full x32 a;"},
        ReadCase{"CpuValues",
                 Wrap("<V><Full CPU=\"x64\" Link=\"1\"/><Full CPU=\"X64\" Link=\"2\"/><Full CPU=\"x86\" Link=\"3\"/>"
                      "<Full CPU=\"amd64\" Link=\"4\"/><Full CPU=\"64\" Link=\"5\"/><Full CPU=\"\" Link=\"6\"/>"
                      "<Full Link=\"7\"/><Full CPU=\" x64\" Link=\"8\"/><Full cpu=\"x64\" Link=\"9\"/></V>"),
                 "0.0.0.0 Full x64 1;0.0.0.0 Full x64 2;0.0.0.0 Full x32 3;0.0.0.0 Full x32 4;0.0.0.0 Full x32 5;"
                 "0.0.0.0 Full x32 6;0.0.0.0 Full x32 7;0.0.0.0 Full x32 8;0.0.0.0 Full x32 9;"},
        ReadCase{"AttributeNamesAreExact",
                 Wrap("<V major=\"9\" MINOR=\"1\" Release=\"2\" build=\"3\"><Full CPU=\"x64\" link=\"l\"/></V>"),
                 "0.0.2.0 Full x64 ;"},
        ReadCase{"VersionValues",
                 Wrap("<V Major=\" 9\" Minor=\"9 \" Release=\"$A\" Build=\"-$1\"><Full/></V>"
                      "<V Major=\"+9\" Minor=\"009\" Release=\"0X0a\" Build=\"$FFFFFFFF\"><Full/></V>"
                      "<V Major=\"2147483648\" Minor=\"-2147483648\" Release=\"9.1\" Build=\"\"><Full/></V>"),
                 "9.0.10.-1 Full x32 ;9.9.10.-1 Full x32 ;0.-2147483648.0.0 Full x32 ;"},
        ReadCase{"FirstOfTwoEqualAttributesCounts",
                 Wrap("<V Major=\"1\" Major=\"2\"><Full CPU=\"x86\" CPU=\"x64\" Link=\"a\" Link=\"b\"/></V>"),
                 "1.0.0.0 Full x32 a;"},
        ReadCase{"LinkDecoded",
                 Wrap("<V><Full Link=\"http://h/s?a=1&amp;b=2&#x2F;&#233;&unknown;\"/></V>"),
                 "0.0.0.0 Full x32 http://h/s?a=1&b=2/\xC3\xA9&unknown;;"},
        ReadCase{"LinkTakenExactly", Wrap("<V><Full Link=\"  http://h/a b.exe \"/></V>"),
                 "0.0.0.0 Full x32   http://h/a b.exe ;"}),
    testsupport::CaseName());

// Structure.
INSTANTIATE_TEST_SUITE_P(
    Structure, Reading,
    testing::Values(
        ReadCase{"TwoProductsReadInOrder",
                 "<SorvanticUpdater><PelidrovDTF><V Major=\"1\"><Full/></V></PelidrovDTF><Other><V><Full/></V></Other>"
                 "<PELIDROVDTF><V Major=\"2\"><Full/></V></PELIDROVDTF></SorvanticUpdater>",
                 "1.0.0.0 Full x32 ;2.0.0.0 Full x32 ;"},
        ReadCase{"VersionNamesFreeAndNoiseBetween",
                 Wrap("text<!-- comment --><Release9 Major=\"9\" Minor=\"0\" Release=\"2\" Build=\"15\">"
                      "\n  words <Full CPU=\"x64\" Link=\"http://h/x64.exe\"/><![CDATA[<Full/>]]>"
                      "<!--<Full/>--><Full CPU=\"x86\" Link=\"http://h/x86.exe\"/>"
                      "<Demo CPU=\"x64\" Link=\"http://h/demo.exe\"/>more</Release9><?pi?>"),
                 kExampleTable},
        ReadCase{"VersionWithoutEditions", Wrap("<V Major=\"1\"/><V Major=\"2\">t</V><V Major=\"3\"><Full/></V>"),
                 "3.0.0.0 Full x32 ;"},
        ReadCase{"EditionInsideEditionNotRead",
                 Wrap("<V><Full Link=\"outer\"><Full Link=\"inner\"/></Full><X><Full Link=\"deeper\"/></X></V>"),
                 "0.0.0.0 Full x32 outer;"},
        ReadCase{"EditionDirectlyInProductUsesNoEntry", Wrap("<Full Link=\"a\"/><V><Full Link=\"b\"/></V>"),
                 "0.0.0.0 Full x32 b;"},
        // A processing instruction is named by its target; under a version, one named like an edition is
        // told apart by name alone and counts, without attributes.
        ReadCase{"ProcessingInstructionNamedFull", Wrap("<V Major=\"4\"><?Full CPU=\"x64\"?></V>"),
                 "4.0.0.0 Full x32 ;"},
        ReadCase{"UnclosedEditionSwallowsTheNext",
                 Wrap("<V><Full Link=\"a\"><Full Link=\"b\"/></V><V Major=\"2\"><Full Link=\"c\"/></V>"),
                 // "</V>" closes the open Full; the next "<V>" then lies inside the first V, at edition level.
                 "0.0.0.0 Full x32 a;"},
        ReadCase{"StrayEndTagsIgnored", "</x></SorvanticUpdater>" + kExample + "</y>", kExampleTable},
        ReadCase{"CatalogueCutShort",
                 "<SorvanticUpdater><PelidrovDTF><V Major=\"9\"><Full CPU=\"x64\" Link=\"a\"/><Full CPU=\"x64\" Li",
                 "9.0.0.0 Full x64 a;9.0.0.0 Full x64 ;"},
        ReadCase{"ByteOrderMarkAndOtherDeclaredEncoding",
                 "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + kExample.substr(kExample.find('\n')),
                 kExampleTable},
        ReadCase{"OnlyDemoEditions", Wrap("<V Major=\"1\"><Demo CPU=\"x64\" Link=\"d\"/></V>"),
                 "1.0.0.0 Demo x64 d;"},
        ReadCase{"EmptyFile", "", ""}, ReadCase{"NoRoot", "<Catalogue/>", ""},
        ReadCase{"CrLfLineEnds", "<SorvanticUpdater>\r\n<PelidrovDTF>\r\n<V Build=\"1\">\r\n<Full Link=\"a\"/>\r\n"
                                 "</V>\r\n</PelidrovDTF>\r\n</SorvanticUpdater>\r\n",
                 "0.0.0.1 Full x32 a;"}),
    testsupport::CaseName());

// A missing file is not an error. The reading returns true and touches neither table nor count, so
// the caller keeps what it already had.
TEST_F(TempDirTest, NoFileLeavesTableAndCountAlone) {
    auto table = std::make_unique<TSVUpdateSWTable>();
    (*table)[0].Link = "kept";
    int32_t count = 1;
    // The path is built in the fixture's directory, but no file is written there first.
    EXPECT_TRUE(ReadCatalogue((dir / "Update.xml").string(), "PelidrovDTF", *table, count));
    EXPECT_EQ(count, 1);
    EXPECT_EQ((*table)[0].Link, "kept");
    // A directory of that name is no file either.
    std::filesystem::create_directory(dir / "Folder.xml");
    // A directory at the path is treated like a missing file, not as a load failure: true, and
    // count stays at 1.
    EXPECT_TRUE(ReadCatalogue((dir / "Folder.xml").string(), "PelidrovDTF", *table, count));
    EXPECT_EQ(count, 1);
}

// Unlike a missing file, a document that cannot be loaded raises xml::EXmlError instead of
// returning.
TEST_F(TempDirTest, LoadFailureThrowsAndLeavesTableAndCountAlone) {
    auto table = std::make_unique<TSVUpdateSWTable>();
    (*table)[0].Link = "kept";
    int32_t count = 1;
    // The catalogue in a single-byte code page: "é" as one byte.
    const std::string file = Write("Update.xml", Wrap("<V><Full Link=\"caf\xE9\"/></V>"));
    try {
        ReadCatalogue(file, "PelidrovDTF", *table, count);
        // Reached only if ReadCatalogue returns instead of throwing, which fails the test.
        FAIL() << "read";
    } catch (const xml::EXmlError& error) {
        // The message is compared exactly, so any change to the loader's wording fails here.
        EXPECT_STREQ(error.what(), "No mapping for the Unicode character exists in the target multi-byte code page");
    }
    // The failure comes before any entry is written: count and the first entry's link are as they
    // were set above.
    EXPECT_EQ(count, 1);
    EXPECT_EQ((*table)[0].Link, "kept");
}

// count is an output, not a starting point. The second reading's single entry replaces the first
// reading's three, and the stale entries past the new count are never looked at.
TEST_F(TempDirTest, ReadingReplacesWhatTheTableHeld) {
    auto table = std::make_unique<TSVUpdateSWTable>();
    int32_t count = 0;
    ASSERT_TRUE(ReadCatalogue(Write("a.xml", kExample), "PelidrovDTF", *table, count));
    ASSERT_EQ(count, 3);
    ASSERT_TRUE(ReadCatalogue(Write("b.xml", Wrap("<V Major=\"5\"><Demo/></V>")), "PelidrovDTF", *table, count));
    EXPECT_EQ(Picture(*table, count), "5.0.0.0 Demo x32 ;");
}

// The table holds 501 entries; a catalogue with more stops there, says so (false), and writes nothing past
// it. The table is allocated on its own so that the address sanitizer sees any write past its end.
std::string Editions(int n) {
    // Builds one version holding n editions, each followed by a Beta element. Beta takes no entry,
    // so the count must come from editions alone.
    std::string versions = "<V Major=\"9\">";
    for (int i = 0; i < n; ++i)
        versions += (i % 3 == 0 ? "<Demo" : "<Full") + std::string(" Link=\"") + std::to_string(i) + "\"/><Beta/>";
    return Wrap(versions + "</V>");
}

// 501 editions fit and the reading returns true. 502 and 2000 both stop at 501 and return false.
// Entries 0 and 500 hold links "0" and "500" in every case, showing the first 501 were kept in
// order and the rest dropped.
TEST_F(TempDirTest, TheTableHoldsFiveHundredAndOneEditions) {
    const struct {
        int editions;
        bool allRead;
    } cases[] = {{501, true}, {502, false}, {2000, false}};
    for (const auto& c : cases) {
        // Names the edition count in any failure message, since the three cases share one test
        // body.
        SCOPED_TRACE(std::to_string(c.editions) + " editions");
        auto table = std::make_unique<TSVUpdateSWTable>();
        int32_t count = 0;
        EXPECT_EQ(ReadCatalogue(Write("Update.xml", Editions(c.editions)), "PelidrovDTF", *table, count), c.allRead);
        EXPECT_EQ(count, 501);
        EXPECT_EQ((*table)[0].Link, "0");
        EXPECT_EQ((*table)[500].Link, "500");
        EXPECT_TRUE((*table)[498].Demo);  // every third edition is a demo, and counts like the others
        // 500 % 3 is 2, so the last kept edition is a full build.
        EXPECT_FALSE((*table)[500].Demo);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Sizes

struct SizeCase {
    const char* name;
    std::string text;
    // nullopt when the text must be rejected.
    std::optional<uint64_t> value;
};
// Printing only the name keeps control bytes and very long digit strings out of gtest's output.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SetupSize : public testing::TestWithParam<SizeCase> {};

TEST_P(SetupSize, IsDecimalDigitsFromOneToTheLargestFileOffset) {
    EXPECT_EQ(ParseSetupSize(GetParam().text), GetParam().value);
}

// Accepted sizes are plain ASCII decimal digits, with no sign, spacing, grouping or prefix, from 1
// up to 9223372036854775807, the largest signed 64-bit value. Zero gives nullopt, and so does
// anything past that limit, whatever the leading zeros. The overflowing cases include values that
// exactly fill or wrap 64 unsigned bits.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, SetupSize,
    testing::Values(
        SizeCase{"One", "1", 1}, SizeCase{"Typical", "48213760", 48213760},
        SizeCase{"LeadingZeros", "00012", 12},
        SizeCase{"Beyond32Bits", "4294967297", 4294967297u},
        SizeCase{"Largest", "9223372036854775807", 9223372036854775807u},
        SizeCase{"LargestWithLeadingZeros", "0000009223372036854775807", 9223372036854775807u},
        SizeCase{"Empty", "", std::nullopt}, SizeCase{"Zero", "0", std::nullopt},
        SizeCase{"ZeroWithLeadingZeros", "0000", std::nullopt}, SizeCase{"LetterAfter", "12a", std::nullopt},
        SizeCase{"Negative", "-5", std::nullopt}, SizeCase{"Plus", "+5", std::nullopt},
        SizeCase{"SpaceBefore", " 12", std::nullopt}, SizeCase{"SpaceAfter", "12 ", std::nullopt},
        SizeCase{"TabBefore", "\t12", std::nullopt}, SizeCase{"Hex", "0x10", std::nullopt},
        SizeCase{"DollarHex", "$10", std::nullopt}, SizeCase{"Fraction", "12.0", std::nullopt},
        SizeCase{"Exponent", "1e3", std::nullopt}, SizeCase{"Grouped", "1,000", std::nullopt},
        SizeCase{"FullwidthDigit", "\xEF\xBC\x91", std::nullopt},
        SizeCase{"NulAfter", std::string("12\0", 3), std::nullopt},
        SizeCase{"OneBeyondTheLargest", "9223372036854775808", std::nullopt},
        SizeCase{"Nineteen9s", "9999999999999999999", std::nullopt},
        SizeCase{"Largest64BitUnsigned", "18446744073709551615", std::nullopt},
        // 2^64 + 1 and 2^65 + 1: arithmetic that wraps would read 1.
        SizeCase{"WrapsTo1In64Bits", "18446744073709551617", std::nullopt},
        SizeCase{"WrapsTo1Twice", "36893488147419103233", std::nullopt},
        SizeCase{"ThirtyDigits", std::string(30, '1'), std::nullopt}),
    testsupport::CaseName());

// ---------------------------------------------------------------------------------------------------------
// Checksums and sizes

const std::string kSum = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// The same 64 hex digits as kSum in upper case. A kept checksum is expected back in lower case.
const std::string kSumUpper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

// Each helper starts with a space, so results can be joined straight after a tag name or another
// attribute.
std::string Sha(const std::string& value) { return " SHA256=\"" + value + "\""; }
std::string Size(const std::string& value) { return " Size=\"" + value + "\""; }

// One edition's SHA256 and Size attributes and what the reading must make of them. Either the
// entry is kept with the stored values, or the edition is passed over with the offending raw
// texts.
struct AttributeCase {
    const char* name;
    std::string attributes;  // the edition's SHA256 and Size attributes as written in its tag
    bool kept;               // the edition takes a table entry
    std::string storedSum;   // kept: what the entry's SHA256 holds
    uint64_t storedSize;     // kept: what the entry's Size holds
    std::optional<std::string> badSum;   // passed over: the malformed SHA256 as written, if it is one
    std::optional<std::string> badSize;  // passed over: the malformed Size as written, if it is one
};
void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }

// A kept case expects no malformed text for either attribute.
AttributeCase Kept(const char* name, std::string attributes, std::string sum, uint64_t size) {
    return {name, std::move(attributes), true, std::move(sum), size, std::nullopt, std::nullopt};
}
// A passed case has no stored values to check, so they are filled with empty text and zero.
AttributeCase Passed(const char* name, std::string attributes, std::optional<std::string> badSum,
                     std::optional<std::string> badSize) {
    return {name, std::move(attributes), false, "", 0, std::move(badSum), std::move(badSize)};
}

// Same fixture pattern as Reading, parameterised over AttributeCase.
class EditionAttributes : public TempDirTest, public testing::WithParamInterface<AttributeCase> {};

// The edition under test stands between two plain ones, so that a skipped edition shows as a missing
// middle entry and not as a shifted or half-filled one. The table starts out holding another reading's
// values, which an entry without a checksum or size must not keep.
TEST_P(EditionAttributes, AreKeptNormalisedOrTheEditionIsPassedOver) {
    const AttributeCase& c = GetParam();
    auto table = std::make_unique<TSVUpdateSWTable>();
    // Every slot starts with an upper-case checksum and size 777, values no case expects, so an
    // entry that inherits them is caught.
    for (TSVUpdateSW& stale : *table) {
        stale.SHA256 = kSumUpper;
        stale.Size = 777;
    }
    int32_t count = 0;
    // ReadCatalogue's optional last argument collects each edition it passes over.
    std::vector<SkippedEdition> skipped;
    // The tested attributes are appended to the middle edition only: the x64 full build with link
    // b.
    ASSERT_TRUE(ReadCatalogue(Write("Update.xml", Wrap("<V Major=\"9\"><Full Link=\"a\"/><Full CPU=\"x64\" Link=\"b\"" +
                                                         c.attributes + "/><Demo Link=\"c\"/></V>")),
                              "PelidrovDTF", *table, count, &skipped));
    if (c.kept) {
        // All three editions are kept, and the middle one sits at index 1.
        EXPECT_EQ(Picture(*table, count), "9.0.0.0 Full x32 a;9.0.0.0 Full x64 b;9.0.0.0 Demo x32 c;");
        EXPECT_EQ((*table)[1].SHA256, c.storedSum);
        EXPECT_EQ((*table)[1].Size, c.storedSize);
        EXPECT_TRUE(skipped.empty());
    } else {
        // The middle edition takes no entry, so the demo moves up to index 1 and count is 2.
        EXPECT_EQ(Picture(*table, count), "9.0.0.0 Full x32 a;9.0.0.0 Demo x32 c;");
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(skipped[0].entry.Link, "b");
        EXPECT_TRUE(skipped[0].entry.isX64);
        EXPECT_FALSE(skipped[0].entry.Demo);
        EXPECT_EQ(skipped[0].entry.VMajor, 9);
        // The passed-over entry carries its version, CPU, edition and link, but neither checksum
        // nor size, even when one of the two was well formed.
        EXPECT_EQ(skipped[0].entry.SHA256, "");
        EXPECT_EQ(skipped[0].entry.Size, 0u);
        // checksum and size hold the raw attribute text only for the malformed one. A well-formed
        // or absent one is nullopt.
        EXPECT_EQ(skipped[0].checksum, c.badSum);
        EXPECT_EQ(skipped[0].size, c.badSize);
    }
    // Index 0 and count - 1 are the plain editions before and after the tested one. Both must have
    // shed the stale checksum and size.
    for (const std::size_t plain : {std::size_t{0}, static_cast<std::size_t>(count - 1)}) {
        EXPECT_EQ((*table)[plain].SHA256, "");
        EXPECT_EQ((*table)[plain].Size, 0u);
    }
}

// A checksum must be exactly 64 hex digits in any case, and it is stored lower-cased. An absent
// attribute keeps the entry with an empty checksum. An empty, short, long, non-hex or space-padded
// one passes the edition over, including a 40-digit value.
INSTANTIATE_TEST_SUITE_P(
    Checksum, EditionAttributes,
    testing::Values(Kept("Absent", "", "", 0), Kept("LowerCase", Sha(kSum), kSum, 0),
                    Kept("UpperCaseStoredLower", Sha(kSumUpper), kSum, 0),
                    Kept("MixedCase", Sha(kSumUpper.substr(0, 32) + kSum.substr(32)), kSum, 0),
                    Passed("Empty", Sha(""), "", std::nullopt),
                    Passed("OneDigitShort", Sha(kSum.substr(1)), kSum.substr(1), std::nullopt),
                    Passed("OneDigitLong", Sha(kSum + "0"), kSum + "0", std::nullopt),
                    Passed("NotHex", Sha("g" + kSum.substr(1)), "g" + kSum.substr(1), std::nullopt),
                    Passed("SurroundingSpace", Sha(" " + kSum.substr(1)), " " + kSum.substr(1), std::nullopt),
                    Passed("Sha1Length", Sha(kSum.substr(0, 40)), kSum.substr(0, 40), std::nullopt)),
    testsupport::CaseName());

// The reading takes a size exactly as ParseSetupSize does; these cases check that each kind of answer
// reaches the entry or the list of passed-over editions.
INSTANTIATE_TEST_SUITE_P(
    Size, EditionAttributes,
    testing::Values(Kept("Plain", Size("48213760"), "", 48213760), Kept("LeadingZeros", Size("0012"), "", 12),
                    Kept("Largest", Size("9223372036854775807"), "", 9223372036854775807u),
                    Passed("Empty", Size(""), std::nullopt, ""), Passed("LetterAfter", Size("12a"), std::nullopt, "12a"),
                    Passed("Negative", Size("-5"), std::nullopt, "-5"),
                    Passed("SpaceBefore", Size(" 12"), std::nullopt, " 12"),
                    Passed("Hex", Size("0x10"), std::nullopt, "0x10"), Passed("Zero", Size("0"), std::nullopt, "0"),
                    Passed("Overflowing", Size("9223372036854775808"), std::nullopt, "9223372036854775808"),
                    Passed("TwentyDigits", Size("18446744073709551617"), std::nullopt, "18446744073709551617"),
                    // A character reference reaches the value decoded, and the decoded text is what is kept.
                    Passed("DecodedTab", Size("&#9;12"), std::nullopt, "\t12")),
    testsupport::CaseName());

// Either attribute, both, in either order; one malformed one is enough to pass the edition over, and
// each malformed one is reported.
INSTANTIATE_TEST_SUITE_P(
    Both, EditionAttributes,
    testing::Values(Kept("BothGood", Sha(kSumUpper) + Size("1024"), kSum, 1024),
                    Kept("SizeFirst", Size("1024") + Sha(kSum), kSum, 1024),
                    Passed("GoodSumBadSize", Sha(kSum) + Size("-1"), std::nullopt, "-1"),
                    Passed("BadSumGoodSize", Sha("abc") + Size("1024"), "abc", std::nullopt),
                    Passed("BothBad", Size("0") + Sha("abc"), "abc", "0")),
    testsupport::CaseName());

TEST_F(TempDirTest, ChecksumAndSizeAttributeNamesAreExact) {
    auto table = std::make_unique<TSVUpdateSWTable>();
    int32_t count = 0;
    std::vector<SkippedEdition> skipped;
    // "sha256" and "size" are other attributes: no reason to pass the edition over. Of two equal
    // attributes the first counts.
    ASSERT_TRUE(ReadCatalogue(Write("Update.xml", Wrap("<V><Full sha256=\"bad\" SHA256=\"" + kSum +
                                                       "\" SHA256=\"x\" size=\"bad\" SIZE=\"0\" Size=\"42\" Size=\"x\"/>"
                                                       "<Full size=\"7\"/><Full Size=\"x\" Size=\"42\"/></V>")),
                              "PelidrovDTF", *table, count, &skipped));
    // The first edition is kept with its first SHA256 and first Size. The second is kept with size
    // 0, because lower-case size is not the Size attribute. The third is passed over, because its
    // first Size is x.
    ASSERT_EQ(count, 2);
    EXPECT_EQ((*table)[0].SHA256, kSum);
    EXPECT_EQ((*table)[0].Size, 42u);
    EXPECT_EQ((*table)[1].Size, 0u);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].size, "x");
}

TEST_F(TempDirTest, SkippedEditionsTakeNoPlaceInTheFullTable) {
    // 501 good editions after 10 malformed ones (checksums and sizes): all 501 fit.
    std::string versions = "<V>";
    // Even indexes give a malformed checksum and odd ones a zero size, so both kinds of rejection
    // are counted.
    for (int i = 0; i < 10; ++i) versions += i % 2 == 0 ? "<Full SHA256=\"bad\"/>" : "<Full Size=\"0\"/>";
    for (int i = 0; i < 501; ++i)
        versions += "<Full Link=\"" + std::to_string(i) + "\" Size=\"" + std::to_string(i + 1) + "\"/>";
    auto table = std::make_unique<TSVUpdateSWTable>();
    int32_t count = 0;
    std::vector<SkippedEdition> skipped;
    // Returns true because passed-over editions take no slot, leaving room for all 501 good ones.
    EXPECT_TRUE(ReadCatalogue(Write("Update.xml", Wrap(versions + "</V>")), "PelidrovDTF", *table, count, &skipped));
    EXPECT_EQ(count, 501);
    EXPECT_EQ((*table)[500].Link, "500");
    EXPECT_EQ((*table)[500].Size, 501u);
    EXPECT_EQ(skipped.size(), 10u);
}

// The fifth argument of ListedEntries, when true, limits the listing to entries that have a
// checksum. When false, all four 64-bit entries are listed.
TEST(Catalogue, ASignedCatalogueListsOnlyBuildsWithAChecksum) {
    TSVUpdateSWTable table;
    // Only the first four entries are set up, and four is the count passed.
    for (std::size_t i = 0; i < 4; ++i) table[i].isX64 = true;
    table[1].SHA256 = kSum;
    table[3].SHA256 = kSum;
    // Entries 1 and 3 are the two given a checksum.
    EXPECT_EQ(ListedEntries(table, 4, true, false, true), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(ListedEntries(table, 4, true, false, false), (std::vector<int32_t>{0, 1, 2, 3}));
}

// ---------------------------------------------------------------------------------------------------------
// Listing and labels

TEST(Catalogue, ListsFullBuildsOfTheArchitectureInTableOrder) {
    TSVUpdateSWTable table;
    // Each pair is isX64 then Demo for one entry. x64 full builds sit at 0, 3 and 5, the only x32
    // full build at 1, an x64 demo at 2 and an x32 demo at 4.
    const bool kinds[][2] = {{true, false}, {false, false}, {true, true}, {true, false}, {false, true}, {true, false}};
    for (std::size_t i = 0; i < 6; ++i) {
        table[i].isX64 = kinds[i][0];
        table[i].Demo = kinds[i][1];
    }
    EXPECT_EQ(ListedEntries(table, 6, true, false), (std::vector<int32_t>{0, 3, 5}));
    // Entry 4 is 32-bit but a demo, so only entry 1 is listed.
    EXPECT_EQ(ListedEntries(table, 6, false, false), (std::vector<int32_t>{1}));
    // Passing true for the demo flag lists only x64 demos, so entry 2 alone.
    EXPECT_EQ(ListedEntries(table, 6, true, true), (std::vector<int32_t>{2}));
    EXPECT_EQ(ListedEntries(table, 4, true, false), (std::vector<int32_t>{0, 3}));  // only entries in use
    // A zero count lists nothing, whatever the table holds.
    EXPECT_EQ(ListedEntries(table, 0, true, false), std::vector<int32_t>{});
}

// The label is the architecture text, then the four numbers joined by dots, each printed as a
// signed decimal. Minor is left at its default 0 in the first entry.
TEST(Catalogue, LabelJoinsTheFourNumbers) {
    TSVUpdateSW entry;
    entry.VMajor = 9;
    entry.VRelease = 2;
    entry.VBuild = 15;
    // The architecture text comes from the second argument, not from the entry's isX64.
    EXPECT_EQ(BuildLabel(entry, true), "Pelidrov x64 V 9.0.2.15");
    EXPECT_EQ(BuildLabel(entry, false), "Pelidrov x32 V 9.0.2.15");
    entry.VMajor = -1;
    entry.VMinor = -2147483647 - 1;
    entry.VRelease = 2147483647;
    entry.VBuild = 0;
    EXPECT_EQ(BuildLabel(entry, true), "Pelidrov x64 V -1.-2147483648.2147483647.0");
    // A value-initialised entry labels as all zeros.
    EXPECT_EQ(BuildLabel(TSVUpdateSW{}, true), "Pelidrov x64 V 0.0.0.0");
}

TEST_F(TempDirTest, ExampleCatalogueListsOneItemPerArchitecture) {
    auto table = std::make_unique<TSVUpdateSWTable>();
    int32_t count = 0;
    ASSERT_TRUE(ReadCatalogue(Write("Update.xml", kExample), "PelidrovDTF", *table, count));
    // kExample has x64 and x86 full builds and an x64 demo. The demo is not listed, because the
    // demo argument is false.
    const std::vector<int32_t> x64 = ListedEntries(*table, count, true, false);
    const std::vector<int32_t> x32 = ListedEntries(*table, count, false, false);
    ASSERT_EQ(x64, std::vector<int32_t>{0});
    ASSERT_EQ(x32, std::vector<int32_t>{1});
    // Both labels show the same version, since all editions of one V share its numbers.
    EXPECT_EQ(BuildLabel((*table)[0], true), "Pelidrov x64 V 9.0.2.15");
    EXPECT_EQ(BuildLabel((*table)[1], false), "Pelidrov x32 V 9.0.2.15");
}

TEST_F(TempDirTest, MissingVersionAttributesLabelAllZeros) {
    auto table = std::make_unique<TSVUpdateSWTable>();
    int32_t count = 0;
    // V has no attributes, so all four version numbers read as 0.
    ASSERT_TRUE(ReadCatalogue(Write("Update.xml", Wrap("<V><Full CPU=\"x64\"/></V>")), "PelidrovDTF", *table, count));
    ASSERT_EQ(ListedEntries(*table, count, true, false), std::vector<int32_t>{0});
    EXPECT_EQ(BuildLabel((*table)[0], true), "Pelidrov x64 V 0.0.0.0");
    EXPECT_EQ((*table)[0].Link, "");  // listed all the same, with an empty link
}

}  // namespace
