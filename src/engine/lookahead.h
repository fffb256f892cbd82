#pragma once

// Runs the jobs of positions 1..count a few positions ahead of the one being consumed, on
// worker threads, and hands their results back in position order. So decoding and scaling
// of neighbouring images overlap while the caller still sees one position after another,
// and no more than `depth` results are ever held at once.

#include "workpool.h"

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>

#include <QtGlobal>

namespace stillreel {

template <class Result> class Lookahead {
public:
    using Job = std::function<Result()>;
    // The job of a position, or an empty function when the caller does that position itself.
    using JobFor = std::function<Job(qint64)>;

    // depth: positions run ahead of the one taken; threads: how many run at once (depth
    // when not given).
    Lookahead(qint64 count, int depth, JobFor jobFor, int threads = 0)
        : m_count(count)
        , m_depth(depth)
        , m_jobFor(std::move(jobFor))
        , m_pool(threads > 0 ? threads : depth)
    { }

    Lookahead(const Lookahead&) = delete;
    Lookahead& operator=(const Lookahead&) = delete;

    // The result of position n (nullopt when the caller does it itself), calling whileWaiting
    // about every 20 ms until it is ready. Positions must be taken in ascending order.
    std::optional<Result> take(qint64 n, const std::function<void()>& whileWaiting)
    {
        return takeUnless(n, [&] {
            if (whileWaiting) {
                whileWaiting();
            }
            return false;
        });
    }

    // As take(), but asks stop() about every 20 ms instead, and gives nullopt as soon as it
    // says true: a job may take seconds, or its read may hang. The job goes on; its result
    // is dropped with the look-ahead.
    std::optional<Result> takeUnless(qint64 n, const std::function<bool()>& stop)
    {
        startUpTo(n + m_depth - 1);
        const auto found = m_pending.find(n);
        if (found == m_pending.end()) {
            return std::nullopt;
        }
        while (found->second.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (stop()) {
                return std::nullopt;
            }
        }
        std::future<Result> future = std::move(found->second);
        m_pending.erase(found);
        return future.get();
    }

private:
    void startUpTo(qint64 last)
    {
        for (; m_next <= last && m_next <= m_count; ++m_next) {
            Job job = m_jobFor(m_next);
            if (job) {
                m_pending.emplace(m_next, m_pool.submit(std::move(job)));
            }
        }
    }

    qint64 m_count;
    int m_depth;
    JobFor m_jobFor;
    qint64 m_next = 1;
    std::map<qint64, std::future<Result>> m_pending;
    WorkPool m_pool; // last: its jobs end before the state they use goes
};

} // namespace stillreel
