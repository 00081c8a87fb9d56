#pragma once
// The output of the catalogue checker (catalogue-dump): the program's view of a catalogue as text lines,
// for the people who publish catalogues.
//
//   entry<TAB><index>\t<VMajor>.<VMinor>.<VRelease>.<VBuild>\t<Full|Demo>\t<x64|x32>\t<Link>
//   list x64<TAB><label of each item the list shows on a 64-bit machine, in order>
//   list x32<TAB><label of each item the list shows on a 32-bit machine, in order>
//
// Lines end with "\n". Fields are escaped so that one entry is always one line of five tab-separated
// fields: a backslash is written "\\", a tab "\t", a line feed "\n", a carriage return "\r", and any other
// control character (below U+0020, and U+007F) "\xHH" with two upper-case hexadecimal digits. Everything
// else, non-ASCII text included, is written as the UTF-8 the program holds. Undoing these escapes gives
// back the program's text byte for byte.
#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/UpdateSW.h"

std::string EscapeDumpField(std::string_view text);

// All lines for the first count entries of the table (count is clamped to the table).
std::string FormatCatalogueDump(const TSVUpdateSWTable& table, int32_t count);
