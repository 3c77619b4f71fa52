#include "shell/defaults/permissions/notification_limits.h"

namespace orvek::shell {

bool NotificationBudget::take(Time now)
{
    if (now > m_refilled) {
        const auto earned = static_cast<std::size_t>((now - m_refilled) / refill);
        if (earned >= burst - m_left) {
            m_left = burst;
            m_refilled = now;
        } else if (earned > 0) {
            m_left += earned;
            m_refilled += earned * refill;
        }
    }
    if (m_left == 0)
        return false;
    // A full budget starts earning again from its first spending.
    if (m_left == burst)
        m_refilled = now;
    --m_left;
    return true;
}

std::string cut_notification_text(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    static constexpr std::string_view ellipsis = "\u2026";
    if (limit < ellipsis.size())
        return {};
    std::size_t end = limit - ellipsis.size();
    // Back over the continuation bytes of a character the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end)) + std::string(ellipsis);
}

}  // namespace orvek::shell
