// Fuzz target for the XML reader and the catalogue reading: whatever the bytes, loading either fails
// with the UTF-8 message (and only for bytes that are not UTF-8) or gives a tree whose every name and
// value is UTF-8 and whose shape keeps the reader's promises; the catalogue reading then fills at most
// the table's 501 entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueDumpFormat.h"
#include "xml/XmlReader.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckTree(const xml::TXmlReader& reader) {
    std::vector<const xml::TXmlNode*> pending(reader.ChildNodes().begin(), reader.ChildNodes().end());
    while (!pending.empty()) {
        const xml::TXmlNode* node = pending.back();
        pending.pop_back();
        Check(xml::IsValidUtf8(node->NodeName()) && xml::IsValidUtf8(node->NodeValue()));
        switch (node->NodeType()) {
            case xml::TNodeType::ntElement:
                Check(!node->NodeName().empty() && node->NodeValue().empty());
                break;
            case xml::TNodeType::ntText:
                // Blank text as written gives no node; a character reference such as &#xD; may still
                // decode to a blank value, so only an empty value is wrong here.
                Check(node->NodeName().empty() && !node->NodeValue().empty());
                break;
            case xml::TNodeType::ntProcessingInstr:
                break;
            default:
                Check(node->NodeName().empty());
        }
        if (node->NodeType() != xml::TNodeType::ntElement)
            Check(node->ChildNodes().Count() == 0 && node->AttributeCount() == 0);
        for (const xml::TXmlAttr* a = node->AttributesBegin(); a != node->AttributesEnd(); ++a) {
            Check(!a->Name.empty() && xml::IsValidUtf8(a->Name) && xml::IsValidUtf8(a->Value));
            Check(node->HasAttribute(a->Name));
        }
        for (const xml::TXmlNode* child : node->ChildNodes()) pending.push_back(child);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string_view body = bytes;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);

    xml::TXmlReader reader;
    try {
        reader.LoadFromMemory(bytes);
    } catch (const xml::EXmlError& error) {
        Check(!xml::IsValidUtf8(body) && std::string_view(error.what()) == xml::NoUnicodeMappingMessage);
        Check(reader.ChildNodes().Count() == 0);
        return 0;
    }
    Check(xml::IsValidUtf8(body));
    CheckTree(reader);

    static TSVUpdateSWTable table;
    int32_t count = -1;
    ReadCatalogueDocument(reader, SoftwareName, table, count);
    Check(count >= 0 && count <= SVUpdateSWCapacity);
    for (const bool is64 : {true, false})
        for (const int32_t i : ListedEntries(table, count, is64, false)) {
            Check(i >= 0 && i < count);
            Check(!BuildLabel(table[static_cast<std::size_t>(i)], is64).empty());
        }
    const std::string dump = FormatCatalogueDump(table, count);
    Check(xml::IsValidUtf8(dump));
    return 0;
}
