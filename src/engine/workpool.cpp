/*
 * Runs submitted jobs on a fixed set of threads that share one mutex-guarded queue: post appends
 * and wakes one waiting thread, and each thread loops taking the oldest job. The destructor sets
 * the stop flag, empties the queue, wakes all threads and joins them.
 */
#include "workpool.h"

#include <QThread>
#include <algorithm>

namespace stillreel {

int jobsAhead()
{
    // Never below two: with four cores this gives 5, and where the core count is reported as 1 it
    // still gives 2.
    return std::max(2, QThread::idealThreadCount() + 1);
}

int jobsAtOnce()
{
    return std::max(2, QThread::idealThreadCount());
}

WorkPool::WorkPool(int threads)
{
    m_threads.reserve(size_t(std::max(1, threads)));
    // A count of zero or less still starts one thread, so submitted jobs always have a worker.
    for (int i = 0; i < std::max(1, threads); ++i) {
        m_threads.emplace_back([this] { work(); });
    }
}

WorkPool::~WorkPool()
{
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_queue);
    }
    m_changed.notify_all();
    dropped.clear(); // their futures now report a broken promise
    for (std::jthread& thread : m_threads) {
        thread.join();
    }
}

void WorkPool::post(std::function<void()> job)
{
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
    }
    m_changed.notify_one();
}

void WorkPool::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Stopping is checked before the queue, so a woken thread returns without taking
            // another job.
            if (m_stopping) {
                return;
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        job(); // a packaged task: what the job throws goes to its future
    }
}

} // namespace stillreel
