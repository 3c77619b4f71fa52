#include "shell/modules/work_queue.h"

#include <deque>
#include <mutex>
#include <thread>

namespace orvek::shell::modules {

struct WorkQueue::Task {
    Job job;
    std::atomic<bool> stop{false};
    // Main loop only: whether the main loop has heard of the job, and the
    // budget's timer while it has not.
    bool settled = false;
    guint timer = 0;
    // Main loop only: false once the queue has gone, after which nothing
    // more is told.
    std::shared_ptr<const bool> alive;
};

struct WorkQueue::Shared {
    std::size_t threads;
    std::size_t waiting_bound;
    std::mutex mutex;
    std::deque<std::shared_ptr<Task>> waiting;
    std::size_t running = 0;
    bool closing = false;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

namespace {

template <typename Task>
void delete_task(gpointer data)
{
    delete static_cast<std::shared_ptr<Task>*>(data);
}

}  // namespace

WorkQueue::WorkQueue(std::size_t threads, std::size_t waiting) : m_shared(std::make_shared<Shared>())
{
    m_shared->threads = threads;
    m_shared->waiting_bound = waiting;
}

WorkQueue::~WorkQueue()
{
    *m_shared->alive = false;
    std::deque<std::shared_ptr<Task>> dropped;
    std::lock_guard lock(m_shared->mutex);
    m_shared->closing = true;
    dropped.swap(m_shared->waiting);
}

bool WorkQueue::submit(Job job, std::chrono::milliseconds budget)
{
    auto task = std::make_shared<Task>();
    task->job = std::move(job);
    task->alive = m_shared->alive;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->waiting.size() >= m_shared->waiting_bound)
            return false;
        m_shared->waiting.push_back(task);
        if (m_shared->running < m_shared->threads) {
            ++m_shared->running;
            std::thread(run_worker, m_shared).detach();
        }
    }
    task->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(budget.count()), on_budget,
                                     new std::shared_ptr<Task>(task), delete_task<Task>);
    return true;
}

void WorkQueue::run_worker(std::shared_ptr<Shared> shared)
{
    std::unique_lock lock(shared->mutex);
    while (!shared->closing && !shared->waiting.empty()) {
        auto task = std::move(shared->waiting.front());
        shared->waiting.pop_front();
        lock.unlock();
        // A job whose budget ran out while it waited is not started.
        if (!task->stop.load())
            task->job.work(task->stop);
        g_idle_add_full(G_PRIORITY_DEFAULT, on_done, new std::shared_ptr<Task>(std::move(task)), delete_task<Task>);
        lock.lock();
    }
    --shared->running;
}

gboolean WorkQueue::on_done(gpointer data)
{
    auto& task = **static_cast<std::shared_ptr<Task>*>(data);
    if (*task.alive && !task.settled) {
        task.settled = true;
        g_source_remove(task.timer);
        task.timer = 0;
        task.job.finish();
    }
    // What the job holds goes here, on the main loop, whichever way it ended.
    task.job = {};
    return G_SOURCE_REMOVE;
}

gboolean WorkQueue::on_budget(gpointer data)
{
    auto& task = **static_cast<std::shared_ptr<Task>*>(data);
    task.timer = 0;
    task.stop.store(true);
    if (*task.alive && !task.settled) {
        task.settled = true;
        task.job.expire();
    }
    return G_SOURCE_REMOVE;
}

}  // namespace orvek::shell::modules
