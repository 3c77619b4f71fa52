// What the user is told of downloads: the kinds of failure, the words for
// each, and how often each kind is told. Plain data and arithmetic over
// times handed in, tested without a display.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::shell {

enum class DownloadFailure {
    NotAsked,  // from another origin, and no click or key asked for it
    TooMany,  // too many downloads were running
    TooOften,  // too many started within a minute
    CannotSave,  // no folder, no free name, or the file could not be moved into place
    Stalled,  // nothing came for a while
    Broken,  // the transfer failed or came short
};
inline constexpr std::size_t download_failure_kinds = 6;

// The summaries of a finished and a failed download's notifications.
std::string_view download_finished_summary();
std::string_view download_failed_summary();
// The body of a failed download's notification: the file's name, then why,
// in words the user reads.
std::string download_failure_body(std::string_view file_name, DownloadFailure failure);

// A page that fails downloads in a loop would bury the desktop in
// notifications: each kind of failure is told at most once a period, and
// the rest only logged.
class FailureNotices {
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::seconds period{60};

    // Whether a failure of this kind at `now` is told; when it is, the next
    // one of its kind waits for the period.
    bool take(DownloadFailure failure, Time now);

private:
    std::array<std::optional<Time>, download_failure_kinds> m_told;
};

}  // namespace orvek::shell
