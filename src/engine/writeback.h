#pragma once

// Puts the finished part of a large file on the disk while the rest is still being made.
// Without it every byte of a video stays in memory, and in the disk's own cache, until the
// end, where replacing the old video makes the file system write and flush it all at once
// while the user waits.

#include <QtGlobal>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace stillreel {

class Writeback {
public:
    // Bytes are sent on in steps of this size: the disk stays busy without a call per frame,
    // and the last step is all the final sync has left to wait for.
    static constexpr qint64 kStep = qint64(8) << 20;

    // Puts bytes [from, to) of the file fd on the disk, past its cache: by default a data
    // sync of the file, which waits for the disk on this object's own thread.
    using Sender = std::function<void(int fd, qint64 from, qint64 to)>;
    static void writeOut(int fd, qint64 from, qint64 to);

    // fd stays open for the life of this object.
    explicit Writeback(int fd, Sender send = writeOut);
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;

    // Bytes before `end` will not change soon; they may go to the disk.
    void reached(qint64 end);

private:
    void run(const std::stop_token& stop);

    const int m_fd;
    const Sender m_send;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    qint64 m_end = 0;
    std::jthread m_thread; // last: it stops before the state it uses goes
};

} // namespace stillreel
