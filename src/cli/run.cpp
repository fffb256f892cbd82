/*
 * Drives one command-line run: parses the arguments, answers help, version and codec listing at
 * once, and otherwise makes a video. runVideo sets up the terminal and the Interrupts watcher
 * before anything slow, resolves the output file, collects the pictures, fills a SlideshowRequest
 * and hands it to createSlideshow. It then prints either the reason no video was written or a
 * one-line summary. The exit code tells these apart: usage error, no video, a stopped run's signal
 * code, or a written video.
 */
#include "run.h"

#include "clioptions.h"
#include "inputs.h"
#include "interrupts.h"
#include "slideshow.h"
#include "terminal.h"
#include "terminaldialogs.h"
#include "terminalhost.h"

#include "engine/soundtrack.h"
#include "platform/nativepath.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <new>

namespace stillreel::cli {

namespace {

const QString kOutputFileName = QStringLiteral("output.avi");

void print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = displayPath(text).toUtf8();
    // Flushed at once, so nothing stays in the stdio buffer if the tool is ended through _exit,
    // which skips that flush.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int usageError(const QString& error)
{
    print(stderr,
        QStringLiteral("stillreel: ") + terminalText(error) + QLatin1Char('\n') + usageText()
            + QStringLiteral("Try 'stillreel --help' for more.\n"));
    return kExitUsage;
}

QString summaryLine(const OutputTarget& target, const SlideshowResult& result)
{
    // The video's length is frames times the seconds per frame; for example, 250 frames at 0.04 s
    // each give 10 s.
    const double seconds = double(result.frames) * result.timing.secondsPerFrame();
    return QStringLiteral("stillreel: wrote %1: %2 frame%3 of %4x%5, %6, %7")
        .arg(QDir::toNativeSeparators(target.file))
        .arg(result.frames)
        .arg(result.frames == 1 ? QString() : QStringLiteral("s"))
        .arg(result.frameSize.width())
        .arg(result.frameSize.height())
        .arg(result.withMusic ? showLength(result.timing, result.frames).text()
                    + QStringLiteral(" with music (%1)").arg(audioCodecName(result.audioCodec))
                              : durationText(seconds),
            byteSizeText(QFileInfo(target.file).size()));
}

int runVideo(const ParseOutcome& parsed)
{
    const CliOptions& options = parsed.options;
    // Progress is drawn only when not quiet and stderr is a terminal; that choice also decides
    // whether the farewell line first clears the progress line.
    Terminal terminal(stderr, !options.quiet && Terminal::isTerminal(stderr));
    // From here on Ctrl-C ends the tool within a second, whatever it is doing.
    Interrupts interrupts((terminal.showsProgress() ? QByteArrayLiteral("\r\x1b[K") : QByteArray())
        + QStringLiteral("stillreel: no video was written: %1\n").arg(kInterrupted).toUtf8());
    for (const QString& warning : parsed.warnings) {
        terminal.printLine(QStringLiteral("stillreel: ") + warning);
    }

    QString error;
    const std::optional<OutputTarget> target
        = resolveOutput(options.output, options.container, error);
    if (!target) {
        terminal.printLine(QStringLiteral("stillreel: ") + error);
        return kExitNoVideo;
    }

    TerminalDialogs dialogs(terminal,
        compressionFor(options.codec, options.quality, options.keyFrameEvery.value_or(0)));
    const CollectedInputs inputs = collectInputs(options.inputs, options.extension, dialogs);
    for (const QString& missing : inputs.missing) {
        terminal.printLine(
            QStringLiteral("stillreel: cannot read %1: no such file or folder").arg(missing));
    }
    if (inputs.pictures.isEmpty()) {
        terminal.printLine(
            QStringLiteral("stillreel: no pictures found in %1; no video was written")
                .arg(options.inputs.join(QStringLiteral(", "))));
        return kExitNoVideo;
    }

    TerminalHost host(terminal, dialogs);
    SlideshowRequest request;
    request.pictures = inputs.pictures;
    request.outputFile = target->file;
    request.timing = options.timing;
    request.watch = &interrupts;
    request.music = options.music;
    request.keepFittingPhotos = options.keepFittingPhotos;
    request.container = options.container;
    if (options.motion.on) {
        request.motion = options.motion;
    }
    SlideshowResult result;
    try {
        result = createSlideshow(request, host);
    } catch (const std::bad_alloc&) {
        // A picture too large is left out where it is made; this is the video's own memory
        // (its buffers, the codec), so no video can be made. What was written is gone.
        result = SlideshowResult();
        result.reason = QStringLiteral("the video needs more memory than is available");
    }
    terminal.clearProgress();
    if (!result.written) {
        terminal.printLine(QStringLiteral("stillreel: no video was written: ") + result.reason);
        // A run stopped by a signal exits with 128 plus the signal's number, so it can be told
        // from an ordinary failure.
        return Interrupts::exitCode() != 0 ? Interrupts::exitCode() : kExitNoVideo;
    }
    terminal.printLine(summaryLine(*target, result));
    return kExitVideoWritten;
}

} // namespace

std::optional<OutputTarget> resolveOutput(const QString& output, QString& error)
{
    return resolveOutput(output, media::Container::Avi, error);
}

std::optional<OutputTarget> resolveOutput(
    const QString& output, media::Container container, QString& error)
{
    const QFileInfo info(output);
    // An existing folder gets output.avi, or "output." plus the container's suffix, inside it.
    if (info.isDir()) {
        const QString folder = info.absoluteFilePath();
        return OutputTarget {folder,
            QDir(folder).filePath(container == media::Container::Avi
                    ? kOutputFileName
                    : QStringLiteral("output.") + media::containerSuffix(container))};
    }
    // A path that is not a folder counts as a file only if it ends in the container's suffix, in
    // any letter case. Anything else is reported as a folder that does not exist: "clips/new", for
    // example.
    if (!output.endsWith(
            QLatin1Char('.') + media::containerSuffix(container), Qt::CaseInsensitive)) {
        error = QStringLiteral("output folder does not exist: %1").arg(output);
        return std::nullopt;
    }
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir()) {
        error = QStringLiteral("output folder does not exist: %1")
                    .arg(QDir::toNativeSeparators(folder.filePath()));
        return std::nullopt;
    }
    return OutputTarget {folder.absoluteFilePath(), info.absoluteFilePath()};
}

QString durationText(double seconds)
{
    // Under a minute, four significant digits, so 12.5 gives "12.5 s"; from a minute on, the
    // seconds are rounded to whole ones for clockText.
    if (seconds < 60.0) {
        return QLocale::c().toString(seconds, 'g', 4) + QStringLiteral(" s");
    }
    return clockText(qint64(seconds + 0.5));
}

QString byteSizeText(qint64 bytes)
{
    constexpr double kKilo = 1024.0;
    // Steps are powers of 1024: 3000 bytes give "3 KB" with no decimals, megabytes get one
    // decimal, gigabytes two.
    if (bytes < 1024) {
        return QStringLiteral("%1 bytes").arg(bytes);
    }
    if (bytes < 1024 * 1024) {
        return QStringLiteral("%1 KB").arg(QLocale::c().toString(bytes / kKilo, 'f', 0));
    }
    if (bytes < qint64(1024) * 1024 * 1024) {
        return QStringLiteral("%1 MB").arg(QLocale::c().toString(bytes / kKilo / kKilo, 'f', 1));
    }
    return QStringLiteral("%1 GB").arg(
        QLocale::c().toString(bytes / kKilo / kKilo / kKilo, 'f', 2));
}

int run(const QStringList& arguments)
{
    const ParseOutcome parsed = parseCommandLine(arguments);
    switch (parsed.action) {
    // Help, version and codec listing print to stdout and return the same code as a written video.
    case ParseOutcome::Action::Help: print(stdout, helpText()); return kExitVideoWritten;
    case ParseOutcome::Action::Version: print(stdout, versionText()); return kExitVideoWritten;
    case ParseOutcome::Action::ListCodecs: print(stdout, codecListText()); return kExitVideoWritten;
    case ParseOutcome::Action::UsageError: return usageError(parsed.error);
    case ParseOutcome::Action::Run: break;
    }
    return runVideo(parsed);
}

} // namespace stillreel::cli
