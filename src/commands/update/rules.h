// The pure parts of the self-update: the installer-name filter, the chunk
// decoder (commands/update/base64.h), the progress figure and the choice of
// how an installer is started.
// Nothing here touches the file system, so all of it is tested and fuzzed on
// its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"
#include "commands/update/base64.h"

namespace orvek::commands {

// How a finished download is started.
enum class LaunchKind {
    Installer,  // ".exe" or ".msi": the file itself, with the silent-update switches
    AppImage,  // ".appimage": made executable, then the file itself without arguments
    Opener,  // anything else: handed to the desktop's opener
};

// The accepted installer kinds, lower-case, in the order they are tested, and
// how a download of each kind is started.
struct InstallerSuffix {
    std::string_view text;
    LaunchKind launch;
};
inline constexpr std::array<InstallerSuffix, 4> INSTALLER_SUFFIXES = {{
    {".exe", LaunchKind::Installer},
    {".msi", LaunchKind::Installer},
    {".appimage", LaunchKind::AppImage},
    {".deb", LaunchKind::Opener},
}};

// The longest installer name we accept, in bytes, after filtering.
inline constexpr std::size_t max_installer_name = 128;

// Cuts `filename` after its last '/' or '\\', keeps only [A-Za-z0-9._-] and
// trims '.' at both ends. The result may be empty or too long; the checks are
// installer_name's.
std::string filter_installer_name(std::string_view filename);

// The name a download is stored under: the filtered name, in the case it came
// in, when it is 1 to 128 bytes long and ends with an installer suffix.
// Fails with "bad installer name" or "unsupported installer kind".
Result<std::string> installer_name(std::string_view filename);

// The progress figure of the update event: -1 when the size is unknown (0),
// else received / total * 100 rounded half away from zero, at most 100.
std::int32_t update_percent(std::uint64_t received, std::uint64_t total);

// The kind for a download path, chosen by its final component with ASCII
// letters lower-cased.
LaunchKind launch_kind(std::string_view path);

// The program and the argument vector that start a download (argv[0] is the
// program as it is looked up: a full path, or a name searched on PATH).
struct LaunchPlan {
    LaunchKind kind;
    std::vector<std::string> argv;
};

LaunchPlan launch_plan(std::string_view path);

}  // namespace orvek::commands
