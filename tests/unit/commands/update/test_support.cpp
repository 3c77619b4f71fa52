/*
 * Sets up and restores the surroundings of the update tests, and records or runs what they need to
 * observe. TempDir and ScopedEnv undo their changes in their destructors, so leaving a scope is
 * enough. FakeBackend may be written from one thread and read from another: one mutex guards its
 * state, and readers get copies. Child processes go through one helper that waits for their end,
 * so captured output is read back from files only afterwards.
 */
#include "test_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

// POSIX leaves this declaration to the program. Handing it to the spawn call lets children see
// variables set through ScopedEnv.
extern char** environ;

namespace orvek::test {

TempDir::TempDir()
{
    std::string pattern = std::filesystem::temp_directory_path().string() + "/orvek-update-test.XXXXXX";
    // mkdtemp replaces the six X in place, hence the writable string. Going on without a directory
    // would leave m_path empty and point later paths at the root.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name))
{
    if (const char* old = std::getenv(m_name.c_str())) {
        // Copied before the variable changes, since setenv may invalidate the pointer from getenv.
        // An unset variable leaves m_old without a value, which the destructor tells apart from
        // one set to an empty string.
        m_old = old;
    }
    if (value) {
        ::setenv(m_name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

ScopedEnv::~ScopedEnv()
{
    if (m_old) {
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

void FakeBackend::emit(std::string_view event, std::string_view payload_json)
{
    const std::lock_guard guard(m_lock);
    m_events.push_back({std::string(event), std::string(payload_json)});
}

bool FakeBackend::request_exit(int code)
{
    const std::lock_guard guard(m_lock);
    m_exit_requests.push_back({code, std::chrono::steady_clock::now()});
    m_changed.notify_all();
    return m_deliverable;
}

void FakeBackend::cleanup_and_exit(int code)
{
    // Only the death test expects this; it looks for the line on stderr.
    std::fprintf(stderr, "cleanup_and_exit(%d)\n", code);
    std::fflush(stderr);
    std::_Exit(code);
}

void FakeBackend::set_exit_deliverable(bool deliverable)
{
    const std::lock_guard guard(m_lock);
    m_deliverable = deliverable;
}

std::vector<FakeBackend::Event> FakeBackend::events() const
{
    const std::lock_guard guard(m_lock);
    return m_events;
}

std::vector<FakeBackend::ExitRequest> FakeBackend::exit_requests() const
{
    const std::lock_guard guard(m_lock);
    return m_exit_requests;
}

std::vector<FakeBackend::ExitRequest> FakeBackend::wait_for_exit_requests(std::size_t count,
                                                                          std::chrono::milliseconds bound) const
{
    std::unique_lock guard(m_lock);
    // The predicate covers requests that came before the wait as well as spurious wake-ups. On a
    // timeout the shorter list is returned, so callers must check its size.
    m_changed.wait_for(guard, bound, [&] { return m_exit_requests.size() >= count; });
    return m_exit_requests;
}

std::string base64_encode(std::string_view bytes)
{
    // The length macro counts the NUL: three bytes need four characters and give 5.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    ::sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                        sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

std::string random_bytes(std::size_t size, unsigned seed)
{
    // The standard fixes this generator's sequence, so a seed gives the same bytes in each run.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    // An empty file sets failbit on the string stream, but str() still gives an empty string, so
    // nullopt is kept for a file that cannot be opened.
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, std::string_view content, unsigned mode)
{
    {
        // The inner scope closes the stream before the mode changes; chmod also sidesteps the
        // umask.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    ::chmod(path.c_str(), mode);
}

bool exists(const std::string& path)
{
    struct stat info {};
    // lstat does not follow a final link, so a dangling symlink counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> list_directory(const std::string& path)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

std::optional<std::string> wait_for_file(const std::string& path, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        // The closing newline shows that the last line is whole, not that the writer is done.
        if (auto content = read_file(path); content && !content->empty() && content->back() == '\n') {
            return content;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

namespace {

int spawn_and_wait(const std::vector<std::string>& argv, const std::string& out, const std::string& err)
{
    std::vector<char*> pointers;
    for (const auto& argument : argv) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // Returns an error number instead of setting errno; a name without a slash is looked up in
    // PATH.
    const int failed = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // An exit status of 3 comes back as 3; a child killed by a signal gives -1, like one that
    // could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run_program(const std::vector<std::string>& argv)
{
    return spawn_and_wait(argv, "/dev/null", "/dev/null");
}

Ran run_capture(const std::vector<std::string>& argv, const std::string& scratch)
{
    Ran ran;
    const std::string out = scratch + "/stdout.txt";
    const std::string err = scratch + "/stderr.txt";
    ran.status = spawn_and_wait(argv, out, err);
    ran.out = read_file(out).value_or("");
    ran.err = read_file(err).value_or("");
    return ran;
}

}  // namespace orvek::test
