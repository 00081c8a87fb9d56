#pragma once
// Reading the update catalogue into the build table, and the labels of the choice list.
//
// The catalogue: a root element "SorvanticUpdater" (found case-sensitively among the top-level nodes);
// under it product elements, whose name must equal the software name apart from ASCII case; under each
// product, version elements of any name carrying "Major", "Minor", "Release" and "Build"; under each
// version, edition elements "Full" or "Demo" (any ASCII case) carrying "CPU" and "Link". Attribute
// names are compared exactly.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/UpdateSW.h"
#include "xml/XmlReader.h"

// The name of the product element the program reads.
inline constexpr std::string_view SoftwareName = "PelidrovDTF";

// The whole reading of FillFromXML: no such file: returns true with table and count untouched. A file
// that cannot be loaded throws xml::EXmlError (message for the user) with table and count untouched.
// Otherwise count starts at 0 and every edition found is added in catalogue order. Returns false when the
// catalogue held more editions than the table: the reading stopped at the table's end.
bool ReadCatalogue(const std::string& fileName, const std::string& software, TSVUpdateSWTable& table,
                   int32_t& count);

// The reading over a document already loaded: count starts at 0; same result as ReadCatalogue.
bool ReadCatalogueDocument(const xml::TXmlReader& document, std::string_view software, TSVUpdateSWTable& table,
                           int32_t& count);

// A version attribute as a number: leading spaces, an optional sign, then decimal digits or a hexadecimal
// prefix ("$", "x", "X", "0x", "0X") with hexadecimal digits, nothing after. Empty or anything else: 0.
int32_t CatalogueNumber(std::string_view text);

// Upper-cases the ASCII letters "a" to "z" only; every other byte stays as it is.
std::string AsciiUpperCase(std::string_view text);

// True when both texts are equal once upper-cased in ASCII.
bool SameTextAscii(std::string_view a, std::string_view b);

// Indices of the entries PaintLink(Is64, fDemo) lists, in table order: those whose isX64 equals Is64 and
// whose Demo equals fDemo.
std::vector<int32_t> ListedEntries(const TSVUpdateSWTable& table, int32_t count, bool Is64, bool fDemo);

// The list item's text: "Pelidrov ", "x64" or "x32", " V ", then the four version numbers joined by ".".
std::string BuildLabel(const TSVUpdateSW& entry, bool Is64);
