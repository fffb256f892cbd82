#include "writeback.h"

#include <unistd.h>

namespace stillreel {

// Merely starting the write-out is not enough: a disk with a cache of its own (a virtual
// machine's above all) then holds the data until the final sync, which waits for it all
// while the user does. Syncing here, a step at a time on a thread of its own, leaves that
// sync the last step only. The whole file is synced, the range being for other senders.
void Writeback::writeOut(int fd, qint64 from, qint64 to)
{
    (void)from;
    (void)to;
    // Only a head start: a failure leaves the data to the final sync, which reports it.
    (void)::fdatasync(fd);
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
