// What a person's click or key press lets a page do: hand one address to the
// desktop, and start downloads from origins other than the panel's for a
// short while. Plain arithmetic over times handed in, tested without a
// display.
#pragma once

#include <chrono>
#include <optional>

namespace orvek::shell {

class UserGestures {
public:
    using Time = std::chrono::steady_clock::time_point;

    // How long after a click or key press the page's navigations still come
    // from it. The engine says whether a navigation came from a gesture; this
    // says which gesture, so that one of them is spent once.
    static constexpr std::chrono::seconds lifetime{5};

    // A click, key press or touch reached the window at `now`.
    void record(Time now)
    {
        m_last = now;
        m_hand_over_left = true;
    }
    // Whether a gesture came within the lifetime before `now`.
    bool recent(Time now) const { return m_last && now - *m_last <= lifetime; }
    // Takes the one hand-over of the latest gesture; false when it is spent
    // or too old.
    bool take_hand_over(Time now);

private:
    std::optional<Time> m_last;
    bool m_hand_over_left = false;
};

}  // namespace orvek::shell
