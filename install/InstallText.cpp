#include "install/InstallText.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "lang/Translate.h"
#include "platform/Files.h"

std::string ChangeFileExt(const std::string& fileName, const std::string& extension) {
    const std::size_t nameStart = fileName.find_last_of(platform::PathDelimiters);
    const std::size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (nameStart != std::string::npos && dot < nameStart))
        return fileName + extension;
    return fileName.substr(0, dot) + extension;
}

std::string InfoLabelText(const std::string& url) {
    std::string text = url;
    for (char& c : text)
        if (c == '/') c = '\\';
    const std::size_t last = text.find_last_of("\\:");
    return last == std::string::npos ? text : text.substr(last + 1);
}

namespace {

// Characters that change how a name reads without showing themselves: zero-width ones (U+200B to
// U+200F), the bidirectional embeddings and overrides (U+202A to U+202E) and isolates (U+2066 to U+2069),
// and the byte order mark (U+FEFF). "setup<U+202E>fdp.exe" would show as "setupexe.pdf". Returns the
// length in bytes of such a character's UTF-8 form at text's start, 0 for any other.
size_t InvisibleControlLength(std::string_view text) {
    if (text.size() < 3) return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x8B && b2 <= 0x8F) || (b2 >= 0xAA && b2 <= 0xAE))) return 3;
    if (b0 == 0xE2 && b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;
    if (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) return 3;
    return 0;
}

}  // namespace

std::string SafeFileName(const std::string& offered) {
    constexpr size_t kMaxBytes = 255;
    std::string name;
    for (size_t i = 0; i < offered.size(); ++i) {
        if (const size_t skip = InvisibleControlLength(std::string_view(offered).substr(i)); skip > 0) {
            i += skip - 1;
            continue;
        }
        const char c = offered[i];
        const auto byte = static_cast<unsigned char>(c);
        // "$" would let a file chooser expand a variable in the name, sending the copy elsewhere.
        if (byte < 0x20 || byte == 0x7F || c == '$' || platform::InvalidFileNameChars.find(c) != std::string_view::npos)
            continue;
        name += c;
    }
    // No hidden file (".profile"), and no "~" a chooser would take for a home folder ("~root").
    name.erase(0, name.find_first_not_of(".~"));
    if (name.size() > kMaxBytes) {
        // Keep a short extension (".exe"), cut the rest, never inside a UTF-8 sequence.
        const size_t dot = name.find_last_of('.');
        const std::string extension = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
        size_t keep = kMaxBytes - extension.size();
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        name = name.substr(0, keep) + extension;
    }
    if (name.empty()) return "setup.exe";
    return name;
}

namespace {

// magnitude / divisor in hundredths, rounded half away from zero, exactly in integers (the rate is a
// whole number of bytes, so the quotient has no error of its own to round).
uint64_t RoundedHundredths(uint64_t magnitude, uint64_t divisor) {
    const uint64_t whole = magnitude / divisor;
    const uint64_t rest = magnitude % divisor;  // < divisor ≤ 1,000,000: rest × 100 cannot overflow
    uint64_t hundredths = whole * 100 + rest * 100 / divisor;
    if ((rest * 100 % divisor) * 2 >= divisor) ++hundredths;
    return hundredths;
}

// Appends the decimal digits of value; the gauge's texts are built in place, without temporaries.
void AppendDecimal(std::string& out, uint64_t value) {
    char digits[20];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void AppendHundredths(std::string& out, bool negative, uint64_t hundredths, std::string_view decimalSeparator) {
    // A value that rounds to zero shows no sign.
    if (negative && hundredths != 0) out += '-';
    AppendDecimal(out, hundredths / 100);
    out += decimalSeparator;
    const uint64_t fraction = hundredths % 100;
    out += static_cast<char>('0' + fraction / 10);
    out += static_cast<char>('0' + fraction % 10);
}

// Appends "Kb/s 1.50]" or "Mb/s 1.00]": the rate's part of the gauge text.
void AppendRateText(std::string& out, int64_t speed, std::string_view decimalSeparator) {
    const bool megabytes = speed > 1000000;
    const uint64_t divisor = megabytes ? 1000000u : 1024u;
    const bool negative = speed < 0;
    // The magnitude of INT64_MIN does not fit an int64_t; take it in unsigned arithmetic.
    const uint64_t magnitude = negative ? 0u - static_cast<uint64_t>(speed) : static_cast<uint64_t>(speed);
    out += megabytes ? "Mb/s " : "Kb/s ";
    AppendHundredths(out, negative, RoundedHundredths(magnitude, divisor), decimalSeparator);
    out += ']';
}

void AppendRateSuffix(std::string& out, int64_t speed, std::string_view decimalSeparator, std::string_view downloading) {
    out += "% ";
    out += downloading;
    out += " [";
    AppendRateText(out, speed, decimalSeparator);
}

// The megabytes received in tenths, rounded half up (1 MB = 1,000,000 bytes); a negative count shows 0.
uint64_t MegabyteTenths(int64_t bytes) {
    return (static_cast<uint64_t>(std::max<int64_t>(bytes, 0)) + 50000u) / 100000u;
}

void AppendUnknownSizeText(std::string& out, uint64_t tenths, int64_t speed, std::string_view decimalSeparator,
                           std::string_view downloading) {
    AppendDecimal(out, tenths / 10);
    out += decimalSeparator;
    out += static_cast<char>('0' + tenths % 10);
    out += " MB ";
    out += downloading;
    out += " [";
    AppendRateText(out, speed, decimalSeparator);
}

}  // namespace

std::string RateSuffix(int64_t speed, const std::string& decimalSeparator) {
    std::string text;
    AppendRateSuffix(text, speed, decimalSeparator, DownloadingWord());
    return text;
}

std::string UnknownSizeText(int64_t bytes, int64_t speed, const std::string& decimalSeparator) {
    std::string text;
    AppendUnknownSizeText(text, MegabyteTenths(bytes), speed, decimalSeparator, DownloadingWord());
    return text;
}

const std::string& TDownloadGaugeText::Rate(int64_t speed) {
    if (rateValid_ && speed == rateSpeed_) return rate_;
    // Built in the string's own storage: once it has held one rate text, the next ones fit.
    rate_.clear();
    AppendRateSuffix(rate_, speed, separator_, downloading_);
    rateSpeed_ = speed;
    rateValid_ = true;
    ++formatted_;
    return rate_;
}

const std::string& TDownloadGaugeText::UnknownSize(int64_t bytes, int64_t speed) {
    const uint64_t tenths = MegabyteTenths(bytes);
    if (unknownValid_ && tenths == unknownTenths_ && speed == unknownSpeed_) return unknown_;
    unknown_.clear();
    AppendUnknownSizeText(unknown_, tenths, speed, separator_, downloading_);
    unknownTenths_ = tenths;
    unknownSpeed_ = speed;
    unknownValid_ = true;
    ++formatted_;
    return unknown_;
}

const std::string& TDownloadGaugeText::Waiting(bool sizeUnknown, int64_t bytes, int32_t seconds) {
    const uint64_t tenths = sizeUnknown ? MegabyteTenths(bytes) : 0;
    if (waitingValid_ && sizeUnknown == waitingUnknown_ && tenths == waitingTenths_ && seconds == waitingSeconds_)
        return waiting_;
    waiting_.clear();
    if (sizeUnknown) {
        AppendDecimal(waiting_, tenths / 10);
        waiting_ += separator_;
        waiting_ += static_cast<char>('0' + tenths % 10);
        waiting_ += " MB";
    } else {
        waiting_ += '%';
    }
    waiting_ += ' ';
    waiting_ += lang::TrFormat("Waiting for the server, next try in %1 s",
                               {std::to_string(std::max<int32_t>(seconds, 0))});
    waitingUnknown_ = sizeUnknown;
    waitingTenths_ = tenths;
    waitingSeconds_ = seconds;
    waitingValid_ = true;
    ++formatted_;
    return waiting_;
}

std::string DiskFullMessage(uint64_t neededBytes, uint64_t freeBytes) {
    const uint64_t needed = neededBytes / 1000000u + (neededBytes % 1000000u != 0 ? 1 : 0);
    return lang::TrFormat("Not enough free disk space for the setup file: %1 MB needed, %2 MB free.",
                          {std::to_string(needed), std::to_string(freeBytes / 1000000u)});
}

std::string SetupReplacedMessage() {
    return lang::Tr("The downloaded setup file was changed by another program after it had been checked, so it "
                    "was not used. Start Pelidrov Downloader again to download a fresh copy.");
}

std::string DownloadingWord() {
    // TRANSLATORS: the gauge's word while the setup file arrives: "45% Downloading [Kb/s 12.34]".
    return lang::Tr("Downloading");
}
