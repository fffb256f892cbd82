/*
 * Provides the pieces that turn one listed image into a frame file: the embedded converter
 * program, which is written out fresh and run as a child process, and the picture engine for other
 * formats. converterBytes reads the program from Qt resources, ExtractConverter writes it to disk,
 * and RunAndWait drives any ProcessRunner. RunAndWait is normally given the QProcessRunner from
 * makeProcessRunner; it polls every 100 ms while keeping the host's window and progress display
 * moving. convertPicture works on its own: it makes a frame through a frame maker or the picture
 * loader and reports whether the reading or the saving failed.
 */
#include "conversion.h"

#include "core/errorbox.h"
#include "engine/createhost.h"
#include "engine/fit.h"
#include "engine/framemaker.h"
#include "engine/picturefile.h"
#include "engine/timing.h"
#include "frames.h"
#include "platform/uniquefd.h"

#include <QFile>
#include <QProcess>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

// rcc names the resource's initialiser after the embedded converter; it lives in the
// global namespace.
static void initConverterResource()
{
    Q_INIT_RESOURCE(converter);
}

namespace stillreel {

namespace {

class QProcessRunner : public ProcessRunner {
public:
    bool start(const QString& program, const QStringList& arguments, QString& error) override
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        // Only standard error stays piped, so errorOutput has something to read; the child gets no
        // input and its output is discarded.
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setStandardOutputFile(QProcess::nullDevice());
        // The child goes with us: a killed window must not leave a converter running and
        // writing into a folder nobody will clean. Only async-signal-safe calls here.
        const pid_t parent = ::getpid();
        // getpid is taken here, in the parent, so that after prctl the child can compare its
        // parent's id with it.
        m_process.setChildProcessModifier([parent] {
            // We may have died between the fork and the prctl; the signal would then
            // never come.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
                ::_exit(127);
            }
        });
        m_process.start(QIODevice::ReadOnly);
        if (!m_process.waitForStarted()) {
            error = m_process.errorString();
            return false;
        }
        return true;
    }

    std::optional<int> waitFor(int ms) override
    {
        // Only a process still running after the wait gives nullopt; one that ended before or
        // during the wait falls through and reports its exit.
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(ms)) {
            if (m_process.state() != QProcess::NotRunning) {
                return std::nullopt;
            }
        }
        collectErrors();
        // Every crash gives the same positive code, so callers treat it as a nonzero exit rather
        // than a start failure.
        if (m_process.exitStatus() == QProcess::CrashExit) {
            return 128 + 6; // as a shell reports a process ended by a signal
        }
        return m_process.exitCode();
    }

    void kill() override
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    QString errorOutput() override
    {
        collectErrors();
        return QString::fromLocal8Bit(m_errors).trimmed();
    }

private:
    void collectErrors() { m_errors += m_process.readAllStandardError(); }

    QProcess m_process;
    QByteArray m_errors;
};

[[noreturn]] void throwWriteFailure(const QString& path, int error)
{
    throw StatementError(QStringLiteral("Path/File access error: ") + path + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(error)),
        75);
}

} // namespace

std::unique_ptr<ProcessRunner> makeProcessRunner()
{
    return std::make_unique<QProcessRunner>();
}

QByteArray converterBytes()
{
    initConverterResource();
    QFile resource(QStringLiteral(":/converter/stillreel-pngconv"));
    if (!resource.open(QIODevice::ReadOnly)) {
        throw StatementError(QStringLiteral("Resource not found"), 326);
    }
    return resource.readAll();
}

void ExtractConverter(const QByteArray& bytes, const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // Never run what some earlier file of that name holds: start from nothing.
    if (::unlink(native.constData()) != 0 && errno != ENOENT) {
        throwWriteFailure(path, errno);
    }
    // O_EXCL with O_NOFOLLOW makes the open fail rather than use anything that took the name after
    // the unlink; 0700 lets the owner run the file.
    UniqueFd file {
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700)};
    if (!file.isOpen()) {
        throwWriteFailure(path, errno);
    }
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(file.get(), data, std::size_t(left));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes counts as ENOSPC. The partial file is deleted before the throw, so
        // a truncated converter is never left to run.
        if (written <= 0) {
            const int error = written < 0 ? errno : ENOSPC;
            ::unlink(native.constData());
            throwWriteFailure(path, error);
        }
        data += written;
        left -= written;
    }
    if (file.close() != 0) {
        const int error = errno;
        ::unlink(native.constData());
        throwWriteFailure(path, error);
    }
}

int RunAndWait(ProcessRunner& runner, const QString& program, const QStringList& arguments,
    CreateHost* host, const QString& text, int value, qint64 count, int pollLimit)
{
    QString startError;
    if (!runner.start(program, arguments, startError)) {
        // Every start failure gives the same code; the runner's error text is not part of the
        // result.
        return kRunFailureBase + kRunFileNotFound;
    }
    const auto yield = [host] {
        if (host) {
            host->yield();
        }
    };
    // The share of progress that one image is worth: a count of 4 gives 25, and a count below 1 is
    // treated as 1, giving 100.
    const double perImage = 100.0 / double(count < 1 ? 1 : count);
    int polls = 0;
    int result = 0;
    for (int round = 1;; ++round) {
        // Reading the state also sleeps out the poll, or less once the process has ended.
        const std::optional<int> exitCode = runner.waitFor(100);
        yield();
        if (host) {
            yield();
            ++polls;
            // After 50 polls, about five seconds, the counter appears; waited is 0 on that first
            // poll.
            if (polls >= 50) {
                yield();
                const int waited = polls - 50;
                host->setProgressText(text + (text.isEmpty() ? QString() : QStringLiteral(", "))
                    + QStringLiteral("Please wait.. ") + QString::number(waited));
                // Every 150 polls the value moves up by a tenth of an image's share. Count 4 and
                // value 20 give step 2 and limit 43, so the value goes 20, 22, 24 and on until it
                // holds at 43.
                if (waited % 150 == 0) {
                    const double step = roundHalfEven(perImage / 10);
                    const double limit = roundHalfEven(perImage + value - step);
                    const double next = double(waited / 150) * step + value;
                    host->setProgressValue(next >= limit ? limit : next);
                }
                yield();
            }
            yield();
        }
        yield();
        // Abandonment wins even if the process ended in this round; the process is killed only
        // while it is still running.
        if (host && host->abandoned()) {
            if (!exitCode) {
                runner.kill();
            }
            result = kRunAbandoned;
            break;
        }
        if (exitCode) {
            result = *exitCode;
            break;
        }
        // Rounds count from 1, so the default of 6000 ends a hung converter after about 6000 waits
        // of 100 ms.
        if (round >= pollLimit) {
            runner.kill();
            result = kRunTimedOut;
            break;
        }
    }
    if (host) {
        host->setProgressText(text.isEmpty() ? QStringLiteral("Progress Bar") : text);
    }
    return result;
}

PictureConversion convertPicture(
    const QString& picture, const QString& frameFile, QSize frameSize, FrameMakerPool* makers)
{
    try {
        if (frameSize.isValid() && !frameSize.isEmpty()) {
            FrameMakerPool own;
            const auto maker = (makers ? makers : &own)->take();
            QString error;
            int saveError = 0;
            if (!maker->makeFile(picture, frameSize, frameFile, error, &saveError)) {
                // A maker failure with no system error means the reading failed; a system error
                // marks a failed save and is passed on.
                return {false, saveError == 0, error, false, saveError};
            }
            return {true, false, QString(), maker->partial()};
        }
        const LoadedPicture loaded = loadPicture(picture);
        if (loaded.image.isNull()) {
            return {false, true, loaded.error};
        }
        const QString error = saveFrame(loaded.image, frameFile);
        return {error.isEmpty(), false, error, loaded.partial};
    } catch (const std::bad_alloc&) {
        return {false, true, reason::kTooLargeForMemory};
    }
}

} // namespace stillreel
