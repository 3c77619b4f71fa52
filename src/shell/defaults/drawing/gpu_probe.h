// The check of the GPU made before the engine starts: on a thread of its
// own, started early, so that it runs while the toolkit and the application
// start, and bounded, so that a driver that hangs holds only that thread.
#pragma once

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/defaults/drawing/drawing_rules.h"

namespace orvek::shell {

class GpuProbe {
public:
    // How long the check may take before its driver counts as hung; it
    // takes some tens of milliseconds where EGL works.
    static constexpr std::chrono::milliseconds bound{3000};

    GpuProbe() = default;
    ~GpuProbe();
    GpuProbe(const GpuProbe&) = delete;
    GpuProbe& operator=(const GpuProbe&) = delete;

    // Starts the check; a second call while one runs does nothing.
    void start();
    // Waits for the check's report, up to the bound from its start (and
    // starts it when nothing did).
    GpuReport wait();
    // Calls `done` from the main loop with the report of a check started now.
    void run_async(std::function<void(GpuReport)> done);
    // How long the last check took, from its start to its report.
    std::chrono::milliseconds took() const { return m_took; }

private:
    // One check, shared with its thread, which may outlive the wait.
    struct Attempt {
        std::mutex mutex;
        std::condition_variable ready;
        std::chrono::steady_clock::time_point started{};
        std::chrono::milliseconds took{0};
        std::optional<GpuReport> report;
        std::function<void(GpuReport)> done;  // for run_async, called on the main loop
        bool answered = false;  // main loop only
    };

    static GpuReport no_answer();
    static gboolean on_bound(gpointer self);

    std::shared_ptr<Attempt> m_attempt;
    std::chrono::milliseconds m_took{0};
    std::function<void(GpuReport)> m_done;
    guint m_bound_source = 0;
};

// The one check of the process, started by start_gpu_probe() as early as
// the program likes.
GpuProbe& gpu_probe();
inline void start_gpu_probe()
{
    gpu_probe().start();
}

}  // namespace orvek::shell
