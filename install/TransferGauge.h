#pragma once
// The gauge's part of one pass of the download loop: the job's figures as the gauge shows them.
#include <cstdint>

#include "install/InstallText.h"
#include "widgets/SkinGauge.h"

// While the size is known: the percentage and the rate ("45% Downloading [Mb/s 12.34]"); while it is
// not, no percentage and an empty bar, and the megabytes received with the rate instead. The texts come
// from texts, which formats them only when their figures change, and the gauge repaints only when its
// value or text changes: a pass whose figures are those of the last one costs comparisons only.
// While the next try waits (retryInSeconds above 0), the percentage or the megabytes stay and the rate
// gives way to the wait: "31% Waiting for the server, next try in 8 s".
void ShowTransferProgress(TSkinGauge& gauge, TDownloadGaugeText& texts, bool sizeUnknown, int32_t percent,
                          int64_t bytesReceived, int64_t speed, int32_t retryInSeconds = 0);
