// The XML reader on a named pipe, which only POSIX systems have.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/TempDir.h"
#include "xml/XmlReader.h"

using xml::TXmlReader;
using TempDir = testsupport::TempDirTest;

TEST_F(TempDir, APipeLongerThanTheCallersLimitIsNotRead) {
    // A named pipe has no size to look at first: the limit holds while it is read.
    const std::string text = "<r>" + std::string(70000, 'x') + "</r>";
    const std::string fifo = (dir / "pipe.xml").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader stops early: the writer then writes into a closed pipe, which must not end the test.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text; });
    TXmlReader reader;
    EXPECT_THROW(reader.LoadFromFile(fifo, 1000), xml::EXmlError);
    writer.join();
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(reader.ChildNodes().Count(), 0u);
}

TEST_F(TempDir, APipeIsReadWholeWithItsCharactersCheckedAcrossReads) {
    // With no size to go by, the reader reads a pipe in steps of growing size: a character that one read
    // ends inside must still be read as one, and a bad byte late in the stream must still be refused.
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "x\xE2\x82\xAC";  // 400 KB, a character split at every read
    const std::string fifo = (dir / "pipe.xml").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& tail : {std::string(), std::string("\xFF")}) {
        std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "<r>" + text + tail + "</r>"; });
        TXmlReader reader;
        std::string outcome;
        try {
            reader.LoadFromFile(fifo);
            outcome = std::string(reader.FindNode("r")->ChildNodes()[0].NodeValue());
        } catch (const xml::EXmlError& error) {
            outcome = error.what();
        }
        writer.join();
        EXPECT_EQ(outcome, tail.empty() ? text : std::string(xml::NoUnicodeMappingMessage));
    }
}
