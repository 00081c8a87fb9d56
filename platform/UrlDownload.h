#pragma once
// The blocking URL download service.
#include <string>

#include "platform/BindStatus.h"

namespace platform {

// Fetches url into fileName, blocking until the transfer has ended, and reports to sink (may be null) on
// the calling thread: OnStartBinding, progress reports, OnStopBinding. Returns S_OK when the complete
// content is in the file, a negative status on any failure (see UrlDownload.cpp for the codes), among
// them a progress report answered with E_ABORT.
HRESULT URLDownloadToFile(const std::string& url, const std::string& fileName, IBindStatusCallback* sink);

// Removes the URL's entry from the local download cache. This system keeps no such cache, so there is
// never an entry to remove; returns false to say that nothing was removed.
bool DeleteUrlCacheEntry(const std::string& url);

}  // namespace platform
