// Shared pieces of the self-update tests: scratch directories, environment
// variables set for one test, a recording application backend and small file
// helpers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.h"

namespace orvek::test {

// A fresh directory from mkdtemp, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(std::string_view name) const { return m_path + "/" + std::string(name); }

private:
    std::string m_path;
};

// Sets (or, with nullopt, unsets) an environment variable until destroyed.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Records what the commands ask of the application. The exit thread calls
// request_exit from its own thread, so everything is behind a lock.
class FakeBackend : public shell::AppBackend {
public:
    struct Event {
        std::string name;
        std::string payload;
    };
    struct ExitRequest {
        int code;
        std::chrono::steady_clock::time_point when;
    };

    void emit(std::string_view event, std::string_view payload_json) override;
    bool request_exit(int code) override;
    [[noreturn]] void cleanup_and_exit(int code) override;

    // What request_exit answers; true by default.
    void set_exit_deliverable(bool deliverable);

    std::vector<Event> events() const;
    std::vector<ExitRequest> exit_requests() const;
    // Waits until `count` exit requests have arrived or `bound` has passed.
    std::vector<ExitRequest> wait_for_exit_requests(std::size_t count, std::chrono::milliseconds bound) const;

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::vector<ExitRequest> m_exit_requests;
    bool m_deliverable = true;
};

struct FakeApp {
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    shell::AppHandle handle{backend};
};

std::string base64_encode(std::string_view bytes);
std::string random_bytes(std::size_t size, unsigned seed);

std::optional<std::string> read_file(const std::string& path);
void write_file(const std::string& path, std::string_view content, unsigned mode = 0644);
bool exists(const std::string& path);
std::vector<std::string> list_directory(const std::string& path);

// Polls until `path` exists with content ending in a newline, or `bound`
// passes; returns the content. Scripts write their record line by line.
std::optional<std::string> wait_for_file(const std::string& path,
                                         std::chrono::milliseconds bound = std::chrono::seconds(20));

// Runs a program from an argv and waits; the exit status, or -1.
int run_program(const std::vector<std::string>& argv);

// The same, with standard output and error kept (in files under `scratch`).
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};
Ran run_capture(const std::vector<std::string>& argv, const std::string& scratch);

}  // namespace orvek::test
