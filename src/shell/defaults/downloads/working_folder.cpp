#include "shell/defaults/downloads/working_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "system/process.h"

namespace orvek::shell {

namespace {

// Removes every file, link and other non-folder in the open folder `dir`;
// false when something could not be removed.
bool empty_folder(int dir)
{
    const int listing = ::dup(dir);
    if (listing < 0)
        return false;
    DIR* stream = ::fdopendir(listing);
    if (!stream) {
        ::close(listing);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(stream);
    bool emptied = true;
    for (const auto& name : names) {
        if (::unlinkat(dir, name.c_str(), 0) != 0)
            emptied = false;
    }
    return emptied;
}

}  // namespace

Result<WorkingFolder> WorkingFolder::create(const std::string& parent)
{
    std::string path = parent + "/" + std::string(working_folder_prefix) + "XXXXXX";
    if (!::mkdtemp(path.data()))
        return make_error(system::process::os_error_text(errno));
    // The lock is the folder's own, which holds nothing but the download. A
    // file system without locks leaves the folder unlocked, and no sweep
    // can take what it cannot lock.
    system::UniqueFd lock(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (lock.get() < 0 || (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)) {
        const int error = lock.get() < 0 ? errno : EWOULDBLOCK;
        ::rmdir(path.c_str());
        return make_error(system::process::os_error_text(error));
    }
    return WorkingFolder(std::move(path), std::move(lock));
}

void WorkingFolder::remove()
{
    if (m_path.empty())
        return;
    const int dir = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) {
        empty_folder(dir);
        ::close(dir);
    }
    ::rmdir(m_path.c_str());
    m_lock = system::UniqueFd();
    m_path.clear();
}

std::size_t sweep_working_folders(const std::string& parent, std::chrono::seconds unlocked_age)
{
    const int top = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return 0;
    std::vector<std::string> candidates;
    if (const int listing = ::dup(top); listing >= 0) {
        if (DIR* stream = ::fdopendir(listing)) {
            while (const dirent* entry = ::readdir(stream)) {
                const std::string_view name = entry->d_name;
                if (name.starts_with(working_folder_prefix) && name.size() > working_folder_prefix.size())
                    candidates.emplace_back(name);
            }
            ::closedir(stream);
        } else {
            ::close(listing);
        }
    }
    std::size_t removed = 0;
    for (const auto& name : candidates) {
        system::UniqueFd dir(::openat(top, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info;
        if (dir.get() < 0 || ::fstat(dir.get(), &info) != 0 || info.st_uid != ::geteuid())
            continue;
        // Held: a running download of this program or of another instance.
        // A folder just made is not locked yet for a moment.
        if (std::time(nullptr) - info.st_mtime < unlocked_age.count() || ::flock(dir.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (empty_folder(dir.get()) && ::unlinkat(top, name.c_str(), AT_REMOVEDIR) == 0)
            ++removed;
    }
    ::close(top);
    return removed;
}

}  // namespace orvek::shell
