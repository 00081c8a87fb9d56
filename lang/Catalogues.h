#pragma once
// The translations compiled into the program: one table per catalogue under po/, made at build time by
// gettext's own tools (lang/compile-catalogue.sh) from the catalogue's translated messages.
#include <cstddef>

namespace lang::catalogues {

struct TRow {
    const char* context;  // the message's context; empty for none
    const char* id;       // the English text (the singular, for a text with plural forms)
    int form;             // the plural form this row gives; -1 for a text without plural forms
    const char* text;     // the translation
};

struct TTable {
    const char* code;  // "de", "pt_BR", ...
    const TRow* rows;
    std::size_t count;
};

extern const TTable kTables[];
extern const std::size_t kTableCount;

}  // namespace lang::catalogues
