// The engine's web processes run inside bubblewrap with a seccomp filter:
// namespaces of their own, no view of the user's files. Where bubblewrap
// cannot make those namespaces (unprivileged user namespaces turned off, some
// containers), the engine would end the program at its first page, so the
// shell tries first and says once why the pages run without it.
#include <gio/gio.h>

#include <optional>
#include <string>

#include "shell/defaults/sandbox/sandbox.h"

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

struct Probe {
    GSubprocess* process = nullptr;  // running or ended, until its answer is read
    std::string failure;  // why not, when it could not start
    bool started = false;
    bool answered = false;
    std::optional<std::string> answer;  // what sandbox_unavailable said
};

Probe& probe()
{
    static Probe instance;
    return instance;
}

// Nothing when bubblewrap could make the namespaces the engine asks of it;
// otherwise why not.
std::optional<std::string> read_probe(Probe& state)
{
    if (!state.process)
        return state.failure;
    g_autofree char* errors = nullptr;
    g_autoptr(GError) error = nullptr;
    const bool waited = g_subprocess_communicate_utf8(state.process, nullptr, nullptr, nullptr, &errors, &error);
    g_autoptr(GSubprocess) process = state.process;
    state.process = nullptr;
    if (!waited)
        return std::string("cannot wait for ") + bubblewrap + ": " + error->message;
    if (g_subprocess_get_successful(process))
        return std::nullopt;
    std::string said = trimmed(errors);
    if (said.empty()) {
        g_autoptr(GError) why = nullptr;
        g_spawn_check_wait_status(g_subprocess_get_status(process), &why);
        said = why ? why->message : "it failed";
    }
    return std::string(bubblewrap) + " cannot create its namespaces: " + said;
}

std::optional<std::string> sandbox_unavailable()
{
    start_sandbox_probe();
    auto& state = probe();
    if (!state.answered) {
        state.answer = read_probe(state);
        state.answered = true;
    }
    return state.answer;
}

}  // namespace

void start_sandbox_probe()
{
    auto& state = probe();
    if (state.started)
        return;
    state.started = true;
    for (const char* tool : {bubblewrap, dbus_proxy}) {
        if (!g_file_test(tool, G_FILE_TEST_IS_EXECUTABLE)) {
            state.failure = std::string(tool) + " is missing";
            return;
        }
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
    g_autoptr(GError) error = nullptr;
    state.process = g_subprocess_newv(
        argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
        &error);
    if (!state.process)
        state.failure = std::string("cannot run ") + bubblewrap + ": " + error->message;
}

void install_sandbox(WebKitWebContext* context)
{
    if (auto reason = sandbox_unavailable()) {
        g_warning("the web pages run without the sandbox: %s", reason->c_str());
        return;
    }
    webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace orvek::shell
