#include "aviwriter.h"

#include "cdib.h"
#include "core/apptitle.h"
#include "createhost.h"
#include "imagelist/paths.h"
#include "mjpegstream.h"
#include "platform/aviservice.h"
#include "platform/bitmapinfo.h"
#include "platform/dialogs.h"
#include "platform/outputfile.h"
#include "writeback.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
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

// What a codec call works on: the temporary file, the AVI file over it and the codec. A call
// may still be running when the run is abandoned, so whichever of the run and the call lets
// go last releases them, never while they are in use.
struct Output {
    OutputFile target;
    std::unique_ptr<avi::File> file;
    std::unique_ptr<avi::CompressedStream> compressed;
    std::atomic<bool> abandoned = false;

    explicit Output(const QString& path)
        : target(path)
    { }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output()
    {
        if (abandoned) {
            // The codec throws its held frames away, so the releases below neither encode
            // nor finish anything; the unfinished file goes with the OutputFile.
            if (compressed) {
                compressed->abandon();
            }
        }
        compressed.reset();
        file.reset();
    }
};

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

} // namespace

QStringList frameOrder(const QStringList& names)
{
    static const QRegularExpression slide(
        QStringLiteral("^Slide(\\d+)\\.bmp$"), QRegularExpression::CaseInsensitiveOption);
    std::vector<std::pair<qulonglong, QString>> numbered;
    QStringList others;
    for (const QString& name : names) {
        if (name.startsWith(QLatin1Char('~'))) {
            continue;
        }
        const QRegularExpressionMatch match = slide.match(name);
        bool ok = false;
        const qulonglong n = match.hasMatch() ? match.captured(1).toULongLong(&ok) : 0;
        if (ok) {
            numbered.emplace_back(n, name);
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

FrameTiming streamTiming(FrameTiming timing)
{
    if (timing.rate == 0 || timing.scale == 0) {
        return {1, 1};
    }
    if (uint64_t(timing.rate) > uint64_t(timing.scale) * kMaxFramesPerSecond) {
        return {kMaxFramesPerSecond, 1};
    }
    return timing;
}

bool waitForCodecCalls(int milliseconds)
{
    CodecCalls& calls = codecCalls();
    std::unique_lock lock(calls.mutex);
    return calls.none.wait_for(
        lock, std::chrono::milliseconds(milliseconds), [&] { return calls.running == 0; });
}

WriteResult WriteAviFile(
    CreateHost& host, const QString& outputPath, FrameTiming timing, const QString& workFolder)
{
    WriteResult outcome;
    int result = avi::kOk;
    avi::CompressOptions options {};
    const QStringList frames = frameOrder(ListFiles(workFolder, QStringLiteral("*.bmp")));

    // The video grows under a temporary name and replaces outputPath only when complete.
    const auto output = std::make_shared<Output>(outputPath);
    OutputFile& target = output->target;
    QString reason; // why the file could not be written, naming it
    std::unique_ptr<Writeback> writeback; // sends the finished part to the disk meanwhile
    std::unique_ptr<avi::File>& file = output->file;
    std::unique_ptr<avi::CompressedStream>& compressed = output->compressed;
    cDIB dib(host.dialogs());
    qint64 first = -1;
    FrameShape shape;

    const auto run = [&]() -> void {
        if (!target.open()) {
            result = avi::kErrorFileOpen;
            reason = target.errorText();
            return;
        }
        writeback = std::make_unique<Writeback>(target.handle());
        result = avi::fileOpenDevice(file, target.device());
        if (result != avi::kOk) {
            return;
        }
        // The first frame file that loads gives the stream its format.
        for (qint64 k = 0; k < frames.size() && first < 0; ++k) {
            if (dib.CreateFromFile(JoinPath(workFolder, frames[k]))) {
                first = k;
            }
        }
        if (first < 0) {
            showMessage(host, QStringLiteral("Could not load first bitmap file in list."));
            outcome.outcome = WriteOutcome::NoFrame;
            return;
        }
        shape = FrameShape::of(dib);

        const FrameTiming stream = streamTiming(timing);
        avi::StreamHeader header;
        header.fccType = avi::stringToFourcc(QStringLiteral("vids"));
        header.fccHandler = 0;
        header.scale = stream.scale;
        header.rate = stream.rate;
        header.suggestedBufferSize = uint32_t(dib.SizeImage());
        header.frame = {0, 0, dib.Width(), dib.Height()};
        avi::Stream* raw = nullptr;
        result = file->createStream(raw, header);
        if (result != avi::kOk) {
            return;
        }

        const int chosen = avi::saveOptions(
            host.dialogs(), avi::kSaveOptionsKeyFrames | avi::kSaveOptionsDataRate, *raw, options);
        // The dialog runs its own event loop, so the program may have been closed meanwhile.
        if (host.abandoned()) {
            avi::saveOptionsFree(options);
            outcome.outcome = WriteOutcome::Abandoned;
            return;
        }
        if (chosen != 1) {
            avi::saveOptionsFree(options);
            result = chosen;
            outcome.outcome = WriteOutcome::Cancelled;
            return;
        }
        // Motion JPEG of plain 24-bit frames is compressed by the picture engine on every
        // core, exactly as the command-line tool does it; anything else by the service.
        const QSize frameSize(dib.Width(), dib.Height());
        std::unique_ptr<MotionJpegQueue> engine;
        if (compressedByEngine(options) && dib.BitCount() == 24 && dib.Compression() == 0
            && dib.Height() > 0) {
            engine = std::make_unique<MotionJpegQueue>(frameSize, engineQuantiser(options));
            const std::vector<uint8_t> format = mjpegFormat(frameSize);
            result = raw->setFormat(format.data(), qint64(format.size()));
        } else {
            // Some codecs set up large tables here; the window stays live meanwhile.
            QByteArray format(
                static_cast<const char*>(dib.PointerToBitmapInfo()), dib.SizeBitmapInfo());
            const std::optional<int> made
                = callCodec(host, output, [o = output.get(), raw, options, format] {
                      const int code = avi::makeCompressedStream(o->compressed, *raw, options);
                      return code != avi::kOk
                          ? code
                          : o->compressed->setFormat(0, format.constData(), format.size());
                  });
            if (!made) {
                outcome.outcome = WriteOutcome::Abandoned;
                return;
            }
            result = *made;
        }
        if (result != avi::kOk) {
            return;
        }
        // Writes the oldest picture the engine has finished, as the next frame.
        const auto writeOldest = [&] {
            std::vector<uint8_t> picture;
            QString error;
            if (!engine->takeOldest(picture, error)) {
                return avi::kErrorCompressor;
            }
            const int code = raw->write(
                outcome.framesWritten, picture.data(), qint64(picture.size()), avi::kKeyFrameFlag);
            if (code == avi::kOk) {
                ++outcome.framesWritten;
                writeback->reached(target.device().pos());
            }
            dib.ReuseBits(engine->spare());
            return code;
        };

        host.setProgressMaximum(int(std::min<qint64>(frames.size(), INT_MAX)));
        host.setProgressValue(0);
        for (qint64 k = first; k < frames.size(); ++k) {
            host.yield();
            if (host.abandoned()) {
                outcome.outcome = WriteOutcome::Abandoned;
                return;
            }
            host.setProgressValue(double(k + 1));
            // A frame file that does not load, or no longer matches the stream, is left out:
            // repeating the previous frame in its place would show the wrong picture.
            if (k != first
                && (!dib.CreateFromFile(JoinPath(workFolder, frames[k]))
                    || !(FrameShape::of(dib) == shape))) {
                continue;
            }
            if (engine) {
                engine->submit(dib.TakeBits());
                result = engine->full() ? writeOldest() : avi::kOk;
                if (result != avi::kOk) {
                    return;
                }
                continue;
            }
            // One frame may take the codec seconds; the window stays live meanwhile.
            const std::optional<int> written = callCodec(host, output,
                [o = output.get(), start = outcome.framesWritten, size = dib.SizeImage(),
                    bits = dib.TakeBits()] {
                    return bits.size() < size_t(size)
                        ? avi::kErrorBadArgument
                        : o->compressed->write(start, 1, bits.data(), size, avi::kKeyFrameFlag);
                });
            if (!written) {
                outcome.outcome = WriteOutcome::Abandoned;
                return;
            }
            result = *written;
            if (result != avi::kOk) {
                return;
            }
            ++outcome.framesWritten;
            writeback->reached(target.device().pos());
        }
        while (engine && !engine->empty() && result == avi::kOk) {
            result = writeOldest();
        }
        if (compressed) {
            // A codec that holds frames back encodes them now, one per packet, while the
            // window stays live; closing it stops the drain between two of them.
            Output* o = output.get();
            compressed->setStopCheck([o] { return o->abandoned.load(); });
            const std::optional<int> flushed
                = callCodec(host, output, [o] { return o->compressed->flush(); });
            if (!flushed || host.abandoned()) {
                outcome.outcome = WriteOutcome::Abandoned;
                return;
            }
            result = *flushed;
        }
    };
    run();

    writeback.reset(); // before the file is renamed or removed
    if (outcome.outcome == WriteOutcome::Abandoned) {
        // A codec call may still be running: it keeps the codec and the file, and releases
        // them, abandoned, when it returns. The unfinished file has no name, or loses it now.
        output->abandoned = true;
        target.discard();
        avi::fileExit();
        return outcome;
    }

    // Release in the service's order: compressor, then the file, whose close finishes the
    // headers and indexes and reports the first failed write.
    if (compressed && result != avi::kOk) {
        compressed->abandon(); // the video is lost anyway: no need to encode what is held
    }
    if (compressed) {
        const int flushed = compressed->flush();
        if (result == avi::kOk) {
            result = flushed;
        }
        compressed.reset();
    }
    if (file) {
        const int closed = file->close();
        if (result == avi::kOk && outcome.outcome != WriteOutcome::Cancelled
            && outcome.outcome != WriteOutcome::NoFrame) {
            result = closed;
        }
        file.reset();
    }
    const bool complete = result == avi::kOk && first >= 0 && compressed == nullptr
        && outcome.outcome == WriteOutcome::Failed && outcome.framesWritten > 0;
    if (result != avi::kOk && reason.isEmpty()) {
        reason = target.writeErrorText();
    }
    if (complete && target.commit()) {
        outcome.outcome = WriteOutcome::Written;
    } else {
        if (complete) {
            result = avi::kErrorWrite; // the data did not reach the disk, or the rename failed
            reason = target.errorText();
        }
        target.discard();
    }
    avi::fileExit();

    if (outcome.outcome == WriteOutcome::Cancelled && result == 0) {
        return outcome;
    }
    if (outcome.outcome == WriteOutcome::NoFrame) {
        return outcome;
    }
    if (outcome.outcome != WriteOutcome::Written) {
        outcome.outcome = WriteOutcome::Failed;
        outcome.resultCode = result;
        outcome.reason = reason.isEmpty() ? avi::resultText(result) : reason;
        showMessage(host,
            QStringLiteral("There was an error writing to file\r\n\r\n") + outcome.reason
                + QStringLiteral("."));
    }
    return outcome;
}

} // namespace stillreel
