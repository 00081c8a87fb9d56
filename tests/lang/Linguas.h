#pragma once
// The catalogues the source tree has, as po/LINGUAS names them: the tests check the program against
// that list rather than against one of their own, so that a catalogue added there is tested too.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef PELIDROV_SOURCE_DIR
#error "the test needs PELIDROV_SOURCE_DIR, the source tree's root"
#endif

namespace langtest {

inline std::string SourcePath(const std::string& relative) { return std::string(PELIDROV_SOURCE_DIR) + "/" + relative; }

// The codes of po/LINGUAS in their order (gettext's format: separated by white space, "#" starting a
// comment); empty when the file cannot be read.
inline std::vector<std::string> Linguas() {
    std::vector<std::string> codes;
    std::ifstream in(SourcePath("po/LINGUAS"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        for (std::string code; words >> code;) codes.push_back(code);
    }
    return codes;
}

}  // namespace langtest
