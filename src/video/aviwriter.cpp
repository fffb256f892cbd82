#include "aviwriter.h"

#include "cdib.h"
#include "core/apptitle.h"
#include "createhost.h"
#include "imagelist/paths.h"
#include "mjpegstream.h"
#include "platform/aviservice.h"
#include "platform/dialogs.h"
#include "writeback.h"

#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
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
        constexpr int32_t kInfoHeaderSize = 40;
        const int32_t extra = std::max(0, dib.SizeBitmapInfo() - kInfoHeaderSize);
        return {dib.Width(), dib.Height(), dib.BitCount(), dib.Compression(), dib.SizeImage(),
            QByteArray(
                static_cast<const char*>(dib.PointerToBitmapInfo()) + kInfoHeaderSize, extra)};
    }
    bool operator==(const FrameShape&) const = default;
};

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

WriteResult WriteAviFile(
    CreateHost& host, const QString& outputPath, FrameTiming timing, const QString& workFolder)
{
    WriteResult outcome;
    int result = avi::kOk;
    avi::CompressOptions options {};
    const QStringList frames = frameOrder(ListFiles(workFolder, QStringLiteral("*.bmp")));

    // The video grows under a temporary name and replaces outputPath only when complete.
    QSaveFile target(outputPath);
    target.setDirectWriteFallback(false);
    std::unique_ptr<Writeback> writeback; // sends the finished part to the disk meanwhile
    std::unique_ptr<avi::File> file;
    std::unique_ptr<avi::CompressedStream> compressed;
    cDIB dib(host.dialogs());
    qint64 first = -1;
    FrameShape shape;

    const auto run = [&]() -> void {
        if (!target.open(QIODevice::WriteOnly)) {
            result = avi::kErrorFileOpen;
            return;
        }
        writeback = std::make_unique<Writeback>(target.handle());
        result = avi::fileOpenDevice(file, target);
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
            result = avi::makeCompressedStream(compressed, *raw, options);
            if (result == avi::kOk) {
                result = compressed->setFormat(0, dib.PointerToBitmapInfo(), dib.SizeBitmapInfo());
            }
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
                writeback->reached(target.pos());
            }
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
            result = compressed->write(
                outcome.framesWritten, 1, dib.PointerToBits(), dib.SizeImage(), avi::kKeyFrameFlag);
            if (result != avi::kOk) {
                return;
            }
            ++outcome.framesWritten;
            writeback->reached(target.pos());
        }
        while (engine && !engine->empty() && result == avi::kOk) {
            result = writeOldest();
        }
        if (compressed) {
            // A codec that holds frames back encodes them now, one per packet; the window
            // stays live meanwhile, so closing it is seen between two of them.
            compressed->setStopCheck([&host] {
                host.yield();
                return host.abandoned();
            });
            result = compressed->flush();
            if (host.abandoned()) {
                outcome.outcome = WriteOutcome::Abandoned;
            }
        }
    };
    run();

    writeback.reset(); // before the file is renamed or removed
    if (outcome.outcome == WriteOutcome::Abandoned) {
        // Cancelling first makes every later write to the temporary file fail, and the codec
        // throws away the frames it holds, so releasing the codec and the file below neither
        // encodes nor finishes anything, and the temporary file goes with the QSaveFile.
        target.cancelWriting();
        if (compressed) {
            compressed->abandon();
        }
        compressed.reset();
        file.reset();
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
    if (complete && target.commit()) {
        outcome.outcome = WriteOutcome::Written;
    } else {
        if (complete) {
            result = avi::kErrorWrite; // the rename over the older video failed
        }
        target.cancelWriting();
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
        showMessage(host, QStringLiteral("There was an error writing to file"));
    }
    return outcome;
}

} // namespace stillreel
