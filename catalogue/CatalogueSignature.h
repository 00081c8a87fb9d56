#pragma once
// The signed catalogue as the program takes it: a downloaded catalogue is read only once its minisign
// signature, made with the key built into the program, has been checked over the very bytes that are
// then read, and only when it is not older than the newest catalogue this user's program has accepted
// before.
#include <string>
#include <string_view>

// The name the signature's trusted comment must give, when it gives one.
inline constexpr std::string_view CatalogueFileName = "Pelidrov-9-Minor-0.xml";

// Checks the catalogue's bytes against signatureFile with key (the base64 line or a .pub file's text).
// The newest accepted timestamp is kept in stampPath; on success a newer timestamp is recorded there.
// Returns true when these bytes may be read; otherwise reason (when given) says why not.
bool VerifyCatalogueContent(std::string_view content, const std::string& signatureFile, std::string_view key,
                            const std::string& stampPath, std::string* reason = nullptr);
