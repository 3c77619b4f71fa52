// Child processes for the whole program: started from an argument vector,
// never through a command interpreter, with failures reported as the
// operating-system error text that the commands hand on to the page.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvek::system::process {

// What a standard stream of the child is connected to.
enum class Stream {
    Inherit,  // the program's own stream
    Null,  // the null device
};

// Whether the child stays in the program's session or leads a new one. A new
// session keeps the child out of the terminal's job control, so it survives
// the end of the shell it was started from.
enum class Session {
    Same,
    New,
};

struct Options {
    Stream in = Stream::Inherit;
    Stream out = Stream::Inherit;
    Stream err = Stream::Inherit;
    Session session = Session::Same;
};

// Starts argv[0] with the arguments argv[1...]. A program name without a '/'
// is looked up in the directories of PATH; one with a '/' is taken as a path.
// Every descriptor other than the three standard streams is closed in the
// child, signal dispositions are reset to their defaults and the signal mask
// is cleared. A file the kernel refuses (for example one without an ELF header
// or "#!" line) fails with "Exec format error (os error 8)": it is never handed
// to /bin/sh. An empty vector, or an argument with a NUL byte, fails with
// "Invalid argument (os error 22)". The caller owns the child: it must wait
// for it (wait_for) or it stays a zombie.
Result<pid_t> spawn(const std::vector<std::string>& argv, const Options& options = {});

// How a waited-for child ended.
enum class Ending {
    Exited,  // it ended on its own; `code` is its exit status
    Signalled,  // a signal ended it; `code` is the signal number
    TimedOut,  // it outlived the bound and was killed and reaped; `code` is 0
};

struct Waited {
    Ending ending = Ending::Exited;
    int code = 0;

    // True only for a child that ended on its own with exit status 0.
    bool succeeded() const { return ending == Ending::Exited && code == 0; }
};

// Waits for the child `pid` (one of ours, not yet waited for) for at most
// `bound`. Past the bound the child is sent SIGKILL and reaped, so no zombie
// is left, and the answer is Ending::TimedOut. Only that one pid is ever
// waited on. Fails with the operating-system error text when the pid cannot
// be waited for (for example "No child processes (os error 10)").
Result<Waited> wait_for(pid_t pid, std::chrono::milliseconds bound);

// spawn, then wait_for: a start failure comes back as the error.
Result<Waited> run_and_wait(const std::vector<std::string>& argv, const Options& options,
                            std::chrono::milliseconds bound);

// Waits for a child through the GLib main loop of the default main context
// instead of blocking the thread: a child watch reports the child's end, and
// a timeout source sends it SIGKILL once it has outlived `bound`, after which
// its end is reported as Ending::TimedOut. `on_end` runs once, from the loop,
// after the child has been reaped; it may destroy the ChildWatch. Destroying
// the ChildWatch before that kills the child, leaves its reaping to the loop
// and never runs `on_end`.
class ChildWatch {
public:
    using OnEnd = std::function<void(Waited)>;

    // `pid` must be a child of ours that nobody else waits for.
    ChildWatch(pid_t pid, std::chrono::milliseconds bound, OnEnd on_end);
    ~ChildWatch();
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    pid_t pid() const;

private:
    struct Sources;
    std::unique_ptr<Sources> m_sources;
};

// spawn, then a ChildWatch for the child: a start failure comes back as the
// error, and `on_end` never runs.
Result<std::unique_ptr<ChildWatch>> run_and_watch(const std::vector<std::string>& argv, const Options& options,
                                                  std::chrono::milliseconds bound, ChildWatch::OnEnd on_end);

// Starts a child that nobody waits for. When it ends it is reaped in the
// background through a GLib child watch on the default main context, so it
// needs the GLib main loop to run (the program always runs one); until the
// loop has run, a finished child stays a zombie. A start failure is the
// operating-system error text, as for spawn.
Result<void> spawn_detached(const std::vector<std::string>& argv, const Options& options = {});

// The system's English description of `errnum`, then " (os error N)", e.g.
// "No such file or directory (os error 2)". The description does not follow
// the user's locale, so the page always gets the same text.
std::string os_error_text(int errnum);

}  // namespace orvek::system::process
