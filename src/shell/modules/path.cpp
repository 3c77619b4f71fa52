// The path module: the well-known directories, and paths joined,
// normalised and taken apart, lexically (nothing is looked up on disk).
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

#include "shell/application.h"
#include "shell/modules/module.h"

namespace orvek::shell::modules {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> well_known_directory(std::string_view name, const Config& config)
{
    using Dir = GUserDirectory;
    static const std::unordered_map<std::string_view, Dir> user_dirs = {
        {"desktop", G_USER_DIRECTORY_DESKTOP},    {"document", G_USER_DIRECTORY_DOCUMENTS},
        {"download", G_USER_DIRECTORY_DOWNLOAD},  {"audio", G_USER_DIRECTORY_MUSIC},
        {"picture", G_USER_DIRECTORY_PICTURES},   {"public", G_USER_DIRECTORY_PUBLIC_SHARE},
        {"template", G_USER_DIRECTORY_TEMPLATES}, {"video", G_USER_DIRECTORY_VIDEOS},
    };
    const std::string id(config.identifier);
    if (auto it = user_dirs.find(name); it != user_dirs.end()) {
        const char* dir = g_get_user_special_dir(it->second);
        return dir ? std::optional<std::string>(dir) : std::nullopt;
    }
    auto joined = [&](const char* base) { return (std::filesystem::path(base) / id).string(); };
    if (name == "home")
        return g_get_home_dir();
    if (name == "temp")
        return g_get_tmp_dir();
    if (name == "data")
        return g_get_user_data_dir();
    if (name == "config")
        return g_get_user_config_dir();
    if (name == "cache")
        return g_get_user_cache_dir();
    if (name == "runtime")
        return g_get_user_runtime_dir();
    if (name == "app_data" || name == "app_local_data")
        return joined(g_get_user_data_dir());
    if (name == "app_config")
        return joined(g_get_user_config_dir());
    if (name == "app_cache")
        return joined(g_get_user_cache_dir());
    if (name == "executable") {
        g_autofree char* self = g_file_read_link("/proc/self/exe", nullptr);
        return self ? std::optional<std::string>(std::filesystem::path(self).parent_path().string()) : std::nullopt;
    }
    return std::nullopt;
}

Result<std::string> resolve_directory(Window& window, const std::string& name)
{
    if (auto dir = well_known_directory(name, window.app().config()))
        return *dir;
    return make_error("unknown directory " + name);
}

std::string join(const std::vector<std::string>& parts)
{
    fs::path joined;
    for (const auto& part : parts)
        joined /= fs::path(part);
    return joined.lexically_normal().string();
}

std::string normalize(const std::string& path)
{
    std::string normal = fs::path(path).lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal.empty() ? "." : normal;
}

// The path without a trailing separator, so "a/b/" names "b" as "a/b" does.
fs::path without_trailing_separator(const std::string& path)
{
    fs::path trimmed(path);
    if (trimmed.has_relative_path() && !trimmed.has_filename())
        trimmed = trimmed.parent_path();
    return trimmed;
}

std::string dirname(const std::string& path)
{
    auto parent = without_trailing_separator(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

std::string basename(const std::string& path, const std::optional<std::string>& ext)
{
    std::string name = without_trailing_separator(path).filename().string();
    if (ext && name.size() > ext->size() && name.ends_with(*ext))
        name.resize(name.size() - ext->size());
    return name;
}

Result<std::string> extname(const std::string& path)
{
    auto ext = fs::path(path).filename().extension().string();
    if (ext.empty())
        return make_error("path " + path + " has no extension");
    return ext.substr(1);
}

bool is_absolute(const std::string& path)
{
    return fs::path(path).is_absolute();
}

}  // namespace

std::span<const Operation> path_operations()
{
    static const std::vector<Operation> operations = {
        operation("resolve_directory", resolve_directory, ThisWindow{}, RequiredString{"directory"}),
        operation("join", join, RequiredStringList{"paths"}),
        operation("normalize", normalize, RequiredString{"path"}),
        operation("dirname", dirname, RequiredString{"path"}),
        operation("basename", basename, RequiredString{"path"}, OptionalString{"ext"}),
        operation("extname", extname, RequiredString{"path"}),
        operation("is_absolute", is_absolute, RequiredString{"path"}),
    };
    return operations;
}

}  // namespace orvek::shell::modules
