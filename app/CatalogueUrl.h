#pragma once
// The catalogue's address and the key its signature must be made with: fixed literals chosen when the
// program is built.
#include <string_view>

std::string_view CatalogueURL();

// The publisher's minisign public key (the base64 line starting with "RW"), or empty when the program
// reads unsigned catalogues.
std::string_view CatalogueKey();
