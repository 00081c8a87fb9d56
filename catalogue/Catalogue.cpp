/*
 * Turns the update catalogue's XML into the fixed build table, with small ASCII and number helpers
 * beside it. ReadCatalogue loads a file bounded by CatalogueMaxBytes, ReadCatalogueContent loads
 * bytes held in memory, and ReadFetchedCatalogue picks one of the two; each of these ends in
 * ReadCatalogueDocument, which walks root, product, version and edition elements in document
 * order. Editions with a present but malformed SHA256 or Size take no table slot and are only
 * reported through skipped. ListedEntries and BuildLabel then read the filled table by index for
 * the choice list.
 */
#include "catalogue/Catalogue.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/Files.h"
#include "trust/Sha256.h"

namespace {

// Only 'a' to 'z' change, so bytes above 0x7F are compared byte for byte by SameTextAscii.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The -1 for any other character is what makes CatalogueNumber reject the whole text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string AsciiUpperCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = AsciiUpper(c);
    return result;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

// Worked example: " -$1F" skips the space, notes the minus, takes "$" as the hex prefix, reads 1
// and F as 31, and returns -31.
int32_t CatalogueNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        i += 1;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A sign or prefix with nothing after it, such as "-" or "0x", ends here as 0.
    if (i >= text.size()) return 0;  // no digits

    if (hex) {
        // Any number of hexadecimal digits whose value fits in 32 bits; the pattern is read as signed.
        uint32_t value = 0;
        for (; i < text.size(); ++i) {
            const int digit = HexDigit(text[i]);
            // Tested before the shift, so a fifth hex nibble above 32 bits is refused rather than
            // dropped; leading zeros keep value at 0 and are accepted, and "FFFFFFFF" gives -1.
            if (digit < 0 || value > 0x0FFFFFFFu) return 0;
            value = (value << 4) | static_cast<uint32_t>(digit);
        }
        // Negating an unsigned value is defined modulo 2^32, so "-x1" becomes 0xFFFFFFFF, which is
        // -1.
        if (negative) value = 0u - value;  // wraps as 32-bit arithmetic does
        return static_cast<int32_t>(value);
    }

    // Decimal: the magnitude may reach 2147483648 only for a negative number.
    const uint64_t limit = negative ? uint64_t{1} << 31 : uint64_t{std::numeric_limits<int32_t>::max()};
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after every digit, so value never exceeds limit by more than one step and the
        // 64-bit product cannot overflow.
        if (value > limit) return 0;
    }
    // The int64 detour lets the magnitude 2147483648 be negated into the int32 minimum.
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
}

std::optional<uint64_t> ParseSetupSize(std::string_view text) {
    if (text.empty()) return std::nullopt;
    constexpr uint64_t limit = uint64_t{std::numeric_limits<int64_t>::max()};
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Checked before the step, so that no number, however long, wraps round to a small one.
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // Tested after the loop, so "000" is refused as well as "0".
    if (value == 0) return std::nullopt;
    return value;
}

bool ReadCatalogueDocument(const xml::TXmlReader& document, std::string_view software, TSVUpdateSWTable& table,
                           int32_t& count, std::vector<SkippedEdition>* skipped) {
    count = 0;
    const xml::TXmlNode* root = document.FindNode("SorvanticUpdater");
    // With no root, count has already been set to 0 and the table is untouched.
    if (root == nullptr) return true;
    for (const xml::TXmlNode* product : root->ChildNodes()) {
        if (!SameTextAscii(product->NodeName(), software)) continue;
        for (const xml::TXmlNode* version : product->ChildNodes()) {
            // Version elements are taken whatever their name; an attribute CatalogueNumber cannot
            // read counts as 0.
            const int32_t major = CatalogueNumber(version->GetAttr("Major"));
            const int32_t minor = CatalogueNumber(version->GetAttr("Minor"));
            const int32_t release = CatalogueNumber(version->GetAttr("Release"));
            const int32_t build = CatalogueNumber(version->GetAttr("Build"));
            for (const xml::TXmlNode* edition : version->ChildNodes()) {
                const bool demo = SameTextAscii(edition->NodeName(), "DEMO");
                if (!demo && !SameTextAscii(edition->NodeName(), "FULL")) continue;
                std::optional<std::string> checksum;
                const bool hasChecksum = edition->HasAttribute("SHA256");
                if (hasChecksum) checksum = trust::ParseSha256Hex(edition->GetAttr("SHA256"));
                std::optional<uint64_t> size;
                const bool hasSize = edition->HasAttribute("Size");
                if (hasSize) size = ParseSetupSize(edition->GetAttr("Size"));
                // Only a present but unreadable attribute skips the edition; a missing SHA256
                // leaves an empty checksum and a missing Size gives 0.
                const bool badChecksum = hasChecksum && !checksum;
                const bool badSize = hasSize && !size;
                if (badChecksum || badSize) {
                    if (skipped) {
                        SkippedEdition& passed = skipped->emplace_back();
                        // A skipped edition is recorded before the capacity check and never uses a
                        // table slot.
                        passed.entry = {std::string(edition->GetAttr("Link")), major, minor, release, build, demo,
                                        SameTextAscii(edition->GetAttr("CPU"), "X64"), {}, 0};
                        if (badChecksum) passed.checksum.emplace(edition->GetAttr("SHA256"));
                        if (badSize) passed.size.emplace(edition->GetAttr("Size"));
                    }
                    continue;
                }
                // The table is fixed; a catalogue that names more editions is read up to its end.
                if (count >= SVUpdateSWCapacity) return false;
                TSVUpdateSW& entry = table[static_cast<std::size_t>(count)];
                entry.VMajor = major;
                entry.VMinor = minor;
                entry.VRelease = release;
                entry.VBuild = build;
                entry.Demo = demo;
                entry.isX64 = SameTextAscii(edition->GetAttr("CPU"), "X64");
                entry.Link.assign(edition->GetAttr("Link"));
                // The empty string stands for no checksum in ListedEntries' requireChecksum test.
                entry.SHA256 = checksum.value_or(std::string());
                entry.Size = size.value_or(0);
                ++count;
            }
        }
    }
    return true;
}

bool ReadCatalogue(const std::string& fileName, const std::string& software, TSVUpdateSWTable& table,
                   int32_t& count, std::vector<SkippedEdition>* skipped) {
    // Returns before ReadCatalogueDocument, so count and table keep whatever the caller passed in.
    if (!platform::FileExists(fileName)) return true;
    // The document lives for this reading only, and is released however the reading ends.
    xml::TXmlReader document;
    document.LoadFromFile(fileName, CatalogueMaxBytes);
    return ReadCatalogueDocument(document, software, table, count, skipped);
}

bool ReadCatalogueContent(std::string_view content, std::string_view software, TSVUpdateSWTable& table,
                          int32_t& count, std::vector<SkippedEdition>* skipped) {
    xml::TXmlReader document;
    document.LoadFromMemory(content);
    return ReadCatalogueDocument(document, software, table, count, skipped);
}

bool ReadFetchedCatalogue(const std::string& fileName, const std::string* verifiedContent, std::string_view software,
                          TSVUpdateSWTable& table, int32_t& count) {
    // Preferring the verified bytes means the table reflects exactly what was checked, not a file
    // that could have changed since.
    return verifiedContent ? ReadCatalogueContent(*verifiedContent, software, table, count)
                           : ReadCatalogue(fileName, std::string(software), table, count);
}

std::vector<int32_t> ListedEntries(const TSVUpdateSWTable& table, int32_t count, bool Is64, bool fDemo,
                                   bool requireChecksum) {
    std::vector<int32_t> listed;
    // The clamp keeps a negative or oversized count from indexing outside the table.
    const int32_t used = std::clamp(count, int32_t{0}, SVUpdateSWCapacity);
    for (int32_t i = 0; i < used; ++i) {
        const TSVUpdateSW& entry = table[static_cast<std::size_t>(i)];
        if (entry.isX64 == Is64 && entry.Demo == fDemo && (!requireChecksum || !entry.SHA256.empty()))
            listed.push_back(i);
    }
    return listed;
}

std::string BuildLabel(const TSVUpdateSW& entry, bool Is64) {
    return "Pelidrov " + std::string(Is64 ? "x64" : "x32") + " V " + std::to_string(entry.VMajor) + "." +
           std::to_string(entry.VMinor) + "." + std::to_string(entry.VRelease) + "." + std::to_string(entry.VBuild);
}
