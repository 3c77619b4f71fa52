// The private folders the engine writes downloads into, beside the user's
// files in the download folder: one a download, made by the shell, entered
// only by its user, and held by a lock for as long as the download runs, so
// that what a program that ended without tidying up left behind can be told
// from what another running one is writing, and removed at the next start.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "system/unique_fd.h"

namespace orvek::shell {

inline constexpr std::string_view working_folder_prefix = ".orvek-download-";

class WorkingFolder {
public:
    // Makes a new working folder in `parent` and takes its lock.
    static Result<WorkingFolder> create(const std::string& parent);

    const std::string& path() const { return m_path; }
    // Removes the folder with every file in it, and lets go of the lock.
    void remove();

private:
    WorkingFolder(std::string path, system::UniqueFd lock) : m_path(std::move(path)), m_lock(std::move(lock)) {}

    std::string m_path;
    system::UniqueFd m_lock;
};

// Removes the working folders in `parent` whose lock nobody holds, with the
// files in them. A folder changed within `unlocked_age` is left: it may be
// one made a moment ago, whose lock is still to be taken. Answers how many
// were removed.
std::size_t sweep_working_folders(const std::string& parent,
                                  std::chrono::seconds unlocked_age = std::chrono::seconds(2));

}  // namespace orvek::shell
