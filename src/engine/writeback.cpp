#include "writeback.h"

#include <fcntl.h>

namespace stillreel {

namespace {

// Writing out in steps of this size keeps the disk busy without a call per frame.
constexpr qint64 kStep = qint64(32) << 20;

} // namespace

// Asks the kernel to start writing the range out and returns without waiting for the
// disk, unless its queue is full: that wait is why this runs on a thread of its own.
void Writeback::startWriting(int fd, qint64 from, qint64 to)
{
#ifdef __linux__
    // Only a hint: a failure leaves the data to be written out later as usual.
    (void)::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)from;
    (void)to;
#endif
}

Writeback::Writeback(int fd, Sender send)
    : m_fd(fd)
    , m_send(std::move(send))
    , m_thread([this](const std::stop_token& stop) { run(stop); })
{ }

void Writeback::reached(qint64 end)
{
    {
        std::lock_guard lock(m_mutex);
        m_end = end;
    }
    m_changed.notify_one();
}

void Writeback::run(const std::stop_token& stop)
{
    qint64 started = 0;
    std::unique_lock lock(m_mutex);
    while (m_changed.wait(lock, stop, [&] { return m_end - started >= kStep; })) {
        const qint64 end = m_end;
        lock.unlock();
        m_send(m_fd, started, end);
        started = end;
        lock.lock();
    }
}

} // namespace stillreel
