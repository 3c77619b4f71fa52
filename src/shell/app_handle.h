// What commands may do with the running application, without GTK in sight.
// The handle is a cheap copyable value; a copy may be moved to another thread
// (the delayed-exit thread holds one), but only request_exit and
// cleanup_and_exit may be called from there.
#pragma once

#include <cstdlib>
#include <memory>
#include <string_view>

namespace orvek::shell {

class AppBackend {
public:
    virtual ~AppBackend() = default;
    // Main thread only: sends an event with a JSON payload to every page
    // that listens to it, and to native listeners of that name.
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;
    // Any thread: asks the event loop to end the process with this code.
    // False when the request could not be delivered.
    virtual bool request_exit(int code) = 0;
    // Any thread: the exit clean-up that the loop would run, then exit(code).
    [[noreturn]] virtual void cleanup_and_exit(int code) = 0;
};

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppBackend> backend) : m_backend(std::move(backend)) {}

    void emit(std::string_view event, std::string_view payload_json) const { m_backend->emit(event, payload_json); }
    [[nodiscard]] bool request_exit(int code) const { return m_backend->request_exit(code); }
    [[noreturn]] void cleanup_and_exit(int code) const
    {
        m_backend->cleanup_and_exit(code);
        std::abort();  // the backend never returns; this tells the compiler so
    }

private:
    std::shared_ptr<AppBackend> m_backend;
};

}  // namespace orvek::shell
