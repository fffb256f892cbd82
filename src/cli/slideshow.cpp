#include "slideshow.h"

#include "core/apptitle.h"
#include "engine/createhost.h"
#include "engine/framemaker.h"
#include "engine/framesize.h"
#include "engine/jpegcoder.h"
#include "engine/mjpegstream.h"
#include "engine/picturefile.h"
#include "engine/writeback.h"
#include "platform/avifile.h"
#include "platform/aviservice.h"
#include "platform/codecs.h"
#include "platform/dialogs.h"
#include "platform/outputfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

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

// Decodes and fits pictures on worker threads, a bounded number ahead of the writer, and
// hands the frames back in list order: as bitmaps, or with a quantiser as Motion JPEG
// pictures compressed on the same threads.
class FramePipeline {
public:
    struct Frame {
        bool ok = false;
        QString error;
        bool partial = false; // a damaged picture of which only a part could be decoded
        const std::vector<uint8_t>* bytes = nullptr;
    };

    FramePipeline(const std::vector<Picture>& pictures, QSize frame, int workers, int quantiser)
        : m_pictures(pictures)
        , m_frame(frame)
        , m_quantiser(quantiser)
        , m_slots(slotCount(workers, quantiser > 0))
    {
        for (int w = 0; w < workers; ++w) {
            m_workers.emplace_back([this] { work(); });
        }
    }

    ~FramePipeline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        // The workers join as m_workers goes, before anything they use.
    }

    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    // Blocks until frame `index` is ready (valid until release()), or until stop() says so:
    // a picture may take seconds, or its read may hang.
    std::optional<Frame> take(size_t index, const std::function<bool()>& stop)
    {
        constexpr auto kLookEvery = std::chrono::milliseconds(50);
        std::unique_lock lock(m_mutex);
        Slot& slot = slotFor(index);
        while (!m_changed.wait_for(
            lock, kLookEvery, [&] { return slot.index == index && slot.done; })) {
            if (stop()) {
                return std::nullopt;
            }
        }
        return Frame {slot.ok, slot.error, slot.partial, &slot.bytes};
    }

    // The writer is done with frame `index`; its slot may take a later picture.
    void release(size_t index)
    {
        {
            std::lock_guard lock(m_mutex);
            slotFor(index).done = false;
            m_released = index + 1;
        }
        m_changed.notify_all();
    }

private:
    struct Slot {
        size_t index = SIZE_MAX;
        bool done = false;
        bool ok = false;
        QString error;
        bool partial = false;
        std::vector<uint8_t> bytes; // reused from picture to picture
    };

    Slot& slotFor(size_t index) { return m_slots[index % m_slots.size()]; }

    // How far the workers may run ahead of the writer. A slow picture (a large PNG) holds
    // the writer up; meanwhile the other workers go on as long as they have free slots.
    // Compressed pictures are small, so they get more slots than whole bitmaps.
    static size_t slotCount(int workers, bool compressed)
    {
        return compressed ? size_t(workers) * 4 + 2 : size_t(workers) + 3;
    }

    // The next picture to make and the slot it goes to; nullptr when there is no more work.
    Slot* claim(size_t& index)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] {
            return m_stopping || m_next >= m_pictures.size()
                || m_next < m_released + m_slots.size();
        });
        if (m_stopping || m_next >= m_pictures.size()) {
            return nullptr;
        }
        index = m_next++;
        Slot* slot = &slotFor(index);
        slot->index = index;
        slot->done = false;
        return slot;
    }

    void work()
    {
        FrameMaker bitmaps;
        MotionJpegFrameMaker pictures;
        size_t index = 0;
        while (Slot* slot = claim(index)) {
            QString error;
            const QString& path = m_pictures[index].path;
            const bool ok = m_quantiser > 0
                ? pictures.make(path, m_frame, m_quantiser, slot->bytes, error)
                : bitmaps.make(path, m_frame, slot->bytes, error);
            const bool partial = m_quantiser > 0 ? pictures.partial() : bitmaps.partial();
            {
                std::lock_guard lock(m_mutex);
                slot->ok = ok;
                slot->error = error;
                slot->partial = ok && partial;
                slot->done = true;
            }
            m_changed.notify_all();
        }
    }

    const std::vector<Picture>& m_pictures;
    const QSize m_frame;
    const int m_quantiser;
    std::vector<Slot> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_next = 0;
    size_t m_released = 0;
    bool m_stopping = false;
    std::vector<std::jthread> m_workers; // last: they stop before the state they use goes
};

// The video grows in a file beside the output, without a name until it is complete, and
// then takes the output's name, so a failed or interrupted run leaves an older video as it
// was and no partial file. The finished part is sent on its way while the frames are made:
// the sync before the rename would otherwise make the user wait for all of it at the end.
class PendingVideo {
public:
    PendingVideo(const QString& target, RunWatch* watch)
        : m_watch(watch)
        , m_file(target)
    { }
    ~PendingVideo()
    {
        if (m_watch != nullptr) {
            m_watch->partialFile(QString());
        }
    }
    PendingVideo(const PendingVideo&) = delete;
    PendingVideo& operator=(const PendingVideo&) = delete;

    bool open()
    {
        if (!m_file.open()) {
            return false;
        }
        tellPartial();
        m_writeback = std::make_unique<Writeback>(m_file.handle());
        return true;
    }
    QIODevice& device() { return m_file.device(); }
    // Everything written so far is final (but for the headers, patched at the end).
    void framesWritten() { m_writeback->reached(m_file.device().pos()); }
    QString errorText() const { return m_file.errorText(); }
    QString writeErrorText() const { return m_file.writeErrorText(); }

    // Puts the finished video in place of the target; false, with the reason, when that fails.
    // A stop that comes first keeps the old video, with error kInterrupted.
    bool commit(QString& error)
    {
        m_writeback.reset();
        if (!m_file.finish()) {
            error = m_file.errorText();
            return false;
        }
        tellPartial(); // it has a name now, to be removed if the run is ended from outside
        const auto replace = [&] {
            if (!m_file.replaceTarget()) {
                error = m_file.errorText();
                return false;
            }
            return true;
        };
        if (m_watch == nullptr) {
            return replace();
        }
        error = kInterrupted;
        return m_watch->replaceUnlessStopped(replace);
    }

private:
    void tellPartial()
    {
        if (m_watch != nullptr) {
            m_watch->partialFile(m_file.partialName());
        }
    }

    RunWatch* m_watch;
    OutputFile m_file; // thrown away with this object unless committed
    std::unique_ptr<Writeback> m_writeback; // before m_file goes: it uses its descriptor
};

// The AVI file being written: its one video stream and, for codecs the service compresses
// itself, the compressor in front of it. Every call answers with the service's result.
class VideoStream {
public:
    VideoStream() { avi::fileInit(); }
    ~VideoStream()
    {
        m_compressed.reset();
        m_file.reset();
        avi::fileExit();
    }
    VideoStream(const VideoStream&) = delete;
    VideoStream& operator=(const VideoStream&) = delete;

    int open(QIODevice& device, QSize frame, FrameTiming timing)
    {
        int code = avi::fileOpenDevice(m_file, device);
        if (code != avi::kOk) {
            return code;
        }
        avi::StreamHeader header;
        header.fccType = avi::stringToFourcc(QStringLiteral("vids"));
        header.scale = timing.scale;
        header.rate = timing.rate;
        header.suggestedBufferSize = uint32_t(dibImageSize(frame));
        header.frame = {0, 0, frame.width(), frame.height()};
        return m_file->createStream(m_raw, header);
    }

    // The compression dialog's answer (1 confirmed, 0 cancelled, else an error).
    int chooseCompression(Dialogs& dialogs)
    {
        const int chosen = avi::saveOptions(dialogs, kSaveOptionsFlags, *m_raw, m_options);
        if (chosen != 1) {
            avi::saveOptionsFree(m_options);
        }
        return chosen;
    }

    // Sets the stream's format; frames then come as Motion JPEG pictures when
    // compressedByCaller(), else as 24-bit bitmaps of the frame size.
    int start(QSize frame)
    {
        if (compressedByCaller()) {
            const std::vector<uint8_t> format = mjpegFormat(frame);
            return m_raw->setFormat(format.data(), qint64(format.size()));
        }
        const int code = avi::makeCompressedStream(m_compressed, *m_raw, m_options);
        if (code != avi::kOk) {
            return code;
        }
        const std::vector<uint8_t> format = bitmapInfoHeader(frame);
        return m_compressed->setFormat(0, format.data(), qint64(format.size()));
    }

    // Empty when the chosen codec takes frames of this size; else why not, with its limit, and
    // which codecs do take them, or each one's limit when none does.
    QString sizeRefusal(QSize frame) const
    {
        const avi::CodecInfo* codec = avi::findCodecByHandler(m_options.fccHandler);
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

    bool compressedByCaller() const { return compressedByEngine(m_options); }
    int quantiser() const { return engineQuantiser(m_options); }

    int write(qint64 position, const std::vector<uint8_t>& bytes)
    {
        if (compressedByCaller()) {
            return m_raw->write(position, bytes.data(), qint64(bytes.size()), avi::kKeyFrameFlag);
        }
        return m_compressed->write(
            position, 1, bytes.data(), qint64(bytes.size()), avi::kKeyFrameFlag);
    }

    // Drains the compressor, then closes the file, whose close finishes the headers and
    // indexes and reports the first failed write.
    int finish(const SlideshowRequest& request)
    {
        if (m_compressed && request.watch != nullptr) {
            m_compressed->setStopCheck([&request] { return stopped(request); });
        }
        int code = m_compressed ? m_compressed->flush() : avi::kOk;
        m_compressed.reset();
        const int closed = m_file->close();
        m_file.reset();
        return code != avi::kOk ? code : closed;
    }

    // The video will not be finished: what the codec holds is thrown away, not encoded.
    void abandon()
    {
        if (m_compressed) {
            m_compressed->abandon();
        }
    }

    // The picture size the stream stores, once started: a codec may pad the frame.
    QSize storedSize() const
    {
        const auto* raw = dynamic_cast<const avi::RawStream*>(m_raw);
        return raw != nullptr ? QSize(raw->width(), std::abs(raw->height())) : QSize();
    }

private:
    std::unique_ptr<avi::File> m_file;
    avi::Stream* m_raw = nullptr; // belongs to m_file
    avi::CompressOptions m_options;
    std::unique_ptr<avi::CompressedStream> m_compressed;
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
int writeFrames(const std::vector<Picture>& pictures, QSize frame, const SlideshowRequest& request,
    PendingVideo& target, VideoStream& video, CreateHost& host, SlideshowResult& result,
    Named& named)
{
    const int workers = request.workers > 0 ? request.workers : QThread::idealThreadCount();
    FramePipeline pipeline(
        pictures, frame, std::max(1, workers), video.compressedByCaller() ? video.quantiser() : 0);
    const double perPicture = (100.0 - kSizesShare) / double(pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (stopped(request)) {
            return avi::kErrorStopped;
        }
        host.setProgressValue(kSizesShare + perPicture * double(i));
        host.setProgressText(
            QStringLiteral("Processing: %1").arg(QFileInfo(pictures[i].path).fileName()));
        const std::optional<FramePipeline::Frame> taken
            = pipeline.take(i, [&request] { return stopped(request); });
        if (!taken) {
            return avi::kErrorStopped;
        }
        const FramePipeline::Frame& made = *taken;
        if (!made.ok && made.error == reason::kTooLargeForMemory) {
            named.tooLarge.push_back(i);
        } else if (!made.ok) {
            tell(host, unreadableText(pictures[i].path, made.error));
            named.unreadable.push_back(i);
        } else if (const int code = video.write(result.frames, *made.bytes); code != avi::kOk) {
            return code;
        } else {
            ++result.frames;
            target.framesWritten();
            if (made.partial && !named.partial.contains(pictures[i].path)) {
                tell(host, partialText(pictures[i].path));
                named.partial.insert(pictures[i].path);
            }
        }
        pipeline.release(i);
        host.yield();
    }
    return avi::kOk;
}

// One go at the video at the given frame size, from the output file's creation to its
// commit; the pictures that fail to decode are added to named. false when the video has to
// start again without them, at the size of those it holds.
bool writeVideo(const std::vector<Picture>& pictures, QSize frame, const SlideshowRequest& request,
    CreateHost& host, SlideshowResult& result, Named& named)
{
    result.frameSize = frame;
    result.frames = 0;
    named.unreadable.clear();
    named.tooLarge.clear();
    PendingVideo target(request.outputFile, request.watch);
    if (!target.open()) {
        result.reason = target.errorText();
        return true;
    }
    VideoStream video;
    int code = video.open(target.device(), frame, result.timing);
    if (code == avi::kOk) {
        const int chosen = video.chooseCompression(host.dialogs());
        if (chosen == 0) {
            result.reason = QStringLiteral("the compression choice was cancelled");
            return true;
        }
        code = chosen == 1 ? avi::kOk : chosen;
    }
    if (code == avi::kOk) {
        if (const QString refusal = video.sizeRefusal(frame); !refusal.isEmpty()) {
            result.reason = refusal;
            return true;
        }
        code = stopped(request) ? avi::kErrorStopped : video.start(frame);
    }
    if (code == avi::kOk) {
        result.frameSize = video.storedSize();
        code = writeFrames(pictures, frame, request, target, video, host, result, named);
    }
    // Frames the memory could not hold: what fails is the frame size as much as a picture,
    // so only the largest of the pictures that failed is left out, and the video starts
    // again at the size of the others, which get another go.
    if (code == avi::kOk && !named.tooLarge.empty()) {
        video.abandon();
        leaveOutLargest(pictures, named, host);
        return false;
    }
    // A picture whose header was sound but whose data was not set the frame size: the video
    // starts again at the size of the pictures it really holds.
    if (code == avi::kOk && !named.unreadable.empty() && result.frames > 0
        && commonSize(withoutUnreadable(pictures, named)) != frame) {
        video.abandon();
        return false;
    }
    if (code == avi::kOk) {
        code = video.finish(request);
    }
    host.setProgressValue(0);
    host.setProgressText(QStringLiteral("Progress Bar"));
    if (code != avi::kOk) {
        video.abandon(); // no video: nothing the codec holds is worth encoding
    }
    if (code != avi::kOk && stopped(request)) {
        result.reason = kInterrupted;
        return true;
    }
    if (code != avi::kOk) {
        const QString failed = target.writeErrorText();
        result.reason = failed.isEmpty() ? writeError(code) : failed;
    } else if (result.frames == 0) {
        result.reason = QStringLiteral("no picture could be read");
    } else if (QString error; !target.commit(error)) {
        result.reason = error;
    } else {
        result.written = true;
    }
    return true;
}

} // namespace

SlideshowResult createSlideshow(const SlideshowRequest& request, CreateHost& host)
{
    SlideshowResult result;
    result.timing = timingFor(request.timing);
    std::vector<Picture> pictures = surveyPictures(request.pictures, request, host);
    if (stopped(request)) {
        result.reason = kInterrupted;
        return result;
    }
    if (pictures.empty()) {
        result.reason = QStringLiteral("no picture could be read");
        return result;
    }
    Named named;
    while (!writeVideo(pictures, commonSize(pictures), request, host, result, named)) {
        pictures = withoutUnreadable(pictures, named); // fewer each time, so this ends
        if (pictures.empty()) {
            result.reason = QStringLiteral("no picture could be read");
            break;
        }
    }
    return result;
}

} // namespace stillreel::cli
