#pragma once
// A private scratch directory per test, removed with everything in it when the test ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace testsupport {

class TempDirTest : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir = std::filesystem::temp_directory_path() /
              ("pelidrov-test-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Writes bytes as the file name in the directory; returns the file's full path.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    std::filesystem::path dir;
};

}  // namespace testsupport
