// Which downloads a page may start, when a running one has stalled, and when
// a finished one is whole. Plain arithmetic over times and counts handed in,
// tested without a display.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace orvek::shell {

// Downloads come from the panel's origins, or from any origin when a person
// just clicked or pressed a key; either way only a few run at once and a few
// dozen start in a minute, so that no page fills the download folder.
class DownloadGate {
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::size_t max_running = 3;
    static constexpr std::size_t max_per_period = 30;
    static constexpr std::chrono::seconds period{60};

    enum class Verdict {
        Admitted,
        NoGesture,  // from another origin, with no gesture to ask for it
        TooMany,  // max_running are running
        TooOften,  // max_per_period started within the period
    };

    // A download asks to start at `now`. An admitted one runs until ended().
    Verdict admit(bool from_panel, bool gesture, Time now);
    void ended();

    std::size_t running() const { return m_running; }

private:
    std::size_t m_running = 0;
    std::deque<Time> m_started;  // oldest first, only the last period's
};

const char* verdict_text(DownloadGate::Verdict verdict);

// A running download that has received nothing for `stall_bound` has
// stalled: a server that stops sending would otherwise hold one of the few
// places that downloads run in for good, and every later download, the
// panel's too, would be refused.
class DownloadProgress {
public:
    using Time = DownloadGate::Time;
    static constexpr std::chrono::seconds stall_bound{30};

    explicit DownloadProgress(Time started) : m_last(started) {}
    // The engine says `received` bytes have come so far.
    void received(std::uint64_t received, Time now);
    bool stalled(Time now) const { return now - m_last >= stall_bound; }

private:
    std::uint64_t m_received = 0;
    Time m_last;  // when the count last grew
};

// Whether a download the engine calls finished is whole: when the server
// announced its length (and sent the body unencoded, so that the length is
// the file's), the bytes received must match it.
bool download_is_whole(std::uint64_t received, std::optional<std::uint64_t> announced);

}  // namespace orvek::shell
