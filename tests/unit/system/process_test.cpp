// The child-process helper against real child processes: what the child gets
// (streams, descriptors, session), how start failures read, and that every
// child is reaped, waited for or not.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/glib_loop.h"
#include "system/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvek::system::process::Ending;
using orvek::system::process::Options;
using orvek::system::process::Session;
using orvek::system::process::Stream;
namespace process = orvek::system::process;

namespace {

// Owns a new directory and removes it with all its contents at the end of the scope. Copying is
// deleted because two owners would remove the same directory.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so it needs a writable string, which
        // afterwards holds the real path.
        std::string pattern = (fs::temp_directory_path() / "orvek-process-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~TempDir() { fs::remove_all(m_path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

// The temporary stream is closed at the end of its statement, so the content is written out before
// the mode is set. Setting the mode separately keeps the umask from changing it.
void write_file(const std::string& path, const std::string& content, fs::perms mode)
{
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, mode);
}

// Reads to the end of the stream rather than by file size, which also suits files under /proc. A
// file that cannot be opened gives an empty string.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using orvek::test::run_loop_until;

// Whether `pid` is gone altogether: neither running nor a zombie.
bool is_gone(pid_t pid)
{
    // Signal 0 only asks whether the pid exists. A zombie still does, so ESRCH means that the
    // child has been reaped as well.
    return kill(pid, 0) < 0 && errno == ESRCH;
}

// Whether `pid` exists and has not ended (a zombie has ended).
bool is_running(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may hold a ')' itself, so the last one counts. In
    // "1234 (sleep) S" it is at index 11 and the state letter at 13. For a pid that is gone the
    // text is empty, and the answer is false.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// For children whose output does not matter: standard input and the session stay ours, while
// output and errors are discarded.
const Options NULL_OUTPUT{Stream::Inherit, Stream::Null, Stream::Null, Session::Same};

// ---------------------------------------------------------------------------
// Start failures

TEST(ProcessSpawn, FileWithoutInterpreterIsRefusedAndNeverGivenToAShell)
{
    // A shell would run this file as a script and leave the marker behind.
    const TempDir dir;
    // The file is executable but has no "#!" line, so the kernel itself refuses it with ENOEXEC.
    // The marker would betray a fallback to a shell.
    const std::string marker = dir.file("marker");
    write_file(dir.file("plain-script"), "echo ran > '" + marker + "'\n", fs::perms(0755));

    const std::string old_path = getenv("PATH");
    // The directory comes first on PATH, so the bare name is found there. This covers the lookup
    // by name as well as the direct path.
    setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
    const auto by_name = process::spawn({"plain-script"}, {});
    const auto by_path = process::spawn({dir.file("plain-script")}, {});
    const auto detached = process::spawn_detached({"plain-script"}, {});
    // PATH is put back before the first ASSERT, which would leave the test early and keep the
    // change for later tests.
    setenv("PATH", old_path.c_str(), 1);

    for (const auto* outcome : {&by_name, &by_path}) {
        ASSERT_FALSE(outcome->ok());
        EXPECT_EQ(outcome->error().message, "Exec format error (os error 8)");
    }
    ASSERT_FALSE(detached.ok());
    EXPECT_EQ(detached.error().message, "Exec format error (os error 8)");
    // A shell started by mistake would need a moment to write the marker, so its absence is
    // checked only after a pause.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(ProcessSpawn, StartFailuresComeBackAsOsErrorText)
{
    const TempDir dir;
    // The interpreter line is valid, so the missing execute bit is the only reason left for a
    // refusal.
    write_file(dir.file("not-executable"), "#!/bin/sh\n", fs::perms(0644));
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        const char* error;
    };
    // The string with the NUL is built with an explicit length of 3, since a plain literal would
    // end after "a". Program arguments are NUL-terminated, so such a string cannot reach the child
    // whole.
    const Case cases[] = {
        {"unknown name", {"orvek-no-such-program-anywhere"}, "No such file or directory (os error 2)"},
        {"missing path", {"/nonexistent-dir/program"}, "No such file or directory (os error 2)"},
        {"no execute bit", {dir.file("not-executable")}, "Permission denied (os error 13)"},
        {"empty vector", {}, "Invalid argument (os error 22)"},
        {"NUL in argument", {"/bin/true", std::string("a\0b", 3)}, "Invalid argument (os error 22)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = process::spawn(c.argv, {});
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().message, c.error);
        // The same vector goes through all three ways of starting, which must agree on the error
        // text.
        const auto detached = process::spawn_detached(c.argv, {});
        ASSERT_FALSE(detached.ok());
        EXPECT_EQ(detached.error().message, c.error);
        const auto ran = process::run_and_wait(c.argv, {}, 5s);
        ASSERT_FALSE(ran.ok());
        EXPECT_EQ(ran.error().message, c.error);
    }
}

// ---------------------------------------------------------------------------
// What the child gets

TEST(ProcessSpawn, EachStandardStreamIsInheritedOrTheNullDevice)
{
    // Our own streams are pointed at three files during the start, so that
    // "inherited" is told apart from the null device whatever the test runner
    // connected us to.
    const TempDir dir;
    // The index is the descriptor number: 0 for input, 1 for output, 2 for errors.
    const std::string ours[3] = {dir.file("in"), dir.file("out"), dir.file("err")};
    for (const std::string& file : ours) {
        write_file(file, "", fs::perms(0644));
    }
    const std::string report = dir.file("report");
    // The argument after the script becomes $0, here the report path. $$ stays the shell's own pid
    // inside $(...), so the links read are the shell's and not those of the substitution, whose
    // output is a pipe. They are collected before printf redirects its output to the report.
    const std::vector<std::string> argv{
        "/bin/sh", "-c",
        "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2);"
        " printf '%s\\n' \"$a\" \"$b\" \"$c\" > \"$0\"",
        report};

    const Stream choices[] = {Stream::Inherit, Stream::Null};
    // Two choices for each of three streams make eight runs, so a mix-up between streams shows.
    for (Stream in : choices) {
        for (Stream out : choices) {
            for (Stream err : choices) {
                SCOPED_TRACE(testing::Message() << "in " << (in == Stream::Null) << " out " << (out == Stream::Null)
                                                << " err " << (err == Stream::Null));
                int saved[3];
                for (int fd = 0; fd < 3; ++fd) {
                    // The copies are numbered 10 or higher, clear of 0 to 2, and are close-on-exec
                    // so that the child does not get them.
                    saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
                    const int file = open(ours[fd].c_str(), fd == 0 ? O_RDONLY : O_WRONLY | O_CLOEXEC);
                    // dup2 clears close-on-exec on the new descriptor, so the child can inherit
                    // it.
                    dup2(file, fd);
                    close(file);
                }
                const auto waited = process::run_and_wait(argv, Options{in, out, err, Session::Same}, 10s);
                // Our streams come back before any assertion: a failure message would otherwise
                // land in one of the files, and an ASSERT would leave the test with the streams
                // still redirected.
                for (int fd = 0; fd < 3; ++fd) {
                    dup2(saved[fd], fd);
                    close(saved[fd]);
                }
                ASSERT_TRUE(waited.ok()) << waited.error().message;
                ASSERT_TRUE(waited->succeeded());
                // With only the input set to Null, for example, the report reads /dev/null, then
                // the "out" file, then the "err" file.
                const std::string expected = (in == Stream::Null ? "/dev/null" : ours[0]) + "\n" +
                    (out == Stream::Null ? "/dev/null" : ours[1]) + "\n" +
                    (err == Stream::Null ? "/dev/null" : ours[2]) + "\n";
                EXPECT_EQ(read_file(report), expected);
            }
        }
    }
}

TEST(ProcessSpawn, DescriptorsBeyondTheStandardStreamsAreNotInherited)
{
    const TempDir dir;
    const std::string report = dir.file("report");
    // dup2 leaves the copy without close-on-exec, like a descriptor some
    // library opened carelessly.
    const int file = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_EQ(dup2(file, 47), 47);
    close(file);
    // Makes sure the flag is really clear. Otherwise exec itself would close the descriptor, and
    // the test would prove nothing about the helper.
    ASSERT_EQ(fcntl(47, F_GETFD) & FD_CLOEXEC, 0);

    // The script also looks for descriptor 2. Finding it shows that the check can see an open
    // descriptor and that the standard streams are not closed along with the rest.
    const auto waited = process::run_and_wait(
        {"/bin/sh", "-c",
         "s=closed; [ -e /proc/$$/fd/47 ] && s=open; [ -e /proc/$$/fd/2 ] && s=\"$s 2\"; echo \"$s\" > \"$0\"", report},
        {}, 10s);
    close(47);
    ASSERT_TRUE(waited.ok()) << waited.error().message;
    EXPECT_EQ(read_file(report), "closed 2\n");
}

TEST(ProcessSpawn, NewSessionMakesTheChildItsLeader)
{
    const TempDir dir;
    const std::string report = dir.file("report");
    for (Session session : {Session::Same, Session::New}) {
        SCOPED_TRACE(session == Session::New ? "new session" : "same session");
        // Started with spawn rather than run_and_wait, because the pid is needed for the
        // comparison below.
        const auto pid = process::spawn({"/bin/sh", "-c", "cat /proc/$$/stat > \"$0\"", report},
                                        Options{Stream::Inherit, Stream::Inherit, Stream::Inherit, session});
        ASSERT_TRUE(pid.ok()) << pid.error().message;
        // The report is read only after the child has ended, when it is complete.
        const auto waited = process::wait_for(*pid, 10s);
        ASSERT_TRUE(waited.ok() && waited->succeeded());
        // Fields after the command name: state, parent, process group, session.
        const std::string stat = read_file(report);
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string state;
        pid_t parent = 0, group = 0, sid = 0;
        fields >> state >> parent >> group >> sid;
        // The child's parent is this process itself, with no helper process in between.
        EXPECT_EQ(parent, getpid());
        // A session's id is the pid of its leader, so a new session carries the child's pid and an
        // unchanged one carries ours.
        EXPECT_EQ(sid, session == Session::New ? *pid : getsid(0));
    }
}

// ---------------------------------------------------------------------------
// Waiting

TEST(ProcessWait, ReportsHowTheChildEnded)
{
    struct Case {
        const char* script;
        Ending ending;
        int code;
        bool succeeded;
    };
    // The meaning of `code` depends on `ending`: the exit status after Exited, the signal number
    // after Signalled. The last script sends SIGTERM to its own shell.
    const Case cases[] = {
        {"exit 0", Ending::Exited, 0, true},
        {"exit 7", Ending::Exited, 7, false},
        {"kill -TERM $$", Ending::Signalled, SIGTERM, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const auto waited = process::run_and_wait({"/bin/sh", "-c", c.script}, NULL_OUTPUT, 10s);
        ASSERT_TRUE(waited.ok()) << waited.error().message;
        EXPECT_EQ(waited->ending, c.ending);
        EXPECT_EQ(waited->code, c.code);
        EXPECT_EQ(waited->succeeded(), c.succeeded);
    }
}

TEST(ProcessWait, ChildPastTheBoundIsKilledAndReaped)
{
    const auto pid = process::spawn({"sleep", "60"}, {});
    ASSERT_TRUE(pid.ok()) << pid.error().message;
    const auto started = std::chrono::steady_clock::now();
    const auto waited = process::wait_for(*pid, 200ms);
    // Running out of time is an ordinary result and not an error. Callers tell it apart by
    // `ending`.
    ASSERT_TRUE(waited.ok()) << waited.error().message;
    EXPECT_EQ(waited->ending, Ending::TimedOut);
    EXPECT_FALSE(waited->succeeded());
    // Only "long before the child would have ended by itself" matters here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    // Reaped, not left as a zombie: the pid is gone and no longer our child.
    EXPECT_TRUE(is_gone(*pid));
    // waitpid would give 0 for a running child and the pid for a zombie; -1 means there is no such
    // child. WNOHANG keeps a failing test from blocking here.
    EXPECT_EQ(waitpid(*pid, nullptr, WNOHANG), -1);
}

TEST(ProcessWait, PidThatIsNotOurChildIsNeitherWaitedForNorKilled)
{
    // The shell's background child outlives the shell and is handed on to
    // another parent, so it is running but is no child of ours.
    const TempDir dir;
    const std::string report = dir.file("pid");
    // The shell puts the sleep in the background, writes its pid to the report and ends, so
    // run_and_wait returns long before the 60 seconds are over.
    const auto shell =
        process::run_and_wait({"/bin/sh", "-c", "sleep 60 >/dev/null 2>&1 & echo $! > \"$0\"", report}, {}, 10s);
    ASSERT_TRUE(shell.ok() && shell->succeeded());
    const pid_t stranger = std::stoi(read_file(report));
    ASSERT_TRUE(is_running(stranger));

    // A pidfd becomes readable when its process ends, and this works for processes that are not
    // our children. It is opened before wait_for, so it refers to the stranger whatever happens
    // next.
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, stranger, 0));
    ASSERT_GE(watch, 0);

    const auto waited = process::wait_for(stranger, 100ms);
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(waited.error().message, "No child processes (os error 10)");
    // A signal takes effect a moment after it is sent, so the stranger is
    // given a little while in which it must not end.
    pollfd entry{watch, POLLIN, 0};
    // 0 means that the 300 ms passed without an event, so the stranger lived on.
    EXPECT_EQ(poll(&entry, 1, 300), 0) << "the stranger ended";
    EXPECT_TRUE(is_running(stranger));
    close(watch);
    // The test ends the stranger itself, since it would otherwise sleep on for the rest of its
    // minute.
    kill(stranger, SIGKILL);
}

// ---------------------------------------------------------------------------
// Waiting through the main loop

// Starts `argv` with a ChildWatch and turns the loop until it reports.
std::optional<process::Waited> watch_to_the_end(const std::vector<std::string>& argv, std::chrono::milliseconds bound)
{
    std::optional<process::Waited> ended;
    // The watch is held in a local until the loop has reported, because dropping it kills the
    // child. `ended` is declared first and so outlives the callback that writes to it.
    auto watch = process::run_and_watch(argv, NULL_OUTPUT, bound, [&](process::Waited waited) { ended = waited; });
    EXPECT_TRUE(watch.ok()) << watch.error().message;
    // ASSERT macros cannot be used in a function that returns a value, so the failed start is left
    // by hand.
    if (!watch.ok()) {
        return std::nullopt;
    }
    // Gives up after the default limit of 10 seconds. `ended` is then still empty, which the
    // caller takes as "no report".
    run_loop_until([&] { return ended.has_value(); });
    return ended;
}

TEST(ProcessWatch, ReportsHowTheChildEndedFromTheLoop)
{
    struct Case {
        std::vector<std::string> argv;
        std::chrono::milliseconds bound;
        Ending ending;
        int code;
    };
    const Case cases[] = {
        {{"/bin/sh", "-c", "exit 0"}, 10s, Ending::Exited, 0},
        {{"/bin/sh", "-c", "exit 7"}, 10s, Ending::Exited, 7},
        {{"/bin/sh", "-c", "kill -TERM $$"}, 10s, Ending::Signalled, SIGTERM},
        // Past the bound: killed, and reported only once reaped.
        {{"sleep", "60"}, 200ms, Ending::TimedOut, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        const auto ended = watch_to_the_end(c.argv, c.bound);
        ASSERT_TRUE(ended.has_value()) << "no report";
        EXPECT_EQ(ended->ending, c.ending);
        EXPECT_EQ(ended->code, c.code);
    }
}

TEST(ProcessWatch, ReportComesFromTheLoopNeverFromTheStart)
{
    bool reported = false;
    auto watch = process::run_and_watch({"/bin/true"}, NULL_OUTPUT, 10s, [&](process::Waited) { reported = true; });
    ASSERT_TRUE(watch.ok());
    // Even a child that has ended already is reported by the loop, so a
    // caller can finish setting up after the start.
    std::this_thread::sleep_for(50ms);
    // The loop has not been turned since the start, so a report by now could only have come from
    // outside it.
    EXPECT_FALSE(reported);
    EXPECT_TRUE(run_loop_until([&] { return reported; }));
}

TEST(ProcessWatch, StartFailureIsTheErrorAndNothingIsReported)
{
    bool reported = false;
    auto watch =
        process::run_and_watch({"/nonexistent/program"}, NULL_OUTPUT, 10s, [&](process::Waited) { reported = true; });
    ASSERT_FALSE(watch.ok());
    EXPECT_EQ(watch.error().message, "No such file or directory (os error 2)");
    // Drains whatever is pending without blocking, so a report queued by mistake would show up in
    // the check below.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(reported);
}

TEST(ProcessWatch, DroppedWatchKillsItsChildWhichTheLoopReaps)
{
    bool reported = false;
    auto watch = process::run_and_watch({"sleep", "60"}, NULL_OUTPUT, 60s, [&](process::Waited) { reported = true; });
    ASSERT_TRUE(watch.ok());
    // The pid is read first, because the watch no longer exists after the reset.
    const pid_t pid = (*watch)->pid();
    watch->reset();
    // The child would sleep for 60 seconds and the wait ends after 10, so being gone in time means
    // it was killed.
    EXPECT_TRUE(run_loop_until([&] { return is_gone(pid); })) << "child " << pid << " is still there";
    EXPECT_FALSE(reported);
}

TEST(ProcessWatch, ReportMayDropTheWatch)
{
    // Declared outside the callback so that the callback can destroy the very watch that is
    // calling it.
    std::unique_ptr<process::ChildWatch> watch;
    int reports = 0;
    auto started = process::run_and_watch({"/bin/true"}, NULL_OUTPUT, 10s, [&](process::Waited) {
        ++reports;
        watch.reset();
    });
    ASSERT_TRUE(started.ok());
    // Moving the watch into place after the start is early enough, since the loop has not been
    // turned yet and only the loop reports.
    watch = std::move(*started);
    EXPECT_TRUE(run_loop_until([&] { return watch == nullptr; }));
    // The bound's timeout went with the watch: nothing fires later.
    EXPECT_FALSE(run_loop_until([&] { return reports > 1; }, 300ms));
    EXPECT_EQ(reports, 1);
}

// ---------------------------------------------------------------------------
// Children nobody waits for

TEST(ProcessDetached, FinishedChildIsReapedByTheMainLoop)
{
    const TempDir dir;
    const std::string report = dir.file("pid");
    // The pid goes to a temporary name first and is then renamed, so once the report exists it is
    // complete. Waiting for a file written directly could find it still empty.
    ASSERT_TRUE(
        process::spawn_detached({"/bin/sh", "-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", report}).ok());
    ASSERT_TRUE(run_loop_until([&] { return fs::exists(report); }));
    const pid_t pid = std::stoi(read_file(report));
    EXPECT_TRUE(run_loop_until([&] { return is_gone(pid); })) << "child " << pid << " was left a zombie";
}

TEST(ProcessDetached, ReapingLeavesOtherChildrenToTheirOwnWaiters)
{
    // A reaper that waited for any child would take this status away.
    const auto waited_child = process::spawn({"/bin/sh", "-c", "exit 3"});
    ASSERT_TRUE(waited_child.ok());
    const TempDir dir;
    const std::string report = dir.file("pid");
    ASSERT_TRUE(
        process::spawn_detached({"/bin/sh", "-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", report}).ok());
    ASSERT_TRUE(run_loop_until([&] { return fs::exists(report); }));
    const pid_t detached = std::stoi(read_file(report));
    // Once the detached child is gone the reaper has done its work, so a status wrongly taken from
    // the other child would be missing below.
    ASSERT_TRUE(run_loop_until([&] { return is_gone(detached); }));

    const auto waited = process::wait_for(*waited_child, 10s);
    ASSERT_TRUE(waited.ok()) << waited.error().message;
    EXPECT_EQ(waited->ending, Ending::Exited);
    // The exit status 3 is still there for its own waiter, although the loop has reaped another
    // child in the meantime.
    EXPECT_EQ(waited->code, 3);
}

}  // namespace
