#include "trust/CatalogueStamp.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "platform/FileLock.h"
#include "platform/Files.h"

namespace trust {

namespace fs = std::filesystem;

namespace {

// A stamp file holds at most twenty digits and a newline; anything much longer is not ours.
constexpr std::size_t kStampFileLimit = 64;

// Decimal digits only (no sign, no spaces) whose value fits 64 bits.
std::optional<uint64_t> DecimalNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

CatalogueCheck Refused(CatalogueFailure failure, std::string reason) {
    CatalogueCheck check;
    check.failure = failure;
    check.reason = std::move(reason);
    return check;
}

// Creates the folder and whichever of its parents are missing, each private to the user. Folders that
// already exist keep their permissions: they are not ours to change.
bool CreatePrivateFolders(const fs::path& folder) {
    std::error_code error;
    std::vector<fs::path> missing;
    for (fs::path step = folder; !step.empty(); step = step.parent_path()) {
        if (fs::exists(step, error)) break;
        if (error) return false;
        missing.push_back(step);
        if (step == step.parent_path()) break;
    }
    for (auto step = missing.rbegin(); step != missing.rend(); ++step) {
        const bool created = fs::create_directory(*step, error);
        if (error) return false;
        if (created) {
            fs::permissions(*step, fs::perms::owner_all, fs::perm_options::replace, error);
            if (error) return false;
        }
    }
    return folder.empty() || fs::is_directory(folder, error);
}

}  // namespace

CatalogueCheck VerifyCatalogueSignature(std::string_view keyText, std::string_view signatureText,
                                        std::string_view content, std::string_view expectedFileName,
                                        std::optional<uint64_t> newestAccepted) {
    const std::optional<MinisignPublicKey> key = ParseMinisignPublicKey(keyText);
    if (!key) return Refused(CatalogueFailure::MalformedKey, "the public key is not a minisign public key");
    const std::optional<MinisignSignature> signature = ParseMinisignSignature(signatureText);
    if (!signature) {
        return Refused(CatalogueFailure::MalformedSignature, "the signature file is not a minisign signature");
    }
    const MinisignVerdict verdict = VerifyMinisign(*key, *signature, content);
    if (!verdict.ok()) {
        CatalogueCheck check = Refused(CatalogueFailure::Signature, verdict.reason);
        check.signatureFailure = verdict.failure;
        return check;
    }

    CatalogueCheck check;
    check.trustedComment = signature->trustedComment;
    // Signatures made with a comment of the publisher's own may leave the file out; when it is named, it
    // must be this catalogue.
    if (const std::optional<std::string> file = TrustedCommentField(check.trustedComment, "file");
        file && *file != expectedFileName) {
        check.failure = CatalogueFailure::OtherFile;
        check.reason = "the signature is for another file (file:" + *file + ", expected " +
                       std::string(expectedFileName) + ")";
        return check;
    }
    const std::optional<std::string> stampText = TrustedCommentField(check.trustedComment, "timestamp");
    check.timestamp = stampText ? DecimalNumber(*stampText) : std::nullopt;
    if (!check.timestamp) {
        check.failure = CatalogueFailure::NoTimestamp;
        check.reason = stampText ? "the trusted comment's timestamp is not a number (timestamp:" + *stampText + ")"
                                 : "the trusted comment has no timestamp";
        return check;
    }
    if (newestAccepted && *check.timestamp < *newestAccepted) {
        check.failure = CatalogueFailure::Older;
        check.reason = "the catalogue is older than one already accepted (timestamp " +
                       std::to_string(*check.timestamp) + ", newest accepted " + std::to_string(*newestAccepted) +
                       ")";
    }
    return check;
}

std::string CatalogueStampPath() {
    const std::string state = platform::UserStateFolder();
    if (state.empty()) return {};
    return (fs::path(state) / "pelidrov" / "catalogue-timestamp").string();
}

std::optional<uint64_t> ReadNewestCatalogueStamp(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kStampFileLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kStampFileLimit) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    return DecimalNumber(text);
}

namespace {

// Programs hold the record's lock for a read and a small write; a wait this long means one of them is
// stuck, and the start goes on without it.
constexpr uint32_t kRecordLockWaitMs = 5000;

// The lock beside the record, with the record's folder made first.
std::unique_ptr<platform::TFileLock> LockRecord(const std::string& path) {
    if (!CreatePrivateFolders(fs::path(path).parent_path())) return nullptr;
    auto lock = std::make_unique<platform::TFileLock>(path + ".lock", kRecordLockWaitMs);
    if (!lock->Held()) return nullptr;
    return lock;
}

// The store itself; the caller holds the lock.
bool StoreLocked(const std::string& path, uint64_t stamp) {
    if (const std::optional<uint64_t> stored = ReadNewestCatalogueStamp(path); stored && *stored >= stamp) {
        return true;
    }
    return platform::ReplaceFileContent(path, std::to_string(stamp) + "\n");
}

}  // namespace

CatalogueCheck VerifyAndRecordCatalogue(std::string_view keyText, std::string_view signatureText,
                                        std::string_view content, std::string_view expectedFileName,
                                        const std::string& stampPath) {
    if (stampPath.empty()) return VerifyCatalogueSignature(keyText, signatureText, content, expectedFileName, std::nullopt);
    const std::unique_ptr<platform::TFileLock> lock = LockRecord(stampPath);
    CatalogueCheck check = VerifyCatalogueSignature(keyText, signatureText, content, expectedFileName,
                                                    ReadNewestCatalogueStamp(stampPath));
    // A stamp that cannot be recorded does not refuse a good catalogue; it only leaves the next start
    // comparing against the older stamp.
    if (lock && check.ok() && check.timestamp) StoreLocked(stampPath, *check.timestamp);
    return check;
}

bool StoreNewestCatalogueStamp(const std::string& path, uint64_t stamp) {
    if (path.empty()) return false;
    const std::unique_ptr<platform::TFileLock> lock = LockRecord(path);
    return lock && StoreLocked(path, stamp);
}

}  // namespace trust
