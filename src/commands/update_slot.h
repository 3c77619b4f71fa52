// The self-update's one piece of shared state: the download in progress,
// behind a lock that serialises the update commands.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace orvek::commands {

struct DownloadSession {
    std::string path;  // operating-system bytes, not necessarily UTF-8
    std::uint64_t total = 0;  // announced size; 0 means unknown
    std::uint64_t received = 0;  // bytes appended by successful chunks
};

struct UpdateSlot {
    std::mutex lock;
    std::optional<DownloadSession> session;  // guarded by lock
};

}  // namespace orvek::commands
