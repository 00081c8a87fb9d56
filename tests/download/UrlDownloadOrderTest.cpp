// The order of the bytes in the file: content that arrives as a small piece, a pause and then a
// stream must be written in the order it arrived.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/Files.h"
#include "download/UrlDownload.h"
#include "tests/support/FileContent.h"
#include "tests/support/LoopbackHttpServer.h"

// Inside the platform namespace, its names come before the system's own of the same spelling; the
// download engine's are brought in beside them.
namespace platform {

using namespace ::download;
using testsupport::HttpResponse;
using testsupport::LoopbackHttpServer;

namespace {

using testsupport::ReadFile;

// A pause after a small first piece leaves those bytes held back in the write buffer while the
// rest streams in: whatever sizes the later pieces come in, none may overtake the held bytes.
TEST(UrlDownloadOrder, ASmallPieceThenALargeOneArriveInOrder) {
    LoopbackHttpServer server;
    std::string target;
    ASSERT_TRUE(GetTempFileName(GetTempPath(), "tmp", target));
    const size_t size = 2 * 1024 * 1024 + 5;
    for (uint64_t firstPiece : {1u, 1000u, 4096u, 30000u}) {
        SCOPED_TRACE("first piece " + std::to_string(firstPiece));
        HttpResponse r = HttpResponse::Generated(size);
        r.stallAfterBytes = firstPiece;
        r.stallMs = 300;
        server.Route("/setup.exe", r);
        ASSERT_EQ(URLDownloadToFile(server.Url("/setup.exe"), target, nullptr), S_OK);
        const std::string content = ReadFile(target);
        ASSERT_EQ(content.size(), size);
        EXPECT_TRUE(content == LoopbackHttpServer::PatternBody(size)) << "the file's bytes are out of order";
    }
    DeleteFile(target);
}

}  // namespace

}  // namespace platform
