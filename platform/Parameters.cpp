/*
 * Splits a parameter text into words in one pass, building the current word and pushing it at each
 * blank; quotes and backslashes add to the word rather than ending it, and an unclosed quote or a
 * trailing backslash fails the whole split.
 */
#include "platform/Process.h"

namespace platform {

std::optional<std::vector<std::string>> SplitParameters(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        // Set before the quote checks so that an empty pair of quotes still makes a word: "a '' b"
        // gives three words, the middle one empty.
        inWord = true;
        if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(text.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) return std::nullopt;
                if (text[i] == '"') break;
                // Inside double quotes the backslash is dropped only before these four characters;
                // before any other it stays, so "a\n" keeps both the backslash and the n.
                if (text[i] == '\\' && i + 1 < text.size() &&
                    (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == '$' || text[i + 1] == '`'))
                    ++i;
                word += text[i];
            }
        } else if (c == '\\') {
            if (i + 1 >= text.size()) return std::nullopt;
            // A backslash before a line break joins the lines, as in a shell.
            if (text[i + 1] != '\n') word += text[i + 1];
            ++i;
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

}  // namespace platform
