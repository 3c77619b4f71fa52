// Work that must not hold the main loop (decoding an image a page sent),
// run on worker threads with a time budget. The main loop hears of each job
// once: when it ends, or when its budget runs out first. GLib only, so it is
// tested without a display.
#pragma once

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/result.h"

namespace orvek::shell::modules {

class WorkQueue {
public:
    struct Job {
        // Runs on a worker thread. `stop` is set when the budget has run
        // out; the work should look at it now and then and give up.
        std::function<void(const std::atomic<bool>& stop)> work;
        // Runs on the main loop after `work` has returned within the budget.
        std::function<void()> finish;
        // Runs on the main loop instead of `finish` when the budget runs out
        // first (or when too many jobs wait already, at once). What `work`
        // still does is thrown away when it returns.
        std::function<void()> expire;
    };

    // At most `threads` jobs run at a time, and at most `waiting` more wait
    // for a thread.
    WorkQueue(std::size_t threads, std::size_t waiting);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // From the main loop only. Answers false, and runs nothing, when too
    // many jobs wait already.
    bool submit(Job job, std::chrono::milliseconds budget);

private:
    struct Task;
    struct Shared;
    static void run_worker(std::shared_ptr<Shared> shared);
    static gboolean on_done(gpointer data);
    static gboolean on_budget(gpointer data);

    std::shared_ptr<Shared> m_shared;
};

}  // namespace orvek::shell::modules
