#include "aviwriter.h"

#include "cdib.h"
#include "core/apptitle.h"
#include "engine/createhost.h"
#include "engine/framemaker.h"
#include "engine/mjpegstream.h"
#include "engine/motionpipeline.h"
#include "engine/soundtrack.h"
#include "engine/videowriter.h"
#include "engine/workpool.h"
#include "frames.h"
#include "imagelist/paths.h"
#include "platform/aviservice.h"
#include "platform/bitmapinfo.h"
#include "platform/dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace stillreel {

namespace {

// What every frame of one stream must share with the first: what the encoder reads. The
// resolution fields do not count; a colour table, when there is one, does.
struct FrameShape {
    int32_t width = 0, height = 0, bitCount = 0, compression = 0, sizeImage = 0;
    QByteArray colours;

    static FrameShape of(const cDIB& dib)
    {
        constexpr int32_t kInfoHeaderSize = BitmapInfoHeader::kSize;
        const int32_t extra = std::max(0, dib.SizeBitmapInfo() - kInfoHeaderSize);
        return {dib.Width(), dib.Height(), dib.BitCount(), dib.Compression(), dib.SizeImage(),
            QByteArray(
                static_cast<const char*>(dib.PointerToBitmapInfo()) + kInfoHeaderSize, extra)};
    }
    bool operator==(const FrameShape&) const = default;
};

// Codec calls still running on their own threads. Never destroyed, so a call that outlives
// the program's last object still finds it.
struct CodecCalls {
    std::mutex mutex;
    std::condition_variable none;
    int running = 0;
};

CodecCalls& codecCalls()
{
    static auto* calls = new CodecCalls; // NOLINT: deliberately outlives every thread
    return *calls;
}

// What a codec call works on: the video being written. A call may still be running when the
// run is abandoned, so whichever of the run and the call lets go last releases it, never
// while it is in use; an abandoned video's codec then throws its held frames away.
struct Output {
    VideoWriter video;

    Output(const QString& path, media::Container type)
        : video(path, type)
    { }
};

// The target's name with the ending of the file type: output.avi becomes output.mp4.
QString pathForType(const QString& path, media::Container type)
{
    const QString suffix = QFileInfo(path).suffix();
    const QString stem = suffix.isEmpty() ? path + QLatin1Char('.') : path.chopped(suffix.size());
    return stem + media::containerSuffix(type);
}

struct CallState {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<int> result;
};

// Runs one codec call, which may take seconds for a large frame, on a thread of its own
// while the window's events go on; returns its result, or nothing when the host is
// abandoned meanwhile, without waiting for the call. The thread keeps what the call uses.
std::optional<int> callCodec(
    CreateHost& host, const std::shared_ptr<Output>& output, std::function<int()> call)
{
    auto state = std::make_shared<CallState>();
    {
        const std::lock_guard lock(codecCalls().mutex);
        ++codecCalls().running;
    }
    std::thread([owner = output, state, call = std::move(call)]() mutable {
        int result = avi::kErrorCompressor;
        try {
            result = call();
        } catch (const std::exception&) {
            // Nothing may leave this thread; the run reports the failed write.
        }
        call = nullptr; // the frame it held
        // Let go before answering, so a run that goes on owns the codec and the file alone;
        // when the run has left, this releases them.
        owner.reset();
        {
            const std::lock_guard lock(state->mutex);
            state->result = result;
        }
        state->done.notify_all();
        CodecCalls& calls = codecCalls();
        const std::lock_guard lock(calls.mutex);
        --calls.running;
        calls.none.notify_all();
    }).detach();
    for (;;) {
        {
            std::unique_lock lock(state->mutex);
            if (state->done.wait_for(lock, std::chrono::milliseconds(50),
                    [&] { return state->result.has_value(); })) {
                return state->result;
            }
        }
        host.yield();
        if (host.abandoned()) {
            return std::nullopt;
        }
    }
}

void showMessage(CreateHost& host, const QString& text)
{
    host.dialogs().message(text, MessageButtons::Ok, MessageIcon::None, appTitle());
}

// N of a frame file named "Slide" + N + ".bmp"; nullopt for any other name.
std::optional<qulonglong> slideNumber(const QString& name)
{
    static const QRegularExpression slide(
        QStringLiteral("^Slide(\\d+)\\.bmp$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = slide.match(name);
    bool ok = false;
    const qulonglong n = match.hasMatch() ? match.captured(1).toULongLong(&ok) : 0;
    return ok ? std::optional(n) : std::nullopt;
}

} // namespace

QStringList frameOrder(const QStringList& names)
{
    std::vector<std::pair<qulonglong, QString>> numbered;
    QStringList others;
    for (const QString& name : names) {
        if (name.startsWith(QLatin1Char('~'))) {
            continue;
        }
        if (const std::optional<qulonglong> n = slideNumber(name)) {
            numbered.emplace_back(*n, name);
        } else {
            others.append(name);
        }
    }
    std::stable_sort(numbered.begin(), numbered.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList ordered;
    for (auto& entry : numbered) {
        ordered.append(std::move(entry.second));
    }
    return ordered + others;
}

bool waitForCodecCalls(int milliseconds)
{
    CodecCalls& calls = codecCalls();
    std::unique_lock lock(calls.mutex);
    return calls.none.wait_for(
        lock, std::chrono::milliseconds(milliseconds), [&] { return calls.running == 0; });
}

namespace {

// One run of the writer: the frame files of a work folder into a new video that replaces
// the target only when complete. The steps of the stream return false where the run stops;
// m_stopped says why when the service did not fail, m_result holds the service's code.
class AviRun {
public:
    AviRun(CreateHost& host, const QString& outputPath, FrameTiming timing,
        const QString& workFolder, const ShowMusic& music, const MotionFrames& motion,
        std::vector<std::vector<uint8_t>> spareFrames)
        : m_host(host)
        , m_timing(timing)
        , m_music(music)
        , m_motion(motion)
        , m_workFolder(workFolder)
        , m_frames(frameOrder(ListFiles(workFolder, QStringLiteral("*.bmp"))))
        , m_output(std::make_shared<Output>(outputPath, media::Container::Avi))
        , m_dib(host.dialogs())
        , m_spareFrames(std::move(spareFrames))
    {
        m_outcome.path = outputPath;
    }

    WriteResult write();

private:
    void writeStream();
    bool openFile();
    bool loadFrame(qint64 k);
    bool loadFirstFrame();
    bool moving() const { return m_motion.choice.on; }
    // The size of a moving slideshow's frames: the first frame file's, however its rows run.
    QSize movingSize() const { return QSize(m_dib.Width(), std::abs(m_dib.Height())); }
    bool pickMovingPictures();
    bool createStream();
    bool addStreams();
    bool chooseCompression();
    bool changeFileType();
    int writeOldest();
    QString pictureOf(qint64 k) const;
    bool writeFrames();
    bool writeMovingFrames();
    bool writeMovingFrame(MotionPipeline::Frame& made);
    bool writeThroughCodec(std::function<int()> write);
    bool wrote(int result);
    void finishStream();
    bool stop(WriteOutcome why)
    {
        m_stopped = why;
        return false;
    }
    void release();
    WriteResult report();
    VideoWriter& video() { return m_output->video; }

    CreateHost& m_host;
    FrameTiming m_timing;
    const ShowMusic& m_music;
    const MotionFrames& m_motion;
    QString m_workFolder;
    WriteResult m_outcome;
    std::optional<WriteOutcome> m_stopped; // Abandoned, Cancelled, NoFrame or Refused
    bool m_written = false;
    int m_result = avi::kOk;
    avi::CompressOptions m_options {};
    const QStringList m_frames;
    // The video grows without a name and replaces outputPath only when complete.
    std::shared_ptr<Output> m_output;
    avi::StreamHeader m_header;
    SoundPlan m_plan;
    QString m_reason; // why the file could not be written, naming it
    cDIB m_dib;
    std::vector<std::vector<uint8_t>> m_spareFrames; // loaded into before new memory is taken
    qint64 m_first = -1;
    FrameShape m_shape;
    std::unique_ptr<MotionJpegQueue> m_engine;
    // A moving slideshow: the pictures it shows, when each frame shows what, and the Motion
    // JPEG quantiser when the engine compresses its frames (0: bitmaps for the codec).
    QStringList m_moving;
    std::optional<MotionSchedule> m_schedule;
    int m_quantiser = 0;
};

WriteResult AviRun::write()
{
    writeStream();
    m_engine.reset();
    if (m_stopped == WriteOutcome::Abandoned) {
        // A codec call may still be running: it keeps the video, and releases it, abandoned,
        // when it returns. The unfinished file has no name, or loses it now.
        video().abandon();
        avi::fileExit();
        m_outcome.outcome = WriteOutcome::Abandoned;
        return m_outcome;
    }
    release();
    avi::fileExit();
    return report();
}

void AviRun::writeStream()
{
    if (!openFile() || !loadFirstFrame() || (moving() && !pickMovingPictures())) {
        return;
    }
    if (!createStream() || !chooseCompression() || !writeFrames()) {
        return;
    }
    finishStream();
}

bool AviRun::openFile()
{
    m_result = video().open();
    if (m_result == avi::kErrorFileOpen) {
        m_reason = video().errorText();
    }
    return m_result == avi::kOk;
}

// Frame file k into the bitmap, in a buffer a frame already used where there is one.
bool AviRun::loadFrame(qint64 k)
{
    if (!m_dib.HasSpareBits() && !m_spareFrames.empty()) {
        m_dib.ReuseBits(std::move(m_spareFrames.back()));
        m_spareFrames.pop_back();
    }
    return m_dib.CreateFromFile(JoinPath(m_workFolder, m_frames[k]));
}

// The first frame file that loads gives the stream its format.
bool AviRun::loadFirstFrame()
{
    for (qint64 k = 0; k < m_frames.size() && m_first < 0; ++k) {
        if (loadFrame(k)) {
            m_first = k;
        }
    }
    if (m_first < 0) {
        showMessage(m_host, QStringLiteral("Could not load first bitmap file in list."));
        return stop(WriteOutcome::NoFrame);
    }
    m_shape = FrameShape::of(m_dib);
    return true;
}

// The pictures of a moving slideshow: those whose frame files would be frames, in their
// order; their frames are drawn from the pictures themselves.
bool AviRun::pickMovingPictures()
{
    const QSize size = movingSize();
    for (qint64 k = m_first; k < m_frames.size(); ++k) {
        const std::optional<qulonglong> n = slideNumber(m_frames[k]);
        if (!n || *n < 1 || *n > qulonglong(m_motion.pictures.size())
            || m_motion.pictures[qsizetype(*n - 1)].isEmpty()) {
            continue;
        }
        if (k == m_first || frameFileSize(JoinPath(m_workFolder, m_frames[k])) == size) {
            m_moving << m_motion.pictures[qsizetype(*n - 1)];
        }
    }
    if (m_moving.isEmpty()) {
        showMessage(m_host, QStringLiteral("Could not load first bitmap file in list."));
        return stop(WriteOutcome::NoFrame);
    }
    return true;
}

// The video stream at the first frame's size.
bool AviRun::createStream()
{
    FrameTiming stream = streamTiming(m_timing);
    if (!m_music.silent()) {
        // Pictures fitted to the music take their timing from it.
        m_plan = planSound(moving() ? qint64(m_moving.size()) : qint64(m_frames.size() - m_first),
            stream, totalSamples(m_music.tracks), m_music.choice.fit);
        stream = m_plan.timing;
    }
    const QSize size = moving() ? movingSize() : QSize(m_dib.Width(), m_dib.Height());
    if (moving()) {
        m_schedule = scheduleMotion(m_moving, stream, m_motion.choice, m_reason);
        if (!m_schedule) {
            return stop(WriteOutcome::Refused);
        }
        // The sound keeps the show's exact length; only the frames change.
        stream = FrameTiming {m_schedule->rate(), 1};
        m_plan.timing = stream;
        m_plan.frames = m_schedule->frameCount();
    }
    m_outcome.timing = stream;
    m_header = videoStreamHeader(size, stream.scale, stream.rate);
    m_header.suggestedBufferSize
        = uint32_t(moving() ? dibImageSize(size) : qsizetype(m_dib.SizeImage()));
    return addStreams();
}

bool AviRun::addStreams()
{
    m_result = video().addVideo(m_header);
    if (m_result == avi::kOk && !m_music.silent()) {
        m_result = video().addMusic(m_music.choice, m_music.tracks, m_plan);
    }
    return m_result == avi::kOk;
}

// The dialog was shown the AVI; for another file type the frames go into a new file of that
// type, named for it, and the AVI, which has no name yet, goes without a trace.
bool AviRun::changeFileType()
{
    const media::Container type = m_options.container;
    if (type == media::Container::Avi) {
        return true;
    }
    m_outcome.path = pathForType(m_outcome.path, type);
    video().abandon();
    m_output = std::make_shared<Output>(m_outcome.path, type);
    return openFile() && addStreams();
}

// The user's compression, and the stream's format for it.
bool AviRun::chooseCompression()
{
    const int chosen = avi::saveOptions(m_host.dialogs(),
        avi::kSaveOptionsKeyFrames | avi::kSaveOptionsDataRate, video().video(), m_options);
    // The dialog runs its own event loop, so the program may have been closed meanwhile.
    if (m_host.abandoned()) {
        avi::saveOptionsFree(m_options);
        return stop(WriteOutcome::Abandoned);
    }
    if (chosen != 1) {
        avi::saveOptionsFree(m_options);
        m_result = chosen;
        return stop(WriteOutcome::Cancelled);
    }
    if (!changeFileType()) {
        avi::saveOptionsFree(m_options);
        return false;
    }
    if (moving()) {
        video().setMovingShow(m_motion.choice.options.panZoom);
        // The motion renderer draws plain 24-bit frames, which the engine may compress itself.
        const std::vector<uint8_t> info = bitmapInfoHeader(movingSize());
        const QByteArray format(reinterpret_cast<const char*>(info.data()), qsizetype(info.size()));
        const std::optional<int> made
            = callCodec(m_host, m_output, [o = m_output.get(), options = m_options, format] {
                  return o->video.start(options, format, true);
              });
        if (!made) {
            return stop(WriteOutcome::Abandoned);
        }
        m_result = *made;
        m_quantiser = video().compressedByCaller() ? engineQuantiser(m_options) : 0;
        return m_result == avi::kOk;
    }
    const QByteArray format(
        static_cast<const char*>(m_dib.PointerToBitmapInfo()), m_dib.SizeBitmapInfo());
    // Motion JPEG of plain 24-bit frames is compressed by the picture engine on every
    // core, exactly as the command-line tool does it; anything else by the service.
    if (compressedByEngine(m_options) && m_dib.BitCount() == 24 && m_dib.Compression() == 0
        && m_dib.Height() > 0) {
        m_engine = std::make_unique<MotionJpegQueue>(QSize(m_dib.Width(), m_dib.Height()),
            engineQuantiser(m_options), m_options.keepFittingPhotos);
        m_result = video().start(m_options, format, true);
        return m_result == avi::kOk;
    }
    // Some codecs set up large tables here; the window stays live meanwhile.
    const std::optional<int> made
        = callCodec(m_host, m_output, [o = m_output.get(), options = m_options, format] {
              return o->video.start(options, format, false);
          });
    if (!made) {
        return stop(WriteOutcome::Abandoned);
    }
    m_result = *made;
    return m_result == avi::kOk;
}

// Writes the oldest picture the engine has finished, as the next frame.
int AviRun::writeOldest()
{
    std::vector<uint8_t> picture;
    QString error;
    if (!m_engine->takeOldest(picture, error)) {
        return avi::kErrorCompressor;
    }
    const int code = video().writeFrame(picture.data(), qint64(picture.size()));
    if (code == avi::kOk) {
        ++m_outcome.framesWritten;
    }
    m_dib.ReuseBits(m_engine->spare());
    return code;
}

// The picture frame file k was made from; empty when it is not known.
QString AviRun::pictureOf(qint64 k) const
{
    const std::optional<qulonglong> n = slideNumber(m_frames[k]);
    return n && *n >= 1 && *n <= qulonglong(m_motion.pictures.size())
        ? m_motion.pictures[qsizetype(*n - 1)]
        : QString();
}

bool AviRun::writeFrames()
{
    if (moving()) {
        return writeMovingFrames();
    }
    m_host.setProgressMaximum(int(std::min<qint64>(m_frames.size(), INT_MAX)));
    m_host.setProgressValue(0);
    for (qint64 k = m_first; k < m_frames.size(); ++k) {
        m_host.yield();
        if (m_host.abandoned()) {
            return stop(WriteOutcome::Abandoned);
        }
        m_host.setProgressValue(double(k + 1));
        // A frame file that does not load, or no longer matches the stream, is left out:
        // repeating the previous frame in its place would show the wrong picture.
        if (k != m_first && (!loadFrame(k) || !(FrameShape::of(m_dib) == m_shape))) {
            continue;
        }
        if (m_engine) {
            m_engine->submit(m_dib.TakeBits(), pictureOf(k));
            m_result = m_engine->full() ? writeOldest() : avi::kOk;
            if (m_result != avi::kOk) {
                return false;
            }
            continue;
        }
        const bool written = writeThroughCodec(
            [o = m_output.get(), size = m_dib.SizeImage(), bits = m_dib.TakeBits()] {
                return bits.size() < size_t(size) ? avi::kErrorBadArgument
                                                  : o->video.writeFrame(bits.data(), size);
            });
        if (!written) {
            return false;
        }
    }
    return true;
}

// One frame may take the codec seconds; the window stays live meanwhile.
bool AviRun::writeThroughCodec(std::function<int()> write)
{
    const std::optional<int> written = callCodec(m_host, m_output, std::move(write));
    return written ? wrote(*written) : stop(WriteOutcome::Abandoned);
}

// Counts the frame when the service wrote it; else keeps why not.
bool AviRun::wrote(int result)
{
    m_result = result;
    if (m_result != avi::kOk) {
        return false;
    }
    ++m_outcome.framesWritten;
    return true;
}

// Every frame of a moving slideshow, drawn on the workers while the codec works.
bool AviRun::writeMovingFrames()
{
    MotionPictures pictures(m_moving, movingSize(), m_motion.choice.options);
    MotionPipeline pipeline(
        *m_schedule, pictures, std::max(1, jobsAhead()), m_quantiser, video().repeatsStored());
    const int64_t count = m_schedule->frameCount();
    m_host.setProgressMaximum(int(std::min<int64_t>(count, INT_MAX)));
    m_host.setProgressValue(0);
    for (int64_t k = 0; k < count; ++k) {
        m_host.yield();
        if (m_host.abandoned()) {
            return stop(WriteOutcome::Abandoned);
        }
        m_host.setProgressValue(double(k + 1));
        std::optional<MotionPipeline::Frame> taken = pipeline.take(k, [this] {
            m_host.yield();
            return m_host.abandoned();
        });
        if (!taken) {
            return stop(WriteOutcome::Abandoned);
        }
        if (!writeMovingFrame(*taken)) {
            return false;
        }
        pipeline.release(std::move(*taken));
    }
    return true;
}

// One frame of a moving slideshow, as the pipeline made it.
bool AviRun::writeMovingFrame(MotionPipeline::Frame& made)
{
    if (!made.ok) {
        // Its frame file was made, so the picture was read once: it has changed since, or
        // this size of it does not fit in memory.
        m_result = avi::kErrorCompressor;
        m_reason = made.failed >= 0 && made.failed < m_moving.size()
            ? QStringLiteral("cannot read %1: %2")
                  .arg(QDir::toNativeSeparators(m_moving[made.failed]), made.error)
            : made.error;
        return false;
    }
    if (made.repeat) {
        return wrote(video().writeRepeat());
    }
    if (m_quantiser > 0) {
        return wrote(video().writeFrame(made.bytes.data(), qint64(made.bytes.size()), made.role));
    }
    return writeThroughCodec([o = m_output.get(), bits = std::move(made.bytes), role = made.role] {
        return o->video.writeFrame(bits.data(), qint64(bits.size()), role);
    });
}

// The frames still held by the engine or the codec.
void AviRun::finishStream()
{
    while (m_engine && !m_engine->empty() && m_result == avi::kOk) {
        m_result = writeOldest();
    }
    if (!m_engine) {
        // A codec that holds frames back encodes them now, one per packet, while the
        // window stays live; closing it stops the drain between two of them.
        const std::optional<int> flushed
            = callCodec(m_host, m_output, [o = m_output.get()] { return o->video.flush(); });
        if (!flushed || m_host.abandoned()) {
            stop(WriteOutcome::Abandoned);
            return;
        }
        m_result = *flushed;
    }
}

// Releases in the service's order: compressor, then the file, whose close finishes the
// headers and indexes and reports the first failed write; then the finished file replaces
// the target, or the unfinished one goes.
void AviRun::release()
{
    if (m_result != avi::kOk) {
        video().dropHeldFrames(); // the video is lost anyway: no need to encode what is held
    }
    const int closed = video().finish();
    if (m_result == avi::kOk && m_stopped != WriteOutcome::Cancelled
        && m_stopped != WriteOutcome::NoFrame && m_stopped != WriteOutcome::Refused) {
        m_result = closed;
    }
    const bool complete
        = m_result == avi::kOk && m_first >= 0 && !m_stopped && m_outcome.framesWritten > 0;
    if (m_result != avi::kOk && m_reason.isEmpty()) {
        m_reason = !video().soundErrorText().isEmpty() ? video().soundErrorText()
            : !video().containerErrorText().isEmpty()  ? video().containerErrorText()
                                                       : video().writeErrorText();
    }
    if (complete && video().commit()) {
        m_written = true;
    } else {
        if (complete) {
            m_result = avi::kErrorWrite; // the data did not reach the disk, or the rename failed
            m_reason = video().errorText();
        }
        video().abandon();
    }
}

WriteResult AviRun::report()
{
    if (m_written) {
        m_outcome.outcome = WriteOutcome::Written;
        return m_outcome;
    }
    if (m_stopped == WriteOutcome::Cancelled && m_result == 0) {
        m_outcome.outcome = WriteOutcome::Cancelled;
        return m_outcome;
    }
    if (m_stopped == WriteOutcome::NoFrame) {
        m_outcome.outcome = WriteOutcome::NoFrame;
        return m_outcome;
    }
    if (m_stopped == WriteOutcome::Refused) {
        m_outcome.outcome = WriteOutcome::Refused;
        m_outcome.reason = m_reason;
        return m_outcome;
    }
    m_outcome.outcome = WriteOutcome::Failed;
    m_outcome.resultCode = m_result;
    m_outcome.reason = m_reason.isEmpty() ? avi::resultText(m_result) : m_reason;
    showMessage(m_host,
        QStringLiteral("There was an error writing to file\r\n\r\n") + m_outcome.reason
            + QStringLiteral("."));
    return m_outcome;
}

} // namespace

WriteResult WriteAviFile(CreateHost& host, const QString& outputPath, FrameTiming timing,
    const QString& workFolder, const ShowMusic& music, const MotionFrames& motion,
    std::vector<std::vector<uint8_t>> spareFrames)
{
    AviRun run(host, outputPath, timing, workFolder, music, motion, std::move(spareFrames));
    return run.write();
}

} // namespace stillreel
