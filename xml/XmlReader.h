#pragma once
#include <cstdint>
// TXmlReader: a small document-object reader for the update catalogue.
//
// It reads UTF-8 only and refuses bytes that are not valid UTF-8; it never refuses markup: a catalogue
// with broken tags is read into whatever tree the tolerance rules below give, so that a publishing slip
// on the update server does not cost the user the whole list.
//
//  - A byte-order mark at the start is skipped; the encoding named in an XML declaration is ignored.
//  - Names follow XML 1.0. Attribute values and text have the five predefined entities and character
//    references decoded; any other reference (or one naming a character XML does not allow) stays as
//    written. Attribute values get XML's white-space normalisation (tab and line breaks become spaces),
//    text gets its line breaks normalised to "\n".
//  - Text, comments, CDATA sections and document type declarations are nodes with an empty name; a
//    processing instruction (the XML declaration too) is named by its target. Text made only of spaces,
//    tabs and line breaks gives no node.
//  - An end tag closes the innermost open element whatever name it carries; an end tag with no open
//    element is ignored; elements still open at the end of the file end there. When an element carries
//    the same attribute twice, the first one counts.
//
// Nothing in reading, walking or releasing a document recurses, so a file cannot exhaust the stack
// however deep it nests.
//
// Names and values are views into the document's own storage: they stay valid until the reader is
// loaded again or destroyed.
#include <cstddef>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xml {

// A load that fails throws this; what() is the message for the user.
class EXmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The exact text of the failure for bytes that are not UTF-8; the window shows it as it is.
inline constexpr std::string_view NoUnicodeMappingMessage =
    "No mapping for the Unicode character exists in the target multi-byte code page";

enum class TNodeType : unsigned char {
    ntElement,
    ntText,
    ntCData,
    ntProcessingInstr,
    ntComment,
    ntDocType,
};

struct TXmlAttr {
    std::string_view Name;
    std::string_view Value;
};

class TXmlNode;
class TXmlReader;

// The children of a node (or the document's top-level nodes), in document order.
class TXmlNodeList {
public:
    // Walks the list yielding node pointers.
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = const TXmlNode*;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = const TXmlNode*;

        Iterator(const TXmlNode* nodes, const std::size_t* at) : fNodes(nodes), fAt(at) {}
        const TXmlNode* operator*() const;
        Iterator& operator++() {
            ++fAt;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++fAt;
            return before;
        }
        bool operator==(const Iterator& other) const { return fAt == other.fAt; }

    private:
        const TXmlNode* fNodes;
        const std::size_t* fAt;
    };

    TXmlNodeList() = default;
    TXmlNodeList(const TXmlNode* nodes, const std::size_t* indices, std::size_t count)
        : fNodes(nodes), fIndices(indices), fCount(count) {}

    std::size_t Count() const { return fCount; }
    // The node at the index; throws std::out_of_range past the end.
    const TXmlNode& operator[](std::size_t index) const;
    // The first element node with exactly this name, or nullptr.
    const TXmlNode* FindNode(std::string_view name) const;

    Iterator begin() const { return {fNodes, fIndices}; }
    Iterator end() const { return {fNodes, fIndices + fCount}; }

private:
    const TXmlNode* fNodes = nullptr;
    const std::size_t* fIndices = nullptr;
    std::size_t fCount = 0;
};

class TXmlNode {
public:
    TNodeType NodeType() const { return fType; }
    // The element's name, a processing instruction's target; empty for every other kind.
    std::string_view NodeName() const { return fName; }
    // Text of a text node, CDATA section or comment, a processing instruction's data, the inside of a
    // document type declaration; empty for an element.
    std::string_view NodeValue() const { return IsElement() ? std::string_view() : fContent.value; }

    TXmlNodeList ChildNodes() const;

    // Attributes in document order, duplicates included (the first of equal names counts).
    const TXmlAttr* AttributesBegin() const;
    const TXmlAttr* AttributesEnd() const { return AttributesBegin() + AttributeCount(); }
    std::size_t AttributeCount() const { return IsElement() ? fContent.attrs.count : 0; }
    // Attribute names are compared exactly.
    bool HasAttribute(std::string_view name) const;
    // The first attribute of that name; the empty text when there is none.
    std::string_view GetAttr(std::string_view name) const;

private:
    friend class TXmlReader;
    friend class TXmlParser;

    // An element: its attributes in the document's array; they are counted once the tag is read.
    TXmlNode(const TXmlReader* document, std::string_view name, std::size_t attrBegin)
        : fName(name), fDocument(document), fType(TNodeType::ntElement) {
        fContent.attrs = {attrBegin, 0};
    }
    // Every other kind of node.
    TXmlNode(const TXmlReader* document, TNodeType type, std::string_view name, std::string_view value)
        : fName(name), fDocument(document), fType(type) {
        fContent.value = value;
    }

    bool IsElement() const { return fType == TNodeType::ntElement; }

    struct TAttrRange {
        std::size_t begin;
        std::size_t count;
    };
    // Only an element has attributes, and an element never has a value: the two share their room, which
    // keeps a node to 64 bytes; a big catalogue has hundreds of thousands of them to write and free.
    union TContent {
        std::string_view value = {};  // every kind but an element
        TAttrRange attrs;             // an element
    };

    // Children and attributes live in the document's arrays; a node keeps its ranges there.
    std::string_view fName;
    TContent fContent;
    const TXmlReader* fDocument;
    std::size_t fChildBegin = 0;
    std::size_t fChildCount = 0;
    TNodeType fType;
};

class TXmlReader {
public:
    TXmlReader();
    ~TXmlReader();
    // Nodes refer back to their document: it stays where it is.
    TXmlReader(const TXmlReader&) = delete;
    TXmlReader& operator=(const TXmlReader&) = delete;

    // Reads the file. Throws EXmlError with "Cannot open file "<full path>". <system text>" when it cannot
    // be read, and with NoUnicodeMappingMessage when its bytes are not UTF-8. A failed load leaves an
    // empty document. A file longer than maxBytes is not read: it fails as a file that cannot be read,
    // with the system's text for a file too large.
    void LoadFromFile(const std::string& fileName, std::size_t maxBytes = SIZE_MAX);
    // The same reading over bytes in memory.
    void LoadFromMemory(std::string_view bytes);

    // The document's top-level nodes.
    TXmlNodeList ChildNodes() const;
    // The first top-level element with exactly this name, or nullptr.
    const TXmlNode* FindNode(std::string_view name) const { return ChildNodes().FindNode(name); }

private:
    friend class TXmlNode;

    // Reads the tree from the text, whose UTF-8 the loader has checked.
    void Parse();
    void Clear();

    // The decoded document; names and values point into it. A plain array: a file is read straight into
    // it, without first clearing memory that the read overwrites anyway.
    std::unique_ptr<char[]> fText;
    std::size_t fTextSize = 0;
    std::vector<TXmlNode> fNodes;  // [0] is the document itself, whose children are the top-level nodes
    std::vector<TXmlAttr> fAttrs;  // each element's attributes lie together, in document order
    std::vector<std::size_t> fChildLinks;  // each node's children (indices into fNodes) lie together
};

inline const TXmlNode* TXmlNodeList::Iterator::operator*() const { return fNodes + *fAt; }

inline TXmlNodeList TXmlNode::ChildNodes() const {
    return {fDocument->fNodes.data(), fDocument->fChildLinks.data() + fChildBegin, fChildCount};
}

inline const TXmlAttr* TXmlNode::AttributesBegin() const {
    return fDocument->fAttrs.data() + (IsElement() ? fContent.attrs.begin : 0);
}

// The file's bytes as they are, for a caller that must check them before they are read as a document
// (LoadFromMemory then reads exactly what was checked). Throws EXmlError with LoadFromFile's messages
// when the file cannot be read or is longer than maxBytes; the bytes' encoding is not looked at here.
std::string ReadDocumentBytes(const std::string& fileName, std::size_t maxBytes = SIZE_MAX);

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF,
// no truncated sequence.
bool IsValidUtf8(std::string_view bytes);

}  // namespace xml
