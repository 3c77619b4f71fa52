// The check of the GPU made before the engine starts: in a child process of
// its own, so that a driver that aborts or hangs takes only the child with it,
// and started early, so that it runs while the toolkit and the application
// start.
#pragma once

#include <glib-unix.h>
#include <glib.h>

#include <chrono>
#include <functional>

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
    // Waits for the check's report, up to the bound from its start.
    GpuReport wait();
    // Calls `done` from the main loop with the report of a check started now.
    void run_async(std::function<void(GpuReport)> done);

private:
    GpuReport finish(bool hung);
    static gboolean on_readable(gint fd, GIOCondition, gpointer self);
    static gboolean on_bound(gpointer self);

    int m_pid = -1;
    int m_read_fd = -1;
    std::chrono::steady_clock::time_point m_started{};
    std::string m_text;
    std::function<void(GpuReport)> m_done;
    guint m_fd_source = 0;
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
