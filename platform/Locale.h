#pragma once
// What the user's locale says about number formatting.
#include <string>

namespace platform {

// The decimal separator of the user's locale (from the environment: LC_ALL, LC_NUMERIC, LANG), as UTF-8.
// "." when the locale names none or cannot be loaded.
std::string UserDecimalSeparator();

}  // namespace platform
