#pragma once
// The start of a test program that runs the main window as the program does: its files go to a folder
// of the tests' own (removed at the end), its catalogue comes from a server on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/Main.h"
#include "tests/support/LoopbackHttpServer.h"
#include "widgets/Application.h"

namespace testsupport {

// Runs the tests with TMPDIR a fresh folder and a loopback server; ready is told both before the
// first test.
inline int RunWindowTests(int argc, char** argv,
                          const std::function<void(LoopbackHttpServer&, const std::filesystem::path&)>& ready) {
    testing::InitGoogleTest(&argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "pelidrov-window-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 2;
    setenv("TMPDIR", pattern.c_str(), 1);
    int result = 0;
    {
        LoopbackHttpServer loopback;
        ready(loopback, pattern);
        InitMachineArchitecture();
        Application().Initialize();
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return result;
}

}  // namespace testsupport
