#include "createvideo.h"

#include "core/apptitle.h"
#include "core/errorbox.h"
#include "engine/createhost.h"
#include "engine/fit.h"
#include "engine/framemaker.h"
#include "engine/framesize.h"
#include "engine/lookahead.h"
#include "engine/picturefile.h"
#include "engine/soundtrack.h"
#include "engine/workpool.h"
#include "frames.h"
#include "imagelist/paths.h"
#include "platform/aviservice.h"
#include "platform/codecs.h"
#include "platform/dialogs.h"
#include "workfolder.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace stillreel {

namespace {

void showMessage(CreateHost& host, const QString& text)
{
    host.dialogs().message(text, MessageButtons::Ok, MessageIcon::None, appTitle());
}

[[noreturn]] void throwUnreadable(const QString& path, const QString& reason)
{
    throw StatementError(QStringLiteral("Cannot read picture ") + path
            + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason),
        errnum::kFileNotFound);
}

// The file the work folder could not take, and why.
struct NoRoom {
    QString file;
    int error = 0;
};

// Statements 152 to 160 for one image on the caller's thread: bitmaps and PNGs.
// Frame files that the converter or a copy made at their own size, drawn at the size the
// video is expected to take by a worker of their own while the list goes on, so that the fit
// step finds them done (fitFrameAhead). One at a time: each holds a frame maker's memory.
class FitAhead {
public:
    FitAhead(QSize expected, FrameMakerPool& makers)
        : m_expected(expected)
        , m_makers(makers)
        , m_pool(std::make_unique<WorkPool>(1))
    { }

    void add(const QString& frameFile)
    {
        if (!m_expected.isValid() || !m_pool || !FileExists(frameFile)) {
            return;
        }
        m_fitted.push_back(m_pool->submit([frameFile, size = m_expected, makers = &m_makers] {
            fitFrameAhead(frameFile, size, *makers);
        }));
    }

    // Waits for every frame being fitted ahead while the window goes on, unless the run has
    // stopped: then those not yet started are dropped. Either way none is running after it.
    void finish(CreateHost& host, bool stopped)
    {
        for (std::future<void>& fitted : m_fitted) {
            while (!stopped && !host.abandoned()
                && fitted.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
                host.yield();
            }
        }
        m_fitted.clear();
        m_pool.reset();
    }

private:
    QSize m_expected;
    FrameMakerPool& m_makers;
    std::vector<std::future<void>> m_fitted;
    std::unique_ptr<WorkPool> m_pool; // last: its jobs end before what they use goes
};

struct ConversionContext {
    CreateHost& host;
    GuardedProcedure& proc;
    const CreateOptions& options;
    const WorkPaths& paths;
    qint64 count;
    std::optional<NoRoom> full; // set once the work folder is full: the run stops
    FitAhead* fitAhead = nullptr;
};

// The picture engine's verdict on a picture before it is copied: a file that is not a
// regular file is never opened for copying, and a picture whose header the engine refuses
// (no picture, cut short, too large) gets no frame file to set the video's size.
PictureFormat checkedFormat(const QString& image)
{
    QString why;
    const std::optional<PictureHeader> header = readPictureHeader(image, why);
    if (!header) {
        throwUnreadable(image, why);
    }
    return header->format;
}

// A failed write into the work folder: a full folder stops the run rather than costing the
// picture, so it is noted and reported once, at the end.
bool noteNoRoom(ConversionContext& c, const QString& file, int error)
{
    if (error <= 0 || !isNoRoomError(error)) {
        return false;
    }
    c.full = NoRoom {FileNamePart(file), error};
    return true;
}

// A writer that does not tell why it failed: whether the folder can take what it was writing.
bool checkRoom(ConversionContext& c, const QString& file, qint64 bytes)
{
    return noteNoRoom(c, file, roomCheck(c.paths.workFolder, bytes));
}

qint64 frameBytesOf(const QString& image)
{
    const std::optional<QSize> size = pictureSize(image);
    return size ? frameFileBytes(*size) : 0;
}

void copyIntoWork(ConversionContext& c, const QString& image, const QString& target)
{
    const int error = copyIntoWorkFolder(image, target);
    if (noteNoRoom(c, target, error)) {
        return;
    }
    if (error != 0 || !FileExists(target)) {
        throwUnreadable(image,
            error > 0 ? QString::fromLocal8Bit(std::strerror(error))
                      : QStringLiteral("File not found"));
    }
}

void convertPng(ConversionContext& c, const QString& image, qint64 i)
{
    const QString copy = pngCopyPath(c.paths.workFolder, i);
    PictureFormat format = PictureFormat::Unknown;
    const bool copied = c.proc.step(152, [&] {
        format = checkedFormat(image);
        copyIntoWork(c, image, copy);
    });
    if (!copied || c.full) {
        return;
    }
    if (format != PictureFormat::Png) {
        // Named .png but holding another kind of picture: the converter reads PNGs only,
        // so the picture engine makes the frame file from the copy.
        c.proc.step(154, [&] {
            const PictureConversion done
                = convertPicture(copy, frameFilePath(c.paths.workFolder, i));
            if (!done.ok) {
                throwUnreadable(image, done.error);
            }
        });
        return;
    }
    c.proc.step(154, [&] {
        const std::unique_ptr<ProcessRunner> runner = c.options.makeRunner();
        const int code = RunAndWait(*runner, c.paths.converterFile,
            {QStringLiteral("-out"), QStringLiteral("bmp"), copy}, &c.host, c.host.progressText(),
            int(roundHalfEven(c.host.progressValue())), c.count, c.options.converterPollLimit);
        if (code == kRunAbandoned) {
            return; // the work folder is removed at the end of the run
        }
        const QString frame = frameFilePath(c.paths.workFolder, i);
        if (code != 0 || !FileExists(frame)) {
            QFile::remove(frame);
            if (code >= 0 && checkRoom(c, frame, frameBytesOf(image))) {
                return;
            }
            QString reason = runner->errorOutput().section(QLatin1Char('\n'), 0, 0);
            reason.remove(QRegularExpression(QStringLiteral("^stillreel-pngconv: ")));
            if (code == kRunTimedOut) {
                reason = QStringLiteral("the converter did not finish in time");
            } else if (code < 0) {
                reason = QStringLiteral("the converter could not be started");
            } else if (reason.isEmpty()) {
                reason = QStringLiteral("the converter made no bitmap");
            }
            throwUnreadable(image, reason);
        }
    });
}

void convertBitmap(ConversionContext& c, const QString& image, qint64 i, QSize expected)
{
    const QString frame = frameFilePath(c.paths.workFolder, i);
    c.proc.step(160, [&] {
        if (checkedFormat(image) == PictureFormat::Bmp) {
            copyIntoWork(c, image, frame);
            return;
        }
        // Named .bmp but holding another kind of picture: the picture engine makes its frame,
        // so that a damaged one is named here as it would be under its own name.
        const PictureConversion done = convertPicture(image, frame, expected);
        if (!done.ok && (done.readFailed || !noteNoRoom(c, frame, done.systemError))) {
            throwUnreadable(image, done.error);
        }
        if (done.ok && done.partial) {
            throw StatementError(partialText(image), errnum::kFileNotFound);
        }
    });
}

// Fitting rewrites the frames at the common size, which can need more room than converting
// did; frames it had to drop for want of room would silently leave the video.
void checkFittedFrames(ConversionContext& c, const std::vector<qint64>& before, QSize common)
{
    std::vector<qint64> lost;
    for (const qint64 n : before) {
        if (!FileExists(frameFilePath(c.paths.workFolder, n))) {
            lost.push_back(n);
        }
    }
    if (!lost.empty()) {
        checkRoom(c, frameFilePath(c.paths.workFolder, lost.front()),
            qint64(lost.size()) * frameFileBytes(common));
    }
}

std::vector<qint64> frameFilesPresent(const QString& workFolder, qint64 count)
{
    std::vector<qint64> present;
    for (qint64 n = 1; n <= count; ++n) {
        if (FileExists(frameFilePath(workFolder, n))) {
            present.push_back(n);
        }
    }
    return present;
}

// About the room a run needs in its work folder: every frame at the common size, the PNG
// copies and the converter.
qint64 roomNeeded(const CreateInputs& inputs, qint64 count, qint64 converterSize)
{
    qint64 largest = 0, frames = 0, copies = 0;
    for (qint64 i = 1; i <= count; ++i) {
        QString image;
        if (!quietly([&] { image = inputs.itemText(i); })) {
            continue;
        }
        if (const std::optional<QSize> size = pictureSize(image)) {
            ++frames;
            largest = std::max(largest, frameFileBytes(*size));
        }
        if (imageKind(image) == ImageKind::Png) {
            copies += QFileInfo(image).size();
        }
    }
    return frames * largest + copies + converterSize;
}

// The size the video will have when every picture reads: the upright size of largest area
// (the first of equal areas), from the headers, as the frame survey will find it. Pictures
// of the picture kind are drawn at it straight away, so the fit step finds them done; when
// some picture then fails, the survey finds a smaller size and the fit step redraws.
QSize expectedFrameSize(CreateHost& host, const CreateInputs& inputs, qint64 count)
{
    FrameSizeSurvey survey;
    for (qint64 i = 1; i <= count && !host.abandoned(); ++i) {
        if (i % 16 == 0) {
            host.yield();
        }
        QString image;
        QString why;
        std::optional<PictureHeader> header;
        if (!quietly([&] { image = inputs.itemText(i); })
            || !(header = readPictureHeader(image, why))) {
            continue;
        }
        survey.add(header->upright());
    }
    return survey.size();
}

// The size the video will have from the pictures that made it into the work folder: pictures
// of the picture kind by their headers (their frames are drawn at the size expected), the
// others by their frame files. Differs from the size expected when a picture whose header
// was sound but whose data was not set that size.
QSize heldFrameSize(const CreateInputs& inputs, const QString& workFolder, qint64 count)
{
    FrameSizeSurvey survey;
    for (qint64 i = 1; i <= count; ++i) {
        const QString frame = frameFilePath(workFolder, i);
        QString image;
        if (!FileExists(frame) || !quietly([&] { image = inputs.itemText(i); })) {
            continue;
        }
        const std::optional<QSize> size
            = imageKind(image) == ImageKind::Picture ? pictureSize(image) : frameFileSize(frame);
        if (size) {
            survey.add(*size);
        }
    }
    return survey.size();
}

// Draws the frames of the picture kind again at the size the video will really have.
void redrawPictures(CreateHost& host, const CreateInputs& inputs, const QString& workFolder,
    qint64 count, QSize frameSize, FrameMakerPool& makers)
{
    for (qint64 i = 1; i <= count && !host.abandoned(); ++i) {
        host.yield();
        const QString frame = frameFilePath(workFolder, i);
        QString image;
        if (!FileExists(frame) || !quietly([&] { image = inputs.itemText(i); })
            || imageKind(image) != ImageKind::Picture) {
            continue;
        }
        if (!convertPicture(image, frame, frameSize, &makers).ok) {
            QFile::remove(frame); // the fit step would otherwise keep it at the old size
        }
    }
}

// Empty when some codec takes frames of this size; else why none does, with each one's limit.
QString noCodecText(QSize frame)
{
    const QStringList lines = avi::noCodecTakes(frame.width(), frame.height());
    if (lines.isEmpty()) {
        return {};
    }
    return lines.join(QStringLiteral("\r\n"))
        + QStringLiteral("\r\n\r\nEvery frame takes the size of the largest picture: make that "
                         "picture smaller or leave it out.");
}

// Holds the caller's busy flag for one run: a failure that escapes the guarded statements
// must not leave the window refusing every later run.
class BusyHold {
public:
    explicit BusyHold(bool& busy)
        : m_busy(busy)
    {
        m_busy = true;
    }
    ~BusyHold() { m_busy = false; }
    BusyHold(const BusyHold&) = delete;
    BusyHold& operator=(const BusyHold&) = delete;

private:
    bool& m_busy;
};

bool anyFrameFile(const QString& workFolder, qint64 count)
{
    for (qint64 n = 1; n <= count; ++n) {
        if (FileExists(frameFilePath(workFolder, n))) {
            return true;
        }
    }
    return false;
}

} // namespace

namespace createtext {

QString done()
{
    return QStringLiteral("Done.\r\n\r\nPlease open with 'Media Player Classic - Home Cinema'\r\n(")
        + kPlayerAddress + QStringLiteral(")");
}

QString notWritten(NotWrittenReason reason, const QString& detail)
{
    QString why;
    switch (reason) {
    case NotWrittenReason::Cancelled:
        why = QStringLiteral("The compression dialog was cancelled.");
        break;
    case NotWrittenReason::NoPicture:
        why = QStringLiteral("None of the pictures could be read.");
        break;
    case NotWrittenReason::WorkFolder:
        why = QStringLiteral("The work folder for the frames could not be prepared")
            + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail) + QStringLiteral(".");
        break;
    case NotWrittenReason::WorkFolderFull:
    case NotWrittenReason::NoCodec:
    case NotWrittenReason::Motion: why = detail; break;
    case NotWrittenReason::Music:
        why = detail.left(1).toUpper() + detail.mid(1) + QStringLiteral(".");
        break;
    case NotWrittenReason::Abandoned: why = QStringLiteral("The program was closed."); break;
    case NotWrittenReason::WriteFailed:
    case NotWrittenReason::None:
        why = QStringLiteral("The video file could not be written.")
            + (detail.isEmpty() ? QString()
                                : QStringLiteral("\r\n\r\n") + detail + QStringLiteral("."));
        break;
    }
    return QStringLiteral("No video was written.\r\n\r\n") + why;
}

QString noRoom(const QString& folder, const QString& file, int error, qint64 bytesNeeded)
{
    const qint64 megabytes = std::max<qint64>(1, (bytesNeeded + 999999) / 1000000);
    return QStringLiteral("The work folder in %1 is full: %2 could not be written (%3). This run "
                          "needs about %4 MB there; free some room or set TEMP to a folder "
                          "with more.")
        .arg(
            folder, file, QString::fromLocal8Bit(std::strerror(error)), QString::number(megabytes));
}

} // namespace createtext

namespace {

// Statements 104 to 108: how long each image shows, from the field the option chooses; note:
// a timing the video cannot show as given, and what it shows instead.
void readTiming(
    GuardedProcedure& proc, const CreateInputs& inputs, FrameTiming& timing, QString& note)
{
    if (proc.test(104, [&] { return inputs.option1; })) {
        proc.step(106, [&] {
            const std::optional<double> pause = readFieldNumber(inputs.text1);
            timing = pauseTiming(pause ? *pause : std::nan(""));
            note = choosePause(*pause)->note;
        });
    } else {
        proc.step(108, [&] {
            const std::optional<double> perSecond = readFieldNumber(inputs.text2);
            if (!perSecond) {
                throw StatementError(QStringLiteral("Type mismatch"), errnum::kTypeMismatch);
            }
            const TimingChoice choice = chooseImagesPerSecond(*perSecond);
            timing = choice.timing;
            note = choice.note;
        });
    }
}

// Statements 110 to 114: the outcome of the first check that fails, once its message is
// shown; nullopt when the run goes ahead.
std::optional<CreateOutcome> failedCheck(
    CreateHost& host, GuardedProcedure& proc, const CreateInputs& inputs)
{
    const auto refuse = [&](CreateOutcome outcome, const QString& message) {
        proc.step(outcome == CreateOutcome::NoDelay  ? 200
                : outcome == CreateOutcome::NoFolder ? 202
                                                     : 204,
            [&] { showMessage(host, message); });
        proc.at(206);
        return std::optional<CreateOutcome>(outcome);
    };
    if (!proc.test(110, [&] { return inputs.count() >= 1; })) {
        return refuse(CreateOutcome::NoFiles, createtext::kNoFiles);
    }
    if (!proc.test(112, [&] { return IsFolder(inputs.text3); })) {
        return refuse(CreateOutcome::NoFolder, createtext::kNoFolder);
    }
    if (!proc.test(114, [&] {
            return readFieldNumber(inputs.text1).has_value()
                || readFieldNumber(inputs.text2).has_value();
        })) {
        return refuse(CreateOutcome::NoDelay, createtext::kNoDelay);
    }
    return std::nullopt;
}

// Statements 128 to 132: the length of the list, and the converter written into the work
// folder; the converter's size.
qint64 placeConverter(ConversionContext& context, const CreateInputs& inputs, qint64& count)
{
    QByteArray converter;
    context.proc.step(128, [&] { count = inputs.count(); });
    context.proc.step(130, [&] { converter = converterBytes(); });
    context.proc.step(132, [&] {
        context.host.yield();
        if (context.host.abandoned()) {
            return;
        }
        try {
            ExtractConverter(converter, context.paths.converterFile);
        } catch (const StatementError&) {
            if (!checkRoom(context, context.paths.converterFile, converter.size())) {
                throw;
            }
        }
    });
    return converter.size();
}

// Statements 156 and 158 for a picture converted on a worker thread: its error box, unless
// it failed for want of room in the work folder, which stops the run instead.
void reportPicture(ConversionContext& context, const std::optional<PictureConversion>& done,
    const QString& image, qint64 i, QSize expected)
{
    // The system's own word when it gave one; several frames are written at once, so a room
    // check afterwards could find the room others freed.
    const auto noRoom = [&] {
        const QString frame = frameFilePath(context.paths.workFolder, i);
        return done->systemError != 0
            ? noteNoRoom(context, frame, done->systemError)
            : checkRoom(context, frame,
                expected.isEmpty() ? frameBytesOf(image) : frameFileBytes(expected));
    };
    if (done && !done->ok && !context.host.abandoned() && (done->readFailed || !noRoom())) {
        context.proc.step(
            done->readFailed ? 156 : 158, [&] { throwUnreadable(image, done->error); });
    }
    if (done && done->ok && done->partial && !context.host.abandoned()) {
        context.proc.step(
            156, [&] { throw StatementError(partialText(image), errnum::kFileNotFound); });
    }
}

void startFitting(ConversionContext& context, qint64 i)
{
    if (context.fitAhead && !context.full && !context.host.abandoned()) {
        context.fitAhead->add(frameFilePath(context.paths.workFolder, i));
    }
}

// Statements 136 to 162: every image of the list into the work folder, in list order.
// Pictures of the picture kind decode on worker threads, ahead of the list's position; their
// error boxes still come in list order. Returning ends the look-ahead, and so waits for its
// workers, before anything else touches the work folder.
void convertImages(
    ConversionContext& context, const CreateInputs& inputs, QSize expected, FrameMakerPool& makers)
{
    CreateHost& host = context.host;
    GuardedProcedure& proc = context.proc;
    const qint64 count = context.count;
    const WorkPaths& paths = context.paths;
    // The workers may run as far ahead of the list's position as the list goes: while this
    // thread converts a PNG or copies a bitmap, which can take it half a second for a photo,
    // they go on with the pictures after it. What they hand back is only whether each frame
    // file was written, and jobs not yet started are dropped when the run stops.
    Lookahead<PictureConversion> ahead(
        count, int(std::min<qint64>(count, INT_MAX)),
        [&](qint64 j) -> Lookahead<PictureConversion>::Job {
            QString image;
            if (!quietly([&] { image = inputs.itemText(j); })
                || imageKind(image) != ImageKind::Picture) {
                return {};
            }
            const QString frame = frameFilePath(paths.workFolder, j);
            return [image, frame, expected, pool = &makers] {
                return convertPicture(image, frame, expected, pool);
            };
        },
        jobsAhead());
    for (qint64 i = 1; i <= count && !host.abandoned() && !context.full; ++i) {
        proc.step(136, [&] { host.yield(); });
        if (host.abandoned()) {
            break;
        }
        QString image;
        proc.step(138, [&] { image = inputs.itemText(i); });
        proc.step(140, [&] { host.setProgressValue(double(i) / double(count) * 20); });
        proc.step(142,
            [&] { host.setProgressText(QStringLiteral("Processing: ") + FileNamePart(image)); });
        proc.step(144, [&] { host.yield(); });
        if (host.abandoned()) {
            break;
        }
        proc.at(146);
        switch (imageKind(image)) {
        case ImageKind::Bitmap:
            convertBitmap(context, image, i, expected);
            startFitting(context, i);
            break;
        case ImageKind::Png:
            convertPng(context, image, i);
            startFitting(context, i);
            break;
        case ImageKind::Picture:
            reportPicture(context, ahead.take(i, [&host] { host.yield(); }), image, i, expected);
            break;
        }
        proc.at(162);
    }
}

// Statements 164 to 176: the size every frame takes, and every frame fitted to it.
QSize fitFrames(ConversionContext& context, bool workReady, FrameMakerPool& makers)
{
    CreateHost& host = context.host;
    GuardedProcedure& proc = context.proc;
    const WorkPaths& paths = context.paths;
    proc.step(164, [&] { host.setProgressValue(20); });
    proc.step(
        166, [&] { host.setProgressText(QStringLiteral("Processing: Image sizes calculation")); });
    if (workReady) {
        proc.step(168, [&] { DeleteFiles(paths.converterFile); });
    }
    int largestWidth = 0, largestHeight = 0;
    proc.at(170);
    proc.at(172);
    if (!host.abandoned() && !context.full) {
        proc.step(174,
            [&] { FindFrameSize(paths.workFolder, context.count, largestHeight, largestWidth); });
        proc.step(176, [&] {
            const std::vector<qint64> converted
                = frameFilesPresent(paths.workFolder, context.count);
            FitFramesToSize(
                host, paths.workFolder, context.count, largestHeight, largestWidth, makers);
            if (!host.abandoned()) {
                checkFittedFrames(context, converted, QSize(largestWidth, largestHeight));
            }
        });
    }
    return QSize(largestWidth, largestHeight);
}

// The makers' frame buffers that hold a frame of the video's size, as many as the writer
// loads frames ahead: a photo's frame is tens of megabytes, and memory had afresh costs
// clearing and mapping every page first.
std::vector<std::vector<uint8_t>> frameBuffersOf(FrameMakerPool& makers, QSize frame)
{
    std::vector<std::vector<uint8_t>> buffers;
    const auto wanted = size_t(jobsAhead() + 1);
    makers.forEachFree([&](FrameMaker& maker) {
        std::vector<uint8_t> buffer = maker.takeFrameBuffer();
        if (buffers.size() < wanted && !buffer.empty()
            && qint64(buffer.size()) == dibImageSize(frame)) {
            buffers.push_back(std::move(buffer));
        }
    });
    return buffers;
}

// Statements 180 to 188: the video file from the frames; why no video was written, or None.
NotWrittenReason writeVideo(ConversionContext& context, CreateResult& result, FrameTiming timing,
    QSize largest, const ShowMusic& music, const MotionFrames& motion,
    std::vector<std::vector<uint8_t>> spareFrames)
{
    CreateHost& host = context.host;
    GuardedProcedure& proc = context.proc;
    proc.step(180, [&] { host.setProgressValue(50); });
    proc.step(
        182, [&] { host.setProgressText(QStringLiteral("Processing: Video file writing... ")); });
    proc.step(184, [&] { avi::fileInit(); });
    NotWrittenReason reason = NotWrittenReason::WriteFailed;
    proc.step(186, [&] {
        const WriteResult written = WriteAviFile(host, result.outputPath, timing,
            context.paths.workFolder, music, motion, std::move(spareFrames));
        result.framesWritten = written.framesWritten;
        if (!written.path.isEmpty()) {
            result.outputPath = written.path;
        }
        if ((!music.silent() || motion.choice.on) && written.timing.rate != 0) {
            result.timing = written.timing;
        }
        switch (written.outcome) {
        case WriteOutcome::Written: reason = NotWrittenReason::None; break;
        case WriteOutcome::Cancelled:
            // A dialog in which no codec could be chosen was not the user's choice.
            result.detail = noCodecText(largest);
            reason
                = result.detail.isEmpty() ? NotWrittenReason::Cancelled : NotWrittenReason::NoCodec;
            break;
        case WriteOutcome::NoFrame: reason = NotWrittenReason::NoPicture; break;
        case WriteOutcome::Failed:
            reason = NotWrittenReason::WriteFailed;
            result.detail = written.reason;
            break;
        case WriteOutcome::Abandoned: reason = NotWrittenReason::Abandoned; break;
        case WriteOutcome::Refused:
            reason = NotWrittenReason::Motion;
            result.detail = written.reason;
            break;
        }
    });
    proc.step(188, [&] { avi::fileExit(); });
    return reason;
}

// Statements 190 to 198: the work folder gone, the window as before the run, and the run's
// last word.
void endRun(CreateHost& host, GuardedProcedure& proc, RunWorkFolder* work, NotWrittenReason reason,
    CreateResult& result)
{
    if (work != nullptr) {
        proc.step(190, [&] { work->remove(); });
    }
    proc.step(192, [&] { host.setBusyPointer(false); });
    proc.step(194, [&] { host.setProgressValue(0); });
    proc.step(196, [&] { host.setProgressText(QStringLiteral("Progress Bar")); });
    result.reason = reason;
    result.outcome
        = reason == NotWrittenReason::None ? CreateOutcome::Written : CreateOutcome::NotWritten;
    // Nobody is left to read a message once the program has been closed.
    if (reason != NotWrittenReason::Abandoned) {
        proc.step(198, [&] {
            showMessage(host,
                reason == NotWrittenReason::None ? createtext::done()
                                                 : createtext::notWritten(reason, result.detail));
        });
    }
}

// The pictures of the list by position (entry N at N - 1; empty where an entry cannot be
// read), for a moving slideshow to draw its frames from and for photos kept as they are.
QStringList listedPictures(const CreateInputs& inputs, qint64 count)
{
    QStringList pictures;
    for (qint64 i = 1; i <= count; ++i) {
        QString image;
        quietly([&] { image = inputs.itemText(i); });
        pictures << image;
    }
    return pictures;
}

// Why the crossfade cannot go between the pictures of the list at the timing asked for, or
// empty. Said before any work, as the pictures are listed; the writer asks again of those
// that could be read.
QString crossfadeRefusal(const CreateInputs& inputs, FrameTiming timing, const ShowMusic& music)
{
    if (!inputs.motion.on || inputs.motion.crossfadeMilliseconds <= 0) {
        return {};
    }
    qint64 count = 0;
    if (!quietly([&] { count = inputs.count(); }) || count < 1) {
        return {};
    }
    FrameTiming stream = streamTiming(timing);
    if (!music.silent()) {
        stream = planSound(count, stream, totalSamples(music.tracks), music.choice.fit).timing;
    }
    QString why;
    scheduleMotion(listedPictures(inputs, count), stream, inputs.motion, why);
    return why;
}

} // namespace

CreateResult CreateVideo(
    CreateHost& host, const CreateInputs& inputs, bool& busy, const CreateOptions& options)
{
    CreateResult result;
    GuardedProcedure proc(host.dialogs(), origin::kCreateVideo);

    proc.at(100);
    if (busy) {
        result.outcome = CreateOutcome::AlreadyRunning;
        return result;
    }
    proc.at(102);
    const BusyHold hold(busy);

    // Until a timing field gives one, each image shows for a second.
    FrameTiming timing {0, 1};
    QString timingNote;
    readTiming(proc, inputs, timing, timingNote);
    result.timing = streamTiming(timing);
    if (const std::optional<CreateOutcome> refused = failedCheck(host, proc, inputs)) {
        result.outcome = *refused;
        return result;
    }
    // Said once the run is sure to go ahead, before the work starts.
    if (!timingNote.isEmpty()) {
        proc.step(114, [&] { showMessage(host, timingNote); });
    }

    proc.step(116, [&] { host.setBusyPointer(true); });
    // A music file that cannot be read stops the run before any work, the old video kept.
    ShowMusic music;
    if (!inputs.music.silent() && !readShowMusic(inputs.music, music, result.detail)) {
        endRun(host, proc, nullptr, NotWrittenReason::Music, result);
        return result;
    }
    // A crossfade too long for the pictures stops the run before any work, the old video kept.
    if (result.detail = crossfadeRefusal(inputs, timing, music); !result.detail.isEmpty()) {
        endRun(host, proc, nullptr, NotWrittenReason::Motion, result);
        return result;
    }
    proc.step(
        118, [&] { result.outputPath = JoinPath(inputs.text3, QStringLiteral("output.avi")); });
    proc.step(120, [&] { result.outputPath = CollapseBackslashes(result.outputPath); });
    // 122: an older output.avi stays until the new video replaces it whole.

    // The run's own folder, fresh and empty: no other run writes there, and it goes with
    // everything in it however the run ends.
    RunWorkFolder work;
    bool workReady = false;
    proc.step(124, [&] {
        workReady = work.create(
            options.tempFolder.isEmpty() ? tempFolder() : options.tempFolder, result.detail);
    });
    const WorkPaths& paths = work.paths();
    proc.at(126);

    qint64 count = 0;
    ConversionContext context {host, proc, options, paths, count, std::nullopt};
    const qint64 converterSize = workReady ? placeConverter(context, inputs, count) : 0;
    context.count = count;

    const QSize expected = workReady ? expectedFrameSize(host, inputs, count) : QSize();
    FrameMakerPool makers; // outlives the jobs using its makers
    FitAhead ahead(expected, makers);
    context.fitAhead = &ahead;
    convertImages(context, inputs, expected, makers);
    ahead.finish(host, context.full.has_value());
    context.fitAhead = nullptr;
    if (workReady && expected.isValid() && !host.abandoned() && !context.full) {
        const QSize held = heldFrameSize(inputs, paths.workFolder, count);
        if (held.isValid() && held != expected) {
            redrawPictures(host, inputs, paths.workFolder, count, held, makers);
        }
    }
    // The makers fit the frames with the buffers they drew them in; then the writer loads
    // the frame files into those, and the rest of the makers' memory goes.
    const QSize largest = fitFrames(context, workReady, makers);
    std::vector<std::vector<uint8_t>> spareFrames = frameBuffersOf(makers, largest);
    makers.release();
    NotWrittenReason reason = host.abandoned() ? NotWrittenReason::Abandoned
        : context.full                         ? NotWrittenReason::WorkFolderFull
        : workReady                            ? NotWrittenReason::NoPicture
                                               : NotWrittenReason::WorkFolder;
    if (reason == NotWrittenReason::WorkFolderFull) {
        result.detail = createtext::noRoom(paths.privateFolder, context.full->file,
            context.full->error, roomNeeded(inputs, count, converterSize));
    }
    if (workReady && reason == NotWrittenReason::NoPicture
        && proc.test(178, [&] { return anyFrameFile(paths.workFolder, count); })) {
        MotionFrames motion;
        if (inputs.motion.on) {
            motion.choice = inputs.motion;
        }
        // A moving show draws its frames from the pictures; a still one in Motion JPEG
        // compresses some from the pictures too, or keeps them as they are.
        motion.pictures = listedPictures(inputs, count);
        reason
            = writeVideo(context, result, timing, largest, music, motion, std::move(spareFrames));
    }
    endRun(host, proc, workReady ? &work : nullptr, reason, result);
    proc.at(206);
    return result;
}

} // namespace stillreel
