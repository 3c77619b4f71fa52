// The self-update's one piece of shared state: the download in progress,
// behind a lock that serialises the update commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The one buffer chunks are decoded into, kept between chunks of the usual
// size: a fresh megabyte per call made the allocator map, fault in and trim
// pages each time.
class DecodeBuffer {
public:
    // Room for at least `size` bytes; what it held before is not kept.
    unsigned char* reserve(std::size_t size)
    {
        if (size > m_capacity) {
            m_bytes = std::make_unique_for_overwrite<unsigned char[]>(size);
            m_capacity = size;
        }
        return m_bytes.get();
    }
    // Gives the memory back when it grew past `kept` bytes, so that an
    // unusually large chunk does not hold it for the rest of the program.
    void trim(std::size_t kept)
    {
        if (m_capacity > kept) {
            m_bytes.reset();
            m_capacity = 0;
        }
    }

private:
    std::unique_ptr<unsigned char[]> m_bytes;
    std::size_t m_capacity = 0;
};

struct UpdateSlot {
    std::mutex lock;
    std::optional<DownloadSession> session;  // guarded by lock
    // Set once an installer has been started: the program is on its way out
    // and hands off one update only. Guarded by lock.
    bool handed_off = false;
    DecodeBuffer decode_buffer;  // guarded by lock
};

}  // namespace orvek::commands
