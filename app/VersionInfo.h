#pragma once
// The program's own version, as its file carries it ("2.0.0.0").
#include <string_view>

std::string_view ProgramVersion();
