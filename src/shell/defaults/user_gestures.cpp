#include "shell/defaults/user_gestures.h"

namespace orvek::shell {

bool UserGestures::take_hand_over(Time now)
{
    if (!recent(now) || !m_hand_over_left)
        return false;
    m_hand_over_left = false;
    return true;
}

}  // namespace orvek::shell
