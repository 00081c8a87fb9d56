// The face the program draws a language's texts in has every letter of them: Japanese and Chinese take
// the face fontconfig names for the language, the others keep the program's Latin face.
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <string>

#include "lang/Translate.h"
#include "platform/Display.h"

namespace {

// Whether the best face fontconfig has of this family holds every character of text, and is of that
// family (no stand-in).
bool FaceHasEveryCharacter(const std::string& family, const std::string& text) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* face = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (face == nullptr) return false;
    FcChar8* name = nullptr;
    FcCharSet* characters = nullptr;
    bool all = FcPatternGetString(face, FC_FAMILY, 0, &name) == FcResultMatch &&
               family == reinterpret_cast<const char*>(name) &&
               FcPatternGetCharSet(face, FC_CHARSET, 0, &characters) == FcResultMatch;
    const auto* bytes = reinterpret_cast<const FcChar8*>(text.data());
    for (int i = 0; all && i < static_cast<int>(text.size());) {
        FcChar32 c = 0;
        const int length = FcUtf8ToUcs4(bytes + i, &c, static_cast<int>(text.size()) - i);
        if (length <= 0) return false;
        all = FcCharSetHasChar(characters, c);
        i += length;
    }
    FcPatternDestroy(face);
    return all;
}

TEST(Faces, EveryLanguagesTextsHaveTheirLettersInTheFaceChosen) {
    for (const std::string& code : lang::Languages()) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(lang::SetLanguage(code));
        const std::string face = platform::UiFontFamily("Liberation Sans", code);
        if (code == "ja" || code == "zh_CN") EXPECT_NE(face, "Liberation Sans");
        else EXPECT_EQ(face, "Liberation Sans") << "a language of Latin or Cyrillic letters keeps the program's face";
        for (const char* english : {"Download And Install", "Ask to save at the end of the download", "&Abort",
                                    "Are you sure you want to cancel the download?", "Downloading"})
            EXPECT_TRUE(FaceHasEveryCharacter(face, lang::Tr(english))) << face << ": " << lang::Tr(english);
    }
    lang::SetLanguage("en");
}

}  // namespace
