#pragma once

// Makers for jobs that each run on a thread of their own: a job takes one and it comes back
// when the job is done, so the buffers a maker sizes for the video's frames are made a few
// times a run rather than once a picture. The pool outlives every maker taken from it.

#include <memory>
#include <mutex>
#include <vector>

namespace stillreel {

template <class Maker> class MakerPool {
public:
    struct Return {
        MakerPool* pool;
        void operator()(Maker* maker) const
        {
            std::unique_ptr<Maker> owned(maker);
            const std::lock_guard<std::mutex> lock(pool->m_mutex);
            pool->m_free.push_back(std::move(owned));
        }
    };

    std::unique_ptr<Maker, Return> take()
    {
        std::unique_ptr<Maker> maker;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_free.empty()) {
                maker = std::move(m_free.back());
                m_free.pop_back();
            }
        }
        if (!maker) {
            maker = std::make_unique<Maker>();
        }
        return {maker.release(), Return {this}};
    }

    // Frees the makers not taken, buffers and all.
    void release()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_free.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Maker>> m_free;
};

} // namespace stillreel
