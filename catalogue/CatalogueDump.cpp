// catalogue-dump [--key KEY --signature FILE.minisig] FILE: prints the program's view of an update
// catalogue (see CatalogueDumpFormat.h), for the people who publish catalogues.
//
// With --key (the public key's base64 line, or a minisign .pub file) and --signature, the catalogue is
// first checked as a program built with that key checks it (apart from the rollback stamp, which belongs
// to each user's program). On success the first line is "signature TAB good TAB <trusted comment>" and
// the list lines are those of such a program: builds without a checksum are not listed.
//
// Exit codes: 0 after a reading (also when the catalogue names more editions than the program's table
// holds, or editions with a malformed checksum or size, which the program passes over: a warning naming
// the edition and each malformed attribute goes to standard error); 1 when the file cannot be read or is
// not UTF-8, or the output cannot be written, with the reason on standard error; 2 for a wrong command
// line or a file that does not exist; 3 when the signature does not verify, with the reason on standard
// error and no dump.
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueDumpFormat.h"
#include "catalogue/CatalogueSignature.h"
#include "platform/Files.h"
#include "trust/CatalogueStamp.h"

namespace {

constexpr int kReadFailure = 1;
constexpr int kUsage = 2;
constexpr int kNotVerified = 3;

void PrintError(const std::string& text) { std::fprintf(stderr, "catalogue-dump: %s\n", text.c_str()); }

int Usage() {
    std::fprintf(stderr, "usage: catalogue-dump [--key KEY --signature FILE.minisig] FILE\n"
                         "  KEY: the minisign public key (the line starting with RW) or its .pub file\n");
    return kUsage;
}

struct Arguments {
    std::string file;
    std::optional<std::string> key;
    std::optional<std::string> signature;
};

std::optional<Arguments> ParseArguments(int argc, char** argv) {
    Arguments arguments;
    bool haveFile = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--key" || argument == "--signature") && i + 1 < argc) {
            (argument == "--key" ? arguments.key : arguments.signature) = argv[++i];
        } else if (!haveFile && !argument.starts_with("--")) {
            arguments.file = argument;
            haveFile = true;
        } else {
            return std::nullopt;
        }
    }
    // A key without a signature (or the other way round) checks nothing: say so rather than dump unchecked.
    if (!haveFile || arguments.key.has_value() != arguments.signature.has_value()) return std::nullopt;
    return arguments;
}

// Checks the signature over the catalogue's bytes; prints its first line on success. Returns 0 or an
// exit code.
int Verify(const Arguments& arguments, std::string_view content, std::string& firstLine) {
    std::string keyText = *arguments.key;
    // A key names a .pub file when such a file exists; otherwise it is the key itself.
    if (platform::FileExists(keyText)) {
        const auto keyFile = platform::ReadWholeFile(keyText);
        if (!keyFile) {
            PrintError("cannot read the key file \"" + keyText + "\".");
            return kReadFailure;
        }
        keyText = *keyFile;
    }
    const auto signature = platform::ReadWholeFile(*arguments.signature);
    if (!signature) {
        PrintError("signature not verified: cannot read the signature file \"" + *arguments.signature +
                   "\". Sign the catalogue with minisign -Sm and give its .minisig file.");
        return kNotVerified;
    }
    const auto check = trust::VerifyCatalogueSignature(keyText, *signature, content, CatalogueFileName, std::nullopt);
    if (!check.ok()) {
        PrintError("signature not verified: " + check.reason);
        return kNotVerified;
    }
    firstLine = "signature\tgood\t" + check.trustedComment + "\n";
    return 0;
}

std::string Describe(const TSVUpdateSW& entry) {
    return std::string(entry.Demo ? "Demo" : "Full") + " " + (entry.isX64 ? "x64" : "x32") + " edition of version " +
           std::to_string(entry.VMajor) + "." + std::to_string(entry.VMinor) + "." + std::to_string(entry.VRelease) +
           "." + std::to_string(entry.VBuild) + " (Link \"" + EscapeDumpField(entry.Link) + "\")";
}

// Why the program passes the edition over, naming each malformed attribute with its text as written, and
// what to write there instead.
std::string SkipWarning(const SkippedEdition& edition) {
    std::string reasons;
    std::string wanted;
    if (edition.checksum) {
        reasons = "its SHA256 \"" + EscapeDumpField(*edition.checksum) + "\" is not 64 hexadecimal digits";
        wanted = "sha256sum";
    }
    if (edition.size) {
        if (!reasons.empty()) {
            reasons += " and ";
            wanted += " and its ";
        }
        reasons += "its Size \"" + EscapeDumpField(*edition.size) +
                   "\" is not a size in bytes (decimal digits alone, from 1 to 9223372036854775807)";
        wanted += "size in bytes";
    }
    return "warning: the " + Describe(edition.entry) + " is passed over: " + reasons + ". Write the setup file's " +
           wanted + " there.";
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Arguments> arguments = ParseArguments(argc, argv);
    if (!arguments) return Usage();
    const std::string& fileName = arguments->file;
    // The program reads nothing when the file is missing; say so rather than print an empty table.
    if (!platform::FileExists(fileName)) {
        PrintError("no such file: \"" + fileName + "\". Give the path of a catalogue file.");
        return kUsage;
    }
    // Read once: the bytes the signature is checked over are the bytes dumped.
    std::string content;
    try {
        content = xml::ReadDocumentBytes(fileName, CatalogueMaxBytes);
    } catch (const std::exception& error) {
        PrintError(error.what());
        return kReadFailure;
    }
    std::string out;
    const bool signedCatalogue = arguments->key.has_value();
    if (signedCatalogue) {
        if (const int code = Verify(*arguments, content, out); code != 0) return code;
    }
    auto table = std::make_unique<TSVUpdateSWTable>();
    int32_t count = 0;
    bool complete = true;
    std::vector<SkippedEdition> skipped;
    try {
        complete = ReadCatalogueContent(content, SoftwareName, *table, count, &skipped);
    } catch (const std::exception& error) {
        PrintError(error.what());
        return kReadFailure;
    }
    for (const SkippedEdition& edition : skipped) PrintError(SkipWarning(edition));
    if (!complete)
        PrintError("the catalogue names more editions than the program's table holds (" +
                   std::to_string(SVUpdateSWCapacity) + "); the program reads only the first " +
                   std::to_string(SVUpdateSWCapacity) + ", which are shown. Remove old editions from the catalogue.");
    out += FormatCatalogueDump(*table, count, signedCatalogue);
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        PrintError("cannot write the output.");
        return kReadFailure;
    }
    return 0;
}
