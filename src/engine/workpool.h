#pragma once

// The worker threads of a run, in both roads: a fixed number of threads taking jobs in the
// order they were given. Whatever runs ahead of the writer (decoding, fitting, compressing
// pictures) runs here, so every part of a run stops the same way: when the pool goes, jobs
// not yet started are dropped (their futures report a broken promise) and the pool waits for
// those running, so no job outlives what it refers to.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace stillreel {

// Threads a run keeps busy ahead of its writer: one per core and one more, so a core never
// waits for its next job while the writer handles the previous result; never fewer than two.
int jobsAhead();
// Threads for jobs that do all of a run's work, the writer only storing what they made: one
// per core, as one more would only hold a frame's working memory more; never fewer than two.
int jobsAtOnce();

class WorkPool {
public:
    explicit WorkPool(int threads);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    template <class Job> auto submit(Job job) -> std::future<std::invoke_result_t<Job&>>
    {
        using Result = std::invoke_result_t<Job&>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        std::future<Result> result = task->get_future();
        post([task] { (*task)(); });
        return result;
    }

private:
    void post(std::function<void()> job);
    void work();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::vector<std::jthread> m_threads; // last: they stop before the state they use goes
};

} // namespace stillreel
