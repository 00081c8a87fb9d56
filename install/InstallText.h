#pragma once
// The plain text rules of the download-and-install flow: the target file's name, the file-name line,
// and the rate shown in the gauge.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// Room the setup file's disk must keep beyond the file itself, so that the installer it starts still
// has some to work in.
inline constexpr uint64_t SetupReserveBytes = 64u * 1024u * 1024u;

// A setup download's placeholder in the temporary folder: "tmpXXXXXX.tmp", locked for as long as the
// download's run lives; the setup file beside it has the extension ".exe".
inline constexpr std::string_view SetupRunPrefix = "tmp";
inline constexpr std::string_view SetupRunExtension = ".tmp";

// Replaces the file name's extension (everything from the last full stop after the last path separator)
// by extension; a name without one gets it appended.
std::string ChangeFileExt(const std::string& fileName, const std::string& extension);

// The file-name line for a link: every "/" becomes "\", then the part after the last "\" or ":"
// (the whole text when it holds neither). ".../builds/setup.exe" gives "setup.exe"; a link ending in
// "/" gives an empty name.
std::string InfoLabelText(const std::string& url);

// The name the save dialog offers for a setup file's name as its link gives it, made safe: control
// characters, invisible ones that change how the name reads (zero-width and bidirectional controls, the
// byte order mark), "$" and characters the file system refuses are dropped, then leading dots and tildes
// (no hidden file, no ".profile", nothing a chooser expands to a home folder), and the name is cut to 255
// bytes at a character boundary, keeping its extension. What is left empty becomes "setup.exe".
std::string SafeFileName(const std::string& offered);

// The gauge's word for a download under way, "Downloading" in the user's language.
std::string DownloadingWord();

// The gauge's suffix for a rate in bytes per second: "% Downloading [Kb/s 1.50]", with Kb/s = bytes ÷ 1024,
// or "% Downloading [Mb/s 1.00]" with Mb/s = bytes ÷ 1,000,000 above 1,000,000 B/s. Two decimals, rounded
// half away from zero, at least one integer digit, no grouping, the given decimal separator.
std::string RateSuffix(int64_t speed, const std::string& decimalSeparator);

// The gauge's whole text while the size is unknown: the megabytes received (1 MB = 1,000,000 bytes) with
// one decimal, rounded half up, then " MB Downloading [" and the rate as RateSuffix writes it:
// "12.3 MB Downloading [Mb/s 1.23]".
std::string UnknownSizeText(int64_t bytes, int64_t speed, const std::string& decimalSeparator);

// The gauge's text of the download loop, kept from one pass to the next. The loop asks for it on every
// pass (a hundred a second) while its figures change only with the job's reports (ten a second at
// most): a text is formatted again only when a figure it shows has changed, and a pass whose figures
// are the same costs a comparison, no formatting and no allocation. The texts are exactly those of
// RateSuffix and UnknownSizeText.
class TDownloadGaugeText {
public:
    explicit TDownloadGaugeText(std::string decimalSeparator)
        : separator_(std::move(decimalSeparator)), downloading_(DownloadingWord()) {}

    // RateSuffix(speed, separator); formatted again only when speed differs from the last call's.
    const std::string& Rate(int64_t speed);
    // UnknownSizeText(bytes, speed, separator); formatted again only when the tenths of megabytes it
    // shows or the speed differ from the last call's.
    const std::string& UnknownSize(int64_t bytes, int64_t speed);

    // While the next try waits: "% Waiting for the server, next try in 8 s" to follow the percentage, or
    // with an unknown size the whole text "12.3 MB Waiting for the server, next try in 8 s"; formatted
    // again only when the seconds or the tenths of megabytes it shows change.
    const std::string& Waiting(bool sizeUnknown, int64_t bytes, int32_t seconds);

    // How many texts have been formatted since construction.
    uint64_t Formatted() const { return formatted_; }

private:
    std::string separator_;
    std::string downloading_;
    std::string rate_;
    int64_t rateSpeed_ = 0;
    bool rateValid_ = false;
    std::string unknown_;
    uint64_t unknownTenths_ = 0;
    int64_t unknownSpeed_ = 0;
    bool unknownValid_ = false;
    std::string waiting_;
    bool waitingUnknown_ = false;
    uint64_t waitingTenths_ = 0;
    int32_t waitingSeconds_ = 0;
    bool waitingValid_ = false;
    uint64_t formatted_ = 0;
};

// The message for a disk without room for the setup file: needed rounded up and free rounded down to
// whole megabytes of 1,000,000 bytes.
std::string DiskFullMessage(uint64_t neededBytes, uint64_t freeBytes);

// The message for a setup file that is no longer the one downloaded and checked when it is about to be
// saved or run (another program removed it or put a file of its own in its place): nothing was run.
std::string SetupReplacedMessage();
