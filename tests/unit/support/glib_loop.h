// Test support: turning the GLib main loop, as the program does, so that
// child watches and idle callbacks run inside a test.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace orvek::test {

// Runs the loop until `done` holds or `limit` has passed; answers `done()`.
inline bool run_loop_until(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

}  // namespace orvek::test
