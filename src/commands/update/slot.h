// The self-update's one piece of shared state: the download in progress,
// behind a lock that serialises the update commands.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "commands/update/files.h"
#include "commands/update/signature.h"

namespace orvek::commands {

// The download hashed as its chunks were written, kept only by builds that
// check a signature: as long as the file is still exactly what the chunks
// left, the check at install takes this hash instead of reading it all again.
struct RunningHash {
    Blake2b512 hash;  // of every byte of every successful write, in order
    FileIdentity file;  // the file as our last write (or begin) left it
    // False once the hash may differ from the file: a write failed part-way,
    // the file was changed between our writes, or it could not be looked at.
    bool valid = true;
};

struct DownloadSession {
    std::string path;  // operating-system bytes, not necessarily UTF-8
    std::uint64_t total = 0;  // announced size; 0 means unknown
    std::uint64_t received = 0;  // bytes appended by successful chunks
    std::optional<RunningHash> running_hash;  // only with release keys
};

struct UpdateSlot {
    std::mutex lock;
    std::optional<DownloadSession> session;  // guarded by lock
    // Set once an installer has been started: the program is on its way out
    // and hands off one update only. Guarded by lock.
    bool handed_off = false;
};

}  // namespace orvek::commands
