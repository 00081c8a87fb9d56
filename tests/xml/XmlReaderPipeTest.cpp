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
