// Throughput of the AVI writer against a plain sequential write of the same bytes to the
// same disk, and the time each codec takes per 1920x1080 frame. Prints figures; asserts
// nothing.
//
//   stillreel-avibench [--dir DIR] [--frames N] [--codec-frames M] [--big] [--keep]
//
// --big writes enough uncompressed frames to pass 4 GiB, for checking with ffprobe.

#include "platform/aviservice.h"
#include "platform/codecs.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>
#include <cstdio>
#include <unistd.h>

using namespace stillreel::avi;

namespace {

// Each frame is 1920 × 1080 × 3 = 6,220,800 bytes of 24-bit pixels.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The format bytes go to the stream as its format, and the pixel bytes go as each frame's data.
struct Frame {
    QByteArray format;
    QByteArray bits;
};

Frame makeFrame()
{
    Frame f;
    // The 40 bytes follow the field order of a Windows BITMAPINFOHEADER. Fields left unwritten,
    // such as compression at offset 16, stay zero.
    f.format = QByteArray(40, '\0');
    char* h = f.format.data();
    qToLittleEndian<uint32_t>(40, h);
    qToLittleEndian<int32_t>(kWidth, h + 4);
    qToLittleEndian<int32_t>(kHeight, h + 8);
    qToLittleEndian<uint16_t>(1, h + 12);
    qToLittleEndian<uint16_t>(24, h + 14);
    // The image size field is 6,220,800 bytes, the same as the pixel buffer allocated next.
    qToLittleEndian<uint32_t>(kWidth * kHeight * 3, h + 20);
    f.bits = QByteArray(kWidth * kHeight * 3, '\0');
    // The rows need no padding, because 1920 × 3 = 5760 bytes is already a multiple of 4.
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            char* p = f.bits.data() + (y * kWidth + x) * 3;
            // The first two bytes are gradients, for example x = 1919 gives 1919 × 255 / 1920 =
            // 254. The XOR byte adds fine detail so that codecs have something to compress.
            p[0] = char(x * 255 / kWidth);
            p[1] = char(y * 255 / kHeight);
            p[2] = char((x ^ y) & 0xff);
        }
    }
    return f;
}

// Makes the page cache hand the file to the disk, so both runs pay for the same work.
bool syncFile(const QString& path)
{
    QFile file(path);
    // This is false if the file cannot be opened or fsync fails. Both writers call it or fsync
    // before reading their timer.
    return file.open(QIODevice::ReadWrite) && ::fsync(file.handle()) == 0;
}

// This returns the seconds spent, or -1 if opening, any write or fsync fails. Unbuffered mode
// keeps Qt from adding a buffer of its own.
double plainWrite(const QString& path, const Frame& frame, int frames)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        return -1;
    }
    for (int i = 0; i < frames; ++i) {
        if (file.write(frame.bits) != frame.bits.size()) {
            return -1;
        }
    }
    // The fsync happens before the timer is read, so the figure includes getting the bytes to the
    // disk and not just into the page cache.
    if (::fsync(file.handle()) != 0) {
        return -1;
    }
    file.close();
    return timer.nsecsElapsed() / 1e9;
}

// Writes frames through the service as the video writer does; seconds, or -1 on failure.
double serviceWrite(const QString& path, const Frame& frame, int frames, uint32_t handler,
    double* perFrameMs = nullptr)
{
    // The timer covers opening, creating the stream, every frame, flushing, closing and the final
    // sync.
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<File> file;
    if (fileOpen(file, path, kOpenWrite | kOpenCreate) != kOk) {
        return -1;
    }
    StreamHeader header;
    // A video stream with scale 1 and rate 25 plays at 25 frames per second.
    header.fccType = fourcc('v', 'i', 'd', 's');
    header.scale = 1;
    header.rate = 25;
    header.suggestedBufferSize = uint32_t(frame.bits.size());
    header.frame = {0, 0, kWidth, kHeight};
    Stream* raw = nullptr;
    CompressOptions options;
    options.fccHandler = handler;
    options.quality = kDefaultQuality;
    std::unique_ptr<CompressedStream> compressed;
    // Each step runs only if the one before returned kOk, so r keeps the first failure.
    int r = file->createStream(raw, header);
    if (r == kOk) {
        r = makeCompressedStream(compressed, *raw, options);
    }
    if (r == kOk) {
        r = compressed->setFormat(0, frame.format.constData(), frame.format.size());
    }
    for (int i = 0; r == kOk && i < frames; ++i) {
        // Each frame has index i, a count of one and the key-frame flag. The loop stops at the
        // first write that fails.
        r = compressed->write(i, 1, frame.bits.constData(), frame.bits.size(), kKeyFrameFlag);
        // Progress is printed only on untimed codec runs, after frames 500, 1000 and so on.
        if (perFrameMs == nullptr && i % 500 == 499) {
            std::fprintf(stderr, "  %d frames\n", i + 1);
        }
    }
    if (r == kOk) {
        r = compressed->flush();
    }
    // The compressed stream is destroyed before the file it writes into is closed.
    compressed.reset();
    const int closed = file->close();
    if (r != kOk || closed != kOk) {
        // This reports the write error if there was one, otherwise the close error.
        std::fprintf(stderr, "write failed: %s\n", qPrintable(resultText(r ? r : closed)));
        return -1;
    }
    if (!syncFile(path)) {
        return -1;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (perFrameMs) {
        *perFrameMs = seconds * 1000 / frames;
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString dir = QDir::tempPath();
    int frames = 150;
    int codecFrames = 20;
    bool big = false;
    bool keep = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--dir") && i + 1 < args.size()) {
            dir = args[++i];
        } else if (a == QLatin1String("--frames") && i + 1 < args.size()) {
            // A value that is not a number becomes 0.
            frames = args[++i].toInt();
        } else if (a == QLatin1String("--codec-frames") && i + 1 < args.size()) {
            codecFrames = args[++i].toInt();
        } else if (a == QLatin1String("--big")) {
            big = true;
        } else if (a == QLatin1String("--keep")) {
            keep = true;
        } else {
            std::fprintf(stderr,
                "usage: stillreel-avibench [--dir DIR] [--frames N] [--codec-frames M] [--big] "
                "[--keep]\n");
            return 2;
        }
    }
    const Frame frame = makeFrame();
    const QString plainPath = QDir(dir).filePath(QStringLiteral("avibench-plain.bin"));
    const QString aviPath = QDir(dir).filePath(QStringLiteral("avibench.avi"));
    // With the default 150 frames this is 6,220,800 × 150 / 1,048,576 ≈ 889.9 MiB.
    const double mb = double(frame.bits.size()) * frames / (1024.0 * 1024.0);

    if (big) {
        // 4 GiB and a little more: past the 32-bit offsets of a plain AVI.
        const int bigFrames = int((qint64(4) << 30) / frame.bits.size()) + 100;
        std::printf("big run: %d uncompressed %dx%d frames to %s\n", bigFrames, kWidth, kHeight,
            qPrintable(aviPath));
        const double seconds = serviceWrite(aviPath, frame, bigFrames, fourcc('D', 'I', 'B', ' '));
        if (seconds < 0) {
            return 1;
        }
        // The size is the file on disk, but the rate counts only the pixel bytes written.
        std::printf("  %.1f GiB in %.1f s: %.0f MB/s\n", QFile(aviPath).size() / double(1 << 30),
            seconds, double(frame.bits.size()) * bigFrames / (1024.0 * 1024.0) / seconds);
        return 0;
    }

    std::printf("uncompressed %dx%d, %d frames (%.0f MiB) in %s\n", kWidth, kHeight, frames, mb,
        qPrintable(dir));
    // Alternate and repeat; the best of each keeps a noisy neighbour out of the figures.
    double plainBest = 1e9, aviBest = 1e9;
    // Plain and AVI runs take turns, three rounds each. Each file is removed right after its run.
    for (int round = 0; round < 3; ++round) {
        const double plain = plainWrite(plainPath, frame, frames);
        QFile::remove(plainPath);
        const double avi = serviceWrite(aviPath, frame, frames, fourcc('D', 'I', 'B', ' '));
        QFile::remove(aviPath);
        if (plain < 0 || avi < 0) {
            std::fprintf(stderr, "write failed in %s\n", qPrintable(dir));
            return 1;
        }
        plainBest = std::min(plainBest, plain);
        aviBest = std::min(aviBest, avi);
    }
    std::printf("  plain sequential write: %8.1f MB/s\n", mb / plainBest);
    std::printf("  AVI writer:             %8.1f MB/s\n", mb / aviBest);
    // For example, plain at 1.0 s and AVI at 1.25 s gives 80 %.
    std::printf("  ratio:                  %8.1f %%\n", 100.0 * plainBest / aviBest);

    std::printf("per-frame time at %dx%d (%d frames, quality %u):\n", kWidth, kHeight, codecFrames,
        kDefaultQuality);
    // Each codec writes codecFrames frames to its own file. A codec that fails is reported and the
    // loop moves on to the next.
    for (const CodecInfo& codec : availableCodecs()) {
        double perFrame = 0;
        const QString path
            = QDir(dir).filePath(QStringLiteral("avibench-%1.avi").arg(codec.shortName));
        if (serviceWrite(path, frame, codecFrames, codec.fccHandler, &perFrame) < 0) {
            std::printf("  %-8s failed\n", qPrintable(codec.shortName));
            continue;
        }
        std::printf("  %-8s %8.1f ms/frame  %10.1f KiB/frame\n", qPrintable(codec.shortName),
            perFrame, QFile(path).size() / 1024.0 / codecFrames);
        if (!keep) {
            QFile::remove(path);
        }
    }
    return 0;
}
