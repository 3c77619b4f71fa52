// Key presses known again. The web view hands every press to the page and,
// when the page does not use it, gives the very same event back to the
// toolkit, time and all, for the window's own keys. Seen a second time it is
// that press come back, not a second one.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace orvek::shell {

struct KeyPress {
    std::uint32_t time = 0;  // the display server's, in milliseconds
    std::uint16_t keycode = 0;  // the key's place, whatever it was read as
    unsigned state = 0;

    bool operator==(const KeyPress&) const = default;
};

class PressesSeen {
public:
    // Whether `press` came before; if not, it is remembered.
    bool again(const KeyPress& press)
    {
        const auto seen = m_recent.begin() + static_cast<std::ptrdiff_t>(m_count);
        if (std::find(m_recent.begin(), seen, press) != seen)
            return true;
        m_recent[m_next] = press;
        m_next = (m_next + 1) % m_recent.size();
        m_count = std::min(m_count + 1, m_recent.size());
        return false;
    }

private:
    // A few: on a busy machine a press can come back after the next ones.
    std::array<KeyPress, 4> m_recent{};
    std::size_t m_next = 0;
    std::size_t m_count = 0;
};

}  // namespace orvek::shell
