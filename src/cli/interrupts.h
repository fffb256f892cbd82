#pragma once

// Ctrl-C, termination requests, hang-ups, Ctrl-\ and broken pipes during a run. The first one asks
// the run to stop and gives it a moment to remove its partial file itself; a run that cannot stop
// that soon (a codec setting up, a frame that takes seconds, a read that hangs) is ended from here:
// its partial file is removed, the farewell line written, and the tool exits with 128 plus the
// signal's number. A second signal ends the tool at once, also without a partial file.
// A signal ignored when the tool started (a shell's background job) stays ignored.

#include "slideshow.h"

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace stillreel::cli {

class Interrupts : public RunWatch {
public:
    // farewell: written to stderr when the run has to be ended from here.
    explicit Interrupts(QByteArray farewell);
    ~Interrupts() override;
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // 128 plus the first signal's number, or 0 while none came.
    static int exitCode();

    bool stopRequested() const override;
    void partialFile(const QString& path) override;
    bool replaceUnlessStopped(const std::function<bool()>& replace) override;

    // How long a stopping run gets before it is ended from here.
    static constexpr int kGraceMs = 300;

private:
    void watch();
    [[noreturn]] void endNow();

    QByteArray m_farewell;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_leaving = false; // the run is over: nothing to end from here
    bool m_ended = false; // ended from here: the partial file must not replace anything
    std::thread m_watcher; // last: it stops before the state it uses goes
};

} // namespace stillreel::cli
