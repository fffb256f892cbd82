#pragma once

// Starts the disk writing the finished part of a large file while the rest is still being
// made. Without it every byte of a video stays in memory until the end, where replacing
// the old video makes the file system write it all out at once while the user waits.

#include <QtGlobal>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace stillreel {

class Writeback {
public:
    // Starts the writing of bytes [from, to) of the file fd: the kernel's write-out by
    // default, without waiting for the disk.
    using Sender = std::function<void(int fd, qint64 from, qint64 to)>;
    static void startWriting(int fd, qint64 from, qint64 to);

    // fd stays open for the life of this object.
    explicit Writeback(int fd, Sender send = startWriting);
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
