#include "commands/update/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/process.h"

namespace orvek::commands {

using system::process::os_error_text;

namespace {

// mkdir for `path` and each of its missing parents. Parents get 0777 less the
// umask, as any program's directories do; only the last one is ours to lock
// down, and that happens on its descriptor afterwards.
Result<void> create_directories(const std::string& path, mode_t last_mode)
{
    std::size_t position = 0;
    while (position < path.size()) {
        std::size_t end = path.find('/', position);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > position) {
            const std::string prefix = path.substr(0, end);
            const mode_t mode = end == path.size() ? last_mode : 0777;
            if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
                return make_error(os_error_text(errno));
            }
        }
        position = end + 1;
    }
    return {};
}

}  // namespace

std::string download_directory()
{
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    if (base.back() != '/') {
        base.push_back('/');
    }
    return base + "orvek-update";
}

Result<UniqueFd> open_private_directory(const std::string& directory, DirectoryMode mode)
{
    if (mode == DirectoryMode::Create) {
        if (auto made = create_directories(directory, 0700); !made) {
            return std::move(made).take_error();
        }
    }
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // A symbolic link (ELOOP) or something that is not a directory
        // (ENOTDIR) in our place is the case the check exists for.
        if (errno == ELOOP || errno == ENOTDIR) {
            return make_error("download directory is not private");
        }
        return make_error(os_error_text(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return make_error(os_error_text(errno));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return make_error("download directory is not private");
    }
    // Chunks come through here too; leave the inode alone when it is right.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        return make_error(os_error_text(errno));
    }
    return fd;
}

std::pair<std::string, std::string> split_download_path(std::string_view path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {".", std::string(path)};
    }
    return {std::string(path.substr(0, slash == 0 ? 1 : slash)), std::string(path.substr(slash + 1))};
}

Result<UniqueFd> open_in_directory(int directory_fd, const std::string& name, int flags, unsigned mode)
{
    int fd = -1;
    do {
        fd = ::openat(directory_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return make_error(os_error_text(errno));
    }
    return UniqueFd(fd);
}

Result<FileIdentity> file_identity(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return make_error(os_error_text(errno));
    }
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::int64_t>(info.st_size);
    identity.modified_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    identity.modified_nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    identity.changed_seconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
    identity.changed_nanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
    return identity;
}

Result<void> write_all(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return make_error(os_error_text(errno));
        }
        if (written == 0) {
            // A regular file never takes nothing without an error; treat it as
            // the full device it almost certainly is rather than spin.
            return make_error(os_error_text(ENOSPC));
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

Result<std::size_t> read_some(int fd, unsigned char* data, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return make_error(os_error_text(errno));
        }
    }
}

}  // namespace orvek::commands
