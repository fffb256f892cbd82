/*
 * Test helpers that build synthetic bitmaps, write them as a video stream through the avi library,
 * and hand the result to external tools to see whether those tools accept it. makeBitmap produces
 * a format block and pixel rows, which writeAviFile passes to the compressed stream. topDownBgr
 * turns the same bitmap into the bgr24 bytes that decodeBgr gets back from ffmpeg, so the two can
 * be compared directly. The probe and gstreamer functions all go through run, which waits for the
 * process and collects its output. FillingDevice and BufferedAvi provide in-memory devices for
 * writes that fail partway or need no file.
 */
#include "avitestutil.h"

#include "support/fakedialogs.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <memory>

namespace stillreel::test {

namespace {
// Appends in little-endian order, the byte order of the bitmap header fields.
void putU16(QByteArray& out, uint16_t v)
{
    const uint16_t le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 2);
}
void putU32(QByteArray& out, uint32_t v)
{
    const uint32_t le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 4);
}

// Waits up to two minutes. ok is true only if the process finished in time with a normal exit and
// exit code 0. Output is read after the wait, so a failed or timed-out run returns whatever the
// process had written, possibly nothing.
QByteArray run(const QString& program, const QStringList& arguments, QByteArray* errors = nullptr,
    bool* ok = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(120000);
    if (ok) {
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    if (errors) {
        *errors = process.readAllStandardError();
    }
    return process.readAllStandardOutput();
}
} // namespace

TestBitmap makeBitmap(int width, int height, int bitCount, int frameNo, bool topDown)
{
    TestBitmap b;
    b.width = width;
    b.height = height;
    b.bitCount = bitCount;
    b.topDown = topDown;
    // Rows are padded to a multiple of 4 bytes: width 10 at 24 bits is 30 bytes, rounded up to 32.
    const int stride = (width * bitCount + 31) / 32 * 4;
    // Only 8-bit bitmaps carry a palette: 256 entries of 4 bytes right after the 40-byte header,
    // where topDownBgr looks them up.
    const int colours = bitCount == 8 ? 256 : 0;
    putU32(b.format, 40); // biSize
    putU32(b.format, uint32_t(width));
    // A negative height marks top-down row order. The bits are filled row 0 first either way, so
    // the flag only changes how the rows are read back.
    putU32(b.format, uint32_t(topDown ? -height : height));
    putU16(b.format, 1);
    putU16(b.format, uint16_t(bitCount));
    putU32(b.format, 0); // BI_RGB
    putU32(b.format, uint32_t(stride * height));
    putU32(b.format, 2835);
    putU32(b.format, 2835);
    putU32(b.format, uint32_t(colours));
    putU32(b.format, 0);
    for (int i = 0; i < colours; ++i) {
        b.format.append(char(i)); // blue
        b.format.append(char(255 - i)); // green
        b.format.append(char((i * 7) & 0xff)); // red
        b.format.append(char(0));
    }
    b.bits = QByteArray(stride * height, '\0');
    for (int y = 0; y < height; ++y) {
        uint8_t* row = reinterpret_cast<uint8_t*>(b.bits.data()) + y * stride;
        for (int x = 0; x < width; ++x) {
            // A gradient with a square that moves by frame.
            const bool square
                = (x - frameNo * 3) % width < width / 3 && y > height / 4 && y < height * 3 / 4;
            const int value = square ? 230 : (x * 255 / std::max(1, width - 1));
            if (bitCount == 8) {
                // 8-bit pixels are palette indexes, so the value is mixed with the row number to
                // vary the index down the image.
                row[x] = uint8_t(value ^ (y * 5));
            } else {
                // 24-bit and 32-bit pixels are stored as blue, green, red, with the fourth byte
                // zeroed at 32 bits.
                uint8_t* px = row + x * (bitCount / 8);
                px[0] = uint8_t(value);
                px[1] = uint8_t(y * 255 / std::max(1, height - 1));
                px[2] = uint8_t(square ? 40 : 255 - value);
                if (bitCount == 32) {
                    px[3] = 0;
                }
            }
        }
    }
    return b;
}

// Lays the pixels out as ffmpeg's bgr24 output does: top row first, 3 bytes per pixel, no row
// padding. Bottom-up bitmaps are read from their last stored row, 8-bit ones go through the
// palette, and 32-bit ones drop their fourth byte.
QByteArray topDownBgr(const TestBitmap& b)
{
    const int stride = (b.width * b.bitCount + 31) / 32 * 4;
    QByteArray out;
    out.reserve(b.width * b.height * 3);
    for (int y = 0; y < b.height; ++y) {
        const int row = b.topDown ? y : b.height - 1 - y;
        const auto* p = reinterpret_cast<const uint8_t*>(b.bits.constData()) + row * stride;
        for (int x = 0; x < b.width; ++x) {
            if (b.bitCount == 8) {
                const char* entry = b.format.constData() + 40 + 4 * p[x];
                out.append(entry, 3);
            } else {
                out.append(reinterpret_cast<const char*>(p + x * (b.bitCount / 8)), 3);
            }
        }
    }
    return out;
}

// Writes each frame as one key-frame sample: open on the device, create a vids stream sized from
// the first frame, choose options, set the format, write, flush, close. frames must not be empty.
// Returns the first error, or close's result when everything else succeeded.
int writeAviFile(
    QIODevice& device, const WriteRequest& request, const std::vector<TestBitmap>& frames)
{
    using namespace avi;
    std::unique_ptr<File> file;
    int r = fileOpenDevice(file, device, request.extentLimit);
    if (r != kOk) {
        return r;
    }
    StreamHeader header;
    header.fccType = fourcc('v', 'i', 'd', 's');
    header.scale = request.scale;
    header.rate = request.rate;
    header.suggestedBufferSize = uint32_t(frames.front().bits.size());
    header.frame = {0, 0, frames.front().width, frames.front().height};
    Stream* raw = nullptr;
    r = file->createStream(raw, header);
    if (r != kOk) {
        return r;
    }
    FakeDialogs dialogs;
    CompressOptions chosen;
    chosen.fccHandler = request.handler;
    chosen.quality = request.quality;
    chosen.keyFrameEvery = request.keyFrameEvery;
    chosen.bytesPerSecond = request.bytesPerSecond;
    // The key-frame and data-rate flags are set only for the options the request asks for.
    chosen.flags = (request.keyFrameEvery ? kSaveOptionsKeyFrames : 0)
        | (request.bytesPerSecond ? kSaveOptionsDataRate : 0);
    // The fake dialog answers the options prompt with 1 and the requested options. saveOptions
    // must return that 1, or the request counts as a bad argument.
    dialogs.compressionAnswers.push_back({1, chosen});
    CompressOptions options;
    if (saveOptions(dialogs, 3, *raw, options) != 1) {
        return kErrorBadArgument;
    }
    std::unique_ptr<CompressedStream> compressed;
    r = makeCompressedStream(compressed, *raw, options);
    if (r == kOk) {
        r = compressed->setFormat(
            0, frames.front().format.constData(), frames.front().format.size());
    }
    for (size_t i = 0; r == kOk && i < frames.size(); ++i) {
        r = compressed->write(
            qint64(i), 1, frames[i].bits.constData(), frames[i].bits.size(), kKeyFrameFlag);
    }
    if (r == kOk && compressed) {
        r = compressed->flush();
    }
    // The compressed stream is released before the file is closed, and close runs even after an
    // earlier error.
    compressed.reset();
    const int closed = file->close();
    return r != kOk ? r : closed;
}

int writeAviPath(
    const QString& path, const WriteRequest& request, const std::vector<TestBitmap>& frames)
{
    QFile device(path);
    if (!device.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return avi::kErrorFileOpen;
    }
    const int r = writeAviFile(device, request, frames);
    // A failed flush is reported as a write error, in place of the writer's own result.
    if (!device.flush()) {
        return avi::kErrorWrite;
    }
    return r;
}

bool haveFfmpeg()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

// Runs ffprobe twice. The first run prints one stream index per line, so its line count is the
// stream count, 0 for empty output. The second counts the decoded frames of the first video stream
// and prints key=value lines. Lines with no '=' after their first character are ignored.
QMap<QString, QString> probe(const QString& path)
{
    QMap<QString, QString> values;
    const QByteArray streams = run(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
            QStringLiteral("stream=index"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
            path});
    values[QStringLiteral("streams")]
        = QString::number(streams.trimmed().isEmpty() ? 0 : streams.trimmed().split('\n').size());
    const QByteArray out = run(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
            QStringLiteral("-select_streams"), QStringLiteral("v:0"),
            QStringLiteral("-show_entries"),
            QStringLiteral("stream=codec_name,codec_tag_string,width,height,nb_read_frames,"
                           "r_frame_rate,pix_fmt,color_range,color_space,color_primaries,"
                           "color_transfer"),
            QStringLiteral("-of"), QStringLiteral("default=nw=1"), path});
    for (const QByteArray& line : out.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) {
            values[QString::fromLatin1(line.left(eq))] = QString::fromLatin1(line.mid(eq + 1));
        }
    }
    return values;
}

// ffprobe prints one compact line per stream, with key=value fields separated by '|'. Blank lines
// are skipped, so the result has one map for each stream ffprobe printed.
std::vector<QMap<QString, QString>> probeStreams(const QString& path)
{
    const QByteArray out = run(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
            QStringLiteral("-show_streams"), QStringLiteral("-of"), QStringLiteral("compact=p=0"),
            path});
    std::vector<QMap<QString, QString>> streams;
    for (const QByteArray& line : out.split('\n')) {
        if (line.trimmed().isEmpty()) {
            continue;
        }
        QMap<QString, QString> values;
        for (const QByteArray& pair : line.split('|')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq > 0) {
                values[QString::fromLatin1(pair.left(eq))] = QString::fromLatin1(pair.mid(eq + 1));
            }
        }
        streams.push_back(values);
    }
    return streams;
}

// The first audio stream decoded by ffmpeg to raw signed 16-bit little-endian samples on its
// standard output.
QByteArray decodeAudioS16(const QString& path)
{
    return run(QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
            QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a:0"),
            QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
}

bool haveGstreamer()
{
    return !QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty();
}

// Builds a pipeline that demuxes the first audio pad and the first video pad into fake sinks,
// optionally decoding the audio. An empty result means a clean run, with exit code 0 and nothing
// on standard error. Otherwise it returns the tool's combined output, or a fixed message if the
// tool printed nothing.
QString gstreamerErrors(const QString& path, bool decodeAudio)
{
    QStringList arguments {QStringLiteral("-q"), QStringLiteral("filesrc"),
        QStringLiteral("location=") + path, QStringLiteral("!"), QStringLiteral("avidemux"),
        QStringLiteral("name=d"), QStringLiteral("d.audio_0"), QStringLiteral("!"),
        QStringLiteral("queue"), QStringLiteral("!")};
    if (decodeAudio) {
        arguments << QStringLiteral("decodebin") << QStringLiteral("!");
    }
    // A queue on each branch: without one the first sink to preroll holds the demuxer's one
    // thread and the other never gets its buffer, whatever the file.
    arguments << QStringLiteral("fakesink") << QStringLiteral("d.video_0") << QStringLiteral("!")
              << QStringLiteral("queue") << QStringLiteral("!") << QStringLiteral("fakesink");
    QByteArray errors;
    bool ok = false;
    const QByteArray out = run(QStringLiteral("gst-launch-1.0"), arguments, &errors, &ok);
    if (ok && errors.trimmed().isEmpty()) {
        return {};
    }
    const QString said = QString::fromLocal8Bit(out + errors).trimmed();
    return said.isEmpty() ? QStringLiteral("gst-launch-1.0 failed") : said;
}

QByteArray gstreamerAudio(const QString& path, const QString& format)
{
    // The raw file lives in a temporary directory that is removed when this returns, so it is read
    // before then. The audio is converted to the given raw format; an empty array means the
    // pipeline or the read failed.
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("audio.raw"));
    bool ok = false;
    run(QStringLiteral("gst-launch-1.0"),
        {QStringLiteral("-q"), QStringLiteral("filesrc"), QStringLiteral("location=") + path,
            QStringLiteral("!"), QStringLiteral("avidemux"), QStringLiteral("name=d"),
            QStringLiteral("d.audio_0"), QStringLiteral("!"), QStringLiteral("queue"),
            QStringLiteral("!"), QStringLiteral("audioconvert"), QStringLiteral("!"),
            QStringLiteral("audio/x-raw,format=") + format, QStringLiteral("!"),
            QStringLiteral("filesink"), QStringLiteral("location=") + raw,
            QStringLiteral("d.video_0"), QStringLiteral("!"), QStringLiteral("queue"),
            QStringLiteral("!"), QStringLiteral("fakesink")},
        nullptr, &ok);
    QFile file(raw);
    if (!ok || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// -xerror makes ffmpeg stop at the first decode error. Returns ffmpeg's error output, which is
// empty for a clean decode; a failure that printed nothing becomes a fixed message.
QString decodeErrors(const QString& path)
{
    QByteArray errors;
    bool ok = false;
    run(QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
            QStringLiteral("-xerror"), QStringLiteral("-i"), path, QStringLiteral("-f"),
            QStringLiteral("null"), QStringLiteral("-")},
        &errors, &ok);
    if (!ok && errors.isEmpty()) {
        return QStringLiteral("ffmpeg failed");
    }
    return QString::fromLocal8Bit(errors);
}

// The whole video decoded to top-down bgr24 frames back to back, comparable byte for byte with
// topDownBgr of each frame in order.
QByteArray decodeBgr(const QString& path)
{
    return run(QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
            QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("rawvideo"),
            QStringLiteral("-pix_fmt"), QStringLiteral("bgr24"), QStringLiteral("-")});
}

// Opened at construction, so writers can use it at once.
FillingDevice::FillingDevice(qint64 limit)
    : m_limit(limit)
{
    open(QIODevice::ReadWrite);
}

qint64 FillingDevice::writeData(const char* data, qint64 size)
{
    // A write that would pass the limit is refused whole, storing no bytes, with a no-space error
    // string. Writes that end at or before the limit succeed.
    if (pos() + size > m_limit) {
        setErrorString(QStringLiteral("No space left on device"));
        return -1;
    }
    return QBuffer::writeData(data, size);
}

// Opens an AVI file on the in-memory buffer and creates one stream timed at rate/1, left in raw.
// Returns the first result that is not kOk.
int BufferedAvi::open(uint32_t rate)
{
    buffer.open(QIODevice::ReadWrite);
    const int opened = avi::fileOpenDevice(file, buffer);
    if (opened != avi::kOk) {
        return opened;
    }
    avi::StreamHeader header;
    header.rate = rate;
    header.scale = 1;
    return file->createStream(raw, header);
}

} // namespace stillreel::test
