/*
 * Turns a '|'-separated list of description and pattern pairs into the file chooser's
 * tab-separated filter string, using the local split and trim helpers.
 */
#include "widgets/SkinSaveDialog.h"

#include <vector>

namespace {

// Each separator is a boundary, so "a||b" gives three parts with an empty middle one, and text
// without a separator gives itself.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

std::string FltkFilterFromPairs(const std::string& filter) {
  if (filter.empty()) return {};
  const std::vector<std::string> parts = Split(filter, '|');
  std::string result;
  // Steps over pairs; with an odd count the last description has no pattern, and the loop stops
  // before it.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::vector<std::string> patterns;
    for (const std::string& p : Split(parts[i + 1], ';'))
      if (const std::string t = Trim(p); !t.empty()) patterns.push_back(t);
    // An entry whose patterns are all blank adds nothing, not even its description.
    if (patterns.empty()) continue;
    std::string pattern;
    if (patterns.size() == 1) {
      pattern = patterns[0];
    } else {
      // For example "*.exe;*.com" becomes "{*.exe,*.com}".
      pattern = "{";
      for (size_t k = 0; k < patterns.size(); ++k) pattern += (k ? "," : "") + patterns[k];
      pattern += "}";
    }
    // The chooser reads the pattern from the last parentheses of each entry.
    const std::string description = Trim(parts[i]).empty() ? pattern : Trim(parts[i]);
    if (!result.empty()) result += '\t';
    result += description + " (" + pattern + ")";
  }
  return result;
}
