// File-system steps of the self-update that need care: the private download
// directory, opened so that a symbolic link or another user's directory is
// never written through, and reads and writes that survive signals and short
// transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "system/unique_fd.h"

namespace orvek::commands {

using system::UniqueFd;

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

// What fstat says of a file that any change to it alters: which file it is
// (device and inode, so a file renamed over it differs), its size, and its
// modification and change times. The change time is set by the kernel on
// every write, truncation, rename or change of mode, and cannot be set back
// from user space, so an equal identity means the file was left alone.
// Two limits: a write by someone else during one of our own is hidden in the
// change ours makes, and kernels that take change times from a clock ticking
// every few milliseconds (before Linux 6.13, which gives a file a fine-grained
// time once it has been looked at) can give a change within the same tick as
// our last write the same time. The directory being ours alone is what keeps
// others from writing at all; this is the check that nothing did.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    std::int64_t changed_seconds = 0;
    std::int64_t changed_nanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file open at `fd`, or the operating-system error text.
Result<FileIdentity> file_identity(int fd);

// Writes all `size` bytes, going on after short writes and interruptions.
Result<void> write_all(int fd, const unsigned char* data, std::size_t size);

// Reads up to `size` bytes, going on after interruptions; 0 at the end.
Result<std::size_t> read_some(int fd, unsigned char* data, std::size_t size);

}  // namespace orvek::commands
