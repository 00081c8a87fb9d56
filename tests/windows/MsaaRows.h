#pragma once
// How the accessibility tests read a window's MSAA tree, as a screen reader walks it: from an object,
// its role, name, value, state, number of children, place on screen and default action, then its
// children one by one through get_accChild. One row per object, in reading order, written as a line of
// tab-separated fields (texts escaped) so that the client program (accessibility_client.exe) can print it and the tests
// (this process's, and the Python ones) can read it back.
#include <windows.h>
#include <ole2.h>
#include <oleacc.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace msaa {

struct TRow {
    int depth = 0;
    long role = 0;
    std::string name;
    std::string value;  // "!<HRESULT in hex>" when the value could not be read
    long state = 0;
    long children = 0;
    long x = 0, y = 0, w = 0, h = 0;
    std::string action;
    bool operator==(const TRow&) const = default;
};

inline std::string Utf8(const wchar_t* text, size_t length) {
    if (length == 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
    return out;
}

inline std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

inline std::string Hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// The text of a BSTR property that get(BSTR*) reads: "" for none, "!<code>" for a failed read.
template <typename Get>
std::string TextOf(const Get& get) {
    BSTR text = nullptr;
    const HRESULT result = get(&text);
    std::string out = FAILED(result) ? std::string("!") + Hex(result)
                                     : text ? Utf8(text, SysStringLen(text)) : std::string();
    if (text) SysFreeString(text);
    return out;
}

inline VARIANT Self() {
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    return self;
}

inline std::string Name(IAccessible* object) {
    return TextOf([&](BSTR* text) { return object->get_accName(Self(), text); });
}

inline TRow ReadRow(IAccessible* object, int depth) {
    TRow row;
    row.depth = depth;
    const VARIANT self = Self();
    VARIANT variant;
    VariantInit(&variant);
    row.role = SUCCEEDED(object->get_accRole(self, &variant)) && variant.vt == VT_I4 ? variant.lVal : -1;
    VariantClear(&variant);
    row.state = SUCCEEDED(object->get_accState(self, &variant)) && variant.vt == VT_I4 ? variant.lVal : -1;
    VariantClear(&variant);
    row.name = TextOf([&](BSTR* text) { return object->get_accName(self, text); });
    row.value = TextOf([&](BSTR* text) { return object->get_accValue(self, text); });
    row.action = TextOf([&](BSTR* text) { return object->get_accDefaultAction(self, text); });
    if (FAILED(object->get_accChildCount(&row.children))) row.children = -1;
    if (FAILED(object->accLocation(&row.x, &row.y, &row.w, &row.h, self))) row.x = row.y = row.w = row.h = -1;
    return row;
}

// The object's child at a position from 1, through get_accChild; nullptr when there is none.
inline IAccessible* ChildAt(IAccessible* object, long position) {
    VARIANT child;
    VariantInit(&child);
    child.vt = VT_I4;
    child.lVal = position;
    IDispatch* dispatch = nullptr;
    if (object->get_accChild(child, &dispatch) != S_OK || dispatch == nullptr) return nullptr;
    IAccessible* accessible = nullptr;
    dispatch->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&accessible));
    dispatch->Release();
    return accessible;
}

inline void ReadTree(IAccessible* object, std::vector<TRow>& rows, int depth = 0) {
    rows.push_back(ReadRow(object, depth));
    const long count = rows.back().children;
    for (long i = 1; i <= count; ++i) {
        if (IAccessible* child = ChildAt(object, i)) {
            ReadTree(child, rows, depth + 1);
            child->Release();
        }
    }
}

// The first object of the tree (object included) named name, with a reference; nullptr when none is.
inline IAccessible* FindNamed(IAccessible* object, const std::string& name) {
    if (Name(object) == name) {
        object->AddRef();
        return object;
    }
    long count = 0;
    if (FAILED(object->get_accChildCount(&count))) return nullptr;
    for (long i = 1; i <= count; ++i) {
        IAccessible* child = ChildAt(object, i);
        if (child == nullptr) continue;
        IAccessible* found = FindNamed(child, name);
        child->Release();
        if (found) return found;
    }
    return nullptr;
}

// A text as one field of a line: backslashes, tabs and line breaks written as \\, \t, \n and \r.
inline std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

inline std::string Unescaped(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char next = field[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

inline std::string FormatRow(const TRow& row) {
    std::ostringstream out;
    out << "row\t" << row.depth << '\t' << row.role << '\t' << Escaped(row.name) << '\t' << Escaped(row.value)
        << '\t' << Hex(row.state) << '\t' << row.children << '\t' << row.x << ',' << row.y << ',' << row.w << ','
        << row.h << '\t' << Escaped(row.action);
    return out.str();
}

inline std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// The rows among the lines of the client's output.
inline std::vector<TRow> ParseRows(const std::string& output) {
    std::vector<TRow> rows;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> fields = Fields(line);
        if (fields.size() != 9 || fields[0] != "row") continue;
        TRow row;
        row.depth = std::stoi(fields[1]);
        row.role = std::stol(fields[2]);
        row.name = Unescaped(fields[3]);
        row.value = Unescaped(fields[4]);
        row.state = static_cast<long>(std::stoul(fields[5], nullptr, 16));
        row.children = std::stol(fields[6]);
        std::sscanf(fields[7].c_str(), "%ld,%ld,%ld,%ld", &row.x, &row.y, &row.w, &row.h);
        row.action = Unescaped(fields[8]);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace msaa
