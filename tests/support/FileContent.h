#pragma once
// The whole content of a file, for tests that compare what a download wrote with what was served.
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

// Empty when the file cannot be read.
inline std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
