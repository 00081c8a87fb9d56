// The face the Windows program draws a language's texts in has every letter of them, so that no text
// shows as empty boxes where the system links no face for the script (as under Wine).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "lang/Translate.h"
#include "platform/Display.h"
#include "platform/win32/Text.h"

namespace {

// Whether the face has a glyph of its own for every character of text.
bool FaceHasEveryGlyph(const std::string& face, const std::string& text) {
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTW wanted{};
    wanted.lfHeight = -16;
    const std::wstring name = platform::win32::Widen(face);
    wcsncpy(wanted.lfFaceName, name.c_str(), LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectW(&wanted);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t chosen[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, chosen);
    const std::wstring wide = platform::win32::Widen(text);
    std::vector<WORD> glyphs(wide.size());
    const DWORD got = GetGlyphIndicesW(dc, wide.c_str(), static_cast<int>(wide.size()), glyphs.data(),
                                       GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    if (got == GDI_ERROR || name != chosen) return false;  // another face stood in for the one named
    for (const WORD glyph : glyphs)
        if (glyph == 0xFFFF) return false;
    return true;
}

TEST(WindowsFaces, JapaneseAndChineseTakeAFaceWithTheirLetters) {
    for (const char* code : {"ja", "zh_CN"}) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(lang::SetLanguage(code));
        const std::string face = platform::UiFontFamily("Liberation Sans", code);
        EXPECT_NE(face, "Liberation Sans");
        for (const char* english : {"Download And Install", "Ask to save at the end of the download", "&Abort",
                                    "Are you sure you want to cancel the download?"}) {
            const std::string text = lang::Tr(english);
            ASSERT_NE(text, english) << "the catalogue translates it";
            EXPECT_TRUE(FaceHasEveryGlyph(face, text)) << face << " lacks letters of \"" << text << "\"";
        }
    }
    lang::SetLanguage("en");
}

TEST(WindowsFaces, LatinLanguagesKeepThePreferredFace) {
    for (const char* code : {"en", "de", "ru", "pl", "qps"})
        EXPECT_EQ(platform::UiFontFamily("Liberation Sans", code), "Liberation Sans") << code;
}

}  // namespace
