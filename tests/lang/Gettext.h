#pragma once
// A catalogue as gettext itself reads it: msgfmt compiles it to a .mo file, and the C library's
// gettext looks texts up in that file and evaluates its Plural-Forms header. The tests compare the
// program's own build of the catalogues (lang/compile-catalogue.sh) and its plural rules with that.
#include <libintl.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef PELIDROV_MSGFMT
#error "the test needs PELIDROV_MSGFMT, gettext's msgfmt"
#endif

namespace langtest {

inline std::string ShellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs a command through the shell; true when it exits with 0.
inline bool Run(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// msgfmt's compilation of a catalogue (translated messages that are not fuzzy, as the program takes them).
inline bool CompileMo(const std::filesystem::path& po, const std::filesystem::path& mo) {
    std::filesystem::create_directories(mo.parent_path());
    return Run(std::string(PELIDROV_MSGFMT) + " --check -o " + ShellQuoted(mo.string()) + " " +
               ShellQuoted(po.string()));
}

// One message of a .mo file: the header has an empty id; a text without plural forms has one form.
struct TMessage {
    std::string context;
    std::string id;
    std::string plural;  // empty for a text without plural forms
    std::vector<std::string> forms;
};

// Every message of a .mo file, read by the format's own layout (gettext manual, "The Format of GNU MO
// Files"); throws when the file is not one.
inline std::vector<TMessage> ReadMo(const std::filesystem::path& mo) {
    std::ifstream in(mo, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto word = [&](size_t at, bool swapped) {
        if (at + 4 > bytes.size()) throw std::runtime_error(mo.string() + " is cut short");
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint32_t byte = static_cast<unsigned char>(bytes[at + (swapped ? 3 - i : i)]);
            value |= byte << (8 * i);
        }
        return value;
    };
    bool swapped = false;
    if (word(0, false) != 0x950412deu) {
        swapped = true;
        if (word(0, true) != 0x950412deu) throw std::runtime_error(mo.string() + " is not a .mo file");
    }
    const uint32_t count = word(8, swapped), originals = word(12, swapped), translations = word(16, swapped);
    auto string = [&](uint32_t table, uint32_t index) {
        const uint32_t length = word(table + 8 * index, swapped), offset = word(table + 8 * index + 4, swapped);
        if (static_cast<uint64_t>(offset) + length > bytes.size()) throw std::runtime_error(mo.string() + " is cut short");
        return bytes.substr(offset, length);
    };
    auto split = [](const std::string& text) {
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t zero; (zero = text.find('\0', start)) != std::string::npos; start = zero + 1)
            parts.push_back(text.substr(start, zero - start));
        parts.push_back(text.substr(start));
        return parts;
    };
    std::vector<TMessage> messages;
    for (uint32_t i = 0; i < count; ++i) {
        TMessage message;
        std::string original = string(originals, i);
        const size_t separator = original.find('\x04');
        if (separator != std::string::npos) {
            message.context = original.substr(0, separator);
            original.erase(0, separator + 1);
        }
        const std::vector<std::string> ids = split(original);
        message.id = ids[0];
        if (ids.size() > 1) message.plural = ids[1];
        message.forms = split(string(translations, i));
        messages.push_back(std::move(message));
    }
    return messages;
}

// The header's field of that name ("Plural-Forms"), without the name; empty when it has none.
inline std::string HeaderField(const std::vector<TMessage>& messages, const std::string& name) {
    for (const TMessage& message : messages) {
        if (!message.id.empty() || !message.context.empty()) continue;
        const std::regex field("(^|\n)" + name + ":[ \t]*([^\n]*)");
        std::smatch match;
        if (std::regex_search(message.forms[0], match, field)) return match[2];
    }
    return {};
}

// The C library's gettext over .mo files in a private directory, each under a text domain of its own so
// that no lookup can answer from another catalogue. The language is the one LANGUAGE names, which glibc
// honours in any locale but "C": the tests run under C.UTF-8, which needs no installed locale.
class TGlibcGettext {
public:
    TGlibcGettext() {
        std::random_device random;
        dir_ = std::filesystem::temp_directory_path() /
               ("pelidrov-gettext-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(dir_);
        for (const char* locale : {"C.UTF-8", "C.utf8"}) {
            if (std::setlocale(LC_ALL, locale) != nullptr) {
                usable_ = true;
                break;
            }
        }
    }
    ~TGlibcGettext() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TGlibcGettext(const TGlibcGettext&) = delete;
    TGlibcGettext& operator=(const TGlibcGettext&) = delete;

    // False when the C library offers no UTF-8 locale without a name of a language, which the lookups need.
    bool Usable() const { return usable_; }
    const std::filesystem::path& Dir() const { return dir_; }

    // Compiles po for language code under its own domain; the path of the .mo, empty when msgfmt failed.
    std::filesystem::path Add(const std::string& domain, const std::string& code, const std::filesystem::path& po) {
        const std::filesystem::path mo = dir_ / code / "LC_MESSAGES" / (domain + ".mo");
        if (!CompileMo(po, mo)) return {};
        bindtextdomain(domain.c_str(), dir_.c_str());
        bind_textdomain_codeset(domain.c_str(), "UTF-8");
        return mo;
    }

    // The translation glibc finds for id (with "context\x04" in front for a message with a context);
    // none when it finds none.
    std::optional<std::string> Text(const std::string& domain, const std::string& code, const std::string& id) const {
        setenv("LANGUAGE", code.c_str(), 1);
        const char* found = dgettext(domain.c_str(), id.c_str());
        if (found == id.c_str()) return std::nullopt;
        return std::string(found);
    }
    // The plural form glibc gives for n, by the .mo's own Plural-Forms; none when it finds no message.
    std::optional<std::string> Plural(const std::string& domain, const std::string& code, const std::string& id,
                                      const std::string& plural, uint64_t n) const {
        setenv("LANGUAGE", code.c_str(), 1);
        const char* found = dngettext(domain.c_str(), id.c_str(), plural.c_str(), static_cast<unsigned long>(n));
        if (found == id.c_str() || found == plural.c_str()) return std::nullopt;
        return std::string(found);
    }

private:
    std::filesystem::path dir_;
    bool usable_ = false;
};

}  // namespace langtest
