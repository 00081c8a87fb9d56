#include "platform/RunFiles.h"

#include <random>
#include <utility>

#include "platform/RunFolder.h"

namespace platform {

namespace {

constexpr size_t kStemRandomLength = 6;

bool IsRandomLetters(const std::string& text) {
    if (text.size() != kStemRandomLength) return false;
    for (const char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// The stem a run file has for this pattern ("tmpA1b2C3" of the anchor "tmpA1b2C3.tmp", of its
// companion "tmpA1b2C3.exe" or of an unfinished "tmpA1b2C3.new"), or empty.
std::string FileStem(const std::string& name, const RunFilePattern& pattern) {
    const size_t stemLength = pattern.prefix.size() + kStemRandomLength;
    if (name.size() <= stemLength || name[stemLength] != '.' ||
        name.compare(0, pattern.prefix.size(), pattern.prefix) != 0 ||
        !IsRandomLetters(name.substr(pattern.prefix.size(), kStemRandomLength)))
        return {};
    return name.substr(0, stemLength);
}

}  // namespace

std::string RandomStemLetters() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
    std::string letters;
    for (size_t i = 0; i < kStemRandomLength; ++i) letters += kLetters[pick(generator)];
    return letters;
}

std::vector<std::string> RemoveAbandonedRunFiles(const std::string& directory,
                                                 const std::vector<RunFilePattern>& anchors) {
    std::vector<std::string> removed;
    TRunFolder folder(directory);
    const auto removeIfFree = [&](const std::string& name) {
        const TRunFolder::Removal result = folder.RemoveIfFree(name);
        if (result == TRunFolder::Removal::Removed) removed.push_back(name);
        return result != TRunFolder::Removal::Kept;
    };
    // Whether a stem's run is alive, looked at now rather than in the listing: an anchor made while the
    // folder was being read may be missing from it although its companions are not.
    std::vector<std::pair<std::string, bool>> alive;
    const auto isAlive = [&](const std::string& stem, const RunFilePattern& pattern) {
        for (const auto& [known, living] : alive)
            if (known == stem) return living;
        const bool living = !removeIfFree(stem + pattern.extension);
        alive.emplace_back(stem, living);
        return living;
    };
    for (const std::string& name : folder.Names()) {
        for (const RunFilePattern& pattern : anchors) {
            const std::string stem = FileStem(name, pattern);
            if (stem.empty() || isAlive(stem, pattern) || name == stem + pattern.extension) continue;
            // A companion of a run that is gone, or an anchor a run never finished naming (which is
            // locked while the run still names it).
            removeIfFree(name);
        }
    }
    return removed;
}

}  // namespace platform
