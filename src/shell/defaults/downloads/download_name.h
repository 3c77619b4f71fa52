// Names of downloaded files: the name a page suggests, made into a plain file
// name, and the numbered names that leave an existing file alone.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvek::shell {

// The suggested name as a file name of the download folder: only the part
// after the last "/" or "\", control characters as "_", no leading dots
// (nothing hidden, no "." or ".."), no leading or trailing spaces or trailing
// dots, and at most max_download_name bytes, the extension kept. "download"
// when nothing is left.
std::string clean_download_name(std::string_view suggested);
inline constexpr std::size_t max_download_name = 240;  // leaves room for " (9999)" within 255 bytes

// "name (n).ext" for n of 2 and up: the number goes before the extension,
// and a compressed tar archive keeps both of its extensions.
std::string numbered_download_name(std::string_view name, unsigned number);

// The path in `folder` of `name`, or of the first numbered name, that
// nothing holds now; an error when all of them are taken. A download whose
// file could never be placed stops before it starts.
Result<std::string> free_download_name(const std::string& folder, std::string_view name);

// Moves the finished file at `from` into `folder` under `name`, or under the
// first numbered name that is free, and answers its new path. Nothing is
// ever replaced: a name taken meanwhile, by a file, a folder or a link, is
// passed over. Until a download is whole nothing lies under its name.
Result<std::string> place_download_file(const std::string& from, const std::string& folder, std::string_view name);

}  // namespace orvek::shell
