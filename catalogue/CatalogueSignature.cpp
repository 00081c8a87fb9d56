#include "catalogue/CatalogueSignature.h"

#include <optional>

#include "platform/Files.h"
#include "trust/CatalogueStamp.h"

bool VerifyCatalogueFile(const std::string& catalogueFile, const std::string& signatureFile, std::string_view key,
                         const std::string& stampPath, std::string* reason) {
    const auto fail = [reason](std::string why) {
        if (reason) *reason = std::move(why);
        return false;
    };
    // A catalogue is small and its signature smaller still: both are checked in memory.
    const std::optional<std::string> signature = platform::ReadWholeFile(signatureFile);
    if (!signature) return fail("the signature file cannot be read");
    const std::optional<std::string> content = platform::ReadWholeFile(catalogueFile);
    if (!content) return fail("the catalogue file cannot be read");
    const auto check = trust::VerifyCatalogueSignature(key, *signature, *content, CatalogueFileName,
                                                       trust::ReadNewestCatalogueStamp(stampPath));
    if (!check.ok() || !check.timestamp) return fail(check.reason);
    // A stamp that cannot be recorded does not refuse a good catalogue; it only leaves the next start
    // comparing against the older stamp.
    trust::StoreNewestCatalogueStamp(stampPath, *check.timestamp);
    return true;
}
