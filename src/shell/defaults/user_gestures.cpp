/*
 * Turns the times of clicks and key presses into two allowances, one hand-over and one download,
 * which each new gesture renews without adding up. A download also needs a credited navigation to
 * the same address, so credit_navigation has to run before may_download is asked.
 */
#include "shell/defaults/user_gestures.h"

#include <algorithm>

namespace orvek::shell {

namespace {

std::string_view without_fragment(std::string_view uri)
{
    return uri.substr(0, uri.find('#'));
}

}  // namespace

void UserGestures::record(Time now)
{
    m_last = now;
    m_hand_over_left = true;
    m_download_left = true;
}

bool UserGestures::key_down(unsigned key, Time now)
{
    auto held = std::find_if(m_keys.begin(), m_keys.end(), [key](const HeldKey& k) { return k.key == key; });
    if (held != m_keys.end()) {
        const bool repeat = now - held->seen <= key_held_within;
        // Moved on at each repeat, so the two seconds count from the last event: a key held for
        // ten seconds stays one gesture.
        held->seen = now;
        if (repeat)
            return false;
    } else {
        // Only a handful of keys are ever down at once; a list that grows
        // past that has lost releases.
        if (m_keys.size() >= 16)
            m_keys.clear();
        m_keys.push_back({key, now});
    }
    record(now);
    return true;
}

void UserGestures::key_up(unsigned key)
{
    std::erase_if(m_keys, [key](const HeldKey& k) { return k.key == key; });
}

bool UserGestures::take_hand_over(Time now)
{
    if (!recent(now) || !m_hand_over_left)
        return false;
    m_hand_over_left = false;
    return true;
}

void UserGestures::credit_navigation(std::string_view uri, Time now)
{
    // Makes room before adding, so the list never passes 16.
    while (!m_credited.empty() && (m_credited.size() >= credited_kept || now - m_credited.front().at > lifetime))
        m_credited.pop_front();
    m_credited.push_back({std::string(without_fragment(uri)), now});
}

bool UserGestures::may_download(std::string_view uri, Time now) const
{
    if (!recent(now) || !m_download_left)
        return false;
    const auto wanted = without_fragment(uri);
    return std::any_of(m_credited.begin(), m_credited.end(), [&](const Credited& credited) {
        // Stale entries leave only when another navigation is credited, so one from six seconds
        // ago may still be listed.
        return credited.uri == wanted && now - credited.at <= lifetime;
    });
}

}  // namespace orvek::shell
