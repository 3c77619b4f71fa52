// File-system steps of the self-update that need care: the private download
// directory, opened so that a symbolic link or another user's directory is
// never written through, and reads and writes that survive signals and short
// transfers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace orvek::commands {

// Owns one file descriptor and closes it once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();

    int get() const { return m_fd; }
    int release();

private:
    int m_fd = -1;
};

// The download directory: "orvek-update" under TMPDIR, or under "/tmp" when
// TMPDIR is unset or empty (an empty value names no directory at all, and
// resolving it against the working directory would scatter downloads).
std::string download_directory();

// With DirectoryMode::Create, creates `directory` with mode 0700 (its missing
// parents with the usual mode) unless it exists. Then opens it without following a symbolic link and checks, on the
// open descriptor, that it is a directory owned by our effective user; its
// mode is then set to 0700. Checking the descriptor rather than the name
// means that nothing swapped in after the check is ever used.
// Fails with "download directory is not private" or an operating-system error.
enum class DirectoryMode { Create, OpenExisting };
Result<UniqueFd> open_private_directory(const std::string& directory, DirectoryMode mode);

// Splits a download path into its directory and its final component.
std::pair<std::string, std::string> split_download_path(std::string_view path);

// Opens `name` inside a private directory; never follows a link at `name`.
Result<UniqueFd> open_in_directory(int directory_fd, const std::string& name, int flags, unsigned mode = 0);

// Writes all `size` bytes, going on after short writes and interruptions.
Result<void> write_all(int fd, const unsigned char* data, std::size_t size);

// Reads up to `size` bytes, going on after interruptions; 0 at the end.
Result<std::size_t> read_some(int fd, unsigned char* data, std::size_t size);

}  // namespace orvek::commands
