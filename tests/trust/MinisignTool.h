#pragma once
// The real `minisign` program, run the way a publisher runs it, to make the keys and signatures the tests
// check. Everything it writes stays in the test's own folder: it runs there, with HOME pointing there too.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TempDir.h"

namespace trusttest {

// The full path of `minisign` on PATH, or empty when it is not there.
inline std::string FindMinisign() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / "minisign";
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
    }
    return {};
}

inline std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct KeyPair {
    std::filesystem::path publicKeyFile;
    std::filesystem::path secretKeyFile;
    std::string publicKeyText;  // the .pub file's contents
    std::string keyLine;        // its second line: the key as minisign prints it for -P
};

struct SignOptions {
    bool legacy = false;                        // -l: the signature covers the file itself ("Ed")
    std::optional<std::string> trustedComment;  // -t; none: minisign writes its own
};

class MinisignTool {
public:
    MinisignTool(std::string program, std::filesystem::path folder)
        : program_(std::move(program)), folder_(std::move(folder)) {}

    // A new key pair without a password, named name.pub and name.key in the folder.
    KeyPair Generate(const std::string& name) {
        KeyPair pair{folder_ / (name + ".pub"), folder_ / (name + ".key"), {}, {}};
        Run("-G -W -f -p " + ShellQuote(pair.publicKeyFile.string()) + " -s " +
            ShellQuote(pair.secretKeyFile.string()));
        pair.publicKeyText = ReadWhole(pair.publicKeyFile);
        std::istringstream lines(pair.publicKeyText);
        std::getline(lines, pair.keyLine);
        std::getline(lines, pair.keyLine);
        return pair;
    }

    // Signs the file with the key pair; returns the signature file's contents.
    std::string Sign(const KeyPair& key, const std::filesystem::path& file, const SignOptions& options = {}) {
        const std::filesystem::path signatureFile = file.string() + ".minisig";
        std::filesystem::remove(signatureFile);
        std::string arguments = "-S -s " + ShellQuote(key.secretKeyFile.string()) + " -m " +
                                ShellQuote(file.string()) + " -x " + ShellQuote(signatureFile.string());
        if (options.legacy) arguments += " -l";
        if (options.trustedComment) arguments += " -t " + ShellQuote(*options.trustedComment);
        Run(arguments);
        return ReadWhole(signatureFile);
    }

private:
    void Run(const std::string& arguments) {
        const std::filesystem::path log = folder_ / "minisign.log";
        const std::string command = "cd " + ShellQuote(folder_.string()) + " && HOME=" + ShellQuote(folder_.string()) +
                                    " " + ShellQuote(program_) + " " + arguments + " </dev/null >" +
                                    ShellQuote(log.string()) + " 2>&1";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("minisign failed: " + command + "\n" + ReadWhole(log));
        }
    }

    std::string program_;
    std::filesystem::path folder_;
};

// Standard base64 with padding, as minisign writes it; used only to build damaged signatures.
inline std::vector<unsigned char> FromBase64(const std::string& text) {
    std::vector<unsigned char> bytes(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw std::runtime_error("not base64: " + text);
    }
    bytes.resize(length);
    return bytes;
}

inline std::string ToBase64(const std::vector<unsigned char>& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

// The lines of a text split at "\n" (a final "\n" adds no empty line), and back.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string JoinLines(const std::vector<std::string>& lines, const std::string& ending = "\n") {
    std::string text;
    for (const std::string& line : lines) text += line + ending;
    return text;
}

// A test folder of its own with the publisher's key pair in it, made by minisign.
class MinisignFolderTest : public testsupport::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        const std::string program = FindMinisign();
        ASSERT_FALSE(program.empty())
            << "these tests sign with the real minisign program, and there is none on PATH (Debian package minisign)";
        tool.emplace(program, dir);
        publisher = tool->Generate("publisher");
    }

    std::optional<MinisignTool> tool;
    KeyPair publisher;
};

}  // namespace trusttest
