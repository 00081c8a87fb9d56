#pragma once
// The catalogue step without a window: fetch the catalogue (and, with a key, its signature) into the
// program's temporary folder, check it, and hand it to the reader that fills the build table. The window
// and the console modes drive the same step through a download::TTransferDriver.
#include <functional>
#include <string>
#include <string_view>

#include "download/TransferDriver.h"

enum class TCatalogueOutcome {
    Read,          // fetched (and verified, with a key) and read
    Unavailable,   // the catalogue could not be fetched
    NotVerified,   // fetched, but its signature does not hold (or is missing)
};

struct TCatalogueFetch {
    TCatalogueOutcome outcome = TCatalogueOutcome::Unavailable;
    // For the user when it was not read: "Pelidrov Connection Error" with its cause, or the refusal.
    std::string error;
};

// Reads the fetched catalogue: its file's name, and the bytes its signature was checked over when it
// was signed (nullptr without a key: then the file is read). A load failure thrown from here leaves the
// step (as xml::EXmlError) with the catalogue kept under its usual name.
using TCatalogueReader = std::function<void(const std::string& fileName, const std::string* verifiedContent)>;

// The step: key empty means unsigned catalogues are taken. The catalogue's file takes its usual name
// ("Update.xml" in the temporary folder) once read; a refused one is removed.
TCatalogueFetch FetchCatalogue(std::string_view url, std::string_view key, download::TTransferDriver& driver,
                               const TCatalogueReader& read);
