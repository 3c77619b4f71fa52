// The update commands on real files in a private TMPDIR, with real child
// processes for the hand-off.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../support/requirements.h"
#include "commands/update/files.h"
#include "commands/update/rules.h"
#include "commands/update/session.h"
#include "commands/update/signature.h"
#include "minisign_keys.h"
#include "test_support.h"

namespace orvek::commands {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

// POSIX offers no call that merely reads the mask, so it is set to 0 and put straight back. The
// mask belongs to the whole process: a file that another thread creates between the two calls gets
// its mode unmasked, so call this while no other thread creates files.
mode_t current_umask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// lstat does not follow a link, so a link in the place of the file shows its own mode. The mask
// 07777 keeps the set-user-ID, set-group-ID and sticky bits beside the permissions. A missing path
// gives 0, which fails a comparison with a real mode.
mode_t mode_of(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The payload is compared as text, so the order of the fields and the lack of spaces count.
// progress(3, 6, 50) gives {"received":3,"total":6,"percent":50}.
std::string progress(std::uint64_t received, std::uint64_t total, std::int32_t percent)
{
    return "{\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total) +
        ",\"percent\":" + std::to_string(percent) + "}";
}

// A script that writes what it was started with into `record`: the argument
// count and the arguments, its session and process ids, and where its
// standard streams lead. It writes to a temporary name first so that a reader
// never sees half a record.
std::string recording_script(const std::string& record, int delay_seconds = 0)
{
    std::string script = "#!/bin/sh\n";
    // The links are read before the braces below send stdout to the ".part" file; inside them fd 1
    // would lead there. "$$" stays the script's own process id even within "$( )", so the pipe of
    // the substitution is not what gets recorded.
    script += "out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n";
    // The wait comes after the streams are noted and before anything is written, so while it lasts
    // the missing record shows that the script is still alive and waiting.
    if (delay_seconds > 0) {
        script += "sleep " + std::to_string(delay_seconds) + "\n";
    }
    // Field 6 of /proc/PID/stat is the session id. Counting by spaces works as long as the command
    // name, field 2, holds none. The record path stands in single quotes, so it must not contain
    // one. The final mv stays within one directory and is therefore a single rename.
    script += "{\n"
              "  echo \"argc=$#\"\n"
              "  for a in \"$@\"; do echo \"arg=$a\"; done\n"
              "  echo \"pid=$$\"\n"
              "  echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\"\n"
              "  echo \"stdout=$out\"\n"
              "  echo \"stderr=$err\"\n"
              "  for f in /proc/$$/fd/*; do echo \"fd=$(readlink $f)\"; done\n"
              "} > '" +
        record +
        ".part'\n"
        "mv '" +
        record + ".part' '" + record + "'\n";
    return script;
}

// The lines of a record that start with `key=`, without the key.
std::vector<std::string> record_values(const std::string& record, const std::string& key)
{
    std::vector<std::string> values;
    std::size_t start = 0;
    while (start < record.size()) {
        // A last line without a newline gives npos here. substr then cuts the huge count down to
        // what is left, and the step at the bottom sets `start` to the size, which ends the loop.
        const auto end = record.find('\n', start);
        const std::string line = record.substr(start, end - start);
        // The "=" is part of the comparison, so asking for "arg" does not pick up "argc=3".
        // Repeated keys all come back, in the order of the record, which is how the argument order
        // is checked.
        if (line.starts_with(key + "=")) {
            values.push_back(line.substr(key.size() + 1));
        }
        start = end == std::string::npos ? record.size() : end + 1;
    }
    return values;
}

// How many bytes this thread has read with read() and its kin, as the kernel
// counts them; nullopt when the kernel keeps no such count.
std::optional<std::uint64_t> bytes_read_by_this_thread()
{
    // The count is taken per thread, so what the exit thread or other threads read does not blur
    // it. The kernel adds the read of this very file after producing its text, so the difference
    // of two calls includes the first call's own small read.
    const auto io = read_file("/proc/thread-self/io");
    if (!io) {
        return std::nullopt;
    }
    const auto at = io->find("rchar: ");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // "rchar: " is 7 characters long, and stoull stops at the newline after the digits.
    return std::stoull(io->substr(at + 7));
}

// Runs `body` in a child process whose TMPDIR is a 64 KiB tmpfs, mounted in
// a mount namespace of the child, so that nothing of it is seen outside and it
// goes when the child does. The child reports what it saw as "key=value"
// lines through `say`; a "skip=" line tells why the device could not be made.
using Say = std::function<void(const std::string&)>;
// The result comes back through `lines` because the ASSERT macros need a function that returns
// void. A failed ASSERT leaves this function alone, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE. An expectation that fails inside `body` would be lost with the child:
// let it speak through `say` and check the lines in the parent.
void run_on_tiny_tmpfs(const std::string& mount_point, const std::function<void(const Say&)>& body, std::string& lines)
{
    ASSERT_EQ(::mkdir(mount_point.c_str(), 0700), 0);
    int report[2];
    // Close-on-exec matters because `body` may start other programs. One that inherited the write
    // end would keep the parent's read loop waiting after the child has gone.
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends with _exit, so the destructors and exit handlers of its copy of the test
    // program do not run a second time beside those of the parent.
    if (child == 0) {
        ::close(report[0]);
        std::string said;
        const Say say = [&](const std::string& line) { said += line + "\n"; };
        // A new namespace can begin with mounts that still share their events with the old one.
        // Making everything under "/" private first keeps the tmpfs from showing up outside. Both
        // steps need privileges, and without them the child reports a skip rather than a failure.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            say(std::string("skip=cannot make a private mount namespace: ") + std::strerror(errno));
        } else if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
            say(std::string("skip=cannot mount a tmpfs: ") + std::strerror(errno));
        } else {
            ::setenv("TMPDIR", mount_point.c_str(), 1);
            // TMPDIR was changed in the child's environment alone; the parent keeps the one the
            // fixture set.
            body(say);
        }
        // The report goes out in one piece after `body` has returned. If `body` crashes, nothing
        // arrives and the check of the exit status below fails the test.
        const ssize_t ignored = ::write(report[1], said.data(), said.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(report[1]);
    char buffer[4096];
    // The loop ends when read() returns 0, which needs every write end closed; that is why the
    // parent has closed its own just above. Reading comes before waitpid, since a child whose
    // report overfills the pipe could not finish until someone empties it.
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        lines.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal fails here just like one with a non-zero status, and what it
    // managed to say is printed.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lines;
}

// Gives each test a TMPDIR of its own, an empty slot and a fake application. The commands find
// their directory through TMPDIR and pass state from one to the next through the slot, so a test
// drives begin, chunk and install in turn and then looks at the session, the files and the
// backend's events and exit requests.
class UpdateCommandsTest : public ::testing::Test {
protected:
    // Names the place where the commands are expected to work without creating it. Tests that need
    // something else to stand there make it themselves.
    std::string download_dir() const { return m_tmp / "orvek-update"; }

    // Takes raw bytes and encodes them; chunk_text is for tests where the text itself matters,
    // with white space, padding or bad symbols. Both answer with the total received so far, not
    // the size of this piece: "abc" and then "def" give 3 and 6.
    Result<std::uint64_t> chunk(std::string_view bytes)
    {
        return update_chunk(m_app.handle, m_slot, test::base64_encode(bytes));
    }
    Result<std::uint64_t> chunk_text(std::string_view text) { return update_chunk(m_app.handle, m_slot, text); }

    // Begins a download of `content` under `name` and streams it in pieces.
    // With keys, the download is hashed as it arrives, as in a build that
    // has release keys compiled in.
    std::string download(const std::string& name, const std::string& content,
                         std::optional<std::uint64_t> total = std::nullopt, std::string_view keys = "")
    {
        // Without a total the true size is announced. A caller that wants the size to be unknown
        // must therefore pass 0, not nullopt.
        auto path =
            update_begin_with_keys(m_slot, name, total ? total : std::optional<std::uint64_t>(content.size()), keys);
        EXPECT_TRUE(path.ok()) << path.error().message;
        // 2500 bytes go out as 1000, 1000 and 500. Content of 1 to 1000 bytes makes a single
        // chunk, and so one event, which the tests that count events rely on; empty content sends
        // no chunk.
        for (std::size_t offset = 0; offset < content.size(); offset += 1000) {
            auto sent = chunk(content.substr(offset, 1000));
            EXPECT_TRUE(sent.ok()) << sent.error().message;
        }
        return path.ok() ? *path : std::string();
    }

    // The keys are passed again here, whatever the download was begun with. A test can thus begin
    // without keys and still install with them.
    Result<std::string> install(const std::optional<std::string>& signature = std::nullopt, std::string_view keys = "")
    {
        return update_install_with_keys(m_app.handle, m_slot, signature, keys);
    }

    // Returns a copy made under the slot's lock. A test can keep it as "before" and compare it
    // later, since the commands that follow change the slot and not the copy.
    std::optional<DownloadSession> session()
    {
        const std::lock_guard guard(m_slot.lock);
        return m_slot.session;
    }

    // Looks at every exit request since the test began, so it fits only tests in which no hand-off
    // has succeeded yet.
    void expect_no_exit_scheduled()
    {
        // The exit thread would act after 0.9 s; give it well over that.
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(m_app.backend->exit_requests().empty());
    }

    // The order of these members matters. TMPDIR takes its value from m_tmp, and destruction runs
    // backwards, so the slot and the application go before the environment variable and the
    // directory.
    test::TempDir m_tmp;
    test::ScopedEnv m_tmpdir{"TMPDIR", m_tmp.path()};
    test::FakeApp m_app;
    UpdateSlot m_slot;
};

// Two empty sessions count as the same. Once has_value() agrees on both sides, testing `a` alone
// is enough before either is dereferenced. The running hash is not compared.
bool same_session(const std::optional<DownloadSession>& a, const std::optional<DownloadSession>& b)
{
    return a.has_value() == b.has_value() &&
        (!a || (a->path == b->path && a->total == b->total && a->received == b->received));
}

// --- Begin -----------------------------------------------------------------

TEST_F(UpdateCommandsTest, BeginCreatesAnEmptyFileInAPrivateDirectory)
{
    // The folders before the last backslash and the space are dropped, while the capitals stay:
    // "Setup 2.0.EXE" becomes "Setup2.0.EXE". The upper-case ending is still recognised as an
    // installer kind.
    const auto path = update_begin(m_slot, "C:\\Downloads\\Setup 2.0.EXE", 10);
    ASSERT_TRUE(path.ok()) << path.error().message;
    EXPECT_EQ(*path, download_dir() + "/Setup2.0.EXE");
    EXPECT_EQ(read_file(*path), "");
    EXPECT_EQ(mode_of(download_dir()), 0700u);
    // With a umask of 022 this is 0644. Privacy comes from the directory's 0700, and the file has
    // no execute bit, which matters for the install tests further down.
    EXPECT_EQ(mode_of(*path), 0666u & ~current_umask());
    const auto now = session();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->path, *path);
    EXPECT_EQ(now->total, 10u);
    EXPECT_EQ(now->received, 0u);
    EXPECT_TRUE(m_app.backend->events().empty());
}

TEST_F(UpdateCommandsTest, BeginCreatesMissingParentsAndLocksDownAnExistingDirectory)
{
    {
        // This TMPDIR holds for the inner block; after it the commands work under the fixture's
        // directory again.
        const test::ScopedEnv nested("TMPDIR", m_tmp / "a/b/c");
        const auto path = update_begin(m_slot, "x.deb", std::nullopt);
        ASSERT_TRUE(path.ok()) << path.error().message;
        EXPECT_EQ(*path, m_tmp / "a/b/c/orvek-update/x.deb");
        EXPECT_EQ(mode_of(m_tmp / "a/b/c/orvek-update"), 0700u);
    }
    ASSERT_EQ(::mkdir(download_dir().c_str(), 0777), 0);
    // The mode given to mkdir is cut by the umask, so 0777 may come out as 0755. chmod is not
    // masked and makes the directory truly open to all, which begin must then undo.
    ASSERT_EQ(::chmod(download_dir().c_str(), 0777), 0);
    ASSERT_TRUE(update_begin(m_slot, "x.deb", std::nullopt).ok());
    EXPECT_EQ(mode_of(download_dir()), 0700u);
}

TEST_F(UpdateCommandsTest, RefusedNamesLeaveTheSlotAndTheDirectoryAlone)
{
    // A running download gives the refusals something to damage: both its session and its file
    // must come through unchanged.
    const std::string first = download("first.deb", "abc");
    const auto before = session();
    // "dir/" has nothing after its slash, and the long name is 129 + 4 = 133 characters. ".deb"
    // gets past the name check but has nothing in front of its ending, and in "app.appimage.txt"
    // the last ending decides.
    for (const auto& [filename, error] :
         std::vector<std::pair<std::string, std::string>>{{"dir/", "bad installer name"},
                                                          {"....", "bad installer name"},
                                                          {"", "bad installer name"},
                                                          {std::string(129, 'a') + ".deb", "bad installer name"},
                                                          {".deb", "unsupported installer kind"},
                                                          {"app.appimage.txt", "unsupported installer kind"}}) {
        const auto path = update_begin(m_slot, filename, 5);
        ASSERT_FALSE(path.ok()) << filename;
        EXPECT_EQ(path.error().message, error) << filename;
    }
    EXPECT_TRUE(same_session(session(), before));
    EXPECT_EQ(test::list_directory(download_dir()), std::vector<std::string>{"first.deb"});
}

TEST_F(UpdateCommandsTest, PathTextReplacesBytesThatAreNotUtf8)
{
    // In UTF-8 the byte E9 opens a three-byte sequence, which the "/" after it cuts short. The
    // returned text shows U+FFFD, the bytes EF BF BD, in its place, so that text is for display
    // and does not name the real file.
    const std::string raw_tmp = m_tmp / "caf\xE9";
    const test::ScopedEnv tmpdir("TMPDIR", raw_tmp);
    const auto path = update_begin(m_slot, "x.deb", std::nullopt);
    ASSERT_TRUE(path.ok()) << path.error().message;
    EXPECT_EQ(*path, m_tmp / "caf\xEF\xBF\xBD/orvek-update/x.deb");
    // The session keeps the real bytes, so the file is found again.
    EXPECT_EQ(session()->path, raw_tmp + "/orvek-update/x.deb");
    EXPECT_TRUE(test::exists(raw_tmp + "/orvek-update/x.deb"));
    ASSERT_TRUE(chunk("data").ok());
    EXPECT_EQ(read_file(raw_tmp + "/orvek-update/x.deb"), "data");
}

TEST_F(UpdateCommandsTest, SecondBeginReplacesTheSession)
{
    const std::string first = download("first.deb", "12345");
    const auto other = update_begin(m_slot, "second.deb", std::nullopt);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(read_file(first), "12345");  // the old file stays as it was
    EXPECT_EQ(session()->path, *other);
    EXPECT_EQ(session()->received, 0u);

    ASSERT_TRUE(chunk("xy").ok());
    // Beginning again under the same name starts from nothing. The two bytes of "xy" are gone from
    // file and count, so the "z" sent next is answered with 1, not 3.
    const auto again = update_begin(m_slot, "second.deb", 7);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(read_file(*again), "");  // the same name is emptied
    EXPECT_EQ(session()->received, 0u);
    EXPECT_EQ(session()->total, 7u);
    const auto sent = chunk("z");
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(*sent, 1u);
}

// --- Download directory that is not ours ----------------------------------

TEST_F(UpdateCommandsTest, DirectoryThatIsNotOursIsRefusedWithTheSlotUnchanged)
{
    const std::string elsewhere = m_tmp / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    // The target belongs to the same user with mode 0700, so owner and mode would both pass and
    // being a link is the sole ground for refusal. It also holds a file of the expected name,
    // where a write through the link would show.
    write_file(elsewhere + "/x.deb", "");

    // `prepare` is a plain function pointer, so its lambdas capture nothing and receive both paths
    // as arguments. An ASSERT that fails inside one ends that lambda, not the test.
    struct Case {
        const char* label;
        void (*prepare)(const std::string& dir, const std::string& elsewhere);
    };
    const Case cases[] = {
        {"SymbolicLinkToOurOwnDirectory",
         [](const std::string& dir, const std::string& target) {
             ASSERT_EQ(::symlink(target.c_str(), dir.c_str()), 0);
         }},
        {"DirectoryOfAnotherUser",
         [](const std::string& dir, const std::string&) {
             ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
             // The test runs this as root, whom file permissions hardly hold back. The refusal
             // must therefore come from comparing the owner, not from a write that fails.
             ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0) << "chown needs root";
         }},
        {"RegularFile", [](const std::string& dir, const std::string&) { write_file(dir, "not a directory"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A session made in a good directory, which is then replaced.
        ASSERT_TRUE(update_begin(m_slot, "x.deb", std::nullopt).ok());
        ASSERT_TRUE(chunk("abc").ok());
        const auto before = session();
        std::error_code ignored;
        // The name has to be free before `prepare` can put something else there. The session still
        // points at the old path, which is what the chunk below is tested with.
        std::filesystem::remove_all(download_dir(), ignored);
        c.prepare(download_dir(), elsewhere);

        const auto begun = update_begin(m_slot, "x.deb", std::nullopt);
        ASSERT_FALSE(begun.ok());
        EXPECT_EQ(begun.error().message, "download directory is not private");
        // A chunk must look at the directory anew rather than rely on the check that begin made,
        // because the directory can be replaced between the two.
        const auto sent = chunk("def");
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error().message, "download directory is not private");
        EXPECT_TRUE(same_session(session(), before));
        EXPECT_EQ(read_file(elsewhere + "/x.deb"), "");

        // Frees the name for the next case. remove_all deletes a link itself and not what it leads
        // to, so "elsewhere" and its file remain.
        std::filesystem::remove_all(download_dir(), ignored);
        ::unlink(download_dir().c_str());
    }
}

TEST_F(UpdateCommandsTest, LinkSwappedInDuringBeginAndChunkNeverRedirectsWrites)
{
    // Another process keeps exchanging our directory with a link to another
    // directory (ours too, so that only the refusal to follow the link stands
    // between the writes and the bait file).
    const std::string dir = download_dir();
    const std::string decoy = m_tmp / "decoy";
    const std::string elsewhere = m_tmp / "elsewhere";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    write_file(elsewhere + "/x.deb", "");
    ASSERT_EQ(::symlink(elsewhere.c_str(), decoy.c_str()), 0);

    std::atomic<bool> stop{false};
    // RENAME_EXCHANGE swaps both names in one step. The name is never absent, so a command meets
    // either the real directory or the link, and the swap may fall between two system calls of one
    // command.
    std::thread swapper([&] {
        while (!stop) {
            ::renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
        }
    });
    // Each pass adds two outcomes, so the three counts sum to 6000. Until a begin has succeeded, a
    // chunk is also refused for want of a session.
    int begun = 0;
    int appended = 0;
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        if (update_begin(m_slot, "x.deb", std::nullopt).ok()) {
            ++begun;
        } else {
            ++refused;
        }
        if (chunk("bait").ok()) {
            ++appended;
        } else {
            ++refused;
        }
    }
    // The thread must be stopped and joined before the checks: destroying a std::thread that is
    // still joinable ends the program.
    stop = true;
    swapper.join();

    EXPECT_EQ(read_file(elsewhere + "/x.deb"), "");
    EXPECT_EQ(test::list_directory(elsewhere), std::vector<std::string>{"x.deb"});
    // How often a command wins against the swaps depends on scheduling, so the counts go into the
    // test report and are not asserted.
    RecordProperty("begun", begun);
    RecordProperty("appended", appended);
    RecordProperty("refused", refused);
}

// --- Chunks ----------------------------------------------------------------

TEST_F(UpdateCommandsTest, FileHoldsExactlyTheAcknowledgedChunks)
{
    const std::string content = test::random_bytes(200 * 1000 + 17, 5);
    const auto path = update_begin(m_slot, "Tool.AppImage", content.size());
    ASSERT_TRUE(path.ok());
    std::vector<std::string> expected_events;
    std::size_t offset = 0;
    // The pieces grow as 1, 4, 13, 40 and so on up to 88573 bytes. These eleven make 132854, and
    // the twelfth is the 67163 bytes left, because substr stops at the end of the content.
    std::size_t piece = 1;
    while (offset < content.size()) {
        const std::string bytes = content.substr(offset, piece);
        std::string text = test::base64_encode(bytes);
        if (piece % 3 == 0) {
            // Some pieces arrive broken into lines, as a mail encoder would.
            for (std::size_t at = 76; at < text.size(); at += 78) {
                text.insert(at, "\r\n");
            }
        }
        const auto sent = chunk_text(text);
        ASSERT_TRUE(sent.ok()) << sent.error().message;
        // Advances by what was really taken, since the last piece is shorter than `piece`.
        offset += bytes.size();
        EXPECT_EQ(*sent, offset);
        expected_events.push_back(progress(offset, content.size(), update_percent(offset, content.size())));
        piece = piece * 3 + 1;
    }
    EXPECT_EQ(read_file(*path), content);
    EXPECT_EQ(session()->received, content.size());
    const auto events = m_app.backend->events();
    // An ASSERT, because the loop below indexes both lists with one counter.
    ASSERT_EQ(events.size(), expected_events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].name, "orvek://update-progress");
        EXPECT_EQ(events[i].payload, expected_events[i]);
    }
    EXPECT_EQ(events.back().payload, progress(content.size(), content.size(), 100));
}

TEST_F(UpdateCommandsTest, UnknownTotalReportsMinusOne)
{
    // No total and a total of 0 mean the same: the event carries 0 as the total and -1 as the
    // percentage, for nothing can be worked out from an unknown size.
    for (const std::optional<std::uint64_t> total : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0)}) {
        ASSERT_TRUE(update_begin(m_slot, "x.deb", total).ok());
        ASSERT_TRUE(chunk("abcd").ok());
        EXPECT_EQ(m_app.backend->events().back().payload, progress(4, 0, -1));
    }
}

TEST_F(UpdateCommandsTest, ChunksNeedADownload)
{
    // All three texts decode without error, two of them to no bytes at all, so it is the missing
    // session that gets them refused.
    for (const std::string_view text : {"QUFB", "", "  "}) {
        const auto sent = chunk_text(text);
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error().message, "no download in progress");
    }
    EXPECT_TRUE(m_app.backend->events().empty());
    EXPECT_FALSE(session().has_value());
}

TEST_F(UpdateCommandsTest, BadBase64IsRefusedWithOrWithoutADownload)
{
    // No download has begun, yet the error is about the text: decoding comes before the look at
    // the slot.
    auto sent = chunk_text("QU-B");
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message, "bad base64");

    const std::string path = download("x.deb", "abc", 0);
    // '-' and '_' belong to the URL variant of base64 and are not taken here. "QUFB_" has a whole
    // good group before its bad byte, and still none of the group's three bytes may reach the file
    // or the count.
    for (const std::string_view text : {"QU-B", "QUFB_", "QUFB\xC3\xA9", "\x01"}) {
        sent = chunk_text(text);
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error().message, "bad base64");
    }
    EXPECT_EQ(session()->received, 3u);
    EXPECT_EQ(read_file(path), "abc");
    EXPECT_EQ(m_app.backend->events().size(), 1u);
}

TEST_F(UpdateCommandsTest, ChunkTextOverTheBoundIsRefusedBeforeItIsDecoded)
{
    // The bound applies to the encoded text, 64 MiB or 67108864 characters including white space,
    // not to the bytes it decodes to.
    constexpr std::size_t bound = 64u << 20;
    // Over the bound with no download: the size is what is refused, before
    // the decoder (which would find the '-') or the slot is looked at.
    std::string text(bound + 1, ' ');
    text[0] = '-';
    auto sent = chunk_text(text);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message, "chunk too large");

    const std::string path = download("x.deb", "abc", 0);
    // With 'Q' in place of '-' the text has no bad symbol left, so the size is the only thing to
    // refuse, this time with a download running.
    text[0] = 'Q';
    sent = chunk_text(text);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message, "chunk too large");
    EXPECT_EQ(session()->received, 3u);

    // At the bound it is a chunk like any other (white space, "QUFB" at the end).
    text.resize(bound);
    // A leftover 'Q' would join the group at the end and shift its bits. With it gone, "QUFB"
    // decodes to "AAA", and 3 + 3 bytes give the 6 expected below.
    text[0] = ' ';
    text.replace(bound - 4, 4, "QUFB");
    sent = chunk_text(text);
    ASSERT_TRUE(sent.ok()) << sent.error().message;
    EXPECT_EQ(*sent, 6u);
    EXPECT_EQ(read_file(path), "abcAAA");
}

TEST_F(UpdateCommandsTest, EmptyChunksStillAnswerAndSendAnEvent)
{
    const std::string path = download("x.deb", "abc", 6);
    // In "=QUFB" the pad ends the text at once, so the symbols after it add nothing. Each of the
    // three is still answered with the count of 3 and the event for 3 of 6 bytes, 50 percent.
    for (const std::string_view text : {"", " \r\n\t", "=QUFB"}) {
        const auto sent = chunk_text(text);
        ASSERT_TRUE(sent.ok()) << sent.error().message;
        EXPECT_EQ(*sent, 3u);
        EXPECT_EQ(m_app.backend->events().back().payload, progress(3, 6, 50));
    }
    // One event from the download above and one for each of the three empty chunks.
    EXPECT_EQ(m_app.backend->events().size(), 4u);
    EXPECT_EQ(read_file(path), "abc");
}

TEST_F(UpdateCommandsTest, ChunksBeyondTheTotalAreKept)
{
    const std::string path = download("x.deb", "abcd", 4);
    // Running past the announced size is no error for a chunk; the percentage just stays at 100
    // for 6 of 4 bytes. The comparison with the total is made at install time.
    const auto sent = chunk("ef");
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(*sent, 6u);
    EXPECT_EQ(m_app.backend->events().back().payload, progress(6, 4, 100));
    EXPECT_EQ(read_file(path), "abcdef");
    const auto installed = install();
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, "size mismatch");
}

TEST_F(UpdateCommandsTest, RunningHashIsKeptOnlyWithReleaseKeys)
{
    const std::string content = test::random_bytes(100 * 1000 + 3, 9);
    const std::string path = download("x.deb", content);
    EXPECT_FALSE(session()->running_hash.has_value());

    // Any key token asks for verification, so for the hash. It covers the
    // decoded bytes of exactly the acknowledged chunks: line breaks, the end
    // at '=' and the empty chunk add nothing, a refused chunk nothing either.
    ASSERT_EQ(download("x.deb", content, std::nullopt, "RWQnotreallyakey"), path);
    // "QU\r\nFB" gives "AAA", the empty text nothing, "QQ==QUFB" one "A" before its pad, and
    // "QU-B" is refused: four bytes in all, the "AAAA" expected below. The results are ignored
    // because one refusal is intended.
    for (const std::string_view text : {"QU\r\nFB", "", "QQ==QUFB", "QU-B"}) {
        (void)chunk_text(text);
    }
    const auto keyed = session();
    ASSERT_TRUE(keyed->running_hash.has_value());
    EXPECT_TRUE(keyed->running_hash->valid);
    ASSERT_EQ(read_file(path), content + "AAAA");
    // The file is opened afresh and hashed from disk, so the comparison does not lean on anything
    // the session remembers. The identity must match as well, because the hash speaks for one
    // particular file in one particular state.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto hash = blake2b_512_of(fd);
    const auto identity = file_identity(fd);
    ::close(fd);
    ASSERT_TRUE(hash.ok() && identity.ok());
    EXPECT_EQ(keyed->running_hash->hash.digest(), *hash);
    EXPECT_TRUE(keyed->running_hash->file == *identity);
}

TEST_F(UpdateCommandsTest, RemovedFileFailsTheNextChunkAndKeepsTheCount)
{
    const std::string path = download("x.deb", "abc", 0);
    // The session outlives its file. The next chunk has to report the system's error as it is, and
    // the count must not move for bytes that were not written.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    const auto sent = chunk("def");
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message, "No such file or directory (os error 2)");
    EXPECT_EQ(session()->received, 3u);
    EXPECT_FALSE(test::exists(path));  // appending never creates it again
    EXPECT_EQ(m_app.backend->events().size(), 1u);
}

TEST_F(UpdateCommandsTest, FullDeviceFailsTheChunkAndTheShellGoesOn)
{
    const std::string mount_point = m_tmp / "tiny";
    std::string lines;
    ASSERT_NO_FATAL_FAILURE(run_on_tiny_tmpfs(
        mount_point,
        [&](const Say& say) {
            test::FakeApp app;
            UpdateSlot slot;
            auto result_line = [](const auto& result) {
                return result.ok() ? "ok:" + std::to_string(*result) : "error:" + result.error().message;
            };
            say(std::string("begin=") + (update_begin(slot, "big.deb", 0).ok() ? "ok" : "error"));
            // 40 KiB fits on the 64 KiB device once but not twice, so the first chunk goes through
            // and the second runs out of room partway.
            const std::string piece = test::base64_encode(std::string(40 * 1024, 'x'));
            say("first=" + result_line(update_chunk(app.handle, slot, piece)));
            say("second=" + result_line(update_chunk(app.handle, slot, piece)));
            // An empty chunk is a way to ask for the count: it still says 40960, so the failed
            // chunk was not added.
            say("empty=" + result_line(update_chunk(app.handle, slot, "")));
            const auto installed = update_install_with_keys(app.handle, slot, std::nullopt, "");
            say("install=" + (installed.ok() ? std::string("ok") : installed.error().message));
            // Once the user has made room, the next download goes through.
            ::unlink((mount_point + "/orvek-update/big.deb").c_str());
            say(std::string("again=") + (update_begin(slot, "small.deb", 0).ok() ? "ok" : "error"));
            say("small=" + result_line(update_chunk(app.handle, slot, "QUFB")));
            // The first, the empty and the small chunk send one event each, and the failed one
            // sends none, which makes the 3 expected below.
            say("events=" + std::to_string(app.backend->events().size()));
        },
        lines));
    // GTEST_SKIP returns from the function it stands in, so the skip is raised here in the test
    // body from what the child reported.
    if (const auto skip = record_values(lines, "skip"); !skip.empty()) {
        GTEST_SKIP() << skip.front();
    }
    EXPECT_EQ(record_values(lines, "begin"), std::vector<std::string>{"ok"});
    EXPECT_EQ(record_values(lines, "first"), std::vector<std::string>{"ok:40960"});
    EXPECT_EQ(record_values(lines, "second"), std::vector<std::string>{"error:No space left on device (os error 28)"});
    EXPECT_EQ(record_values(lines, "empty"), std::vector<std::string>{"ok:40960"});
    // The failed write left part of its bytes behind, which the count does
    // not include: the hand-off sees the difference.
    EXPECT_EQ(record_values(lines, "install"), std::vector<std::string>{"incomplete download"});
    EXPECT_EQ(record_values(lines, "again"), std::vector<std::string>{"ok"});
    EXPECT_EQ(record_values(lines, "small"), std::vector<std::string>{"ok:3"});
    EXPECT_EQ(record_values(lines, "events"), std::vector<std::string>{"3"});
}

// --- Install: checks before anything starts --------------------------------

TEST_F(UpdateCommandsTest, InstallRefusesWhatIsNotAFinishedDownload)
{
    auto installed = install();
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, "no download in progress");

    struct Case {
        const char* label;
        std::optional<std::uint64_t> total;
        std::string sent;
        std::string on_disk;  // what the file is changed to afterwards; empty: left alone
        const char* error;
    };
    // Two comparisons are at work. "size mismatch" means the count differs from the announced
    // total; "incomplete download" means nothing was received or the file on disk differs from the
    // count. In "ExtendedOnDisk" total and count agree on 4, and only the file, now 6 bytes, gives
    // it away.
    const Case cases[] = {
        {"NothingStreamedUnknownTotal", std::nullopt, "", "", "incomplete download"},
        {"NothingStreamedKnownTotal", 10, "", "", "incomplete download"},
        {"FewerThanAnnounced", 10, "abcd", "", "size mismatch"},
        {"MoreThanAnnounced", 2, "abcd", "", "size mismatch"},
        {"TruncatedOnDisk", std::nullopt, "abcd", "ab", "incomplete download"},
        {"ExtendedOnDisk", 4, "abcd", "abcdef", "incomplete download"},
    };
    for (const Case& c : cases) {
        const auto path = update_begin(m_slot, "Setup.exe", c.total);
        ASSERT_TRUE(path.ok());
        if (!c.sent.empty()) {
            ASSERT_TRUE(chunk(c.sent).ok());
        }
        if (!c.on_disk.empty()) {
            // Writes past the commands, so the session's count stays at what was sent.
            write_file(*path, c.on_disk);
        }
        const auto before = session();
        installed = install();
        ASSERT_FALSE(installed.ok()) << c.label;
        EXPECT_EQ(installed.error().message, c.error) << c.label;
        EXPECT_TRUE(same_session(session(), before)) << c.label;
    }
    // One wait after the loop covers all the cases, since the backend keeps every request.
    expect_no_exit_scheduled();
}

TEST_F(UpdateCommandsTest, UnknownTotalOnlyComparesTheFileWithTheCount)
{
    const std::string record = m_tmp / "record";
    // The 0 announces an unknown size, so there is no total to compare with and the install rests
    // on count and file size alone.
    download("Tool.AppImage", recording_script(record), 0);
    ASSERT_TRUE(install().ok());
    EXPECT_TRUE(test::wait_for_file(record).has_value());
}

// --- Install: the hand-off -------------------------------------------------

TEST_F(UpdateCommandsTest, AppImageIsMadeExecutableAndStartedWithoutArguments)
{
    const std::string record = m_tmp / "record";
    const std::string path = download("Tool.AppImage", recording_script(record));
    // Extra bits must go, not stay: the mode becomes exactly 0755.
    ASSERT_EQ(::chmod(path.c_str(), 06777), 0);

    // Taken before the install, so the time measured further down includes the whole delay, and a
    // slow machine can only lengthen it.
    const auto before = std::chrono::steady_clock::now();
    const auto installed = install();
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    EXPECT_EQ(*installed, path);
    EXPECT_EQ(mode_of(path), 0755u);

    const auto ran = test::wait_for_file(record);
    ASSERT_TRUE(ran.has_value()) << "the AppImage never ran";
    EXPECT_EQ(record_values(*ran, "argc"), std::vector<std::string>{"0"});
    EXPECT_EQ(record_values(*ran, "stdout"), std::vector<std::string>{"/dev/null"});
    EXPECT_EQ(record_values(*ran, "stderr"), std::vector<std::string>{"/dev/null"});
    // It leads a session of its own.
    EXPECT_EQ(record_values(*ran, "sid"), record_values(*ran, "pid"));

    // The shell asks to end with 0 once the delay has passed.
    const auto requests = m_app.backend->wait_for_exit_requests(1, 20s);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, 0);
    EXPECT_GE(requests[0].when - before, 900ms);
    EXPECT_TRUE(session().has_value());  // the session stays after a hand-off
}

TEST_F(UpdateCommandsTest, InstallerGetsTheSilentUpdateSwitchesInOrder)
{
    // A script in the place of an .exe: the kernel starts it through its
    // "#!" line, which shows the argument vector it was given.
    const std::string record = m_tmp / "record";
    const std::string path = download("Setup.EXE", recording_script(record));
    // Unlike an AppImage, this kind is not made executable by the install, so the test has to do
    // it for the script to start.
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    const auto installed = install();
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    const auto ran = test::wait_for_file(record);
    ASSERT_TRUE(ran.has_value());
    // "$#" leaves out the script's own path, so 3 counts just the switches.
    EXPECT_EQ(record_values(*ran, "argc"), std::vector<std::string>{"3"});
    EXPECT_EQ(record_values(*ran, "arg"), (std::vector<std::string>{"/S", "/UPDATE", "/R"}));
}

TEST_F(UpdateCommandsTest, DebIsHandedToARecordingXdgOpenStandIn)
{
    const std::string bin = m_tmp / "bin";
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    const std::string record = m_tmp / "record";
    write_file(bin + "/xdg-open", recording_script(record), 0755);
    const test::ScopedEnv path_env("PATH", bin + ":" + std::getenv("PATH"));

    const std::string path = download("pkg.deb", "not really a package");
    const auto installed = install();
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    EXPECT_EQ(*installed, path);
    const auto ran = test::wait_for_file(record);
    ASSERT_TRUE(ran.has_value()) << "xdg-open was not started";
    EXPECT_EQ(record_values(*ran, "argc"), std::vector<std::string>{"1"});
    // The package is not run itself: its full path goes to xdg-open as the one argument, which is
    // why the file needs neither valid content nor an execute bit.
    EXPECT_EQ(record_values(*ran, "arg"), std::vector<std::string>{path});
    EXPECT_EQ(record_values(*ran, "stdout"), std::vector<std::string>{"/dev/null"});
    // The shell reading the stand-in script keeps that open, but nothing of
    // ours reaches the child, least of all the download.
    for (const auto& fd : record_values(*ran, "fd")) {
        EXPECT_NE(fd, path) << "the download file was left open in the child";
    }
    EXPECT_EQ(m_app.backend->wait_for_exit_requests(1, 20s).size(), 1u);
}

TEST_F(UpdateCommandsTest, MissingXdgOpenFailsAndTheShellGoesOn)
{
    const std::string empty_bin = m_tmp / "bin";
    ASSERT_EQ(::mkdir(empty_bin.c_str(), 0755), 0);
    // PATH consists of one empty directory, so the search for xdg-open fails even on a machine
    // that has it.
    const test::ScopedEnv path_env("PATH", empty_bin);
    download("pkg.deb", "package");
    const auto installed = install();
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, "No such file or directory (os error 2)");
    expect_no_exit_scheduled();
}

TEST_F(UpdateCommandsTest, InstallerTheKernelRefusesIsNeverHandedToAShell)
{
    // Without a "#!" line this is no program, but a shell would run it.
    const std::string marker = m_tmp / "shell-ran";
    // execvp and its kin hand a file to /bin/sh when the kernel does not recognise its format. The
    // marker file would betray such a fallback.
    const std::string path = download("Setup.MSI", "touch '" + marker + "'\n");

    auto installed = install();
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, "Permission denied (os error 13)");  // as downloaded: not executable

    // With the execute bit set the kernel gets past the permission check and looks at the content,
    // so the second refusal has a different cause from the first.
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    const auto before = session();
    installed = install();
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, "Exec format error (os error 8)");
    EXPECT_TRUE(same_session(session(), before));
    EXPECT_TRUE(test::exists(path));
    expect_no_exit_scheduled();
    // Checked after the wait above, so a shell started by mistake would have had time to leave the
    // marker.
    EXPECT_FALSE(test::exists(marker));

    // The shell keeps serving: a good download after that is handed off.
    const std::string record = m_tmp / "record";
    // A start that failed does not count as the one hand-off, so the same slot accepts a new
    // download and installs it.
    download("Tool.AppImage", recording_script(record));
    ASSERT_TRUE(install().ok());
    EXPECT_TRUE(test::wait_for_file(record).has_value());
}

TEST_F(UpdateCommandsTest, OneHandOffPerProcessEverythingAfterItIsRefused)
{
    const std::string log = m_tmp / "runs";
    // The script appends instead of overwriting, so a second run would show as a second line.
    download("Tool.AppImage", "#!/bin/sh\necho ran >> '" + log + "'\n");
    ASSERT_TRUE(install().ok());
    // Whatever comes in the moment before the exit starts nothing more and
    // changes nothing: neither the session nor the file.
    const auto before = read_file(download_dir() + "/Tool.AppImage");
    for (int i = 0; i < 2; ++i) {
        const auto again = install();
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error().message, "update already started");
    }
    const auto chunked = chunk("more");
    ASSERT_FALSE(chunked.ok());
    EXPECT_EQ(chunked.error().message, "update already started");
    const auto begun = update_begin(m_slot, "Other.AppImage", std::nullopt);
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(begun.error().message, "update already started");
    EXPECT_FALSE(test::exists(download_dir() + "/Other.AppImage"));
    EXPECT_EQ(read_file(download_dir() + "/Tool.AppImage"), before);

    EXPECT_EQ(m_app.backend->wait_for_exit_requests(1, 20s).size(), 1u);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The hand-off does not wait for the script, so the log may still be missing or empty here and
    // is polled for up to 20 seconds.
    while (read_file(log).value_or("") != "ran\n" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    // Gives a second run, if there were one, time to add its line before the log is compared.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(read_file(log), "ran\n");
    // Waits one more second for a second exit request; a single one in the result means that none
    // came.
    EXPECT_EQ(m_app.backend->wait_for_exit_requests(2, 1s).size(), 1u);
}

// --- Install: the shell ends, the installer lives on ------------------------

TEST_F(UpdateCommandsTest, StartedInstallerOutlivesTheShellThatStartedIt)
{
    // The stand-in shell streams the script, installs it and is gone at once;
    // the script waits a second and only then writes its record.
    const std::string record = m_tmp / "record";
    const std::string source = m_tmp / "source";
    write_file(source, recording_script(record, 1));
    const auto ran = test::run_capture({ORVEK_SHELL_STAND_IN, source, "Tool.AppImage", "leave-at-once"}, m_tmp.path());
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_FALSE(test::exists(record)) << "the installer should still be waiting";

    const auto content = test::wait_for_file(record);
    ASSERT_TRUE(content.has_value()) << "the installer did not survive the shell";
    const auto sid = record_values(*content, "sid");
    ASSERT_EQ(sid.size(), 1u);
    EXPECT_EQ(sid, record_values(*content, "pid"));
    // Being the leader of another session than the test's keeps the installer clear of signals
    // meant for this one, such as the hang-up when a terminal closes.
    EXPECT_NE(sid[0], std::to_string(::getsid(0)));
}

TEST_F(UpdateCommandsTest, ExitThreadRunsTheCleanUpWhenTheLoopCannotTakeTheRequest)
{
    const std::string source = m_tmp / "source";
    write_file(source, "#!/bin/sh\nexit 0\n");
    const auto before = std::chrono::steady_clock::now();
    const auto ran =
        test::run_capture({ORVEK_SHELL_STAND_IN, source, "Tool.AppImage", "exit-undeliverable"}, m_tmp.path());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "installed\n");
    EXPECT_NE(ran.err.find("cleanup_and_exit(0)"), std::string::npos) << ran.err;
    EXPECT_GE(std::chrono::steady_clock::now() - before, 900ms);
}

// --- Install: verified installers -----------------------------------------

class VerifiedInstallTest : public UpdateCommandsTest {
protected:
    // Runs once for the whole suite, so the keys are made a single time and shared. Without the
    // minisign program s_keys stays null, which SetUp checks for.
    static void SetUpTestSuite()
    {
        if (test::MinisignKeys::available()) {
            s_keys = std::make_unique<test::MinisignKeys>();
        }
    }
    // Releases the keys when the suite ends rather than during the destruction of static objects
    // at exit.
    static void TearDownTestSuite() { s_keys.reset(); }

    void SetUp() override
    {
        if (!s_keys) {
            ORVEK_MISSING_PACKAGE("the minisign program, which makes the test keys", "minisign");
        }
    }

    static inline std::unique_ptr<test::MinisignKeys> s_keys;
};

TEST_F(VerifiedInstallTest, StartsOnlyWhatAReleaseKeySigned)
{
    using Form = test::MinisignKeys::Form;
    using Signer = test::MinisignKeys::Signer;
    enum class Change { None, TamperByte, DropSignature };
    struct Case {
        const char* label;
        Signer signer;
        Form form;
        Change change;
        bool keys_configured;
        const char* error;  // null: started
    };
    // The signer, the form and the change vary one at a time against the good case. The last case
    // combines a foreign key with a changed byte: with no keys configured the signature is not
    // looked at, so even that starts.
    const Case cases[] = {
        {"GoodPrehashed", Signer::First, Form::Prehashed, Change::None, true, nullptr},
        {"GoodLegacy", Signer::First, Form::Legacy, Change::None, true, nullptr},
        {"TamperedByte", Signer::First, Form::Prehashed, Change::TamperByte, true, "bad signature"},
        {"WrongKey", Signer::Second, Form::Prehashed, Change::None, true, "bad signature"},
        {"Missing", Signer::First, Form::Prehashed, Change::DropSignature, true, "missing signature"},
        {"NoKeysIgnoresASignature", Signer::Second, Form::Prehashed, Change::TamperByte, false, nullptr},
    };
    std::vector<std::string> refused_records;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case stands for a program of its own, which hands off once.
        m_slot.handed_off = false;
        // Each case has its own record, so a script that writes late cannot be taken for that of
        // another case.
        const std::string record = m_tmp / (std::string("record-") + c.label);
        const std::string script = recording_script(record);
        const std::string source = m_tmp / (std::string("source-") + c.label);
        write_file(source, script);
        // The signature is made over the unchanged script; tampering happens afterwards, to the
        // bytes that are sent.
        std::optional<std::string> signature = s_keys->sign(source, c.signer, c.form);
        std::string sent = script;
        if (c.change == Change::TamperByte) {
            // Replacing a byte keeps the size, so the size checks pass and the signature check
            // alone can refuse the file.
            sent.back() = ' ';  // the last newline; the script still runs
        }
        if (c.change == Change::DropSignature) {
            signature.reset();
        }
        // Only the first public key is configured, which makes the second signer a stranger
        // although its signature is well formed.
        const std::string keys = c.keys_configured ? s_keys->first_public() : "";
        download("Tool.AppImage", sent, std::nullopt, keys);
        const auto installed = install(signature, keys);
        if (c.error == nullptr) {
            ASSERT_TRUE(installed.ok()) << installed.error().message;
            EXPECT_TRUE(test::wait_for_file(record).has_value());
        } else {
            ASSERT_FALSE(installed.ok());
            EXPECT_EQ(installed.error().message, c.error);
            refused_records.push_back(record);
        }
    }
    // Nothing refused was started: no record appears, even given time.
    std::this_thread::sleep_for(1s);
    for (const auto& record : refused_records) {
        EXPECT_FALSE(test::exists(record)) << record;
    }
}

TEST_F(VerifiedInstallTest, RunningHashStandsInForTheFileOnlyWhileItIsUntouched)
{
    if (!bytes_read_by_this_thread()) {
        GTEST_SKIP() << "the kernel keeps no count of the bytes a thread reads";
    }
    using Form = test::MinisignKeys::Form;
    enum class Change { None, BegunWithoutKeys, SameByteRewritten, ByteFlipped, ByteFlippedBetweenChunks, RenamedOver };
    enum class Read { Nothing, Whole };
    struct Case {
        const char* label;
        Form form;
        Change change;
        const char* error;  // null: started
        Read read;  // what the check read of the file
    };
    // A prehashed signature covers the BLAKE2b hash of the file, so an untouched download can be
    // checked from the running hash. A legacy signature covers the content itself and needs the
    // file read in every case. The other rows each give the check a reason not to use the hash.
    const Case cases[] = {
        {"UntouchedPrehashed", Form::Prehashed, Change::None, nullptr, Read::Nothing},
        {"UntouchedLegacy", Form::Legacy, Change::None, nullptr, Read::Whole},
        {"BegunWithoutKeys", Form::Prehashed, Change::BegunWithoutKeys, nullptr, Read::Whole},
        {"SameByteRewrittenAfterLastChunk", Form::Prehashed, Change::SameByteRewritten, nullptr, Read::Whole},
        {"ByteFlippedAfterLastChunk", Form::Prehashed, Change::ByteFlipped, "bad signature", Read::Whole},
        {"ByteFlippedBetweenChunks", Form::Prehashed, Change::ByteFlippedBetweenChunks, "bad signature", Read::Whole},
        {"RenamedOverWithTheSameSize", Form::Prehashed, Change::RenamedOver, "bad signature", Read::Whole},
    };
    constexpr std::size_t PIECE = 256 * 1024;
    // Inside the first chunk, among the comments, so the script still runs.
    constexpr std::size_t CHANGED_AT = PIECE / 2;
    // Changes one byte in place. Path, inode and size stay as they were, so a check that looked at
    // those alone would notice nothing.
    auto rewrite_byte = [](const std::string& path, char value) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, &value, 1, CHANGED_AT), 1);
        ::close(fd);
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case stands for a program of its own, which hands off once.
        m_slot.handed_off = false;
        // A real installer script with 2 MiB of comments after it, so that
        // a check that reads the file shows in the count.
        const std::string record = m_tmp / (std::string("record-") + c.label);
        std::string script = recording_script(record);
        // The changed byte has to lie beyond the commands of the script, or flipping it could
        // break the script itself.
        ASSERT_LT(script.size(), CHANGED_AT);
        for (const char byte : test::random_bytes(2 << 20, 17)) {
            // After a newline comes '#', so each added line is a comment. A newline falls wherever
            // the length is a multiple of 64, and the rest are letters from 'a' to 'p', taken from
            // the low four bits of the random byte.
            script += script.back() == '\n' ? '#' : script.size() % 64 == 0 ? '\n' : char('a' + (byte & 15));
        }
        script += '\n';
        const std::string source = m_tmp / (std::string("source-") + c.label);
        write_file(source, script);
        const std::string signature = s_keys->sign(source, test::MinisignKeys::Signer::First, c.form);
        std::string flipped = script;
        // 131072 is a multiple of 64, so the byte there is a newline, 0x0A, and becomes 0x0B. Two
        // comment lines run together, and the size and the commands stay the same.
        flipped[CHANGED_AT] ^= 0x01;

        const std::string keys = c.change == Change::BegunWithoutKeys ? "" : s_keys->first_public();
        // The name differs per case, so a begin does not empty a script that an earlier case may
        // still be running.
        const auto path =
            update_begin_with_keys(m_slot, std::string("Tool-") + c.label + ".AppImage", script.size(), keys);
        ASSERT_TRUE(path.ok()) << path.error().message;
        for (std::size_t offset = 0; offset < script.size(); offset += PIECE) {
            ASSERT_TRUE(chunk(script.substr(offset, PIECE)).ok());
            // The first chunk, 256 KiB, already covers the byte at 128 KiB. From here on the
            // running hash stands for the original byte and the file holds the flipped one, so a
            // check by the hash alone would accept a file that was never signed.
            if (offset == 0 && c.change == Change::ByteFlippedBetweenChunks) {
                rewrite_byte(*path, flipped[CHANGED_AT]);
            }
        }
        if (c.change == Change::SameByteRewritten) {
            // The content ends up as it was and the signature still holds, but the file was
            // written to from outside, so the check must read it again instead of using the hash.
            rewrite_byte(*path, script[CHANGED_AT]);
        } else if (c.change == Change::ByteFlipped) {
            rewrite_byte(*path, flipped[CHANGED_AT]);
        } else if (c.change == Change::RenamedOver) {
            const std::string replacement = download_dir() + "/replacement";
            write_file(replacement, flipped);
            // Puts a different file of the same size under the same path, which the file's
            // identity reveals and its name and size do not.
            ASSERT_EQ(::rename(replacement.c_str(), path->c_str()), 0);
        }

        // The two counts enclose the install and nothing else. They belong to this thread, so they
        // show the check's reading because it takes place in the calling thread.
        const auto before = bytes_read_by_this_thread();
        const auto installed = install(signature, s_keys->first_public());
        const std::uint64_t read = *bytes_read_by_this_thread() - *before;
        if (c.error == nullptr) {
            ASSERT_TRUE(installed.ok()) << installed.error().message;
            EXPECT_TRUE(test::wait_for_file(record).has_value());
        } else {
            ASSERT_FALSE(installed.ok());
            EXPECT_EQ(installed.error().message, c.error);
        }
        if (c.read == Read::Whole) {
            EXPECT_GE(read, script.size());
        } else {
            // Not zero, because reading the first count from /proc falls into the difference. 64
            // KiB leaves room for that and is still far below the 2 MiB of the script.
            EXPECT_LT(read, 64u * 1024);
        }
    }
}

TEST_F(VerifiedInstallTest, FailedChunkWriteSendsTheCheckBackToTheFile)
{
    // The acknowledged chunk is what is signed; the device fills up during
    // the second one, which leaves part of its bytes behind.
    const std::string acknowledged(40 * 1024, 'x');
    const std::string source = m_tmp / "source";
    write_file(source, acknowledged);
    // Signed in the parent before the fork; the child gets the finished signature and key as plain
    // strings.
    const std::string signature =
        s_keys->sign(source, test::MinisignKeys::Signer::First, test::MinisignKeys::Form::Prehashed);
    const std::string keys = s_keys->first_public();
    std::string lines;
    ASSERT_NO_FATAL_FAILURE(run_on_tiny_tmpfs(
        m_tmp / "tiny",
        [&](const Say& say) {
            test::FakeApp app;
            UpdateSlot slot;
            // An .msi is not made executable by the install, so a start that gets as far as the
            // kernel ends in "Permission denied". That tells a passed signature check from a
            // failed one without running anything.
            const auto path = update_begin_with_keys(slot, "Setup.msi", 0, keys);
            say("begin=" + (path.ok() ? std::string("ok") : path.error().message));
            if (!path.ok()) {
                return;
            }
            const std::string piece = test::base64_encode(acknowledged);
            const auto first = update_chunk(app.handle, slot, piece);
            say("first=" + (first.ok() ? std::string("ok") : first.error().message));
            const auto second = update_chunk(app.handle, slot, piece);
            say("second=" + (second.ok() ? std::string("ok") : second.error().message));
            {
                // The guard ends with the block, before the install below works on the same slot.
                const std::lock_guard guard(slot.lock);
                say(std::string("hash=") + (slot.session->running_hash->valid ? "valid" : "invalid"));
            }
            // Cut back to what was acknowledged, the size check passes, and only
            // the signature check stands between the file and the hand-off.
            say("truncated=" + std::to_string(::truncate(path->c_str(), static_cast<off_t>(acknowledged.size()))));
            const auto before = bytes_read_by_this_thread();
            const auto installed = update_install_with_keys(app.handle, slot, signature, keys);
            const auto after = bytes_read_by_this_thread();
            say("install=" + (installed.ok() ? std::string("started") : installed.error().message));
            // The line is left out when the kernel keeps no count; the loop over "read" at the end
            // then has nothing to check.
            if (before && after) {
                say("read=" + std::to_string(*after - *before));
            }
        },
        lines));
    if (const auto skip = record_values(lines, "skip"); !skip.empty()) {
        GTEST_SKIP() << skip.front();
    }
    EXPECT_EQ(record_values(lines, "begin"), std::vector<std::string>{"ok"});
    EXPECT_EQ(record_values(lines, "first"), std::vector<std::string>{"ok"});
    EXPECT_EQ(record_values(lines, "second"), std::vector<std::string>{"No space left on device (os error 28)"});
    // A failed write leaves the file in a state the hash does not describe, so the hash is given
    // up for good: cutting the file back to the signed 40 KiB afterwards does not revive it.
    EXPECT_EQ(record_values(lines, "hash"), std::vector<std::string>{"invalid"});
    EXPECT_EQ(record_values(lines, "truncated"), std::vector<std::string>{"0"});
    // The signature held over the file as read, so what stopped the hand-off
    // is the kernel refusing to run a file that is not executable.
    EXPECT_EQ(record_values(lines, "install"), std::vector<std::string>{"Permission denied (os error 13)"});
    for (const auto& read : record_values(lines, "read")) {
        // At least 40960 bytes were read, so the signature was checked against the file on disk
        // and not against the abandoned hash.
        EXPECT_GE(std::stoull(read), acknowledged.size());
    }
}

}  // namespace
}  // namespace orvek::commands
