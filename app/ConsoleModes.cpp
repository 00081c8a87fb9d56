#include "app/ConsoleModes.h"

#include <cstdio>
#include <memory>
#include <string>

#include "app/CatalogueUrl.h"
#include "app/ExitCodes.h"
#include "app/Main.h"
#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueDumpFormat.h"
#include "catalogue/CatalogueFetch.h"
#include "app/SetupExitCode.h"
#include "install/EndedRuns.h"
#include "install/SetupRun.h"
#include "lang/Translate.h"
#include "log/RunLog.h"
#include "platform/Process.h"
#include "platform/Signals.h"
#include "xml/XmlReader.h"

namespace {

// The console modes wait plainly and have nobody to ask: a proxy that wants a login is declined, and
// the transfer fails saying so (a login can be given in the proxy's address instead).
class TConsoleDriver : public download::TTransferDriver {
public:
    void Waiting() override {}
    void AnswerProxyQuestion(download::TProxyQuestion& question) override { download::DeclineProxyQuestion(question); }
};

void PrintError(const std::string& text) { std::fprintf(stderr, "PelidrovDownloader: %s\n", text.c_str()); }

// The setup sequence with nobody to ask: a signal cancels it, the installer is waited for plainly, a
// failed start is told on standard error.
class TQuietSetupDriver : public TSetupDriver {
public:
    void Waiting() override {}
    void AnswerProxyQuestion(download::TProxyQuestion& question) override { console_.AnswerProxyQuestion(question); }
    void Progress(const TSvDownloadManagerHTTPS&) override {}
    bool CancelRequested() override { return platform::TerminationRequested(); }
    void Checked(const platform::THeldFile&, const std::string&) override {}
    TExecuteServices InstallerServices() override {
        TExecuteServices services;
        services.ShowMessage = [](const std::string& text) { PrintError(lang::TrFormat("the installer could not be started: %1", {text})); };
        return services;
    }

private:
    TConsoleDriver console_;
};

// The table of a fetched catalogue, or the exit code of why there is none.
struct TFetchedTable {
    std::unique_ptr<TSVUpdateSWTable> table = std::make_unique<TSVUpdateSWTable>();
    int32_t count = 0;
    int exitCode = kExitSuccess;
};

TFetchedTable FetchTable() {
    // As the window does when it is created: what killed or crashed runs left goes first.
    for (const std::string& name : RemoveFilesOfEndedRuns()) runlog::Write("removed " + name + ", left by an ended run");
    TFetchedTable fetched;
    TConsoleDriver driver;
    try {
        const TCatalogueFetch fetch =
            FetchCatalogue(CatalogueURL(), CatalogueKey(), driver, [&](const std::string& fileName, const std::string* verified) {
                ReadFetchedCatalogue(fileName, verified, SoftwareName, *fetched.table, fetched.count);
            });
        if (fetch.outcome != TCatalogueOutcome::Read) {
            PrintError(fetch.error);
            fetched.exitCode =
                fetch.outcome == TCatalogueOutcome::NotVerified ? kExitCatalogueNotVerified : kExitCatalogueUnavailable;
        }
    } catch (const std::exception& error) {
        // The catalogue arrived but cannot be read (not UTF-8, or its file cannot be opened).
        PrintError(error.what());
        runlog::Write(std::string("catalogue not readable: ") + error.what());
        fetched.exitCode = kExitCatalogueUnavailable;
    }
    return fetched;
}

std::string VersionText(const TSVUpdateSW& entry) {
    return std::to_string(entry.VMajor) + "." + std::to_string(entry.VMinor) + "." + std::to_string(entry.VRelease) +
           "." + std::to_string(entry.VBuild);
}

}  // namespace

int RunListMode(const TCommandLine&) {
    const TFetchedTable fetched = FetchTable();
    if (fetched.exitCode != kExitSuccess) return fetched.exitCode;
    const bool is64 = MachineIs64();
    const std::vector<int32_t> listed =
        ListedEntries(*fetched.table, fetched.count, is64, false, !CatalogueKey().empty());
    std::string out;
    for (const int32_t i : listed) {
        const TSVUpdateSW& entry = (*fetched.table)[static_cast<std::size_t>(i)];
        // One build a line; a Link cannot break its line or add a column.
        std::string link;
        AppendEscapedDumpField(link, entry.Link);
        out += VersionText(entry) + "\t" + (is64 ? "x64" : "x32") + "\t" + link + "\t" +
               (entry.SHA256.empty() ? std::string("-") : "sha256=" + entry.SHA256) + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    runlog::Write("listed " + std::to_string(listed.size()) + (listed.size() == 1 ? " build" : " builds") + " for " +
                  (is64 ? "x64" : "x32"));
    if (listed.empty()) {
        PrintError(lang::TrFormat("the catalogue lists no build for this machine (%1).", {is64 ? "x64" : "x32"}));
        return kExitNoBuild;
    }
    return kExitSuccess;
}

int RunQuietMode(const TCommandLine& commandLine) {
    const TFetchedTable fetched = FetchTable();
    if (fetched.exitCode != kExitSuccess) return fetched.exitCode;
    // An end request while the catalogue was fetched: nothing is downloaded.
    if (platform::TerminationRequested()) {
        runlog::Write("cancelled by an end request");
        return kExitCancelled;
    }
    const bool is64 = MachineIs64();
    const std::vector<int32_t> listed =
        ListedEntries(*fetched.table, fetched.count, is64, false, !CatalogueKey().empty());
    // The build the window would preselect (the first listed), or the one named.
    std::vector<const TSVUpdateSW*> candidates;
    for (const int32_t i : listed) candidates.push_back(&(*fetched.table)[static_cast<std::size_t>(i)]);
    const std::optional<std::size_t> found = ChosenBuild(candidates, commandLine.build);
    const TSVUpdateSW* chosen = found ? candidates[*found] : nullptr;
    if (chosen == nullptr) {
        const std::string_view architecture = is64 ? "x64" : "x32";
        PrintError(commandLine.build
                       ? lang::TrFormat("build %1 is not listed for this machine (%2).", {*commandLine.build, architecture})
                       : lang::TrFormat("the catalogue lists no build for this machine (%1).", {architecture}));
        runlog::Write(commandLine.build ? "build " + *commandLine.build + " is not listed for this machine (" +
                                              std::string(architecture) + ")"
                                        : "the catalogue lists no build for this machine (" + std::string(architecture) + ")");
        return kExitNoBuild;
    }
    runlog::Write("chosen build " + VersionText(*chosen) + (is64 ? " x64" : " x32"));
    TQuietSetupDriver driver;
    const TSetupChoice choice{chosen->Link, chosen->SHA256, chosen->Size};
    const TSetupResult result = commandLine.mode == TRunMode::Layout
                                    ? DownloadLayout(choice, commandLine.layoutFolder, driver)
                                    : DownloadAndInstall(choice, commandLine.installerArgs.value_or(std::string()), driver);
    if (!result.error.empty() && !result.errorShown) PrintError(result.error);
    if (result.outcome == TSetupOutcome::Laid) std::printf("%s\n", result.layoutFile.c_str());
    return SetupExitCode(result);
}
