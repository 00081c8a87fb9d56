// The rollback stamp between programs started together: every read, comparison and store of the
// record happens under the lock beside it, on Linux and on Windows.
#include "trust/CatalogueStamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileLock.h"
#include "platform/Files.h"
#include "tests/support/TempDir.h"
#include "tests/trust/MinisignTool.h"

namespace {

using trust::ReadNewestCatalogueStamp;
using trust::StoreNewestCatalogueStamp;
using StampStore = testsupport::TempDirTest;

// Programs started together store their stamps at the same moment; each store compares with what the
// others stored, so the record only ever grows and ends at the largest. Threads stand in for programs:
// the lock is one per open file, so two opens in one process exclude each other as two processes do.
TEST_F(StampStore, StoresAtTheSameTimeNeverLowerTheRecord) {
    const std::string path = (dir / "state" / "catalogue-timestamp").string();
    constexpr int kWriters = 6;
    constexpr int kStores = 40;
    std::atomic<bool> lowered{false};
    std::atomic<bool> done{false};
    std::atomic<int> failedStores{0};
    std::thread watcher([&] {
        uint64_t seen = 0;
        while (!done.load()) {
            // Read as the program reads it, under the lock: on Windows an open reader would make a store's
            // replacement of the file fail.
            const platform::TFileLock turn(path + ".lock", 5000);
            if (const std::optional<uint64_t> now = ReadNewestCatalogueStamp(path)) {
                if (*now < seen) lowered = true;
                seen = std::max(seen, *now);
            }
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Each writer's stamps grow; between the writers they interleave.
            for (int i = 1; i <= kStores; ++i)
                if (!StoreNewestCatalogueStamp(path, static_cast<uint64_t>(i * kWriters + w))) ++failedStores;
        });
    }
    for (std::thread& writer : writers) writer.join();
    done = true;
    watcher.join();
    EXPECT_EQ(failedStores.load(), 0);
    EXPECT_FALSE(lowered.load()) << "a store wrote over a larger stamp another had stored";
    EXPECT_EQ(ReadNewestCatalogueStamp(path), static_cast<uint64_t>(kStores * kWriters + kWriters - 1));
}

// A program holding the record's lock (for instance checking a catalogue of its own) makes the next
// check wait, and the next check compares against what the first one stored meanwhile, not against
// what stood before.
class StampRecord : public trusttest::MinisignFolderTest {};

TEST_F(StampRecord, ACheckComparesWithTheRecordReadUnderTheLock) {
    const std::string catalogue = "<SorvanticUpdater/>\n";
    const std::string name = "Pelidrov-9-Minor-0.xml";
    const std::string signature =
        tool->Sign(publisher, Write(name, catalogue), {false, "timestamp:150\tfile:" + name});
    const std::string path = (dir / "state" / "catalogue-timestamp").string();
    ASSERT_TRUE(StoreNewestCatalogueStamp(path, 100));

    auto other = std::make_unique<platform::TFileLock>(path + ".lock", 1000);
    ASSERT_TRUE(other->Held());
    trust::CatalogueCheck check;
    std::atomic<bool> checked{false};
    std::thread checker([&] {
        check = trust::VerifyAndRecordCatalogue(publisher.keyLine, signature, catalogue, name, path);
        checked = true;
    });
    // The other program accepts a newer catalogue while the check waits for the lock, then lets go.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool waited = !checked.load();
    const bool stored = platform::ReplaceFileContent(path, "200\n");
    other.reset();
    checker.join();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(waited) << "the check did not wait for the lock";
    EXPECT_EQ(check.failure, trust::CatalogueFailure::Older) << check.reason;
    EXPECT_EQ(ReadNewestCatalogueStamp(path), 200u);
}

}  // namespace
