/*
 * Sets the gauge from one pass's figures: with a known size, the bar shows the percentage and the
 * suffix shows the rate; without one, the bar stays empty and the suffix counts bytes received.
 */
#include "install/TransferGauge.h"

void ShowTransferProgress(TSkinGauge& gauge, TDownloadGaugeText& texts, bool sizeUnknown, int32_t percent,
                          int64_t bytesReceived, int64_t speed, int32_t retryInSeconds) {
    // Zero or a negative delay means no retry is pending, so the rate is shown.
    const bool waiting = retryInSeconds > 0;
    if (sizeUnknown) {
        // No size, no percentage: the bar stays empty and the text counts megabytes.
        gauge.SetShowPercent(false);
        gauge.SetProgress(0);
        gauge.SetSuffix(waiting ? texts.Waiting(true, bytesReceived, retryInSeconds)
                                : texts.UnknownSize(bytesReceived, speed));
    } else {
        gauge.SetShowPercent(true);
        gauge.SetProgress(percent);
        gauge.SetSuffix(waiting ? texts.Waiting(false, bytesReceived, retryInSeconds) : texts.Rate(speed));
    }
}
