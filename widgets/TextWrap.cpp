#include "widgets/TextWrap.h"

#include <vector>

namespace {

// The code point of the UTF-8 character at text[i], and its length in bytes; a malformed byte counts
// as a character of its own.
char32_t CodePoint(std::string_view text, size_t i, size_t& length) {
    const auto byte = static_cast<unsigned char>(text[i]);
    length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (i + length > text.size()) length = 1;
    if (length == 1) return byte;
    char32_t code = byte & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return code;
}

// Scripts written without spaces between words: a line may break before and after each character.
bool BreaksAround(char32_t c) {
    return (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Punctuation that never starts a line (it closes what came before) ...
bool ClosingPunctuation(char32_t c) {
    static constexpr std::u32string_view kClosing = U"、。，．！？：；」』）】〉》〕｝ー々ぁぃぅぇぉっゃゅょァィゥェォッャュョ.,;:!?)]}%";
    return kClosing.find(c) != std::u32string_view::npos;
}
// ... and punctuation that never ends one.
bool OpeningPunctuation(char32_t c) {
    static constexpr std::u32string_view kOpening = U"「『（【〈《〔｛([{";
    return kOpening.find(c) != std::u32string_view::npos;
}

// One paragraph's pieces between break opportunities, each with the spaces that stood before it
// (kept within a line, dropped where the line breaks; a paragraph's leading spaces stay).
struct TPiece {
    std::string text;
    std::string spaces;
};

std::vector<TPiece> Pieces(std::string_view paragraph) {
    std::vector<TPiece> pieces;
    std::string spaces;
    bool glueNext = false;    // the last piece ended with opening punctuation
    bool lastBreaks = false;  // the last piece was a character of a script without spaces
    for (size_t i = 0; i < paragraph.size();) {
        size_t length = 0;
        const char32_t c = CodePoint(paragraph, i, length);
        const std::string_view character = paragraph.substr(i, length);
        i += length;
        if (c == ' ') {
            spaces += ' ';
            glueNext = false;
            continue;
        }
        const bool breaks = BreaksAround(c);
        const bool joinsLast = !pieces.empty() && spaces.empty() &&
                               (glueNext || ClosingPunctuation(c) || (!breaks && !lastBreaks));
        if (joinsLast) {
            pieces.back().text += character;
        } else if (pieces.empty()) {
            pieces.push_back({spaces + std::string(character), {}});
        } else {
            pieces.push_back({std::string(character), spaces});
        }
        glueNext = OpeningPunctuation(c);
        lastBreaks = breaks && !ClosingPunctuation(c);
        spaces.clear();
    }
    if (!spaces.empty()) {  // trailing spaces stay with the paragraph's last piece
        if (pieces.empty()) pieces.push_back({spaces, {}});
        else pieces.back().text += spaces;
    }
    return pieces;
}

}  // namespace

std::string WrapText(std::string_view text, int maxWidth, const std::function<double(std::string_view)>& width) {
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        const std::string_view paragraph = text.substr(start, end == std::string_view::npos ? end : end - start);
        std::string line;
        for (const TPiece& piece : Pieces(paragraph)) {
            std::string longer = line;
            if (!line.empty()) longer += piece.spaces;
            longer += piece.text;
            if (line.empty() || width(longer) <= maxWidth) {
                line = std::move(longer);
            } else {
                out += line;
                out += '\n';
                line = piece.text;
            }
        }
        out += line;
        if (end == std::string_view::npos) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}
