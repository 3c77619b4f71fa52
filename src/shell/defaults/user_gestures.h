// What a person's click or key press lets a page do: hand one address to the
// desktop, and start one download from an origin other than the panel's,
// for a short while. Plain arithmetic over times handed in, tested without a
// display.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::shell {

class UserGestures {
public:
    using Time = std::chrono::steady_clock::time_point;

    // How long after a click or key press the page's navigations still come
    // from it. The engine says whether a navigation came from a gesture; this
    // says which gesture, so that one of them is spent once.
    static constexpr std::chrono::seconds lifetime{5};
    // A key that went down and was seen again within this time without
    // coming up is held, and what comes is the keyboard's repeat. Beyond it
    // the key's release was lost (it went to another widget), and the key
    // pressed is a new press. Repeats come every few tens of milliseconds
    // after a delay below a second.
    static constexpr std::chrono::seconds key_held_within{2};
    // How many of the navigations the engine credited to gestures are kept.
    static constexpr std::size_t credited_kept = 16;

    // A click or touch reached the window at `now`.
    void record(Time now);
    // A key went down at `now`, as the keyboard's hardware code names it: a
    // gesture, unless the key is held and this is its repeat. Answers
    // whether it was a gesture.
    bool key_down(unsigned key, Time now);
    void key_up(unsigned key);
    // The window no longer has the keyboard: its releases go elsewhere.
    void keys_lost() { m_keys.clear(); }

    // Whether a gesture came within the lifetime before `now`.
    bool recent(Time now) const { return m_last && now - *m_last <= lifetime; }
    // Takes the one hand-over of the latest gesture; false when it is spent
    // or too old.
    bool take_hand_over(Time now);

    // The engine credited a navigation to `uri` to a user gesture at `now`.
    void credit_navigation(std::string_view uri, Time now);
    // Whether a download of `uri` may start from another origin than the
    // panel's: the engine credited the navigation to that address to a
    // gesture, and that gesture's one download is left.
    bool may_download(std::string_view uri, Time now) const;
    // Spends the latest gesture's download.
    void take_download() { m_download_left = false; }

private:
    struct HeldKey {
        unsigned key;
        Time seen;
    };
    struct Credited {
        std::string uri;  // without its fragment
        Time at;
    };

    std::optional<Time> m_last;
    bool m_hand_over_left = false;
    bool m_download_left = false;
    std::vector<HeldKey> m_keys;  // keys down, as last seen
    std::deque<Credited> m_credited;  // oldest first
};

}  // namespace orvek::shell
