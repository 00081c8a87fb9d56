#pragma once
// A read-only stream over one of the program's built-in resources.
#include <stdexcept>
#include <string>
#include <string_view>

#include "resources/Resources.h"
#include "widgets/Stream.h"

class TResourceStream : public TMemoryStream {
public:
    // Throws std::runtime_error when the program has no resource of that name.
    explicit TResourceStream(std::string_view name) : TMemoryStream(Find(name)) {}

private:
    static std::span<const uint8_t> Find(std::string_view name) {
        const std::span<const uint8_t> data = resources::FindResource(name);
        if (data.empty())
            throw std::runtime_error("The program's resource \"" + std::string(name) +
                                     "\" is missing: the program is damaged, please reinstall it.");
        return data;
    }
};
