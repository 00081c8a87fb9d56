#include "xml/XmlReader.h"

#include <gtest/gtest.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

namespace {

using xml::TNodeType;
using xml::TXmlNode;
using xml::TXmlReader;

// A compact picture of a tree, for comparing whole documents in one line:
//   element   name[attr=value,...]{children}      text T"..."     CDATA D"..."
//   comment   C"..."     processing instruction P:target"..."     document type Y"..."
std::string Picture(const TXmlNode& node);

std::string PictureList(const xml::TXmlNodeList& list) {
    std::string out;
    for (const TXmlNode* child : list) {
        if (!out.empty()) out += ",";
        out += Picture(*child);
    }
    return out;
}

std::string Picture(const TXmlNode& node) {
    const std::string value = "\"" + std::string(node.NodeValue()) + "\"";
    switch (node.NodeType()) {
        case TNodeType::ntText: return "T" + value;
        case TNodeType::ntCData: return "D" + value;
        case TNodeType::ntComment: return "C" + value;
        case TNodeType::ntDocType: return "Y" + value;
        case TNodeType::ntProcessingInstr: return "P:" + std::string(node.NodeName()) + value;
        case TNodeType::ntElement: break;
    }
    std::string out(node.NodeName());
    if (node.AttributeCount() > 0) {
        out += "[";
        for (const xml::TXmlAttr* a = node.AttributesBegin(); a != node.AttributesEnd(); ++a) {
            if (a != node.AttributesBegin()) out += ",";
            out += std::string(a->Name) + "=" + std::string(a->Value);
        }
        out += "]";
    }
    if (node.ChildNodes().Count() > 0) out += "{" + PictureList(node.ChildNodes()) + "}";
    return out;
}

std::string Read(const std::string& text) {
    TXmlReader reader;
    reader.LoadFromMemory(text);
    return PictureList(reader.ChildNodes());
}

struct Case {
    const char* name;
    std::string input;
    std::string picture;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WellFormed : public testing::TestWithParam<Case> {};

TEST_P(WellFormed, GivesTheXmlTree) { EXPECT_EQ(Read(GetParam().input), GetParam().picture); }

INSTANTIATE_TEST_SUITE_P(
    Xml, WellFormed,
    testing::Values(
        Case{"EmptyElement", "<a/>", "a"},
        Case{"Attributes", "<a x=\"1\" y='2' z = \"3\"/>", "a[x=1,y=2,z=3]"},
        Case{"QuotesInsideOtherQuotes", "<a x='say \"hi\"' y=\"it's\"/>", "a[x=say \"hi\",y=it's]"},
        Case{"ChildrenInOrder", "<r><a/><b>t</b><c/></r>", "r{a,b{T\"t\"},c}"},
        Case{"BlankTextGivesNoNode", "<r> \t\r\n <a/>\n\t</r>", "r{a}"},
        Case{"TextKeepsItsSpaces", "<r> x </r>", "r{T\" x \"}"},
        Case{"NonBreakingSpaceIsNotBlank", "<r>\xC2\xA0</r>", "r{T\"\xC2\xA0\"}"},
        Case{"DeclarationIsAProcessingInstruction", "<?xml version=\"1.0\"?>\n<a/>", "P:xml\"version=\"1.0\"\",a"},
        Case{"ProcessingInstructionNamedByTarget", "<r><?Full go?></r>", "r{P:Full\"go\"}"},
        Case{"Comment", "<r><!-- a > b --></r>", "r{C\" a > b \"}"},
        Case{"CDataKeptAsWritten", "<r><![CDATA[<b>&amp;]]></r>", "r{D\"<b>&amp;\"}"},
        Case{"DocTypeWithInternalSubset", "<!DOCTYPE r [<!ENTITY e \"x>\"><!-- ] > -->]><r/>",
             "Y\" r [<!ENTITY e \"x>\"><!-- ] > -->]\",r"},
        Case{"PredefinedEntitiesInAttributes", "<a v=\"&lt;&gt;&amp;&apos;&quot;\"/>", "a[v=<>&'\"]"},
        Case{"PredefinedEntitiesInText", "<a>1 &lt; 2 &amp;&amp; 3</a>", "a{T\"1 < 2 && 3\"}"},
        Case{"CharacterReferences", "<a v=\"&#65;&#x42;&#x20AC;&#128512;&#0000067;\"/>",
             "a[v=AB\xE2\x82\xAC\xF0\x9F\x98\x80" "C]"},
        Case{"AttributeWhiteSpaceNormalised", "<a v=\"x\ty\r\nz\nw\rq\"/>", "a[v=x y z w q]"},
        Case{"CharacterReferencesToWhiteSpaceKept", "<a v=\"x&#9;y&#10;z&#13;\"/>", "a[v=x\ty\nz\r]"},
        Case{"TextLineBreaksNormalised", "<a>x\r\ny\rz</a>", "a{T\"x\ny\nz\"}"},
        Case{"UnicodeNames", "<\xC3\xA9t\xC3\xA9 \xC3\xB1=\"1\"/>", "\xC3\xA9t\xC3\xA9[\xC3\xB1=1]"},
        Case{"NameCharacters", "<a-b.c:d_e1 _x=\"\"/>", "a-b.c:d_e1[_x=]"},
        Case{"NamesAreCaseSensitive", "<A><a/></A>", "A{a}"},
        Case{"ByteOrderMarkSkipped", "\xEF\xBB\xBF<a/>", "a"},
        Case{"DeclaredEncodingIgnored", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><a v=\"\xD0\x96\"/>",
             "P:xml\"version=\"1.0\" encoding=\"windows-1251\"\",a[v=\xD0\x96]"},
        Case{"Empty", "", ""}),
    testsupport::CaseName());

class Tolerant : public testing::TestWithParam<Case> {};

TEST_P(Tolerant, ReadsBrokenMarkupWithoutFailing) { EXPECT_EQ(Read(GetParam().input), GetParam().picture); }

INSTANTIATE_TEST_SUITE_P(
    Xml, Tolerant,
    testing::Values(
        Case{"EndTagClosesInnermostWhateverItsName", "<a><b></a>x</b><c/>", "a{b,T\"x\"},c"},
        Case{"EndTagWithoutNameClosesInnermost", "<a><b></>x</a>", "a{b,T\"x\"}"},
        Case{"StrayEndTagIgnored", "</x><a></a></y><b/>", "a,b"},
        Case{"OpenElementsEndAtEndOfFile", "<a><b><c>t", "a{b{c{T\"t\"}}}"},
        Case{"UnknownEntityStaysAsWritten", "<a v=\"&foo;&#xZZ;&amp &#;\">&bar;</a>",
             "a[v=&foo;&#xZZ;&amp &#;]{T\"&bar;\"}"},
        Case{"ReferenceToNonXmlCharacterStays", "<a v=\"&#0;&#1;&#xD800;&#x110000;&#xFFFE;&#99999999999;\"/>",
             "a[v=&#0;&#1;&#xD800;&#x110000;&#xFFFE;&#99999999999;]"},
        Case{"UpperCaseHexMarkerIsNoReference", "<a v=\"&#X41;\"/>", "a[v=&#X41;]"},
        Case{"LessThanThatStartsNoMarkupIsText", "<r>1 < 2 <= 3 <</r>", "r{T\"1 < 2 <= 3 <\"}"},
        Case{"UnclosedComment", "<a><!-- xx", "a{C\" xx\"}"},
        Case{"UnclosedCData", "<a><![CDATA[xx", "a{D\"xx\"}"},
        Case{"UnclosedProcessingInstruction", "<a><?pi data", "a{P:pi\"data\"}"},
        Case{"UnknownDeclarationKeptAsComment", "<!FOO bar><a/>", "C\"FOO bar\",a"},
        Case{"UnquotedAttributeValue", "<a x=1 y=two>t</a>", "a[x=1,y=two]{T\"t\"}"},
        Case{"AttributeWithoutValue", "<a x y=\"2\"/>", "a[x=,y=2]"},
        Case{"StartTagCutByEndOfFile", "<a x=\"1\"", "a[x=1]"},
        Case{"AttributeValueCutByEndOfFile", "<a x=\"1>t", "a[x=1>t]"},
        Case{"JunkInsideStartTagPassedOver", "<a = \"q\" !x=\"1\"/>", "a[q=,x=1]"},
        Case{"NonNameCharacterInsideStartTagPassedOverWhole", "<a \xC2\xA9x=\"1\" \xC2\xA9\xC2\xA9/>", "a[x=1]"},
        Case{"DuplicateAttributesAllKept", "<a x=\"1\" x=\"2\"/>", "a[x=1,x=2]"},
        Case{"TwoTopLevelElements", "<a/><b/>", "a,b"},
        Case{"TextAtTopLevel", "junk<a/>", "T\"junk\",a"},
        Case{"LoneLessThanAtEnd", "<a/><", "a,T\"<\""}),
    testsupport::CaseName());

TEST(XmlReader, FirstOfTwoEqualAttributesCounts) {
    TXmlReader reader;
    reader.LoadFromMemory("<a x=\"first\" X=\"upper\" x=\"second\"/>");
    const TXmlNode* a = reader.FindNode("a");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->HasAttribute("x"));
    EXPECT_EQ(a->GetAttr("x"), "first");
    EXPECT_EQ(a->GetAttr("X"), "upper");
    EXPECT_FALSE(a->HasAttribute("y"));
    EXPECT_EQ(a->GetAttr("y"), "");
}

TEST(XmlReader, FindNodeTakesTheFirstElementOfExactlyThatName) {
    TXmlReader reader;
    reader.LoadFromMemory("<?Root x?><!--Root--><root n=\"0\"/><Root n=\"1\"/><Root n=\"2\"/>");
    const TXmlNode* root = reader.FindNode("Root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->NodeType(), TNodeType::ntElement);
    EXPECT_EQ(root->GetAttr("n"), "1");
    EXPECT_EQ(reader.FindNode("ROOT"), nullptr);
    EXPECT_EQ(reader.FindNode(""), nullptr);  // nameless nodes are never elements
}

TEST(XmlReader, NonElementNodesHaveEmptyNamesAndNoChildren) {
    TXmlReader reader;
    reader.LoadFromMemory("<!DOCTYPE r><r>text<!--c--><![CDATA[d]]></r>");
    const xml::TXmlNodeList top = reader.ChildNodes();
    ASSERT_EQ(top.Count(), 2u);
    EXPECT_EQ(top[0].NodeType(), TNodeType::ntDocType);
    const xml::TXmlNodeList children = top[1].ChildNodes();
    ASSERT_EQ(children.Count(), 3u);
    const TNodeType kinds[] = {TNodeType::ntText, TNodeType::ntComment, TNodeType::ntCData};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(children[i].NodeType(), kinds[i]);
        EXPECT_EQ(children[i].NodeName(), "");
        EXPECT_EQ(children[i].ChildNodes().Count(), 0u);
        EXPECT_EQ(children[i].AttributeCount(), 0u);
    }
    EXPECT_EQ(top[0].NodeName(), "");
    EXPECT_THROW(children[3], std::out_of_range);
}

TEST(XmlReader, OnlyElementsHaveAttributesAndOnlyOtherNodesHaveValues) {
    // A processing instruction's data looks like attributes, and an element's attributes come where
    // other nodes keep their values: neither may show through as the other.
    TXmlReader reader;
    reader.LoadFromMemory("<?pi a='1'?><!DOCTYPE d><e a='v' b='w'>t<!--c--><![CDATA[x]]><f/></e>");
    const xml::TXmlNodeList top = reader.ChildNodes();
    ASSERT_EQ(top.Count(), 3u);
    EXPECT_EQ(top[0].NodeName(), "pi");
    EXPECT_EQ(top[0].NodeValue(), "a='1'");
    EXPECT_EQ(top[1].NodeValue(), " d");
    const TXmlNode& e = top[2];
    EXPECT_EQ(e.NodeValue(), "");
    ASSERT_EQ(e.AttributeCount(), 2u);
    EXPECT_EQ(e.AttributesEnd() - e.AttributesBegin(), 2);
    EXPECT_EQ(e.AttributesBegin()[1].Name, "b");
    EXPECT_EQ(e.GetAttr("a"), "v");
    ASSERT_EQ(e.ChildNodes().Count(), 4u);
    EXPECT_EQ(e.ChildNodes()[3].NodeValue(), "");  // <f/>
    EXPECT_EQ(e.ChildNodes()[3].AttributeCount(), 0u);
    const TXmlNode* others[] = {&top[0], &top[1], &e.ChildNodes()[0], &e.ChildNodes()[1], &e.ChildNodes()[2]};
    const char* values[] = {"a='1'", " d", "t", "c", "x"};
    for (std::size_t i = 0; i < std::size(others); ++i) {
        EXPECT_EQ(others[i]->NodeValue(), values[i]);
        EXPECT_EQ(others[i]->AttributeCount(), 0u);
        EXPECT_EQ(others[i]->AttributesBegin(), others[i]->AttributesEnd());
        EXPECT_FALSE(others[i]->HasAttribute("a"));
        EXPECT_EQ(others[i]->GetAttr("a"), "");
    }
}

// ---------------------------------------------------------------------------------------------------------
// Long values, text and white space are scanned several bytes at a time: whatever stands at whichever
// place of such a run reads as it would on its own.

// Something written inside a value or text, and what it reads as there.
struct Piece {
    std::string written;
    std::string read;
};

std::string Repeat(char c, std::size_t count) { return std::string(count, c); }

// A line break in text, whatever its form, reads as "\n".
std::string TextLineBreaks(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

// A CR written right before an LF makes one line break with it, not two: such neighbours read otherwise
// than each alone.
bool JoinIntoOneLineBreak(const Piece& first, const Piece& second) {
    return first.written.back() == '\r' && second.written.front() == '\n';
}

std::vector<Piece> ValuePieces(char quote) {
    return {{"&amp;", "&"}, {"&lt;", "<"}, {"&quot;", "\""}, {"&#x41;", "A"}, {"&#8364;", "\xE2\x82\xAC"},
            {"&x;", "&x;"}, {"&", "&"}, {"&#0;", "&#0;"}, {"\t", " "}, {"\n", " "}, {"\r\n", " "},
            {"\r", " "}, {"\r\r", "  "}, {quote == '"' ? "'" : "\"", quote == '"' ? "'" : "\""}, {" ", " "},
            {"%20!#$", "%20!#$"}, {"\xC3\xA9", "\xC3\xA9"}, {"\xE2\x82\xAC&amp;\xC2\xA0", "\xE2\x82\xAC&\xC2\xA0"}};
}

TEST(XmlReader, LongAttributeValuesReadWhateverStandsWhere) {
    for (const char quote : {'"', '\''}) {
        const std::string q(1, quote);
        const std::vector<Piece> pieces = ValuePieces(quote);
        for (const Piece& piece : pieces) {
            for (std::size_t before = 0; before <= 17; ++before) {
                for (const std::size_t after : {0, 1, 7, 8, 9, 16}) {
                    SCOPED_TRACE(testing::Message() << "quote " << quote << ", " << before << " bytes, \""
                                                    << piece.written << "\", " << after << " bytes");
                    const std::string document =
                        "<e v=" + q + Repeat('a', before) + piece.written + Repeat('b', after) + q + "/><f/>";
                    EXPECT_EQ(Read(document), "e[v=" + Repeat('a', before) + piece.read + Repeat('b', after) + "],f");
                }
            }
        }
        // Two things in one value, the run between them of every length up to more than a word.
        for (const Piece& first : pieces) {
            for (const Piece& second : pieces) {
                for (std::size_t gap = 0; gap <= 9; ++gap) {
                    if (gap == 0 && JoinIntoOneLineBreak(first, second)) continue;
                    for (const std::size_t before : {0, 3, 8}) {
                        SCOPED_TRACE(testing::Message() << "\"" << first.written << "\", " << gap << " bytes, \""
                                                        << second.written << "\" after " << before << " bytes");
                        const std::string document = "<e v=" + q + Repeat('a', before) + first.written + Repeat('c', gap) +
                                                     second.written + Repeat('b', 9) + q + " w=" + q + "2" + q + ">";
                        EXPECT_EQ(Read(document), "e[v=" + Repeat('a', before) + first.read + Repeat('c', gap) +
                                                      second.read + Repeat('b', 9) + ",w=2]");
                    }
                }
            }
        }
    }
}

TEST(XmlReader, LongTextReadsWhateverStandsWhere) {
    const Piece pieces[] = {{"&amp;", "&"}, {"&gt;", ">"}, {"&#x41;", "A"}, {"&x;", "&x;"}, {"& ", "& "},
                            {"\r\n", "\n"}, {"\r", "\n"}, {"\r\r\n", "\n\n"}, {"\n", "\n"}, {"\t", "\t"},
                            {"\"'", "\"'"}, {" ", " "}, {"< ", "< "}, {"\xC3\xA9", "\xC3\xA9"}, {"]]>", "]]>"}};
    for (const Piece& piece : pieces) {
        for (std::size_t before = 1; before <= 17; ++before) {  // "a" first: the text is never blank
            for (const std::size_t after : {0, 1, 7, 8, 9, 16}) {
                SCOPED_TRACE(testing::Message() << before << " bytes, \"" << piece.written << "\", " << after
                                                << " bytes");
                const std::string document = "<r>" + Repeat('a', before) + piece.written + Repeat('b', after) + "</r><f/>";
                EXPECT_EQ(Read(document), "r{T\"" + Repeat('a', before) + piece.read + Repeat('b', after) + "\"},f");
            }
        }
        for (const Piece& second : pieces) {
            for (std::size_t gap = 0; gap <= 9; ++gap) {
                if (gap == 0 && JoinIntoOneLineBreak(piece, second)) continue;
                SCOPED_TRACE(testing::Message() << "\"" << piece.written << "\", " << gap << " bytes, \""
                                                << second.written << "\"");
                const std::string document =
                    "<r>x" + piece.written + Repeat('c', gap) + second.written + Repeat('b', 9) + "</r>";
                EXPECT_EQ(Read(document), "r{T\"x" + piece.read + Repeat('c', gap) + second.read + Repeat('b', 9) + "\"}");
            }
        }
    }
}

TEST(XmlReader, WhiteSpaceBetweenTagsOfEveryLengthAndMix) {
    // Runs of spaces with a tab or a line break at every place; then what follows decides whether the
    // run is text of its own (blank: no node) or the start of a text node.
    struct Follower {
        std::string written;
        std::string blankPicture;  // after a run, or nothing
        std::string textPicture;   // "%" stands for the run, as text reads it
    };
    const Follower followers[] = {
        {"<b/></r>", "r{b}", ""},
        {"</r><s/>", "r,s", ""},
        {"<!--c--></r>", "r{C\"c\"}", ""},
        {"<?p?></r>", "r{P:p\"\"}", ""},
        {"", "r", ""},  // the file ends
        {"x</r>", "", "r{T\"%x\"}"},
        {"< x</r>", "", "r{T\"%< x\"}"},
        {"<", "", "r{T\"%<\"}"},
        {"&amp;</r>", "", "r{T\"%&\"}"},
    };
    for (const char* odd : {"\t", "\n", "\r", "\r\n", " "}) {
        for (std::size_t length = 0; length <= 20; ++length) {
            for (std::size_t at = 0; at <= length; ++at) {
                const std::string run = Repeat(' ', at) + odd + Repeat(' ', length - at);
                for (const Follower& follower : followers) {
                    SCOPED_TRACE(testing::Message() << "run of " << run.size() << " with " << testing::PrintToString(odd)
                                                    << " at " << at << ", then " << follower.written);
                    std::string expected = follower.blankPicture;
                    if (expected.empty()) {
                        expected = follower.textPicture;
                        expected.replace(expected.find('%'), 1, TextLineBreaks(run));
                    }
                    EXPECT_EQ(Read("<r>" + run + follower.written), expected);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// UTF-8

struct Bytes {
    const char* name;
    std::string bytes;
};
void PrintTo(const Bytes& b, std::ostream* os) { *os << b.name; }

class NotUtf8 : public testing::TestWithParam<Bytes> {};

TEST_P(NotUtf8, FailsWithTheMappingMessage) {
    TXmlReader reader;
    const std::string document = "<a v=\"" + GetParam().bytes + "\"/>";
    try {
        reader.LoadFromMemory(document);
        FAIL() << "loaded";
    } catch (const xml::EXmlError& error) {
        EXPECT_STREQ(error.what(), "No mapping for the Unicode character exists in the target multi-byte code page");
    }
    EXPECT_EQ(reader.ChildNodes().Count(), 0u);
    EXPECT_FALSE(xml::IsValidUtf8(GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Xml, NotUtf8,
    testing::Values(Bytes{"Latin1", "caf\xE9"}, Bytes{"Windows1251", "\xCF\xF0\xE8"},
                    Bytes{"LoneContinuation", "\x80"}, Bytes{"OverlongTwoByte", "\xC0\xAF"},
                    Bytes{"OverlongC1", "\xC1\xBF"}, Bytes{"OverlongThreeByte", "\xE0\x80\xAF"},
                    Bytes{"OverlongThreeByteHigh", "\xE0\x9F\xBF"}, Bytes{"OverlongFourByte", "\xF0\x8F\xBF\xBF"},
                    Bytes{"SurrogateLow", "\xED\xA0\x80"}, Bytes{"SurrogateHigh", "\xED\xBF\xBF"},
                    Bytes{"PastMaximum", "\xF4\x90\x80\x80"}, Bytes{"F5", "\xF5\x80\x80\x80"},
                    Bytes{"FF", "\xFF"}, Bytes{"TruncatedInside", "\xE2\x82x"},
                    Bytes{"MissingContinuation", "\xC3 "}, Bytes{"FiveByteForm", "\xF8\x88\x80\x80\x80"},
                    Bytes{"AfterLongAsciiRun", std::string(37, 'a') + "\xE9" + std::string(20, 'b')}),
    testsupport::CaseName());

TEST(XmlReader, TruncatedSequenceAtTheVeryEndFails) {
    TXmlReader reader;
    EXPECT_THROW(reader.LoadFromMemory("<a/>\xE2\x82"), xml::EXmlError);
    EXPECT_THROW(reader.LoadFromMemory("<a/>\xF0"), xml::EXmlError);
}

TEST(XmlReader, Utf16FileFails) {
    // "<a/>" in UTF-16 little-endian with its byte-order mark.
    TXmlReader reader;
    EXPECT_THROW(reader.LoadFromMemory(std::string("\xFF\xFE<\0a\0/\0>\0", 10)), xml::EXmlError);
}

TEST(XmlReader, BoundaryCodePointsAreValid) {
    // U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+FFFF, U+10000, U+10FFFF, and U+0000.
    const std::string text =
        std::string("\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF") +
        std::string(1, '\0');
    EXPECT_TRUE(xml::IsValidUtf8(text));
    TXmlReader reader;
    reader.LoadFromMemory("<a>" + text + "</a>");
    EXPECT_EQ(reader.FindNode("a")->ChildNodes()[0].NodeValue(), text);
}

TEST(XmlReader, ByteOrderMarkOnlyAtTheStartIsSkipped) {
    TXmlReader reader;
    reader.LoadFromMemory("\xEF\xBB\xBF\xEF\xBB\xBF<a/>");
    ASSERT_EQ(reader.ChildNodes().Count(), 2u);
    EXPECT_EQ(reader.ChildNodes()[0].NodeValue(), "\xEF\xBB\xBF");  // a second one is text
}

// ---------------------------------------------------------------------------------------------------------
// Files

using TempDir = testsupport::TempDirTest;

std::string LoadError(const std::string& fileName) {
    TXmlReader reader;
    try {
        reader.LoadFromFile(fileName);
    } catch (const xml::EXmlError& error) {
        return error.what();
    }
    return "(loaded)";
}

TEST_F(TempDir, LoadFromFileReadsTheSameTreeAsFromMemory) {
    const std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<r a=\"&amp;\">\r\n<b>x\r\ny</b><!--c--></r>";
    TXmlReader reader;
    reader.LoadFromFile(Write("doc.xml", text));
    EXPECT_EQ(PictureList(reader.ChildNodes()), Read(text));
    EXPECT_EQ(PictureList(reader.ChildNodes()), "P:xml\"version=\"1.0\"\",r[a=&]{b{T\"x\ny\"},C\"c\"}");
}

TEST_F(TempDir, MissingFileFailsWithFullPathAndSystemText) {
    const std::string path = (dir / "missing.xml").string();
    EXPECT_EQ(LoadError(path), "Cannot open file \"" + path + "\". No such file or directory");
}

TEST_F(TempDir, RelativeNameIsReportedWithItsFullPath) {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const std::string message = LoadError("sub/../nothing.xml");
    std::filesystem::current_path(previous);
    EXPECT_EQ(message, "Cannot open file \"" + (dir / "nothing.xml").string() + "\". No such file or directory");
}

TEST_F(TempDir, DirectoryCannotBeRead) {
    const std::string path = (dir / "folder").string();
    std::filesystem::create_directory(path);
    EXPECT_EQ(LoadError(path), "Cannot open file \"" + path + "\". " + platform::SysErrorMessage(EISDIR));
    EXPECT_EQ(LoadError(path), "Cannot open file \"" + path + "\". Is a directory");
}

TEST_F(TempDir, FileInACodePageFails) {
    EXPECT_EQ(LoadError(Write("cp1252.xml", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a v=\"\xE9\"/>")),
              "No mapping for the Unicode character exists in the target multi-byte code page");
}

TEST_F(TempDir, AFileLongerThanTheCallersLimitIsNotRead) {
    const std::string text = "<r>" + std::string(70000, 'x') + "</r>";  // longer than the first read
    const std::string path = Write("big.xml", text);
    TXmlReader reader;
    reader.LoadFromFile(path, text.size());
    ASSERT_NE(reader.FindNode("r"), nullptr);
    for (const std::size_t limit : {text.size() - 1, std::size_t{10}, std::size_t{0}}) {
        try {
            reader.LoadFromFile(path, limit);
            ADD_FAILURE() << "read with a limit of " << limit;
        } catch (const xml::EXmlError& error) {
            EXPECT_EQ(std::string(error.what()), "Cannot open file \"" + path + "\". " + platform::FileErrorMessage(EFBIG));
        }
        EXPECT_EQ(reader.ChildNodes().Count(), 0u);
    }
}

// The bytes a caller checks before reading them as a document: exactly the file's, whatever their
// encoding, with the loader's messages when they cannot be had.
TEST_F(TempDir, DocumentBytesAreTheFileAsItIsWithTheLoadersFailures) {
    const std::string text = "\xEF\xBB\xBF<r>" + std::string(70000, 'x') + "\xE9\0</r>";  // longer than one read
    const std::string path = Write("doc.xml", text);
    EXPECT_TRUE(xml::ReadDocumentBytes(path, text.size()) == text);
    const auto failure = [](const std::string& fileName, std::size_t limit) -> std::string {
        try {
            xml::ReadDocumentBytes(fileName, limit);
            return "(read)";
        } catch (const xml::EXmlError& error) {
            return error.what();
        }
    };
    EXPECT_EQ(failure(path, text.size() - 1), "Cannot open file \"" + path + "\". " + platform::FileErrorMessage(EFBIG));
    const std::string missing = (dir / "missing.xml").string();
    EXPECT_EQ(failure(missing, SIZE_MAX), LoadError(missing));
    std::filesystem::create_directory(dir / "folder");
    EXPECT_EQ(failure((dir / "folder").string(), SIZE_MAX), LoadError((dir / "folder").string()));
}

// The reader checks a document's bytes piece by piece as they arrive. Wherever the pieces end, a character
// split between two of them is one character, and a broken one is refused: here the split falls inside
// a character at every power of two from 4 KiB to 1 MiB, in memory and in a file.
TEST_F(TempDir, CharactersSplitAtAnyPlaceAreCheckedWhole) {
    const std::string characters[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    const auto outcome = [&](const std::string& document) {
        TXmlReader fromMemory;
        std::string memory;
        try {
            fromMemory.LoadFromMemory(document);
            memory = std::string(fromMemory.FindNode("r")->ChildNodes()[0].NodeValue());
        } catch (const xml::EXmlError& error) {
            memory = error.what();
        }
        TXmlReader fromFile;
        std::string file;
        try {
            fromFile.LoadFromFile(Write("split.xml", document));
            file = std::string(fromFile.FindNode("r")->ChildNodes()[0].NodeValue());
        } catch (const xml::EXmlError& error) {
            file = error.what();
        }
        EXPECT_EQ(memory, file);
        return memory;
    };
    const std::string refused(xml::NoUnicodeMappingMessage);
    for (std::size_t split = std::size_t{1} << 12; split <= std::size_t{1} << 20; split *= 2) {
        for (const std::string& character : characters) {
            for (std::size_t head = 1; head < character.size(); ++head) {
                SCOPED_TRACE(testing::Message() << character.size() << "-byte character split after " << head
                                                << " bytes at " << split);
                // The text before it fills the document up to the split.
                const std::string text = Repeat('a', split - head - 3);
                EXPECT_EQ(outcome("<r>" + text + character + "z</r>"), text + character + "z");
                // Cut short, then plain text, the start of another character, or the end of the file.
                const std::string cut = character.substr(0, head);
                EXPECT_EQ(outcome("<r>" + text + cut + "z</r>"), refused);
                EXPECT_EQ(outcome("<r>" + text + cut + "\xC3\xA9</r>"), refused);
                EXPECT_EQ(outcome("<r>" + text + cut), refused);
                // A continuation byte that starts the next piece with nothing before it.
                EXPECT_EQ(outcome("<r>" + text + Repeat('b', head) + "\x80z</r>"), refused);
            }
        }
    }
}

TEST_F(TempDir, FailedLoadLeavesAnEmptyDocument) {
    TXmlReader reader;
    reader.LoadFromMemory("<a/>");
    ASSERT_NE(reader.FindNode("a"), nullptr);
    EXPECT_THROW(reader.LoadFromFile((dir / "missing.xml").string()), xml::EXmlError);
    EXPECT_EQ(reader.ChildNodes().Count(), 0u);
    reader.LoadFromMemory("<b/>");
    EXPECT_THROW(reader.LoadFromMemory("<a>\xFF</a>"), xml::EXmlError);
    EXPECT_EQ(reader.ChildNodes().Count(), 0u);
}

TEST(XmlReader, LoadingAgainReplacesTheDocument) {
    TXmlReader reader;
    reader.LoadFromMemory("<a><x/></a>");
    reader.LoadFromMemory("<b/>");
    EXPECT_EQ(PictureList(reader.ChildNodes()), "b");
    EXPECT_EQ(reader.FindNode("a"), nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Depth and size: nothing may recurse as deep as the file nests.

constexpr std::size_t kMillion = 1000000;

std::size_t Depth(const TXmlReader& reader) {
    std::size_t depth = 0;
    xml::TXmlNodeList level = reader.ChildNodes();
    while (level.Count() > 0) {
        ++depth;
        level = level[0].ChildNodes();
    }
    return depth;
}

TEST(XmlReader, MillionLevelsOfNesting) {
    std::string text;
    text.reserve(8 * kMillion);
    for (std::size_t i = 0; i < kMillion; ++i) text += "<a>";
    for (std::size_t i = 0; i < kMillion; ++i) text += "</a>";
    text += "<b/>";
    {
        TXmlReader reader;
        reader.LoadFromMemory(text);
        EXPECT_EQ(Depth(reader), kMillion);
        ASSERT_EQ(reader.ChildNodes().Count(), 2u);  // all closed again: <b/> is at the top
        EXPECT_EQ(reader.ChildNodes()[1].NodeName(), "b");
    }  // and releasing it must not recurse either
}

TEST(XmlReader, MillionUnclosedLevelsEndAtEndOfFile) {
    std::string text;
    for (std::size_t i = 0; i < kMillion; ++i) text += "<a x='1'>";
    TXmlReader reader;
    reader.LoadFromMemory(text);
    EXPECT_EQ(Depth(reader), kMillion);
}

TEST(XmlReader, MillionSiblingsAndStrayEndTags) {
    std::string text = "<r>";
    for (std::size_t i = 0; i < kMillion; ++i) text += "<e/>";
    for (std::size_t i = 0; i < kMillion; ++i) text += "</x>";
    TXmlReader reader;
    reader.LoadFromMemory(text);
    ASSERT_EQ(reader.ChildNodes().Count(), 1u);
    EXPECT_EQ(reader.ChildNodes()[0].ChildNodes().Count(), kMillion);
    EXPECT_EQ(reader.ChildNodes()[0].ChildNodes()[kMillion - 1].NodeName(), "e");
}

}  // namespace
