#pragma once
// Setting the process's environment from a test, on both systems.
#include <cstdlib>
#include <string>

namespace testsupport {

// Sets (or, with an empty value, removes) a variable of the process's environment, which libcurl reads
// its proxy from. Windows' C library has no setenv: there, "NAME=" removes the variable.
inline void SetEnvironmentValue(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv((std::string(name) + "=" + value).c_str());
#else
    if (value.empty()) {
        unsetenv(name);
    } else {
        setenv(name, value.c_str(), 1);
    }
#endif
}

}  // namespace testsupport
