/*
 * Turns a suggested name into a plain file name and finds or takes a place for it in a folder.
 * Cleaning works on the string alone; the two functions that touch the disk both walk the same
 * list of candidates, the plain name first and then the numbered ones. free_download_name only
 * looks, so its answer can be out of date at once, whereas place_download_file lets the move
 * itself decide whether a name is free.
 */
#include "shell/defaults/downloads/download_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "base/ascii.h"
#include "base/utf8.h"
#include "system/process.h"

namespace orvek::shell {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t';
}

// Where the extension begins: the last dot that is not the first byte, or
// the dot of ".tar" before a compression suffix; npos when there is none.
std::size_t extension_start(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string_view::npos;
    static constexpr std::array<std::string_view, 6> compressed = {".gz", ".bz2", ".xz", ".zst", ".lz", ".z"};
    const std::string suffix = to_ascii_lower(name.substr(dot));
    for (const auto each : compressed) {
        // With the dot at 5 or later, `dot - 4` cannot wrap and leaves at least one byte before
        // ".tar". In "a.tar.gz" the dot is at 5 and the answer is 1; ".tar.gz" has it at 4 and
        // keeps only ".gz" as its extension.
        if (suffix != each || dot < 5)
            continue;
        if (to_ascii_lower(name.substr(dot - 4, 4)) == ".tar" && dot - 4 > 0)
            return dot - 4;
    }
    return dot;
}

// The length of the longest prefix of `text` of at most `limit` bytes that
// does not end inside a UTF-8 sequence, read as the program's one decoder
// reads it.
std::size_t utf8_prefix(std::string_view text, std::size_t limit)
{
    std::size_t end = 0;
    while (end < text.size()) {
        // A two-byte letter starting at 4 would end at 6, so a limit of 5 gives 4.
        const std::size_t next = end + utf8_sequence_at(text, end).length;
        if (next > limit)
            break;
        end = next;
    }
    return end;
}

}  // namespace

std::string clean_download_name(std::string_view suggested)
{
    if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string name;
    name.reserve(suggested.size());
    for (const char c : suggested) {
        // Where char is signed, the bytes of non-ASCII letters are negative and would pass for
        // control characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        name += byte < 0x20 || byte == 0x7F ? '_' : c;
    }
    std::size_t begin = 0;
    while (begin < name.size() && (is_space(name[begin]) || name[begin] == '.'))
        ++begin;
    std::size_t end = name.size();
    while (end > begin && (is_space(name[end - 1]) || name[end - 1] == '.'))
        --end;
    name = name.substr(begin, end - begin);
    if (name.empty())
        return "download";
    if (name.size() > max_download_name) {
        const auto ext = extension_start(name);
        // A tail of more than 32 bytes after the dot counts as part of the stem and may be cut.
        // With ".tar.gz" kept, 7 bytes, the stem gets at most 233 of the 240.
        const std::string_view extension =
            ext != std::string::npos && name.size() - ext <= 32 ? std::string_view(name).substr(ext) : "";
        const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
        const auto keep = utf8_prefix(stem, max_download_name - extension.size());
        // Both views point into `name`, so the new string is built in full before it replaces it.
        name = std::string(stem.substr(0, keep)) + std::string(extension);
    }
    return name;
}

std::string numbered_download_name(std::string_view name, unsigned number)
{
    const auto ext = extension_start(name);
    const auto stem = ext == std::string_view::npos ? name : name.substr(0, ext);
    const auto extension = ext == std::string_view::npos ? std::string_view() : name.substr(ext);
    return std::string(stem) + " (" + std::to_string(number) + ")" + std::string(extension);
}

namespace {

constexpr unsigned last_number = 9999;

std::string candidate(const std::string& folder, std::string_view name, unsigned number)
{
    // Number 1 is the plain name, so the first numbered one is "name (2)".
    return folder + "/" + (number == 1 ? std::string(name) : numbered_download_name(name, number));
}

Error every_name_taken(std::string_view name)
{
    return make_error("no free name: " + std::string(name) + " and its numbered names up to " +
                      std::to_string(last_number) + " are taken");
}

// Moves `from` to `to` unless something is there: renameat2's flag where the
// file system has it, else a hard link, which fails on an existing name too.
int move_without_replacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two errors mean the flag is not supported here; any other, EEXIST included, is the
    // real answer.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

Result<std::string> free_download_name(const std::string& folder, std::string_view name)
{
    for (unsigned number = 1; number <= last_number; ++number) {
        std::string path = candidate(folder, name, number);
        struct stat info;
        // lstat does not follow links, so a dangling link also counts as taken.
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT)
                return path;
            return make_error(system::process::os_error_text(errno));
        }
    }
    return every_name_taken(name);
}

Result<std::string> place_download_file(const std::string& from, const std::string& folder, std::string_view name)
{
    for (unsigned number = 1; number <= last_number; ++number) {
        std::string path = candidate(folder, name, number);
        const int error = move_without_replacing(from, path);
        if (error == 0)
            return path;
        // Only a taken name is worth another number; other errors end the search.
        if (error != EEXIST)
            return make_error(system::process::os_error_text(error));
    }
    return every_name_taken(name);
}

}  // namespace orvek::shell
