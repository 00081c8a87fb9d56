#pragma once
// The catalogue's address: a fixed literal chosen when the program is built.
#include <string_view>

std::string_view CatalogueURL();
