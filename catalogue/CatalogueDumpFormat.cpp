/*
 * Writes a catalogue table as the text lines of the dump format, and escapes free text for it.
 * FormatCatalogueDump clamps the count and emits one entry line per used slot. It then emits list
 * lines for x64 and then x32, taken from ListedEntries with the same count and requireChecksum.
 * The Link and each label pass through EscapeDumpField, which reserves once and defers to
 * AppendEscapedDumpField.
 */
#include "catalogue/CatalogueDumpFormat.h"

#include <algorithm>

#include "catalogue/Catalogue.h"

void AppendEscapedDumpField(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t plainFrom = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x80 and above pass unchanged, so UTF-8 text stays as it is; only control bytes
        // and backslash end a plain run.
        if (byte >= 0x20 && byte != 0x7F && c != '\\') continue;
        out.append(text.substr(plainFrom, i - plainFrom));
        plainFrom = i + 1;
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            // Any other control byte becomes two hex digits from its high and low nibble: 0x07
            // gives \x07.
            default:
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
        }
    }
    out.append(text.substr(plainFrom));
}

std::string EscapeDumpField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendEscapedDumpField(out, text);
    return out;
}

std::string FormatCatalogueDump(const TSVUpdateSWTable& table, int32_t count, bool requireChecksum) {
    // Clamped to 0..SVUpdateSWCapacity: a count of 600 dumps 501 entries, and a negative count
    // dumps none.
    const int32_t used = std::clamp(count, int32_t{0}, SVUpdateSWCapacity);
    std::string out;
    for (int32_t i = 0; i < used; ++i) {
        const TSVUpdateSW& e = table[static_cast<std::size_t>(i)];
        out += "entry\t" + std::to_string(i) + "\t" + std::to_string(e.VMajor) + "." + std::to_string(e.VMinor) +
               "." + std::to_string(e.VRelease) + "." + std::to_string(e.VBuild) + "\t" +
               (e.Demo ? "Demo" : "Full") + "\t" + (e.isX64 ? "x64" : "x32") + "\t" + EscapeDumpField(e.Link) +
               (e.SHA256.empty() ? "" : "\tsha256=" + e.SHA256) +
               (e.Size == 0 ? "" : "\tsize=" + std::to_string(e.Size)) + "\n";
    }
    for (const bool is64 : {true, false}) {
        const std::string prefix = is64 ? "list x64\t" : "list x32\t";
        for (const int32_t i : ListedEntries(table, used, is64, false, requireChecksum))
            out += prefix + EscapeDumpField(BuildLabel(table[static_cast<std::size_t>(i)], is64)) + "\n";
    }
    return out;
}
