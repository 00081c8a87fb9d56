/*
 * Checks a downloaded catalogue's bytes against a signature file read into memory, and leaves the
 * key, signature and stamp check to trust::VerifyAndRecordCatalogue.
 */
#include "catalogue/CatalogueSignature.h"

#include <optional>

#include "platform/Files.h"
#include "trust/CatalogueStamp.h"

bool VerifyCatalogueContent(std::string_view content, const std::string& signatureFile, std::string_view key,
                            const std::string& stampPath, std::string* reason) {
    // A signature is small: it is checked in memory.
    const std::optional<std::string> signature = platform::ReadWholeFile(signatureFile);
    if (!signature) {
        if (reason) *reason = "the signature file cannot be read";
        return false;
    }
    const auto check = trust::VerifyAndRecordCatalogue(key, *signature, content, CatalogueFileName, stampPath);
    // Success needs both a passing check and a timestamp; a check that passes without a timestamp
    // is still refused.
    if (check.ok() && check.timestamp) return true;
    if (reason) *reason = check.reason;
    return false;
}
