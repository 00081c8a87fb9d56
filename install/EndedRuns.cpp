#include "install/EndedRuns.h"

#include <system_error>

#include "catalogue/Catalogue.h"
#include "install/InstallText.h"
#include "platform/Files.h"

std::vector<platform::RunFilePattern> ProgramRunFilePatterns() {
    return {
        {std::string(SetupRunPrefix), std::string(SetupRunExtension)},
        {std::string(CatalogueRunPrefix), std::string(CatalogueRunExtension)},
    };
}

std::vector<std::string> RemoveFilesOfEndedRuns() {
    std::vector<std::string> removed;
    const auto sweep = [&](const std::string& folder) {
        for (const std::string& name : platform::RemoveAbandonedRunFiles(folder, ProgramRunFilePatterns()))
            removed.push_back(folder + name);
    };
    try {
        const std::string temp = platform::GetTempPath();
        sweep(temp);
        if (const std::string setup = platform::GetSetupTempPath(); setup != temp) sweep(setup);
    } catch (const std::system_error&) {
        // No private folder to be had: nothing to clean.
    }
    return removed;
}
