#include "slideshow.h"

#include "heap.h"

#include "core/apptitle.h"
#include "engine/audioencoder.h"
#include "engine/createhost.h"
#include "engine/framemaker.h"
#include "engine/framesize.h"
#include "engine/jpegcoder.h"
#include "engine/lookahead.h"
#include "engine/mjpegstream.h"
#include "engine/motion.h"
#include "engine/motionchoice.h"
#include "engine/motionpipeline.h"
#include "engine/motionschedule.h"
#include "engine/picturefile.h"
#include "engine/pools.h"
#include "engine/soundtrack.h"
#include "engine/videowriter.h"
#include "platform/aviservice.h"
#include "platform/codecs.h"
#include "platform/dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>

namespace stillreel::cli {

namespace {

constexpr double kSizesShare = 5.0; // of the bar's 100, for reading the sizes
constexpr unsigned kSaveOptionsFlags = avi::kSaveOptionsKeyFrames | avi::kSaveOptionsDataRate;

struct Picture {
    QString path;
    QSize size; // upright, from the header
};

// The frame size the pictures give: the largest area, the first of equal areas.
QSize commonSize(const std::vector<Picture>& pictures)
{
    std::vector<QSize> sizes;
    sizes.reserve(pictures.size());
    for (const Picture& picture : pictures) {
        sizes.push_back(picture.size);
    }
    return largestUprightSize(sizes);
}

void tell(CreateHost& host, const QString& text)
{
    host.dialogs().message(text, MessageButtons::Ok, MessageIcon::None, appTitle());
}

bool stopped(const SlideshowRequest& request)
{
    return request.watch != nullptr && request.watch->stopRequested();
}

QString unreadableText(const QString& path, const QString& reason)
{
    return QStringLiteral("cannot read %1: %2; it is left out")
        .arg(QDir::toNativeSeparators(path),
            reason.isEmpty() ? QStringLiteral("not a picture") : reason);
}

// The readable pictures in list order, by their headers.
std::vector<Picture> surveyPictures(
    const QStringList& paths, const SlideshowRequest& request, CreateHost& host)
{
    std::vector<Picture> readable;
    readable.reserve(size_t(paths.size()));
    for (qsizetype i = 0; i < paths.size() && !stopped(request); ++i) {
        host.setProgressValue(kSizesShare * double(i) / double(paths.size()));
        host.setProgressText(QStringLiteral("Processing: Image sizes calculation (%1)").arg(i + 1));
        QString why;
        const std::optional<PictureHeader> header = readPictureHeader(paths[i], why);
        if (!header) {
            tell(host, unreadableText(paths[i], why));
            continue;
        }
        readable.push_back({paths[i], header->upright()});
    }
    return readable;
}

// Decodes and fits pictures on the run's workers, a bounded number ahead of the writer, and
// hands the frames back in list order: as bitmaps, or with a quantiser as Motion JPEG
// pictures compressed on the same threads. Frame buffers go round: a frame's bytes, once
// written, hold a later picture.
class FramePipeline {
public:
    struct Frame {
        bool ok = false;
        QString error;
        bool partial = false; // a damaged picture of which only a part could be decoded
        std::vector<uint8_t> bytes;
    };

    FramePipeline(const std::vector<Picture>& pictures, QSize frame, int workers, int quantiser,
        bool keepFittingPhotos)
        : m_pictures(pictures)
        , m_frame(frame)
        , m_quantiser(quantiser)
        , m_keepFittingPhotos(keepFittingPhotos)
        , m_ahead(
              qint64(pictures.size()), ahead(workers, quantiser > 0),
              [this](qint64 n) -> Lookahead<Frame>::Job { return [this, n] { return make(n); }; },
              workers)
    { }

    // Frame `index` once it is ready, or nullopt as soon as stop() says so.
    std::optional<Frame> take(size_t index, const std::function<bool()>& stop)
    {
        return m_ahead.takeUnless(qint64(index) + 1, stop);
    }

    // The writer is done with a frame; its buffer may take a later picture.
    void release(Frame&& frame) { m_spares.giveBack(std::move(frame.bytes)); }

private:
    // How far the workers may run ahead of the writer. A slow picture (a large PNG) holds
    // the writer up; meanwhile the other workers go on as long as they are not too far ahead.
    // Compressed pictures are small, so more of them may wait than whole bitmaps.
    static int ahead(int workers, bool compressed)
    {
        return compressed ? workers * 4 + 2 : workers + 3;
    }

    // Runs on a worker: position n of the look-ahead is picture n - 1.
    Frame make(qint64 n)
    {
        thread_local FrameMaker bitmaps;
        thread_local MotionJpegFrameMaker pictures;
        pictures.setKeepFittingPhotos(m_keepFittingPhotos);
        const QString& path = m_pictures[size_t(n - 1)].path;
        Frame made;
        made.bytes = m_spares.take();
        made.ok = m_quantiser > 0
            ? pictures.make(path, m_frame, m_quantiser, made.bytes, made.error)
            : bitmaps.make(path, m_frame, made.bytes, made.error);
        made.partial = made.ok && (m_quantiser > 0 ? pictures.partial() : bitmaps.partial());
        return made;
    }

    const std::vector<Picture>& m_pictures;
    const QSize m_frame;
    const int m_quantiser;
    const bool m_keepFittingPhotos;
    SpareBuffers m_spares;
    Lookahead<Frame> m_ahead; // last: its workers end before the state they use goes
};

// Empty when the chosen codec takes frames of this size; else why not, with its limit, and
// which codecs do take them, or each one's limit when none does.
QString sizeRefusal(const avi::CompressOptions& options, QSize frame)
{
    const avi::CodecInfo* codec = avi::findCodecByHandler(options.fccHandler);
    const QString refusal
        = codec ? avi::frameSizeRefusal(*codec, frame.width(), frame.height()) : QString();
    if (refusal.isEmpty()) {
        return {};
    }
    QStringList none = avi::noCodecTakes(frame.width(), frame.height());
    if (!none.isEmpty()) {
        QString heading = none.takeFirst();
        heading[0] = heading[0].toLower();
        return heading + QLatin1Char(' ') + none.join(QStringLiteral("; "));
    }
    QStringList taking;
    for (const avi::CodecInfo& other : avi::availableCodecs()) {
        if (avi::frameSizeRefusal(other, frame.width(), frame.height()).isEmpty()) {
            taking << other.shortName;
        }
    }
    return refusal
        + QStringLiteral(" (--codec %1 takes them)").arg(taking.join(QStringLiteral(" or ")));
}

// The AVI service's counted initialisation, for the life of one go at the video.
class ServiceInit {
public:
    ServiceInit() { avi::fileInit(); }
    ~ServiceInit() { avi::fileExit(); }
    ServiceInit(const ServiceInit&) = delete;
    ServiceInit& operator=(const ServiceInit&) = delete;
};

QString writeError(int result)
{
    return QStringLiteral("There was an error writing to file (%1)").arg(avi::resultText(result));
}

} // namespace

FrameTiming timingFor(const Timing& timing)
{
    if (timing.imagesPerSecond) {
        return imagesPerSecondTiming(*timing.imagesPerSecond);
    }
    return streamTiming(pauseTiming(timing.pauseSeconds.value_or(kDefaultPauseSeconds)));
}

namespace {

// Pictures named while writing, so that a second go at the video names none of them again.
struct Named {
    std::vector<size_t> unreadable; // indexes into the pictures written
    QSet<QString> partial; // paths
    std::vector<size_t> tooLarge; // frames this go had no memory for, not named yet
};

std::vector<Picture> withoutUnreadable(const std::vector<Picture>& pictures, const Named& named)
{
    std::vector<Picture> held;
    for (size_t i = 0, next = 0; i < pictures.size(); ++i) {
        if (next < named.unreadable.size() && named.unreadable[next] == i) {
            ++next;
        } else {
            held.push_back(pictures[i]);
        }
    }
    return held;
}

// Names the largest of the pictures that had no memory, and adds them to those left out.
void leaveOutLargest(const std::vector<Picture>& pictures, Named& named, CreateHost& host)
{
    const auto area = [&pictures](size_t i) {
        return qint64(pictures[i].size.width()) * pictures[i].size.height();
    };
    qint64 largest = 0;
    for (const size_t i : named.tooLarge) {
        largest = std::max(largest, area(i));
    }
    for (const size_t i : named.tooLarge) {
        if (area(i) == largest) {
            tell(host, unreadableText(pictures[i].path, reason::kTooLargeForMemory));
            named.unreadable.push_back(i);
        }
    }
    std::sort(named.unreadable.begin(), named.unreadable.end());
}

// Writes every readable picture as one frame, in list order; the service's result.
int writeFrames(const std::vector<Picture>& pictures, QSize frame, int quantiser,
    const SlideshowRequest& request, VideoWriter& video, CreateHost& host, SlideshowResult& result,
    Named& named)
{
    // Motion JPEG pictures are made whole on the workers.
    const int workers
        = request.workers > 0 ? request.workers : (quantiser > 0 ? jobsAtOnce() : jobsAhead());
    FramePipeline pipeline(
        pictures, frame, std::max(1, workers), quantiser, request.keepFittingPhotos);
    const double perPicture = (100.0 - kSizesShare) / double(pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (stopped(request)) {
            return avi::kErrorStopped;
        }
        host.setProgressValue(kSizesShare + perPicture * double(i));
        host.setProgressText(
            QStringLiteral("Processing: %1").arg(QFileInfo(pictures[i].path).fileName()));
        std::optional<FramePipeline::Frame> taken
            = pipeline.take(i, [&request] { return stopped(request); });
        if (!taken) {
            return avi::kErrorStopped;
        }
        FramePipeline::Frame& made = *taken;
        if (!made.ok && made.error == reason::kTooLargeForMemory) {
            named.tooLarge.push_back(i);
        } else if (!made.ok) {
            tell(host, unreadableText(pictures[i].path, made.error));
            named.unreadable.push_back(i);
        } else if (const int code = video.writeFrame(made.bytes.data(), qint64(made.bytes.size()));
                   code != avi::kOk) {
            return code;
        } else {
            ++result.frames;
            if (made.partial && !named.partial.contains(pictures[i].path)) {
                tell(host, partialText(pictures[i].path));
                named.partial.insert(pictures[i].path);
            }
        }
        pipeline.release(std::move(made));
        host.yield();
    }
    return avi::kOk;
}

// Writes every frame of a moving slideshow, in order; the service's result. A picture that
// cannot be drawn ends the go at once (named, so the next go leaves it out).
int writeMotionFrames(const std::vector<Picture>& pictures, const MotionSchedule& schedule,
    QSize frame, const MotionOptions& options, int quantiser, const SlideshowRequest& request,
    VideoWriter& video, CreateHost& host, SlideshowResult& result, Named& named)
{
    QStringList paths;
    for (const Picture& picture : pictures) {
        paths << picture.path;
    }
    MotionPictures drawn(paths, frame, options);
    const int workers = request.workers > 0 ? request.workers : jobsAhead();
    MotionPipeline pipeline(
        schedule, drawn, std::max(1, workers), quantiser, video.repeatsStored());
    const double perFrame = (100.0 - kSizesShare) / double(schedule.frameCount());
    int shown = -1;
    for (int64_t k = 0; k < schedule.frameCount(); ++k) {
        if (stopped(request)) {
            return avi::kErrorStopped;
        }
        host.setProgressValue(kSizesShare + perFrame * double(k));
        if (const int first = schedule.frame(k).first; first != shown) {
            shown = first;
            host.setProgressText(QStringLiteral("Processing: %1")
                                     .arg(QFileInfo(pictures[size_t(first)].path).fileName()));
        }
        std::optional<MotionPipeline::Frame> taken
            = pipeline.take(k, [&request] { return stopped(request); });
        if (!taken) {
            return avi::kErrorStopped;
        }
        MotionPipeline::Frame& made = *taken;
        if (!made.ok && made.failed >= 0) {
            if (made.error == reason::kTooLargeForMemory) {
                named.tooLarge.push_back(size_t(made.failed));
            } else {
                tell(host, unreadableText(pictures[size_t(made.failed)].path, made.error));
                named.unreadable.push_back(size_t(made.failed));
            }
            return avi::kOk;
        }
        if (!made.ok) {
            result.reason = made.error;
            return avi::kOk;
        }
        const int code = made.repeat
            ? video.writeRepeat()
            : video.writeFrame(made.bytes.data(), qint64(made.bytes.size()), made.role);
        if (code != avi::kOk) {
            return code;
        }
        ++result.frames;
        pipeline.release(std::move(made));
        host.yield();
    }
    return avi::kOk;
}

// The music under a go at the video: its tracks, and how they lie under these pictures.
struct Sound {
    ShowMusic music;
    SoundPlan plan;
};

// Opens the video, asks for the compression and sets the stream's format; the service's
// result, or kOk with result.reason set when the run ends without a video.
int startVideo(VideoWriter& video, QSize frame, const SlideshowRequest& request,
    const std::optional<Sound>& sound, CreateHost& host, SlideshowResult& result,
    avi::CompressOptions& options)
{
    int code = video.open();
    if (code == avi::kErrorFileOpen) {
        result.reason = video.errorText();
        return avi::kOk;
    }
    if (code == avi::kOk) {
        code = video.addVideo(videoStreamHeader(frame, result.timing.scale, result.timing.rate));
    }
    if (code == avi::kOk && sound) {
        result.withMusic = true;
        result.audioCodec = soundCodecFor(request.container, sound->music.choice.codec);
        result.soundSamples = sound->plan.samples;
        code = video.addMusic(sound->music.choice, sound->music.tracks, sound->plan);
    }
    if (code != avi::kOk || !result.reason.isEmpty()) {
        return code;
    }
    const int chosen = avi::saveOptions(host.dialogs(), kSaveOptionsFlags, video.video(), options);
    if (chosen != 1) {
        avi::saveOptionsFree(options);
    }
    if (chosen == 0) {
        result.reason = QStringLiteral("the compression choice was cancelled");
        return avi::kOk;
    }
    if (chosen != 1) {
        return chosen;
    }
    if (const QString refusal = sizeRefusal(options, frame); !refusal.isEmpty()) {
        result.reason = refusal;
        return avi::kOk;
    }
    if (stopped(request)) {
        return avi::kErrorStopped;
    }
    const std::vector<uint8_t> format = bitmapInfoHeader(frame);
    return video.start(options,
        QByteArray(reinterpret_cast<const char*>(format.data()), qsizetype(format.size())), true);
}

// Puts the finished video in place of the output, unless the watch stopped the run first.
void commitVideo(VideoWriter& video, const SlideshowRequest& request, SlideshowResult& result)
{
    bool refused = false;
    VideoWriter::ReplaceGuard guard;
    if (request.watch != nullptr) {
        guard = [&](const std::function<bool()>& replace) {
            refused = true;
            return request.watch->replaceUnlessStopped([&] {
                refused = false;
                return replace();
            });
        };
    }
    if (video.commit(guard)) {
        result.written = true;
    } else {
        result.reason = refused ? kInterrupted : video.errorText();
    }
}

// One go at the video at the given frame size, from the output file's creation to its
// commit; the pictures that fail to decode are added to named. false when the video has to
// start again without them, at the size of those it holds.
bool writeVideo(const std::vector<Picture>& pictures, QSize frame, const SlideshowRequest& request,
    std::optional<Sound>& sound, CreateHost& host, SlideshowResult& result, Named& named)
{
    result.timing = timingFor(request.timing);
    if (sound) {
        // Pictures fitted to the music take their timing from it.
        sound->plan = planSound(int64_t(pictures.size()), result.timing,
            totalSamples(sound->music.tracks), sound->music.choice.fit);
        result.timing = sound->plan.timing;
    }
    std::optional<MotionSchedule> schedule;
    if (request.motion) {
        QStringList paths;
        for (const Picture& picture : pictures) {
            paths << picture.path;
        }
        schedule = scheduleMotion(paths, result.timing, *request.motion, result.reason);
        if (!schedule) {
            return true;
        }
        result.timing = FrameTiming {schedule->rate(), 1};
        if (sound) {
            // The sound keeps the show's exact length; only the frames change.
            sound->plan.timing = result.timing;
            sound->plan.frames = schedule->frameCount();
        }
    }
    result.frameSize = frame;
    sizeHeapForFrames(frame);
    result.frames = 0;
    named.unreadable.clear();
    named.tooLarge.clear();
    const ServiceInit service;
    VideoWriter video(request.outputFile, request.container);
    if (schedule) {
        video.setMovingShow(request.motion->options.panZoom);
    }
    if (request.watch != nullptr) {
        video.setPartialNameListener(
            [watch = request.watch](const QString& name) { watch->partialFile(name); });
    }
    avi::CompressOptions options;
    int code = startVideo(video, frame, request, sound, host, result, options);
    if (!result.reason.isEmpty()) {
        return true;
    }
    if (code == avi::kOk) {
        result.frameSize = video.storedSize();
        const int quantiser = video.compressedByCaller() ? engineQuantiser(options) : 0;
        code = schedule
            ? writeMotionFrames(pictures, *schedule, frame, request.motion->options, quantiser,
                request, video, host, result, named)
            : writeFrames(pictures, frame, quantiser, request, video, host, result, named);
    }
    if (!result.reason.isEmpty()) {
        return true;
    }
    // A moving slideshow's schedule holds every picture: one left out starts it again.
    if (schedule && code == avi::kOk && !named.unreadable.empty() && named.tooLarge.empty()) {
        return false;
    }
    // Frames the memory could not hold: what fails is the frame size as much as a picture,
    // so only the largest of the pictures that failed is left out, and the video starts
    // again at the size of the others, which get another go.
    if (code == avi::kOk && !named.tooLarge.empty()) {
        leaveOutLargest(pictures, named, host);
        return false;
    }
    // A picture whose header was sound but whose data was not set the frame size, or the
    // length of the music's plan: the video starts again with the pictures it really holds.
    if (code == avi::kOk && !named.unreadable.empty() && result.frames > 0
        && (sound || commonSize(withoutUnreadable(pictures, named)) != frame)) {
        return false;
    }
    if (code == avi::kOk) {
        video.setStopCheck([&request] { return stopped(request); });
        code = video.finish();
    }
    host.setProgressValue(0);
    host.setProgressText(QStringLiteral("Progress Bar"));
    if (code != avi::kOk && stopped(request)) {
        result.reason = kInterrupted;
    } else if (code != avi::kOk && !video.soundErrorText().isEmpty()) {
        result.reason = video.soundErrorText();
    } else if (code != avi::kOk && !video.containerErrorText().isEmpty()) {
        result.reason = video.containerErrorText();
    } else if (code != avi::kOk) {
        const QString failed = video.writeErrorText();
        result.reason = failed.isEmpty() ? writeError(code) : failed;
    } else if (result.frames == 0) {
        result.reason = QStringLiteral("no picture could be read");
    } else {
        commitVideo(video, request, result);
    }
    return true;
}

} // namespace

SlideshowResult createSlideshow(const SlideshowRequest& request, CreateHost& host)
{
    SlideshowResult result;
    result.timing = timingFor(request.timing);
    std::optional<Sound> sound;
    // Declared before the future, whose end waits for the reading that writes it.
    QString musicError;
    std::future<bool> musicRead;
    // The music is read while the pictures are surveyed: its codec libraries take a moment
    // to load that the survey need not wait for.
    if (!request.music.silent()) {
        sound.emplace();
        musicRead = std::async(std::launch::async, [&request, &sound, &musicError] {
            return readShowMusic(request.music, sound->music, musicError);
        });
    }
    std::vector<Picture> pictures = surveyPictures(request.pictures, request, host);
    // A music file that cannot be read ends the run before anything is written.
    if (musicRead.valid() && !musicRead.get()) {
        result.reason = musicError;
        return result;
    }
    if (stopped(request)) {
        result.reason = kInterrupted;
        return result;
    }
    if (pictures.empty()) {
        result.reason = QStringLiteral("no picture could be read");
        return result;
    }
    Named named;
    while (!writeVideo(pictures, commonSize(pictures), request, sound, host, result, named)) {
        pictures = withoutUnreadable(pictures, named); // fewer each time, so this ends
        if (pictures.empty()) {
            result.reason = QStringLiteral("no picture could be read");
            break;
        }
    }
    return result;
}

} // namespace stillreel::cli
