#pragma once

// Image conversion: every image of the list becomes a 24-bit bitmap frame file. Bitmaps are
// copied, PNGs go through our converter program in a child process, other pictures through
// Qt's image reader.

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace stillreel {

class CreateHost;
class FrameMakerPool;

// Starts and watches one child process. Programs are always started with an argument
// vector, never through a shell.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // false, with the reason, when the program cannot be started.
    virtual bool start(const QString& program, const QStringList& arguments, QString& error) = 0;
    // Waits up to ms milliseconds; the exit code once the process has ended, else nullopt.
    virtual std::optional<int> waitFor(int ms) = 0;
    // Ends a process that has to be given up on.
    virtual void kill() = 0;
    // What the process wrote to its error output so far.
    virtual QString errorOutput() = 0;
};

// The production runner: QProcess, no window, no input, error output kept. The child is
// killed when the thread that started it ends (the system ties it to that thread), so a
// runner is started from the thread that waits for it.
std::unique_ptr<ProcessRunner> makeProcessRunner();

// The converter program embedded in this program.
QByteArray converterBytes();

// Writes the converter fresh (mode 0700) at path, replacing whatever had that name.
// Throws StatementError when it cannot be written completely.
void ExtractConverter(const QByteArray& bytes, const QString& path);

// RunAndWait's result when the program cannot be started: the error number plus this base.
constexpr int kRunFailureBase = -2147221504;
constexpr int kRunFileNotFound = 53;
// A converter that runs this many polls (about ten minutes) is taken to hang and is ended.
constexpr int kDefaultConverterPollLimit = 6000;
constexpr int kRunTimedOut = kRunFailureBase + 1460;
// The host was abandoned while the program ran; the process has been ended.
constexpr int kRunAbandoned = kRunFailureBase + 1223;

// Runs the program and waits for it in polls of 100 ms, keeping the window alive. With a host,
// the progress text gains ", Please wait.. N" after 50 polls and the value creeps forward
// every 150 polls, up to 100/count beyond value. Returns the exit code; kRunFailureBase plus
// an error number when it cannot start; kRunTimedOut after pollLimit polls and kRunAbandoned
// once the host is abandoned (the process is then ended).
int RunAndWait(ProcessRunner& runner, const QString& program, const QStringList& arguments,
    CreateHost* host, const QString& text, int value, qint64 count,
    int pollLimit = kDefaultConverterPollLimit);

// Converts one picture of the picture kind into a 24-bit frame file. The failure, if any,
// and whether it was the reading (true) or the saving (false) that failed.
struct PictureConversion {
    bool ok = true;
    bool readFailed = false;
    QString error;
    bool partial = false; // a damaged JPEG kept with the part that could be decoded
    int systemError = 0; // why the frame file could not be written, when the system said
};
// With a frame size, the picture is drawn fitted at that size straight away (the size the
// video will have), through the picture engine's fast paths, by a maker from makers when
// given; else at its own size.
PictureConversion convertPicture(const QString& picture, const QString& frameFile,
    QSize frameSize = QSize(), FrameMakerPool* makers = nullptr);

} // namespace stillreel
