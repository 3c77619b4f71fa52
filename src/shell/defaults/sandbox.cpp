// The engine's web processes run inside bubblewrap with a seccomp filter:
// namespaces of their own, no view of the user's files. Where bubblewrap
// cannot make those namespaces (unprivileged user namespaces turned off, some
// containers), the engine would end the program at its first page, so the
// shell tries first and says once why the pages run without it.
#include <glib.h>

#include <optional>
#include <string>

#include "shell/defaults/permissions.h"

namespace orvek::shell {

namespace {

// Where the engine looks for them; it takes no other path.
constexpr char bubblewrap[] = "/usr/bin/bwrap";
constexpr char dbus_proxy[] = "/usr/bin/xdg-dbus-proxy";

std::string trimmed(const char* text)
{
    std::string out = text ? text : "";
    while (!out.empty() && g_ascii_isspace(out.back()))
        out.pop_back();
    // One line in the log, however much bubblewrap said.
    if (const auto newline = out.find('\n'); newline != std::string::npos)
        out.resize(newline);
    return out;
}

// Nothing when bubblewrap can make the namespaces the engine asks of it;
// otherwise why not.
std::optional<std::string> sandbox_unavailable()
{
    for (const char* tool : {bubblewrap, dbus_proxy}) {
        if (!g_file_test(tool, G_FILE_TEST_IS_EXECUTABLE))
            return std::string(tool) + " is missing";
    }
    // The namespaces the engine's launcher makes for a web process, around a
    // program that does nothing.
    const char* argv[] = {bubblewrap,
                          "--unshare-pid",
                          "--unshare-ipc",
                          "--unshare-uts",
                          "--unshare-net",
                          "--die-with-parent",
                          "--ro-bind",
                          "/",
                          "/",
                          "--proc",
                          "/proc",
                          "--dev",
                          "/dev",
                          "--",
                          "/bin/true",
                          nullptr};
    g_autofree char* errors = nullptr;
    g_autoptr(GError) error = nullptr;
    int status = 0;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                      &errors, &status, &error))
        return std::string("cannot run ") + bubblewrap + ": " + error->message;
    if (g_spawn_check_wait_status(status, nullptr))
        return std::nullopt;
    std::string said = trimmed(errors);
    if (said.empty()) {
        g_autoptr(GError) why = nullptr;
        g_spawn_check_wait_status(status, &why);
        said = why->message;
    }
    return std::string(bubblewrap) + " cannot create its namespaces: " + said;
}

}  // namespace

void install_sandbox(WebKitWebContext* context)
{
    if (auto reason = sandbox_unavailable()) {
        g_warning("the web pages run without the sandbox: %s", reason->c_str());
        return;
    }
    webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace orvek::shell
