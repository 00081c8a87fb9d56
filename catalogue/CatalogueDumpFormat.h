#pragma once
// The output of the catalogue checker (catalogue-dump): the program's view of a catalogue as text lines,
// for the people who publish catalogues.
//
//   entry TAB index TAB VMajor.VMinor.VRelease.VBuild TAB Full|Demo TAB x64|x32 TAB Link
//         [TAB sha256=<64 lower-case hexadecimal digits>]   (only for an entry that carries a checksum)
//         [TAB size=<the setup file's size in bytes, decimal, without leading zeros>]
//                                                           (only for an entry that carries a size)
//   list x64 TAB label       (one line per item the list shows on a 64-bit machine, in order)
//   list x32 TAB label       (the same for a 32-bit machine)
//
// An entry line always has its six plain fields; each optional field follows only when the entry holds
// that value, and always in the order shown: "size=" comes after "sha256=" when the entry has both, and
// directly after the six plain fields when it has no checksum. So an entry line has six, seven or eight
// fields; read the optional ones by their "sha256=" and "size=" prefixes, not by their position.
//
// Lines end with "\n". Fields are escaped so that every entry is one line of tab-separated fields (the
// optional fields never need it): a backslash is written "\\", a tab "\t", a line feed "\n", a carriage
// return "\r", and any other control character (below U+0020, and U+007F) "\xHH" with two upper-case
// hexadecimal digits. Everything else, non-ASCII text included, is written as the UTF-8 the program
// holds. Undoing these escapes gives back the program's text byte for byte.
#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/UpdateSW.h"

std::string EscapeDumpField(std::string_view text);
// The same escaped text appended to out: runs that need no escape go in whole, and nothing is
// allocated beyond what out needs (for texts that are built again and again).
void AppendEscapedDumpField(std::string& out, std::string_view text);

// All lines for the first count entries of the table (count is clamped to the table). With
// requireChecksum the list lines are those of a program that reads signed catalogues: builds without a
// checksum are not listed.
std::string FormatCatalogueDump(const TSVUpdateSWTable& table, int32_t count, bool requireChecksum = false);
