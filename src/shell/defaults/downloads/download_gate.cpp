/*
 * Admits, times and checks downloads from the times and counts the caller passes in, reading no
 * clock itself. Each admitted start holds a place until ended() gives it back, while a refused one
 * is not recorded.
 */
#include "shell/defaults/downloads/download_gate.h"

namespace orvek::shell {

DownloadGate::Verdict DownloadGate::admit(bool from_panel, bool gesture, Time now)
{
    if (!from_panel && !gesture)
        return Verdict::NoGesture;
    if (m_running >= max_running)
        return Verdict::TooMany;
    // A start exactly 60 seconds old no longer counts, so one made at 0 s is dropped at 60 s.
    while (!m_started.empty() && m_started.front() <= now - period)
        m_started.pop_front();
    if (m_started.size() >= max_per_period)
        return Verdict::TooOften;
    m_started.push_back(now);
    ++m_running;
    return Verdict::Admitted;
}

void DownloadGate::ended()
{
    if (m_running > 0)
        --m_running;
}

const char* verdict_text(DownloadGate::Verdict verdict)
{
    switch (verdict) {
    case DownloadGate::Verdict::Admitted:
        return "admitted";
    case DownloadGate::Verdict::NoGesture:
        return "it is not from the panel and no click or key asked for it";
    case DownloadGate::Verdict::TooMany:
        return "too many downloads are running";
    case DownloadGate::Verdict::TooOften:
        return "too many downloads started within a minute";
    }
    return "refused";
}

void DownloadProgress::received(std::uint64_t received, Time now)
{
    // An unchanged count must not renew m_last, or stalled() would not see a silent server.
    if (received <= m_received)
        return;
    m_received = received;
    m_last = now;
}

bool download_is_whole(std::uint64_t received, std::optional<std::uint64_t> announced)
{
    return !announced || *announced == received;
}

}  // namespace orvek::shell
