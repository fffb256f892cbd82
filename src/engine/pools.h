#pragma once

// What the workers of a run make frames with and into, kept between frames so that memory
// sized for the video's frames is had a few times a run rather than once a frame.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace stillreel {

// Makers for jobs that each run on a thread of their own: a job takes one, buffers and all,
// and it comes back when the job is done. The pool outlives every maker taken from it.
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

    // A free maker, or a new one made from args when none is free.
    template <class... Args> std::unique_ptr<Maker, Return> take(Args&&... args)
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
            maker = std::make_unique<Maker>(std::forward<Args>(args)...);
        }
        return {maker.release(), Return {this}};
    }

    // Calls visit(maker) for each maker not taken.
    template <class Visit> void forEachFree(Visit visit)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::unique_ptr<Maker>& maker : m_free) {
            visit(*maker);
        }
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

// Frame buffers the writer is done with, for the workers to make later frames into.
class SpareBuffers {
public:
    // A buffer given back, or an empty one when none is spare.
    std::vector<uint8_t> take()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_spares.empty()) {
            return {};
        }
        std::vector<uint8_t> bytes = std::move(m_spares.back());
        m_spares.pop_back();
        return bytes;
    }

    void giveBack(std::vector<uint8_t> bytes)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_spares.push_back(std::move(bytes));
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_spares;
};

} // namespace stillreel
