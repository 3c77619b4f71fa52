#include "commands/update/rules.h"

#include <algorithm>
#include <cmath>

#include "base/ascii.h"

namespace orvek::commands {

namespace {

bool is_name_char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_';
}

std::string_view final_component(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string filter_installer_name(std::string_view filename)
{
    const auto cut = filename.find_last_of("/\\");
    if (cut != std::string_view::npos) {
        filename.remove_prefix(cut + 1);
    }
    std::string name;
    name.reserve(filename.size());
    for (const char c : filename) {
        if (is_name_char(static_cast<unsigned char>(c))) {
            name.push_back(c);
        }
    }
    const auto first = name.find_first_not_of('.');
    if (first == std::string::npos) {
        return {};
    }
    const auto last = name.find_last_not_of('.');
    return name.substr(first, last - first + 1);
}

Result<std::string> installer_name(std::string_view filename)
{
    std::string name = filter_installer_name(filename);
    if (name.empty() || name.size() > max_installer_name) {
        return make_error("bad installer name");
    }
    const std::string lower = to_ascii_lower(name);
    for (const auto& suffix : INSTALLER_SUFFIXES) {
        if (lower.ends_with(suffix.text)) {
            return name;
        }
    }
    return make_error("unsupported installer kind");
}

std::int32_t update_percent(std::uint64_t received, std::uint64_t total)
{
    if (total == 0) {
        return -1;
    }
    // std::round rounds halves away from zero.
    const double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
    return static_cast<std::int32_t>(std::min(percent, 100.0));
}

LaunchKind launch_kind(std::string_view path)
{
    const std::string name = to_ascii_lower(to_utf8_lossy(final_component(path)));
    for (const auto& suffix : INSTALLER_SUFFIXES) {
        if (name.ends_with(suffix.text)) {
            return suffix.launch;
        }
    }
    // Begin admits only the kinds above; whatever else a path names goes to
    // the desktop's opener, as a package does.
    return LaunchKind::Opener;
}

LaunchPlan launch_plan(std::string_view path)
{
    const LaunchKind kind = launch_kind(path);
    switch (kind) {
    case LaunchKind::Installer:
        return {kind, {std::string(path), "/S", "/UPDATE", "/R"}};
    case LaunchKind::AppImage:
        return {kind, {std::string(path)}};
    case LaunchKind::Opener:
        break;
    }
    return {LaunchKind::Opener, {"xdg-open", std::string(path)}};
}

}  // namespace orvek::commands
