#include "xml/XmlReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "platform/Errors.h"

namespace xml {

// ---------------------------------------------------------------------------------------------------------
// UTF-8

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Checks the bytes from p on. Returns end when they are all UTF-8, the start of a sequence that end cuts
// short (more bytes may complete it), or nullptr at the first byte that no continuation can make UTF-8.
const unsigned char* CheckUtf8(const unsigned char* p, const unsigned char* end) {
    while (p < end) {
        // Catalogues are nearly all ASCII: check 32 bytes at a time while they are.
        while (end - p >= 32) {
            std::uint64_t words[4];
            std::memcpy(words, p, sizeof words);
            if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) break;
            p += 32;
        }
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (word & 0x8080808080808080ULL) break;
            p += 8;
        }
        if (p >= end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // The second byte's allowed range excludes overlong forms (E0, F0), surrogates (ED) and code
        // points past U+10FFFF (F4); C0, C1 and F5..FF never start a sequence.
        unsigned char lo = 0x80, hi = 0xBF;
        std::ptrdiff_t length;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return nullptr;
        }
        if (end - p < length) return p;
        if (p[1] < lo || p[1] > hi) return nullptr;
        for (std::ptrdiff_t i = 2; i < length; ++i)
            if (!IsContinuation(p[i])) return nullptr;
        p += length;
    }
    return p;
}

// Checks a text for UTF-8 as it arrives piece by piece, each piece while it is still in the processor's
// cache: a second pass over a whole catalogue would read it all from memory once more. The answer is
// that of IsValidUtf8 over the whole text.
class TUtf8Check {
public:
    // The text's first size bytes have arrived (at text, which may have moved since the last call).
    void Arrived(const char* text, std::size_t size) {
        if (fBad) return;
        const auto* begin = reinterpret_cast<const unsigned char*>(text);
        const unsigned char* stop = CheckUtf8(begin + fChecked, begin + size);
        if (stop == nullptr)
            fBad = true;
        else
            fChecked = static_cast<std::size_t>(stop - begin);
    }
    // After the last piece: a sequence still cut short is not UTF-8.
    bool Valid(std::size_t size) const { return !fBad && fChecked == size; }

private:
    std::size_t fChecked = 0;
    bool fBad = false;
};

// How much is read, or copied, before its UTF-8 is checked: well within the processor's cache.
constexpr std::size_t kCheckPiece = std::size_t{1} << 18;

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    return CheckUtf8(begin, begin + bytes.size()) == begin + bytes.size();
}

namespace {

// Decodes the code point at p (valid UTF-8 is guaranteed by the caller's check); length gets its size.
char32_t DecodeAt(const char* p, const char* end, int& length) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
        length = 1;
        return c;
    }
    if (c < 0xC0) {  // not the start of a character: cannot happen at a character boundary
        length = 1;
        return 0xFFFD;
    }
    int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (end - p < n) {  // cannot happen after validation; be safe anyway
        length = 1;
        return 0xFFFD;
    }
    char32_t cp = c & (0x7F >> n);
    for (int i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
    length = n;
    return cp;
}

// Writes the code point as UTF-8 at w; returns the position after it.
char* EncodeAt(char* w, char32_t cp) {
    if (cp < 0x80) {
        *w++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *w++ = static_cast<char>(0xC0 | (cp >> 6));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (cp >> 12));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | (cp >> 18));
        *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return w;
}

// ---------------------------------------------------------------------------------------------------------
// Character classes

enum : unsigned char {
    kNameStart = 1,     // ASCII letters, "_" and ":"
    kName = 2,          // the above and digits, "-", "."
    kSpace = 4,         // space, tab, CR, LF
    kAttrSpecial = 8,   // what ends a quick scan of an attribute value: quotes, "&", tab, CR, LF
    kTextSpecial = 16,  // what ends a quick scan of text: "&", CR
};

constexpr std::array<unsigned char, 256> MakeClasses() {
    std::array<unsigned char, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= kNameStart | kName;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kNameStart | kName;
    for (int c = '0'; c <= '9'; ++c) t[c] |= kName;
    t['_'] |= kNameStart | kName;
    t[':'] |= kNameStart | kName;
    t['-'] |= kName;
    t['.'] |= kName;
    for (int c : {' ', '\t', '\r', '\n'}) t[c] |= kSpace;
    for (int c : {'"', '\'', '&', '\t', '\r', '\n'}) t[c] |= kAttrSpecial;
    for (int c : {'&', '\r'}) t[c] |= kTextSpecial;
    return t;
}

constexpr std::array<unsigned char, 256> kClasses = MakeClasses();

bool Is(char c, unsigned char cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }

// Every byte that ends a quick scan (kAttrSpecial, kTextSpecial) is below this; the bytes that fill a
// catalogue's values (letters, digits, "/", ":", ".", "-", "=", "?") are not.
constexpr unsigned char kSpecialBound = 0x28;
static_assert([] {
    for (int c = kSpecialBound; c < 256; ++c)
        if (kClasses[c] & (kAttrSpecial | kTextSpecial)) return false;
    return true;
}());

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

std::uint64_t Load8(const char* q) {
    std::uint64_t word;
    std::memcpy(&word, q, sizeof word);
    return word;
}

// Flags (high bits) for the bytes of the word below kSpecialBound; none when there is none. A byte's
// subtraction borrows only when it is below the bound or a lower byte borrowed, and "& ~word" drops the
// bytes of 0x80 and above: so the lowest flag is exact, higher ones may be false.
std::uint64_t BelowSpecialBound(std::uint64_t word) {
    return (word - kOnes * kSpecialBound) & ~word & (kOnes * 0x80);
}

// The first byte at or after q of the class (one of kAttrSpecial, kTextSpecial), or stop. Values and text
// run long without one: eight bytes are passed over at once while none of them can be one.
char* SkipToSpecial(char* q, const char* stop, unsigned char cls) {
    while (stop - q >= 8) {
        const std::uint64_t below = BelowSpecialBound(Load8(q));
        if (below == 0) {
            q += 8;
        } else if constexpr (kLittleEndian) {
            // The lowest flag is the first byte in memory: that one is looked at, and the scan goes
            // on after it when it is a byte such as a space, below the bound but not special.
            const int at = std::countr_zero(below) / 8;
            if (Is(q[at], cls)) return q + at;
            q += at + 1;
        } else {
            for (int i = 0; i < 8; ++i)
                if (Is(q[i], cls)) return q + i;
            q += 8;
        }
    }
    while (q < stop && !Is(*q, cls)) ++q;
    return q;
}

// The first byte at or after q that is not white space, or stop. Indentation between tags is mostly
// spaces: eight of them are passed over at once.
char* SkipIndentation(char* q, const char* stop) {
    if constexpr (kLittleEndian) {
        while (stop - q >= 8) {
            const std::uint64_t other = Load8(q) ^ (kOnes * ' ');  // zero bytes are spaces
            if (other == 0) {
                q += 8;
                continue;
            }
            q += std::countr_zero(other) / 8;
            if (!Is(*q, kSpace)) return q;
            ++q;  // a tab or line break
        }
    }
    while (q < stop && Is(*q, kSpace)) ++q;
    return q;
}

bool IsNameStartCodePoint(char32_t c) {
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameCodePoint(char32_t c) {
    return IsNameStartCodePoint(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The characters XML 1.0 allows in a document; a character reference to any other stays as written.
bool IsXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool StartsWith(const char* p, const char* end, std::string_view prefix) {
    return static_cast<std::size_t>(end - p) >= prefix.size() && std::memcmp(p, prefix.data(), prefix.size()) == 0;
}

// Position of the first occurrence of the terminator at or after p, or end.
const char* Find(const char* p, const char* end, std::string_view terminator) {
    const char first = terminator.front();
    while (p < end) {
        const void* hit = std::memchr(p, first, static_cast<std::size_t>(end - p));
        if (hit == nullptr) return end;
        p = static_cast<const char*>(hit);
        if (StartsWith(p, end, terminator)) return p;
        ++p;
    }
    return end;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Node lists

static_assert(sizeof(TXmlNode) <= 64, "a node fits one cache line");

const TXmlNode& TXmlNodeList::operator[](std::size_t index) const {
    if (index >= fCount) throw std::out_of_range("XML child node index out of range");
    return fNodes[fIndices[index]];
}

const TXmlNode* TXmlNodeList::FindNode(std::string_view name) const {
    for (const TXmlNode* node : *this)
        if (node->NodeType() == TNodeType::ntElement && node->NodeName() == name) return node;
    return nullptr;
}

bool TXmlNode::HasAttribute(std::string_view name) const {
    for (const TXmlAttr* a = AttributesBegin(); a != AttributesEnd(); ++a)
        if (a->Name == name) return true;
    return false;
}

std::string_view TXmlNode::GetAttr(std::string_view name) const {
    for (const TXmlAttr* a = AttributesBegin(); a != AttributesEnd(); ++a)
        if (a->Name == name) return a->Value;
    return {};
}

// ---------------------------------------------------------------------------------------------------------
// The parser: one pass over the (already validated) text, decoding values in place. Open elements are
// kept on an explicit stack, never on the call stack.

class TXmlParser {
public:
    TXmlParser(const TXmlReader* document, char* begin, char* end, std::vector<TXmlNode>& nodes,
               std::vector<TXmlAttr>& attrs, std::vector<std::size_t>& childLinks)
        : p(begin), fEnd(end), fDocument(document), fNodes(nodes), fAttrs(attrs), fChildLinks(childLinks) {}

    void Run() {
        while (p < fEnd) {
            if (*p != '<' || !Markup()) Text();
        }
        // Elements still open end with the file; what remains are the top-level nodes.
        while (!fOpen.empty()) Close();
        Collect(fNodes.front(), 0);
    }

private:
    char* p;
    char* const fEnd;
    const TXmlReader* const fDocument;
    std::vector<TXmlNode>& fNodes;
    std::vector<TXmlAttr>& fAttrs;
    std::vector<std::size_t>& fChildLinks;

    // The children found so far of every open element (and of the document), each element's after
    // those of the elements that enclose it; a closed element's children move to fChildLinks in one
    // piece, so that each node's children lie together.
    std::vector<std::size_t> fPending;
    struct OpenElement {
        std::size_t node;
        std::size_t firstPending;
    };
    std::vector<OpenElement> fOpen;

    // Any node but an element.
    void AddNode(TNodeType type, std::string_view name, std::string_view value) {
        fPending.push_back(fNodes.size());
        fNodes.push_back(TXmlNode(fDocument, type, name, value));
    }

    // An element, whose attributes are the ones added next; returns its index.
    std::size_t AddElement(std::string_view name) {
        const std::size_t index = fNodes.size();
        fPending.push_back(index);
        fNodes.push_back(TXmlNode(fDocument, name, fAttrs.size()));
        return index;
    }

    void Open(std::size_t node) { fOpen.push_back({node, fPending.size()}); }

    void Close() {
        const OpenElement element = fOpen.back();
        fOpen.pop_back();
        Collect(fNodes[element.node], element.firstPending);
    }

    void Collect(TXmlNode& node, std::size_t firstPending) {
        node.fChildBegin = fChildLinks.size();
        node.fChildCount = fPending.size() - firstPending;
        fChildLinks.insert(fChildLinks.end(), fPending.begin() + static_cast<std::ptrdiff_t>(firstPending),
                           fPending.end());
        fPending.resize(firstPending);
    }

    bool IsNameStartAt(const char* q) const {
        if (q >= fEnd) return false;
        if (static_cast<unsigned char>(*q) < 0x80) return Is(*q, kNameStart);
        int length;
        return IsNameStartCodePoint(DecodeAt(q, fEnd, length));
    }

    // The end of the XML name that starts at q (q itself when no name starts there).
    char* ScanName(char* q) const { return IsNameStartAt(q) ? NameEnd(q) : q; }

    // The end of the name whose first character is at q (a name start is a name character too).
    char* NameEnd(char* q) const {
        for (;;) {
            // ASCII names (all of a catalogue's) stay in this loop: kName has no byte of 0x80 and above.
            while (q < fEnd && Is(*q, kName)) ++q;
            if (q >= fEnd || static_cast<unsigned char>(*q) < 0x80) return q;
            int length;
            if (!IsNameCodePoint(DecodeAt(q, fEnd, length))) return q;
            q += length;
        }
    }

    // "<" begins markup when an end tag, a processing instruction, a declaration or a name follows;
    // otherwise it is kept as text.
    bool IsMarkupStart(const char* q) const {
        if (q + 1 >= fEnd) return false;
        const char c = q[1];
        return c == '/' || c == '?' || c == '!' || IsNameStartAt(q + 1);
    }

    // The hot scanning functions below work on a local cursor and return it: a member cursor would be
    // reloaded after every byte written, since written bytes may alias anything.
    char* SkipSpace(char* q) const {
        while (q < fEnd && Is(*q, kSpace)) ++q;
        return q;
    }

    // Decodes the reference at q ("&..."), writing its character at w. On success q moves past the
    // reference and the new write position is returned; a reference that is not one of the five
    // predefined entities or a character reference to an XML character gives nullptr, and the caller
    // keeps the "&" as written.
    static char* Reference(char*& q, char* w, const char* limit) {
        const char* r = q + 1;
        if (r < limit && *r == '#') {
            ++r;
            const bool hex = r < limit && *r == 'x';
            if (hex) ++r;
            char32_t value = 0;
            const char* digits = r;
            while (r < limit) {
                const char c = *r;
                unsigned digit;
                if (c >= '0' && c <= '9')
                    digit = static_cast<unsigned>(c - '0');
                else if (hex && c >= 'a' && c <= 'f')
                    digit = static_cast<unsigned>(c - 'a' + 10);
                else if (hex && c >= 'A' && c <= 'F')
                    digit = static_cast<unsigned>(c - 'A' + 10);
                else
                    break;
                value = value * (hex ? 16 : 10) + digit;
                if (value > 0x10FFFF) value = 0x110000;  // stays out of range, never wraps
                ++r;
            }
            if (r == digits || r >= limit || *r != ';' || !IsXmlChar(value)) return nullptr;
            q += (r + 1) - q;
            return EncodeAt(w, value);
        }
        struct Entity {
            std::string_view name;
            char value;
        };
        static constexpr Entity kEntities[] = {
            {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"apos;", '\''}, {"quot;", '"'}};
        for (const Entity& e : kEntities) {
            if (StartsWith(r, limit, e.name)) {
                q += 1 + e.name.size();
                *w++ = e.value;
                return w;
            }
        }
        return nullptr;
    }

    // Attribute value at q (after "="): quoted, or (tolerated) unquoted up to white space or ">".
    // Decoded in place: references resolved, tab and line breaks turned into spaces. Returns the cursor
    // after the value.
    char* AttributeValue(char* q, std::string_view& value) const {
        if (q >= fEnd) {
            value = {};
            return q;
        }
        if (*q != '"' && *q != '\'') return UnquotedValue(q, value);
        const char quote = *q++;
        char* const start = q;
        // Most values have nothing to decode: scan without writing until something needs work.
        q = SkipToSpecial(q, fEnd, kAttrSpecial);
        if (q < fEnd && *q == quote) {
            value = {start, static_cast<std::size_t>(q - start)};
            return q + 1;
        }
        // From here on each decoded character shifts what follows; the plain runs between them (a
        // link's query string after its "&amp;") move in one piece.
        char* w = q;
        while (q < fEnd && *q != quote) {
            const char c = *q;  // one of kAttrSpecial's bytes
            if (c == '&') {
                if (char* next = Reference(q, w, fEnd))
                    w = next;
                else
                    *w++ = *q++;
            } else if (c == '\r') {
                *w++ = ' ';
                ++q;
                if (q < fEnd && *q == '\n') ++q;
            } else if (c == '\n' || c == '\t') {
                *w++ = ' ';
                ++q;
            } else {  // the other quote
                *w++ = *q++;
            }
            char* const run = q;
            q = SkipToSpecial(q, fEnd, kAttrSpecial);
            std::memmove(w, run, static_cast<std::size_t>(q - run));
            w += q - run;
        }
        value = {start, static_cast<std::size_t>(w - start)};
        if (q < fEnd) ++q;  // the closing quote
        return q;
    }

    // An unquoted value, which ends at white space or ">"; rare enough to go byte by byte.
    char* UnquotedValue(char* q, std::string_view& value) const {
        char* const start = q;
        char* w = q;
        while (q < fEnd) {
            const char c = *q;
            if (Is(c, kSpace) || c == '>') break;
            if (c == '&') {
                if (char* next = Reference(q, w, fEnd)) {
                    w = next;
                    continue;
                }
            }
            *w++ = *q++;
        }
        value = {start, static_cast<std::size_t>(w - start)};
        return q;
    }

    // Decodes text in [start, stop) in place (references, line breaks to "\n"); returns the new end.
    static char* DecodeText(char* start, char* stop) {
        char* q = SkipToSpecial(start, stop, kTextSpecial);
        char* w = q;
        while (q < stop) {
            if (*q == '&') {  // else a CR, the other of kTextSpecial's bytes
                if (char* next = Reference(q, w, stop))
                    w = next;
                else
                    *w++ = *q++;
            } else {
                *w++ = '\n';
                ++q;
                if (q < stop && *q == '\n') ++q;
            }
            char* const run = q;
            q = SkipToSpecial(q, stop, kTextSpecial);
            std::memmove(w, run, static_cast<std::size_t>(q - run));
            w += q - run;
        }
        return w;
    }

    // Line breaks of raw content (comments, CDATA, declarations) normalised to "\n"; returns the new end.
    static char* NormalizeLineBreaks(char* start, char* stop) {
        char* r = static_cast<char*>(std::memchr(start, '\r', static_cast<std::size_t>(stop - start)));
        if (r == nullptr) return stop;
        char* w = r;
        while (r < stop) {
            if (*r == '\r') {
                *w++ = '\n';
                ++r;
                if (r < stop && *r == '\n') ++r;
            } else {
                *w++ = *r++;
            }
        }
        return w;
    }

    std::string_view Raw(char* start, char* stop) {
        return {start, static_cast<std::size_t>(NormalizeLineBreaks(start, stop) - start)};
    }

    void Text() {
        char* const start = p;
        // Between tags a catalogue has only indentation: when white space runs up to the next markup,
        // there is no node and nothing more to look at.
        char* const q = SkipIndentation(p, fEnd);
        if (q == fEnd) {
            p = q;
            return;
        }
        if (q != start && *q == '<') {
            p = q;
            if (Markup()) return;
            p = start;
        }
        // Otherwise q is the first character that is not white space, and it comes before the stop
        // found below: the text gives a node.
        char* stop = p + 1;  // the first character is text even when it is a "<" that starts no markup
        while (stop < fEnd) {
            auto* lt = static_cast<char*>(std::memchr(stop, '<', static_cast<std::size_t>(fEnd - stop)));
            if (lt == nullptr) {
                stop = fEnd;
                break;
            }
            stop = lt;
            if (IsMarkupStart(lt)) break;
            ++stop;
        }
        char* const valueEnd = DecodeText(start, stop);
        p = stop;
        AddNode(TNodeType::ntText, {}, {start, static_cast<std::size_t>(valueEnd - start)});
    }

    // Reads the markup that the "<" at p begins; false, reading nothing, when it begins none (and is text).
    bool Markup() {
        if (p + 1 >= fEnd) return false;
        const char c = p[1];
        if (c == '/')
            EndTag();
        else if (c == '?')
            ProcessingInstruction();
        else if (c == '!')
            Declaration();
        else if (IsNameStartAt(p + 1))
            StartTag();
        else
            return false;
        return true;
    }

    void EndTag() {
        // Whatever name it carries, an end tag closes the innermost open element; with none open it
        // is ignored.
        const char* gt = Find(p + 2, fEnd, ">");
        p = const_cast<char*>(gt == fEnd ? fEnd : gt + 1);
        if (!fOpen.empty()) Close();
    }

    void ProcessingInstruction() {
        char* const target = p + 2;
        char* const targetEnd = ScanName(target);
        char* const data = SkipSpace(targetEnd);
        char* const close = const_cast<char*>(Find(data, fEnd, "?>"));
        p = close == fEnd ? fEnd : close + 2;
        AddNode(TNodeType::ntProcessingInstr, {target, static_cast<std::size_t>(targetEnd - target)},
                Raw(data, close));
    }

    void Declaration() {
        if (StartsWith(p, fEnd, "<!--")) {
            char* const start = p + 4;
            char* const close = const_cast<char*>(Find(start, fEnd, "-->"));
            p = close == fEnd ? fEnd : close + 3;
            AddNode(TNodeType::ntComment, {}, Raw(start, close));
        } else if (StartsWith(p, fEnd, "<![CDATA[")) {
            char* const start = p + 9;
            char* const close = const_cast<char*>(Find(start, fEnd, "]]>"));
            p = close == fEnd ? fEnd : close + 3;
            AddNode(TNodeType::ntCData, {}, Raw(start, close));
        } else if (StartsWith(p, fEnd, "<!DOCTYPE")) {
            char* const start = p + 9;
            char* const close = DocTypeEnd(start);
            p = close == fEnd ? fEnd : close + 1;
            AddNode(TNodeType::ntDocType, {}, Raw(start, close));
        } else {
            // Some other "<!...>": not XML; kept as a comment up to the next ">".
            char* const start = p + 2;
            char* const close = const_cast<char*>(Find(start, fEnd, ">"));
            p = close == fEnd ? fEnd : close + 1;
            AddNode(TNodeType::ntComment, {}, Raw(start, close));
        }
    }

    // The ">" that ends a document type declaration: outside quotes, comments and the internal subset.
    char* DocTypeEnd(char* q) const {
        int depth = 0;
        while (q < fEnd) {
            const char c = *q;
            if (c == '"' || c == '\'') {
                const void* closing = std::memchr(q + 1, c, static_cast<std::size_t>(fEnd - q - 1));
                if (closing == nullptr) return fEnd;
                q = static_cast<char*>(const_cast<void*>(closing)) + 1;
                continue;
            }
            if (c == '<' && StartsWith(q, fEnd, "<!--")) {
                const char* close = Find(q + 4, fEnd, "-->");
                if (close == fEnd) return fEnd;
                q = const_cast<char*>(close) + 3;
                continue;
            }
            if (c == '[') {
                ++depth;
            } else if (c == ']') {
                if (depth > 0) --depth;
            } else if (c == '>' && depth == 0) {
                return q;
            }
            ++q;
        }
        return fEnd;
    }

    // A start tag, whose name Markup has seen start at p + 1.
    void StartTag() {
        char* const name = p + 1;
        char* q = NameEnd(name);
        const std::size_t index = AddElement({name, static_cast<std::size_t>(q - name)});
        std::size_t attrCount = 0;
        for (;;) {
            q = SkipSpace(q);
            if (q >= fEnd) break;  // the file ends inside the tag: the element ends there
            const char c = *q;
            if (c == '>') {
                ++q;
                Open(index);
                break;
            }
            if (c == '/' && q + 1 < fEnd && q[1] == '>') {
                q += 2;
                break;
            }
            if (IsNameStartAt(q)) {
                char* const attrName = q;
                q = ScanName(q);
                const std::string_view attrNameView(attrName, static_cast<std::size_t>(q - attrName));
                q = SkipSpace(q);
                std::string_view value;
                if (q < fEnd && *q == '=') q = AttributeValue(SkipSpace(q + 1), value);
                fAttrs.push_back({attrNameView, value});
                ++attrCount;
            } else {
                // A character that belongs to no attribute: passed over whole, so that no name can
                // start inside a multi-byte character.
                int length;
                DecodeAt(q, fEnd, length);
                q += length;
            }
        }
        fNodes[index].fContent.attrs.count = attrCount;
        p = q;
    }
};

// ---------------------------------------------------------------------------------------------------------
// The reader

TXmlReader::TXmlReader() { Clear(); }
TXmlReader::~TXmlReader() = default;

void TXmlReader::Clear() {
    fText.reset();
    fTextSize = 0;
    fNodes.clear();
    fNodes.push_back(TXmlNode(this, {}, 0));
    fAttrs.clear();
    fChildLinks.clear();
}

TXmlNodeList TXmlReader::ChildNodes() const { return fNodes.front().ChildNodes(); }

namespace {

[[noreturn]] void ThrowNotUtf8() { throw EXmlError(std::string(NoUnicodeMappingMessage)); }

}  // namespace

void TXmlReader::LoadFromMemory(std::string_view bytes) {
    Clear();
    try {
        fText.reset(new char[bytes.size()]);
        TUtf8Check utf8;
        for (std::size_t copied = 0; copied < bytes.size();) {
            const std::size_t piece = std::min(kCheckPiece, bytes.size() - copied);
            std::memcpy(fText.get() + copied, bytes.data() + copied, piece);
            copied += piece;
            utf8.Arrived(fText.get(), copied);
        }
        fTextSize = bytes.size();
        if (!utf8.Valid(fTextSize)) ThrowNotUtf8();
        Parse();
    } catch (...) {
        Clear();
        throw;
    }
}

namespace {

std::string FullPath(const std::string& fileName) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(fileName, error);
    if (error) return fileName;
    return path.lexically_normal().string();
}

[[noreturn]] void ThrowOpenError(const std::string& fileName, int code) {
    throw EXmlError("Cannot open file \"" + FullPath(fileName) + "\". " + platform::FileErrorMessage(code));
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads the whole file into text (grown as needed), feeding each piece to arrived while it is fresh in
// the cache. Throws EXmlError with the loader's messages when the file cannot be read or is longer than
// maxBytes. Returns the number of bytes read.
template <class Arrived>
std::size_t ReadWholeFile(const std::string& fileName, std::size_t maxBytes, std::unique_ptr<char[]>& text,
                          Arrived&& arrived) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
    if (!file) ThrowOpenError(fileName, errno);
    try {
        // Read it whole: its size is a hint only, the file may change while we read.
        std::error_code sizeError;
        const std::uintmax_t hint = std::filesystem::file_size(fileName, sizeError);
        std::size_t used = 0;
        if (!sizeError && hint > maxBytes) ThrowOpenError(fileName, EFBIG);
        std::size_t capacity = sizeError ? std::size_t{1} << 16 : static_cast<std::size_t>(hint) + 1;
        // One byte beyond the limit is enough to tell a file that is too large.
        if (maxBytes < SIZE_MAX) capacity = std::min(capacity, maxBytes + 1);
        text.reset(new char[capacity]);
        for (;;) {
            if (used == capacity) {
                // The file is longer than it said (or its size was unknown): grow and read on.
                const std::size_t larger =
                    maxBytes < SIZE_MAX ? std::min(capacity * 2, maxBytes + 1) : capacity * 2;
                std::unique_ptr<char[]> grown(new char[larger]);
                std::memcpy(grown.get(), text.get(), used);
                text = std::move(grown);
                capacity = larger;
            }
            // A short read is the end of the file or an error.
            const std::size_t wanted = std::min(kCheckPiece, capacity - used);
            const std::size_t got = std::fread(text.get() + used, 1, wanted, file.get());
            used += got;
            if (used > maxBytes) ThrowOpenError(fileName, EFBIG);
            arrived(text.get(), used);
            if (got < wanted) break;
        }
        if (std::ferror(file.get())) ThrowOpenError(fileName, errno != 0 ? errno : EIO);
        return used;
    } catch (const std::bad_alloc&) {
        ThrowOpenError(fileName, ENOMEM);
    }
}

}  // namespace

std::string ReadDocumentBytes(const std::string& fileName, std::size_t maxBytes) {
    std::unique_ptr<char[]> text;
    const std::size_t size = ReadWholeFile(fileName, maxBytes, text, [](const char*, std::size_t) {});
    return std::string(text.get(), size);
}

void TXmlReader::LoadFromFile(const std::string& fileName, std::size_t maxBytes) {
    Clear();
    try {
        TUtf8Check utf8;
        fTextSize = ReadWholeFile(fileName, maxBytes, fText,
                                  [&utf8](const char* text, std::size_t used) { utf8.Arrived(text, used); });
        // Failures to read come first: bytes that are not UTF-8 only count in a file read whole.
        if (!utf8.Valid(fTextSize)) ThrowNotUtf8();
        Parse();
    } catch (const std::bad_alloc&) {
        Clear();
        ThrowOpenError(fileName, ENOMEM);
    } catch (...) {
        Clear();
        throw;
    }
}

void TXmlReader::Parse() {
    // A byte-order mark is itself UTF-8, so the loaders' check over the whole text stands for the rest.
    std::size_t start = 0;
    if (fTextSize >= 3 && std::memcmp(fText.get(), "\xEF\xBB\xBF", 3) == 0) start = 3;

    // Room for a typical catalogue's nodes and attributes, so that big files regrow their arrays little.
    fNodes.reserve(fTextSize / 64 + 16);
    fAttrs.reserve(fTextSize / 32 + 16);
    fChildLinks.reserve(fTextSize / 64 + 16);
    char* const begin = fText.get();
    TXmlParser(this, begin + start, begin + fTextSize, fNodes, fAttrs, fChildLinks).Run();
}

}  // namespace xml
