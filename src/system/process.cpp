#include "system/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "system/unique_fd.h"

extern char** environ;

namespace orvek::system::process {

namespace {

// Frees the spawn attributes and file actions on every way out of spawn().
class SpawnSetup {
public:
    SpawnSetup()
    {
        m_attr_error = posix_spawnattr_init(&m_attr);
        m_actions_error = posix_spawn_file_actions_init(&m_actions);
    }
    ~SpawnSetup()
    {
        if (m_attr_error == 0) {
            posix_spawnattr_destroy(&m_attr);
        }
        if (m_actions_error == 0) {
            posix_spawn_file_actions_destroy(&m_actions);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int init_error() const { return m_attr_error != 0 ? m_attr_error : m_actions_error; }
    posix_spawnattr_t* attr() { return &m_attr; }
    posix_spawn_file_actions_t* actions() { return &m_actions; }

private:
    posix_spawnattr_t m_attr;
    posix_spawn_file_actions_t m_actions;
    int m_attr_error = 0;
    int m_actions_error = 0;
};

int connect_stream(posix_spawn_file_actions_t* actions, int fd, Stream stream, int flags)
{
    if (stream == Stream::Inherit) {
        return 0;
    }
    return posix_spawn_file_actions_addopen(actions, fd, "/dev/null", flags, 0);
}

Waited waited_from_status(int status)
{
    if (WIFSIGNALED(status)) {
        return Waited{Ending::Signalled, WTERMSIG(status)};
    }
    return Waited{Ending::Exited, WEXITSTATUS(status)};
}

// waitpid for exactly `pid`, repeated when a signal interrupts it. Answers the
// pid, 0 (still running, only with WNOHANG) or -1 with errno set.
pid_t wait_pid(pid_t pid, int* status, int flags)
{
    pid_t result;
    do {
        result = waitpid(pid, status, flags);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Blocks until `pid` has ended or `deadline` has passed, without reaping it.
// Answers whether it ended. A pidfd lets poll() sleep for exactly as long as
// needed; kernels without pidfd_open get a short polling loop instead.
bool sleep_until_ended(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    const UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() >= 0) {
        bool ended = false;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Round up so that a deadline a fraction of a millisecond away is still waited for.
            const long long left_ms = std::max<long long>(0, left.count() + 1);
            pollfd entry{pidfd.get(), POLLIN, 0};
            const int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left_ms, INT_MAX)));
            if (ready > 0) {
                ended = true;
                break;
            }
            if (ready == 0 && std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            if (ready < 0 && errno != EINTR) {
                break;
            }
        }
        return ended;
    }

    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the child to be reaped by the caller.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

void forget_child(GPid, gint, gpointer)
{
    // The child watch has already reaped the child; nothing else is kept about it.
}

}  // namespace

std::string os_error_text(int errnum)
{
    // strerrordesc_np gives the untranslated text: the program runs under the
    // user's locale (GTK sets it), and the page should not get a text that
    // changes with it.
    const char* description = strerrordesc_np(errnum);
    std::string text = description != nullptr ? description : "Unknown error " + std::to_string(errnum);
    text += " (os error ";
    text += std::to_string(errnum);
    text += ")";
    return text;
}

Result<pid_t> spawn(const std::vector<std::string>& argv, const Options& options)
{
    if (argv.empty()) {
        return make_error(os_error_text(EINVAL));
    }
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
        // A NUL byte would silently cut the argument short in the child.
        if (argument.find('\0') != std::string::npos) {
            return make_error(os_error_text(EINVAL));
        }
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);

    SpawnSetup setup;
    if (const int error = setup.init_error(); error != 0) {
        return make_error(os_error_text(error));
    }

    // The child starts with default signal handling and nothing blocked, so
    // whatever GLib or the web engine set up in this process does not leak
    // into it (an ignored SIGPIPE, for one, would survive the exec).
    sigset_t all_signals;
    sigset_t no_signals;
    sigfillset(&all_signals);
    sigemptyset(&no_signals);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.session == Session::New) {
        flags |= POSIX_SPAWN_SETSID;
    }
    int error = posix_spawnattr_setsigdefault(setup.attr(), &all_signals);
    if (error == 0) {
        error = posix_spawnattr_setsigmask(setup.attr(), &no_signals);
    }
    if (error == 0) {
        error = posix_spawnattr_setflags(setup.attr(), flags);
    }
    if (error == 0) {
        error = connect_stream(setup.actions(), STDIN_FILENO, options.in, O_RDONLY);
    }
    if (error == 0) {
        error = connect_stream(setup.actions(), STDOUT_FILENO, options.out, O_WRONLY);
    }
    if (error == 0) {
        error = connect_stream(setup.actions(), STDERR_FILENO, options.err, O_WRONLY);
    }
    if (error == 0) {
        // Our own descriptors are close-on-exec already; this also covers the
        // ones that libraries we do not control opened without the flag.
        error = posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1);
    }
    if (error != 0) {
        return make_error(os_error_text(error));
    }

    // glibc starts the child with CLONE_VFORK, so an exec failure in the
    // child comes back here as the return value. Since glibc 2.26,
    // posix_spawnp no longer retries a file refused with ENOEXEC through
    // /bin/sh, which is what keeps page-supplied text away from a shell.
    pid_t pid = 0;
    const std::string& program = argv.front();
    if (program.find('/') == std::string::npos) {
        error = posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), pointers.data(), environ);
    } else {
        error = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), pointers.data(), environ);
    }
    if (error != 0) {
        return make_error(os_error_text(error));
    }
    return pid;
}

Result<Waited> wait_for(pid_t pid, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + std::max(bound, std::chrono::milliseconds(0));
    int status = 0;
    // Make sure the pid is a child of ours before anything else: pidfd_open
    // accepts any process, and a stranger must never be killed at the deadline.
    pid_t result = wait_pid(pid, &status, WNOHANG);
    if (result < 0) {
        return make_error(os_error_text(errno));
    }
    if (result == pid) {
        return waited_from_status(status);
    }

    if (sleep_until_ended(pid, deadline)) {
        result = wait_pid(pid, &status, 0);
        if (result < 0) {
            return make_error(os_error_text(errno));
        }
        return waited_from_status(status);
    }

    // Past the bound. The child may have ended just now; SIGKILL to a zombie
    // is harmless, and the reap below collects it either way.
    kill(pid, SIGKILL);
    if (wait_pid(pid, &status, 0) < 0) {
        return make_error(os_error_text(errno));
    }
    return Waited{Ending::TimedOut, 0};
}

Result<Waited> run_and_wait(const std::vector<std::string>& argv, const Options& options,
                            std::chrono::milliseconds bound)
{
    Result<pid_t> pid = spawn(argv, options);
    if (!pid) {
        return std::move(pid).take_error();
    }
    return wait_for(*pid, bound);
}

struct ChildWatch::Sources {
    pid_t pid = 0;
    guint child_source = 0;
    guint bound_source = 0;
    bool timed_out = false;
    OnEnd on_end;

    ~Sources()
    {
        if (bound_source != 0) {
            g_source_remove(bound_source);
        }
        if (child_source != 0) {
            // Still running, or ended and not yet reported: either way it is
            // ours until it is reaped, so the signal cannot reach a stranger.
            g_source_remove(child_source);
            kill(pid, SIGKILL);
            g_child_watch_add(pid, forget_child, nullptr);
        }
    }

    static void on_child_end(GPid, gint status, gpointer data)
    {
        auto* self = static_cast<Sources*>(data);
        // GLib removes a child watch once it has run.
        self->child_source = 0;
        if (self->bound_source != 0) {
            g_source_remove(self->bound_source);
            self->bound_source = 0;
        }
        const Waited waited = self->timed_out ? Waited{Ending::TimedOut, 0} : waited_from_status(status);
        // Taken out first: the callback may destroy the watch, and this
        // object with it.
        OnEnd on_end = std::move(self->on_end);
        on_end(waited);
    }

    static gboolean on_bound(gpointer data)
    {
        auto* self = static_cast<Sources*>(data);
        self->bound_source = 0;
        self->timed_out = true;
        // The child watch reports the end once the kill has taken effect, so
        // the child is reaped before anyone hears of it.
        kill(self->pid, SIGKILL);
        return G_SOURCE_REMOVE;
    }
};

ChildWatch::ChildWatch(pid_t pid, std::chrono::milliseconds bound, OnEnd on_end)
    : m_sources(std::make_unique<Sources>())
{
    m_sources->pid = pid;
    m_sources->on_end = std::move(on_end);
    // As for detached children, the watch waits on this pid only. It is made
    // before the timeout so that, when both are ready in one turn of the loop,
    // it runs first: GLib may have reaped the child already by then, and the
    // timeout must not send a signal to a pid that is no longer ours.
    m_sources->child_source =
        g_child_watch_add_full(G_PRIORITY_DEFAULT, pid, Sources::on_child_end, m_sources.get(), nullptr);
    const auto bound_ms = static_cast<guint>(std::clamp<long long>(bound.count(), 0, G_MAXUINT));
    m_sources->bound_source =
        g_timeout_add_full(G_PRIORITY_DEFAULT, bound_ms, Sources::on_bound, m_sources.get(), nullptr);
}

ChildWatch::~ChildWatch() = default;

pid_t ChildWatch::pid() const
{
    return m_sources->pid;
}

Result<std::unique_ptr<ChildWatch>> run_and_watch(const std::vector<std::string>& argv, const Options& options,
                                                  std::chrono::milliseconds bound, ChildWatch::OnEnd on_end)
{
    Result<pid_t> pid = spawn(argv, options);
    if (!pid) {
        return std::move(pid).take_error();
    }
    return std::make_unique<ChildWatch>(*pid, bound, std::move(on_end));
}

Result<void> spawn_detached(const std::vector<std::string>& argv, const Options& options)
{
    Result<pid_t> pid = spawn(argv, options);
    if (!pid) {
        return std::move(pid).take_error();
    }
    // The child watch waits on this pid only (never waitpid(-1)), so it cannot
    // take the status of a child that someone else is waiting for. It also
    // checks at once whether the child has already ended.
    g_child_watch_add(*pid, forget_child, nullptr);
    return {};
}

}  // namespace orvek::system::process
