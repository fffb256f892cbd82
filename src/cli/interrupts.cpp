#include "interrupts.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace stillreel::cli {

namespace {

constexpr char kStopByte = 's';
constexpr char kQuitByte = 'q';
constexpr int kSignalExitBase = 128;
// A closed terminal (SIGHUP), Ctrl-\ (SIGQUIT) and a reader gone from a pipe (SIGPIPE) end a
// run as a termination request does, so none of them leaves anything behind.
const int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// What the signal handler may touch: plain values and a fixed buffer, set before use.
volatile std::sig_atomic_t g_signal = 0;
int g_wakeFds[2] = {-1, -1};
char g_partialPath[PATH_MAX + 1] = {};
volatile std::sig_atomic_t g_hasPartial = 0;

void removePartialFile()
{
    if (g_hasPartial != 0) {
        ::unlink(g_partialPath);
    }
}

extern "C" void onStopSignal(int signalNumber)
{
    if (g_signal != 0) {
        // The second request: no more waiting for anything.
        removePartialFile();
        ::_exit(kSignalExitBase + signalNumber);
    }
    const int savedErrno = errno;
    g_signal = signalNumber;
    const char byte = kStopByte;
    [[maybe_unused]] const ssize_t written = ::write(g_wakeFds[1], &byte, 1);
    errno = savedErrno;
}

void wake(char byte)
{
    while (::write(g_wakeFds[1], &byte, 1) < 0 && errno == EINTR) { }
}

struct sigaction g_previous[std::size(kWatchedSignals)];
bool g_installed[std::size(kWatchedSignals)] = {};

void installHandlers()
{
    for (size_t i = 0; i < std::size(kWatchedSignals); ++i) {
        struct sigaction current { };
        sigaction(kWatchedSignals[i], nullptr, &current);
        // A shell starts background jobs with SIGINT ignored; they must stay deaf to it.
        if (current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action { };
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : kWatchedSignals) {
            sigaddset(&action.sa_mask, other);
        }
        sigaction(kWatchedSignals[i], &action, &g_previous[i]);
        g_installed[i] = true;
    }
}

void restoreHandlers()
{
    for (size_t i = 0; i < std::size(kWatchedSignals); ++i) {
        if (g_installed[i]) {
            sigaction(kWatchedSignals[i], &g_previous[i], nullptr);
            g_installed[i] = false;
        }
    }
}

} // namespace

Interrupts::Interrupts(QByteArray farewell)
    : m_farewell(std::move(farewell))
{
    if (::pipe2(g_wakeFds, O_CLOEXEC) != 0) {
        g_wakeFds[0] = g_wakeFds[1] = -1;
        return; // without a watcher the signals keep their usual meaning
    }
    m_watcher = std::thread([this] { watch(); });
    installHandlers();
}

Interrupts::~Interrupts()
{
    restoreHandlers();
    if (m_watcher.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_leaving = true;
        }
        m_changed.notify_all();
        wake(kQuitByte);
        m_watcher.join();
    }
    for (int& fd : g_wakeFds) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    g_hasPartial = 0;
}

int Interrupts::exitCode()
{
    return g_signal != 0 ? kSignalExitBase + g_signal : 0;
}

bool Interrupts::stopRequested() const
{
    return g_signal != 0;
}

void Interrupts::partialFile(const QString& path)
{
    std::lock_guard lock(m_mutex);
    g_hasPartial = 0;
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty() || encoded.size() > PATH_MAX) {
        return;
    }
    std::memcpy(g_partialPath, encoded.constData(), size_t(encoded.size()));
    g_partialPath[encoded.size()] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_hasPartial = 1;
}

bool Interrupts::replaceUnlessStopped(const std::function<bool()>& replace)
{
    // Held through the rename: the watcher ends the tool either before it or after it.
    std::lock_guard lock(m_mutex);
    if (m_ended || stopRequested()) {
        return false;
    }
    if (!replace()) {
        return false;
    }
    g_hasPartial = 0;
    m_leaving = true; // the video is in place: the run only reports now
    return true;
}

void Interrupts::watch()
{
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(g_wakeFds[0], &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || byte == kQuitByte) {
            return;
        }
        std::unique_lock lock(m_mutex);
        if (m_changed.wait_for(
                lock, std::chrono::milliseconds(kGraceMs), [this] { return m_leaving; })) {
            return;
        }
        // Still running: a stage that cannot look at the request. Holding the lock keeps the
        // partial file from replacing the old video on its way out.
        m_ended = true;
        endNow();
    }
}

void Interrupts::endNow()
{
    removePartialFile();
    const char* bytes = m_farewell.constData();
    qsizetype left = m_farewell.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, bytes, size_t(left));
        if (written <= 0 && errno != EINTR) {
            break;
        }
        if (written > 0) {
            bytes += written;
            left -= written;
        }
    }
    // The run's threads are still at work; nothing of theirs needs to be finished.
    ::_exit(exitCode());
}

} // namespace stillreel::cli
