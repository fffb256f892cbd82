#pragma once

// Runs the jobs of positions 1..count a few positions ahead of the one being consumed, on
// worker threads, and hands their results back in position order. So decoding and scaling
// of neighbouring images overlap while the caller still sees one position after another,
// and no more than `depth` results are ever held at once.

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>

#include <QThread>
#include <QtGlobal>

namespace stillreel {

// Jobs kept running ahead of the consumer: one per core and one more, so a core never waits
// for its next job while the consumer handles the previous result; never fewer than two.
inline int jobsAhead()
{
    return std::max(2, QThread::idealThreadCount() + 1);
}

template <class Result> class Lookahead {
public:
    using Job = std::function<Result()>;
    // The job of a position, or an empty function when the caller does that position itself.
    using JobFor = std::function<Job(qint64)>;

    Lookahead(qint64 count, int depth, JobFor jobFor)
        : m_count(count)
        , m_depth(depth)
        , m_jobFor(std::move(jobFor))
    { }

    // Waits for every job still running, so nothing outlives what the jobs refer to.
    ~Lookahead()
    {
        for (auto& [position, future] : m_pending) {
            if (future.valid()) {
                future.wait();
            }
        }
    }

    Lookahead(const Lookahead&) = delete;
    Lookahead& operator=(const Lookahead&) = delete;

    // The result of position n (nullopt when the caller does it itself), calling whileWaiting
    // about every 20 ms until it is ready. Positions must be taken in ascending order.
    std::optional<Result> take(qint64 n, const std::function<void()>& whileWaiting)
    {
        startUpTo(n + m_depth - 1);
        const auto found = m_pending.find(n);
        if (found == m_pending.end()) {
            return std::nullopt;
        }
        std::future<Result> future = std::move(found->second);
        m_pending.erase(found);
        while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (whileWaiting) {
                whileWaiting();
            }
        }
        return future.get();
    }

private:
    void startUpTo(qint64 last)
    {
        for (; m_next <= last && m_next <= m_count; ++m_next) {
            Job job = m_jobFor(m_next);
            if (job) {
                m_pending.emplace(m_next, std::async(std::launch::async, std::move(job)));
            }
        }
    }

    qint64 m_count;
    int m_depth;
    JobFor m_jobFor;
    qint64 m_next = 1;
    std::map<qint64, std::future<Result>> m_pending;
};

} // namespace stillreel
