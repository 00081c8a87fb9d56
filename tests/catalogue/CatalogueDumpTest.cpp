// Runs the real catalogue-dump program on catalogue files and checks its output and exit code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueDumpFormat.h"
#include "tests/support/TempDir.h"
#include "tests/trust/MinisignTool.h"

namespace {

// The exit code stays -1 unless the shell's "code" file was read.
struct DumpRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The text is wrapped for /bin/sh in single quotes, and each ' becomes '\'' ; for example, it's
// becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The whole file is read in binary mode, so CR bytes and NULs reach the comparisons unchanged.
std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class DumpTest : public testsupport::TempDirTest {
protected:
    // Runs the program with the given (already quoted) arguments through the shell, which also
    // reports its exit code.
    DumpRun Dump(const std::string& arguments) {
        // Output, errors and exit code each go to their own file in dir. The shell's own status is
        // that of the final echo, which is why std::system is expected to return 0 whatever the
        // program did.
        const std::string command = Quote(CATALOGUE_DUMP_PATH) + " " + arguments + " >" + Quote((dir / "out").string()) +
                                    " 2>" + Quote((dir / "err").string()) + "; echo $? >" +
                                    Quote((dir / "code").string());
        EXPECT_EQ(std::system(command.c_str()), 0);
        DumpRun run;
        // The code file holds the number followed by a newline, which stoi ignores.
        run.exitCode = std::stoi(Slurp(dir / "code"));
        run.out = Slurp(dir / "out");
        run.err = Slurp(dir / "err");
        return run;
    }
    DumpRun DumpFile(const std::string& name, const std::string& bytes) { return Dump(Quote(Write(name, bytes))); }
};

// The second version uses Build="$10", a lowercase "full" element, a "X64" CPU and no link. The
// expected output reads these as build 16, a Full edition, x64 and an empty link.
const std::string kExample =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SorvanticUpdater>\n"
    "  <PelidrovDTF>\n"
    "    <Version Major=\"9\" Minor=\"0\" Release=\"2\" Build=\"15\">\n"
    "      <Full CPU=\"x64\" Link=\"http://h/9.0.2.15/x64.exe\"/>\n"
    "      <Full CPU=\"x86\" Link=\"http://h/9.0.2.15/x86.exe\"/>\n"
    "      <Demo CPU=\"x64\" Link=\"http://h/9.0.2.15/demo.exe\"/>\n"
    "    </Version>\n"
    "    <Version Major=\"9\" Minor=\"0\" Release=\"1\" Build=\"$10\">\n"
    "      <full CPU=\"X64\"/>\n"
    "    </Version>\n"
    "  </PelidrovDTF>\n"
    "</SorvanticUpdater>\n";

TEST_F(DumpTest, PrintsEntriesThenTheListOfEachArchitecture) {
    const DumpRun run = DumpFile("Update.xml", kExample);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "entry\t0\t9.0.2.15\tFull\tx64\thttp://h/9.0.2.15/x64.exe\n"
              "entry\t1\t9.0.2.15\tFull\tx32\thttp://h/9.0.2.15/x86.exe\n"
              "entry\t2\t9.0.2.15\tDemo\tx64\thttp://h/9.0.2.15/demo.exe\n"
              "entry\t3\t9.0.1.16\tFull\tx64\t\n"
              "list x64\tPelidrov x64 V 9.0.2.15\n"
              "list x64\tPelidrov x64 V 9.0.1.16\n"
              "list x32\tPelidrov x32 V 9.0.2.15\n");
}

TEST_F(DumpTest, EmptyTablePrintsNothing) {
    // An empty file, a different root element, and an empty root all give exit code 0 and no
    // output at all.
    for (const std::string& document : {std::string(), std::string("<Other/>"), std::string("<SorvanticUpdater/>")}) {
        const DumpRun run = DumpFile("Update.xml", document);
        EXPECT_EQ(run.exitCode, 0) << document;
        EXPECT_EQ(run.out, "") << document;
        EXPECT_EQ(run.err, "") << document;
    }
}

TEST_F(DumpTest, FileThatIsNotUtf8FailsWithTheLoadMessage) {
    // \xE9 on its own is not valid UTF-8, so loading fails with exit code 1 and the load's message
    // goes to stderr.
    const DumpRun run = DumpFile("Update.xml", "<SorvanticUpdater a=\"\xE9\"/>");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("No mapping for the Unicode character exists in the target multi-byte code page"),
              std::string::npos)
        << run.err;
}

TEST_F(DumpTest, WrongCommandLineOrMissingFileIsAUsageError) {
    const std::string file = Quote(Write("Update.xml", kExample));
    // No file, two files, a missing file and a directory all give exit code 2, no output, and some
    // text on stderr.
    for (const std::string& arguments : {std::string(), file + " " + file, Quote((dir / "missing.xml").string()),
                                         Quote(dir.string())}) {
        const DumpRun run = Dump(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
        EXPECT_FALSE(run.err.empty()) << arguments;
    }
    EXPECT_NE(Dump("").err.find("usage: catalogue-dump [--key KEY --signature FILE.minisig] FILE"), std::string::npos);
    // A key without a signature, or a signature without a key, would check nothing.
    EXPECT_EQ(Dump("--key RWQ " + file).exitCode, 2);
    EXPECT_EQ(Dump("--signature " + file + ".minisig " + file).exitCode, 2);
}

TEST_F(DumpTest, MoreEditionsThanTheTableSaysSoAndPrintsTheFirst501) {
    std::string versions;
    // 600 versions with builds 0 to 599, each with one x64 Full edition. Only the first 501 are
    // kept, and stderr names that limit.
    for (int i = 0; i < 600; ++i)
        versions += "<V Build=\"" + std::to_string(i) + "\"><Full CPU=\"x64\" Link=\"l" + std::to_string(i) + "\"/></V>";
    const DumpRun run = DumpFile("Update.xml", "<SorvanticUpdater><PelidrovDTF>" + versions + "</PelidrovDTF></SorvanticUpdater>");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find("501"), std::string::npos) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    int entries = 0, listed = 0;
    std::string last;
    while (std::getline(lines, line)) {
        if (line.rfind("entry\t", 0) == 0) {
            ++entries;
            last = line;
        }
        if (line.rfind("list x64\t", 0) == 0) ++listed;
    }
    EXPECT_EQ(entries, 501);
    EXPECT_EQ(listed, 501);
    // Versions with only a Build attribute read as 0.0.0.n, so the last kept entry is index 500,
    // version 0.0.0.500.
    EXPECT_EQ(last, "entry\t500\t0.0.0.500\tFull\tx64\tl500");
}

// Undoes the checker's escaping, to show that it loses nothing.
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A lone trailing backslash makes at() throw std::out_of_range. \x takes exactly the next
        // two hex digits.
        const char c = text.at(++i);
        if (c == 't') out += '\t';
        else if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == '\\') out += '\\';
        else if (c == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            ADD_FAILURE() << "unknown escape \\" << c;
        }
    }
    return out;
}

TEST_F(DumpTest, LinksWithLineBreaksTabsAndBackslashesStayOnOneLine) {
    // Tab, line feed and carriage return reach a value only as character references; control characters
    // other than those can stand in the file as they are.
    const std::string document =
        "<SorvanticUpdater><PelidrovDTF><V>"
        "<Full CPU=\"x64\" Link=\"a&#9;b&#10;c&#13;d\\e\\\\tf\x01g\x7Fh \xC3\xA9\xF0\x9F\x98\x80\"/>"
        "<Full CPU=\"x64\" Link=\"\\n\"/>"
        "</V></PelidrovDTF></SorvanticUpdater>";
    const std::string file = Write("Update.xml", document);
    const DumpRun run = Dump(Quote(file));
    ASSERT_EQ(run.exitCode, 0);
    // Tab, LF and CR become \t, \n and \r. A backslash is doubled. 0x01 and 0x7F become \x01 and
    // \x7F. UTF-8 bytes pass through unchanged. So the literal "\n" link prints as "\\n".
    EXPECT_EQ(run.out,
              "entry\t0\t0.0.0.0\tFull\tx64\ta\\tb\\nc\\rd\\\\e\\\\\\\\tf\\x01g\\x7Fh \xC3\xA9\xF0\x9F\x98\x80\n"
              "entry\t1\t0.0.0.0\tFull\tx64\t\\\\n\n"
              "list x64\tPelidrov x64 V 0.0.0.0\n"
              "list x64\tPelidrov x64 V 0.0.0.0\n");

    // Undoing the escapes gives exactly the links the program holds.
    auto table = std::make_unique<TSVUpdateSWTable>();
    int32_t count = 0;
    // The same file is read through the program's own catalogue reader to get the links as held in
    // the table.
    ASSERT_TRUE(ReadCatalogue(file, "PelidrovDTF", *table, count));
    ASSERT_EQ(count, 2);
    std::istringstream lines(run.out);
    for (int i = 0; i < count; ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        // The escaped link holds no raw tab, so everything after the last tab is the whole link
        // field.
        const std::string field = line.substr(line.rfind('\t') + 1);
        EXPECT_EQ(Unescape(field), (*table)[static_cast<std::size_t>(i)].Link);
    }
    EXPECT_EQ((*table)[0].Link, "a\tb\nc\rd\\e\\\\tf\x01g\x7Fh \xC3\xA9\xF0\x9F\x98\x80");
}

TEST_F(DumpTest, MalformedChecksumsAndSizesAreWarnedAboutAndTheirEditionsPassedOver) {
    // Checksums are written in uppercase and printed in lowercase.
    const std::string sum(64, 'B');
    const std::string lowerSum(64, 'b');
    struct EditionCase {
        std::string edition;                 // the edition's element as written
        std::string fields;                  // kept: its optional output fields, each after a tab
        std::vector<std::string> warned;     // passed over: what its warning must say
        std::vector<std::string> notWarned;  // passed over: what its warning must not say
    };
    // These are accepted: a size with leading zeros (0048213760 prints as 48213760) and the
    // largest signed 64-bit value. A short or empty SHA256 passes the edition over with a warning.
    // A Demo without a CPU is named as x32 in the warning.
    std::vector<EditionCase> all = {
        {"<Full CPU=\"x64\" Link=\"sum\" SHA256=\"" + sum + "\"/>", "\tsha256=" + lowerSum, {}, {}},
        {"<Full CPU=\"x64\" Link=\"plain\"/>", "", {}, {}},
        {"<Full CPU=\"x64\" Link=\"size\" Size=\"0048213760\"/>", "\tsize=48213760", {}, {}},
        {"<Full CPU=\"x64\" Link=\"both\" Size=\"9223372036854775807\" SHA256=\"" + sum + "\"/>",
         "\tsha256=" + lowerSum + "\tsize=9223372036854775807", {}, {}},
        {"<Full CPU=\"x64\" Link=\"short\" SHA256=\"abc\"/>", "", {"(Link \"short\")", "its SHA256 \"abc\""}, {"Size"}},
        {"<Demo Link=\"empty\" SHA256=\"\"/>", "", {"Demo x32 edition of version 9.0.0.0", "its SHA256 \"\""}, {"Size"}},
    };
    // Each malformed size, alone, names the size and its text, and says nothing of a checksum.
    const std::vector<std::string> badSizes = {"", "12a", "-5", " 12", "0x10", "0", "9223372036854775808",
                                               "18446744073709551617", "00000000000000000000000000042x"};
    // Each bad size comes with a valid checksum, so the warning must name the Size and say nothing
    // of SHA256.
    for (std::size_t i = 0; i < badSizes.size(); ++i)
        all.push_back({"<Full CPU=\"x64\" Link=\"size" + std::to_string(i) + "\" SHA256=\"" + sum + "\" Size=\"" +
                           badSizes[i] + "\"/>",
                       "", {"(Link \"size" + std::to_string(i) + "\")", "its Size \"" + badSizes[i] + "\""},
                       {"SHA256", "sha256sum"}});
    // Both malformed: both named in the one warning. A tab in the value is escaped, as in the output.
    all.push_back({"<Full Link=\"worst\" Size=\"&#9;1\" SHA256=\"xyz\"/>", "",
                   {"(Link \"worst\")", "its SHA256 \"xyz\"", "its Size \"\\t1\""}, {}});

    // Only Major is given, so every kept entry reads version 9.0.0.0.
    std::string document = "<SorvanticUpdater><PelidrovDTF><V Major=\"9\">";
    for (const auto& c : all) document += c.edition;
    const DumpRun run = DumpFile("Update.xml", document + "</V></PelidrovDTF></SorvanticUpdater>");
    EXPECT_EQ(run.exitCode, 0);

    std::string expected;
    int index = 0;
    for (const auto& c : all) {
        // Passed-over editions take no index, so the kept entries are numbered 0, 1, 2... with no
        // gaps.
        if (!c.warned.empty()) continue;
        // The offset 6 is the length of `Link="`, so the link runs from there up to the next
        // double quote.
        const std::string link = c.edition.substr(c.edition.find("Link=\"") + 6);
        expected += "entry\t" + std::to_string(index++) + "\t9.0.0.0\tFull\tx64\t" + link.substr(0, link.find('"')) +
                    c.fields + "\n";
    }
    // Every kept edition is a Full x64, so each one also appears once in the x64 list.
    for (int i = 0; i < index; ++i) expected += "list x64\tPelidrov x64 V 9.0.0.0\n";
    EXPECT_EQ(run.out, expected);

    // One warning per passed-over edition, in catalogue order, naming it and each malformed attribute so
    // the publisher can find and correct them.
    std::istringstream lines(run.err);
    std::vector<std::string> warnings;
    for (std::string line; std::getline(lines, line);) warnings.push_back(line);
    std::size_t next = 0;
    for (const auto& c : all) {
        if (c.warned.empty()) continue;
        ASSERT_LT(next, warnings.size()) << run.err;
        const std::string& warning = warnings[next++];
        EXPECT_EQ(warning.rfind("catalogue-dump: warning: the ", 0), 0u) << warning;
        for (const std::string& part : c.warned) EXPECT_NE(warning.find(part), std::string::npos) << warning;
        for (const std::string& part : c.notWarned) EXPECT_EQ(warning.find(part), std::string::npos) << warning;
    }
    EXPECT_EQ(next, warnings.size()) << run.err;
}

// The publisher's check of a signed catalogue, with keys and signatures from the real minisign tool.
class SignedDumpTest : public DumpTest {
protected:
    // The catalogue's file name matters, because the signature's trusted comment names the file.
    // One edition has a checksum and one does not, so the listing of a signed catalogue can be
    // told apart.
    void SetUp() override {
        DumpTest::SetUp();
        const std::string program = trusttest::FindMinisign();
        ASSERT_FALSE(program.empty()) << "these tests need the minisign command (Debian package minisign)";
        tool = std::make_unique<trusttest::MinisignTool>(program, dir);
        key = tool->Generate("publisher");
        catalogue = Write("Pelidrov-9-Minor-0.xml",
                          "<SorvanticUpdater><PelidrovDTF><V Major=\"9\">"
                          "<Full CPU=\"x64\" Link=\"checked\" SHA256=\"" + std::string(64, 'c') + "\"/>"
                          "<Full CPU=\"x64\" Link=\"unchecked\"/>"
                          "</V></PelidrovDTF></SorvanticUpdater>");
    }
    DumpRun DumpSigned(const std::string& keyArgument) {
        return Dump("--key " + Quote(keyArgument) + " --signature " + Quote(catalogue + ".minisig") + " " +
                    Quote(catalogue));
    }

    std::unique_ptr<trusttest::MinisignTool> tool;
    trusttest::KeyPair key;
    std::string catalogue;
};

TEST_F(SignedDumpTest, AGoodSignatureComesFirstThenTheListOfASignedProgram) {
    // The trusted comment holds tab-separated timestamp and file fields. On a good signature it is
    // printed unchanged after "signature\tgood\t".
    const std::string comment = "timestamp:1765577000\tfile:Pelidrov-9-Minor-0.xml\tby the release desk";
    // Both signature kinds are checked, each with the key given as a key file and as a key line.
    for (const bool legacy : {false, true}) {
        tool->Sign(key, catalogue, {legacy, comment});
        for (const std::string& keyArgument : {key.publicKeyFile.string(), key.keyLine}) {
            SCOPED_TRACE(std::string(legacy ? "Ed" : "ED") + " signature, key " + keyArgument);
            const DumpRun run = DumpSigned(keyArgument);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "");
            // Both editions are printed as entries, but a signed catalogue lists only the one with
            // a checksum.
            EXPECT_EQ(run.out, "signature\tgood\t" + comment + "\n"
                               "entry\t0\t9.0.0.0\tFull\tx64\tchecked\tsha256=" + std::string(64, 'c') + "\n"
                               "entry\t1\t9.0.0.0\tFull\tx64\tunchecked\n"
                               "list x64\tPelidrov x64 V 9.0.0.0\n");
        }
    }
}

TEST_F(SignedDumpTest, ASignatureThatDoesNotHoldPrintsTheReasonAndNoDump) {
    const struct {
        const char* name;
        std::function<void()> spoil;
        const char* reason;
    } cases[] = {
        {"tampered catalogue", [&] { std::ofstream(catalogue, std::ios::app) << "<!-- -->"; }, "does not match"},
        {"other key", [&] { tool->Sign(tool->Generate("intruder"), catalogue); }, "another key"},
        {"other file name", [&] { tool->Sign(key, catalogue, {false, std::string("timestamp:1\tfile:Other.xml")}); },
         "Other.xml"},
        {"no timestamp", [&] { tool->Sign(key, catalogue, {false, std::string("file:Pelidrov-9-Minor-0.xml")}); },
         "timestamp"},
        {"no signature file", [&] { std::filesystem::remove(catalogue + ".minisig"); }, "signature file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Signing again at the start of each case gives a matching signature for the file as it is
        // now. This includes the comment appended by the tampering case.
        tool->Sign(key, catalogue);
        c.spoil();
        const DumpRun run = DumpSigned(key.publicKeyFile.string());
        // Every failed check gives exit code 3, no output, and a reason on stderr.
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
}

TEST(DumpFormat, OutputIsTheTableAsTheProgramHoldsIt) {
    TSVUpdateSWTable table;
    // As the expected lines show, the sixth field true gives Demo and the seventh false gives x32,
    // and only the non-Demo row is listed.
    table[0] = TSVUpdateSW{"x", -1, 2, 3, 4, true, false, "", 0};
    table[1] = TSVUpdateSW{"y", 1, 2, 3, 4, false, false, "", 0};
    EXPECT_EQ(FormatCatalogueDump(table, 2),
              "entry\t0\t-1.2.3.4\tDemo\tx32\tx\n"
              "entry\t1\t1.2.3.4\tFull\tx32\ty\n"
              "list x32\tPelidrov x32 V 1.2.3.4\n");
    // With a count of 0 nothing is printed, even though the table has rows.
    EXPECT_EQ(FormatCatalogueDump(table, 0), "");
}

TEST(DumpFormat, ChecksumAndSizeFollowThePlainFieldsInOrderAndASignedCatalogueListsOnlyCheckedBuilds) {
    const std::string sum(64, 'a');
    TSVUpdateSWTable table;
    table[0] = TSVUpdateSW{"x", 1, 2, 3, 4, false, true, "", 0};
    table[1] = TSVUpdateSW{"y", 1, 2, 3, 5, false, true, sum, 0};
    table[2] = TSVUpdateSW{"z", 1, 2, 3, 6, false, true, "", 1};
    // The largest signed 64-bit size is printed in full, and the checksum is printed before the
    // size.
    table[3] = TSVUpdateSW{"w", 1, 2, 3, 7, false, true, sum, 9223372036854775807u};
    const std::string entries = "entry\t0\t1.2.3.4\tFull\tx64\tx\n"
                                "entry\t1\t1.2.3.5\tFull\tx64\ty\tsha256=" + sum + "\n"
                                "entry\t2\t1.2.3.6\tFull\tx64\tz\tsize=1\n"
                                "entry\t3\t1.2.3.7\tFull\tx64\tw\tsha256=" + sum + "\tsize=9223372036854775807\n";
    EXPECT_EQ(FormatCatalogueDump(table, 4), entries +
                                                 "list x64\tPelidrov x64 V 1.2.3.4\nlist x64\tPelidrov x64 V 1.2.3.5\n"
                                                 "list x64\tPelidrov x64 V 1.2.3.6\nlist x64\tPelidrov x64 V 1.2.3.7\n");
    // A size is no checksum: a signed catalogue lists only the builds with one.
    EXPECT_EQ(FormatCatalogueDump(table, 4, true),
              entries + "list x64\tPelidrov x64 V 1.2.3.5\nlist x64\tPelidrov x64 V 1.2.3.7\n");
    // A NUL byte and 0x1F are written as \x plus two uppercase hex digits.
    EXPECT_EQ(EscapeDumpField(std::string("\x00\x1F", 2)), "\\x00\\x1F");
}

TEST(DumpFormat, EscapesAppendAfterWhatIsThereAndKeepPlainRunsWhole) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain text, 100 % ok", "plain text, 100 % ok"},
        {"\\", "\\\\"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {std::string("\x00x\x7F\x1F", 4), "\\x00x\\x7F\\x1F"},
        {"end\\", "end\\\\"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // UTF-8 stays as it is
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(EscapeDumpField(text), escaped);
        // Appending must leave the existing "label=" prefix in place and add exactly the same text
        // that EscapeDumpField returns.
        std::string out = "label=";
        AppendEscapedDumpField(out, text);
        EXPECT_EQ(out, "label=" + escaped);
    }
}

}  // namespace
