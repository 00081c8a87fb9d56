#pragma once
// Reading the update catalogue into the build table, and the labels of the choice list.
//
// The catalogue: a root element "SorvanticUpdater" (found case-sensitively among the top-level nodes);
// under it product elements, whose name must equal the software name apart from ASCII case; under each
// product, version elements of any name carrying "Major", "Minor", "Release" and "Build"; under each
// version, edition elements "Full" or "Demo" (any ASCII case) carrying "CPU", "Link" and optionally
// "SHA256", the setup file's checksum, and "Size", the setup file's size in bytes. Attribute names are
// compared exactly.
//
// An edition whose "SHA256" is present but not exactly 64 hexadecimal digits, or whose "Size" is present
// but not a size ParseSetupSize takes, is passed over as if it were not there: the program cannot check
// such a build, and must not run it unchecked or download it without the bound its publisher meant.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/UpdateSW.h"
#include "xml/XmlReader.h"

// The largest catalogue the program takes, downloaded or read: a hostile server must not be able to fill
// the disk or the memory with one. Real catalogues are a few kilobytes.
inline constexpr std::size_t CatalogueMaxBytes = 8u * 1024u * 1024u;

// The catalogue is fetched before the window shows: it must arrive within this many seconds in all.
inline constexpr uint32_t CatalogueTimeoutSeconds = 30;

// Each run downloads the catalogue under a name of its own ("Update-XXXXXX.xml", beside its locked
// anchor "Update-XXXXXX.tmp") and, once it has been read, renames it to the catalogue's usual name,
// "Update.xml".
inline constexpr std::string_view CatalogueRunPrefix = "Update-";
inline constexpr std::string_view CatalogueRunExtension = ".tmp";
inline constexpr std::string_view CatalogueFileNameInTemp = "Update.xml";

// The name of the product element the program reads.
inline constexpr std::string_view SoftwareName = "PelidrovDTF";

// An edition the reading passed over because an attribute is malformed, for the publisher's checker.
// Each malformed attribute is kept as written, so that one look names everything to correct.
struct SkippedEdition {
    TSVUpdateSW entry;                    // what the entry would have held, SHA256 and Size aside
    std::optional<std::string> checksum;  // the SHA256 attribute as written, when it is malformed
    std::optional<std::string> size;      // the Size attribute as written, when it is malformed
};

// The whole reading of FillFromXML: no such file: returns true with table and count untouched. A file
// that cannot be loaded (larger than CatalogueMaxBytes included) throws xml::EXmlError (message for the
// user) with table and count untouched.
// Otherwise count starts at 0 and every edition found is added in catalogue order. Returns false when the
// catalogue held more editions than the table: the reading stopped at the table's end. Editions passed
// over for a malformed checksum or size are added to skipped when it is given.
bool ReadCatalogue(const std::string& fileName, const std::string& software, TSVUpdateSWTable& table,
                   int32_t& count, std::vector<SkippedEdition>* skipped = nullptr);

// The same reading over the catalogue's bytes in memory, for a catalogue whose signature was checked
// over those very bytes: what fills the table is what was verified. Bytes that are not UTF-8 throw
// xml::EXmlError as the file's would.
bool ReadCatalogueContent(std::string_view content, std::string_view software, TSVUpdateSWTable& table,
                          int32_t& count, std::vector<SkippedEdition>* skipped = nullptr);

// The reading of a catalogue the catalogue step fetched: from the verified bytes when its signature was
// checked over them, else from its file.
bool ReadFetchedCatalogue(const std::string& fileName, const std::string* verifiedContent, std::string_view software,
                          TSVUpdateSWTable& table, int32_t& count);

// The reading over a document already loaded: count starts at 0; same result as ReadCatalogue.
bool ReadCatalogueDocument(const xml::TXmlReader& document, std::string_view software, TSVUpdateSWTable& table,
                           int32_t& count, std::vector<SkippedEdition>* skipped = nullptr);

// A version attribute as a number: leading spaces, an optional sign, then decimal digits or a hexadecimal
// prefix ("$", "x", "X", "0x", "0X") with hexadecimal digits, nothing after. Empty or anything else: 0.
int32_t CatalogueNumber(std::string_view text);

// An edition's "Size": one or more ASCII decimal digits (leading zeros allowed) and nothing else, whose
// value is from 1 to 9223372036854775807 (2^63 - 1, the largest file offset). No sign, space or
// hexadecimal: the size bounds a download, so it is read strictly rather than guessed at. Anything else,
// "0" included (no installer is empty): nothing.
std::optional<uint64_t> ParseSetupSize(std::string_view text);

// Upper-cases the ASCII letters "a" to "z" only; every other byte stays as it is.
std::string AsciiUpperCase(std::string_view text);

// True when both texts are equal once upper-cased in ASCII.
bool SameTextAscii(std::string_view a, std::string_view b);

// Indices of the entries PaintLink(Is64, fDemo) lists, in table order: those whose isX64 equals Is64 and
// whose Demo equals fDemo; with requireChecksum (a signed catalogue) only those that carry a checksum,
// since the signature protects a setup file through its checksum alone.
std::vector<int32_t> ListedEntries(const TSVUpdateSWTable& table, int32_t count, bool Is64, bool fDemo,
                                   bool requireChecksum = false);

// The list item's text: "Pelidrov ", "x64" or "x32", " V ", then the four version numbers joined by ".".
std::string BuildLabel(const TSVUpdateSW& entry, bool Is64);
