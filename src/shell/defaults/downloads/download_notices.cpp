#include "shell/defaults/downloads/download_notices.h"

namespace orvek::shell {

namespace {

// Why, after the file's name and a colon.
std::string_view failure_reason(DownloadFailure failure)
{
    switch (failure) {
    case DownloadFailure::NotAsked:
        // "it started without a click or key of yours"
        return "\u0628\u062f\u0648\u0646 \u06a9\u0644\u06cc\u06a9 \u06cc\u0627 \u06a9\u0644\u06cc\u062f "
               "\u0634\u0645\u0627 "
               "\u0622\u063a\u0627\u0632 \u0634\u062f";
    case DownloadFailure::TooMany:
        // "too many downloads are running at once"
        return "\u062f\u0627\u0646\u0644\u0648\u062f\u0647\u0627\u06cc \u0647\u0645\u200c\u0632\u0645\u0627\u0646 "
               "\u0628\u06cc\u0634 \u0627\u0632 \u062d\u062f \u0627\u0633\u062a";
    case DownloadFailure::TooOften:
        // "too many downloads within a minute"
        return "\u062f\u0627\u0646\u0644\u0648\u062f\u0647\u0627\u06cc \u06cc\u06a9 \u062f\u0642\u06cc\u0642\u0647 "
               "\u0628\u06cc\u0634 \u0627\u0632 \u062d\u062f \u0627\u0633\u062a";
    case DownloadFailure::CannotSave:
        // "it could not be saved in the downloads folder"
        return "\u062f\u0631 \u067e\u0648\u0634\u0647\u0654 \u062f\u0627\u0646\u0644\u0648\u062f\u0647\u0627 "
               "\u0630\u062e\u06cc\u0631\u0647 \u0646\u0634\u062f";
    case DownloadFailure::Stalled:
        // "no more data arrived"
        return "\u062f\u06cc\u06af\u0631 \u062f\u0627\u062f\u0647\u200c\u0627\u06cc \u0646\u0631\u0633\u06cc\u062f";
    case DownloadFailure::Broken:
        // "it did not arrive whole"
        return "\u06a9\u0627\u0645\u0644 \u0646\u0631\u0633\u06cc\u062f";
    }
    return "";
}

}  // namespace

std::string_view download_finished_summary()
{
    // "The download has finished"
    return "\u062f\u0627\u0646\u0644\u0648\u062f \u062a\u0645\u0627\u0645 \u0634\u062f";
}

std::string_view download_failed_summary()
{
    // "The download failed"
    return "\u062f\u0627\u0646\u0644\u0648\u062f \u0646\u0627\u0645\u0648\u0641\u0642 \u0628\u0648\u062f";
}

std::string download_failure_body(std::string_view file_name, DownloadFailure failure)
{
    return std::string(file_name) + ": " + std::string(failure_reason(failure));
}

bool FailureNotices::take(DownloadFailure failure, Time now)
{
    auto& told = m_told[static_cast<std::size_t>(failure)];
    if (told && now - *told < period)
        return false;
    told = now;
    return true;
}

}  // namespace orvek::shell
