#pragma once
// Lines of a message that fit a width, for languages that put spaces between words and for those
// that do not (Japanese and Chinese break between any two characters, except before closing
// punctuation and after opening punctuation).
#include <functional>
#include <string>
#include <string_view>

// text with line breaks put in where the next word or character would pass maxWidth, as measured by
// width (the toolkit's text width at the font the text is drawn in). A space where a line breaks is
// dropped; the text's own line breaks stay. A word wider than maxWidth by itself stays whole on a line
// of its own: a file name or an address is not cut in two.
std::string WrapText(std::string_view text, int maxWidth, const std::function<double(std::string_view)>& width);
