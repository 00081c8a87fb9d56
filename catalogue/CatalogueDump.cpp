// catalogue-dump FILE: prints the program's view of an update catalogue (see CatalogueDumpFormat.h).
//
// Exit codes: 0 after a reading (also when the catalogue names more editions than the program's table
// holds: a warning goes to standard error and the entries the program keeps are printed); 1 when the file
// cannot be read or is not UTF-8, or the output cannot be written, with the reason on standard error;
// 2 for a wrong command line or a file that does not exist.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueDumpFormat.h"
#include "platform/Files.h"

namespace {

void PrintError(const std::string& text) { std::fprintf(stderr, "catalogue-dump: %s\n", text.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: catalogue-dump FILE\n");
        return 2;
    }
    const std::string fileName = argv[1];
    // The program reads nothing when the file is missing; say so rather than print an empty table.
    if (!platform::FileExists(fileName)) {
        PrintError("no such file: \"" + fileName + "\". Give the path of a catalogue file.");
        return 2;
    }
    auto table = std::make_unique<TSVUpdateSWTable>();
    int32_t count = 0;
    bool complete = true;
    try {
        complete = ReadCatalogue(fileName, std::string(SoftwareName), *table, count);
    } catch (const std::exception& error) {
        PrintError(error.what());
        return 1;
    }
    if (!complete)
        PrintError("the catalogue names more editions than the program's table holds (" +
                   std::to_string(SVUpdateSWCapacity) + "); the program reads only the first " +
                   std::to_string(SVUpdateSWCapacity) + ", which are shown. Remove old editions from the catalogue.");
    const std::string out = FormatCatalogueDump(*table, count);
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        PrintError("cannot write the output.");
        return 1;
    }
    return 0;
}
