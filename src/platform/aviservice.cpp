/*
 * Implements the AVI service's entry points: opening a file on a path or on a caller's device,
 * counting init calls, choosing compression options through the dialogs, and wrapping a raw stream
 * in a compressed stream. A compressed stream either hands bitmaps straight to the raw stream as
 * key frames, or feeds them to an encoder whose packets a sink writes back into the raw stream.
 * When the raw stream is a RawStream, the encoding stream registers a before-close hook so the
 * file drains the codec before its indexes are written. It also watches the stream's lifetime, so
 * its own destructor flushes only while that stream still exists.
 */
#include "aviservice.h"

#include "avifile.h"
#include "codecs.h"
#include "compressor.h"
#include "dialogs.h"

#include <QFile>

namespace stillreel::avi {

namespace {
// Counts fileInit calls not yet matched by fileExit; fileExit never takes it below zero.
int g_initCount = 0;

// Full frames: the bitmaps go into the file as they are.
class PassThroughStream : public CompressedStream {
public:
    explicit PassThroughStream(Stream& raw)
        : m_raw(raw)
    { }
    int setFormat(qint64 position, const void* format, qint64 size) override
    {
        if (position != 0) {
            return kErrorBadArgument;
        }
        return m_raw.setFormat(format, size);
    }
    int write(qint64 start, qint64 samples, const void* data, qint64 bytes, uint32_t) override
    {
        if (samples != 1) {
            return kErrorBadArgument;
        }
        // Every uncompressed frame stands alone.
        return m_raw.write(start, data, bytes, kKeyFrameFlag);
    }
    int flush() override { return kOk; }
    void setStopCheck(std::function<bool()>) override { }
    void abandon() override { }

private:
    Stream& m_raw;
};

// A libavcodec encoder between the caller's bitmaps and the raw stream.
class EncodingStream : public CompressedStream {
public:
    EncodingStream(Stream& raw, const CodecInfo& codec, const CompressOptions& options)
        : m_raw(raw)
        , m_codec(codec)
        , m_options(options)
        , m_sink([this](qint64 position, const uint8_t* data, int size, bool key) {
            return m_raw.write(position, data, size, key ? kKeyFrameFlag : 0);
        })
    {
        // Only a RawStream offers a lifetime and a close hook. For any other Stream, m_rawLifetime
        // stays a default weak_ptr, which counts as expired, so the destructor skips its flush.
        if (auto* file = dynamic_cast<RawStream*>(&m_raw)) {
            m_rawLifetime = file->lifetime();
            // The file runs this hook before writing its indexes. Because flush caches its result,
            // a later flush from the destructor does not drain the codec a second time.
            file->setBeforeClose([this] { flush(); });
        }
    }

    ~EncodingStream() override
    {
        // The file may have gone first; then it has drained the codec already.
        if (!m_rawLifetime.expired()) {
            flush();
            // Clearing the hook stops the file from later calling flush on a destroyed object.
            static_cast<RawStream&>(m_raw).setBeforeClose(nullptr);
        }
    }

    int setFormat(qint64 position, const void* format, qint64 size) override
    {
        // The format can be set only once, at position 0, before any encoder exists.
        if (position != 0 || m_encoder) {
            return kErrorBadArgument;
        }
        int result = parseBitmapInput(format, size, m_input);
        if (result != kOk) {
            return result;
        }
        const StreamHeader& header = m_raw.header();
        result = Encoder::open(m_encoder, m_codec, m_options, m_input, header.scale, header.rate);
        if (result != kOk) {
            return result;
        }
        // The raw stream stores the encoder's output format, not the caller's bitmap layout.
        const QByteArray& stored = m_encoder->storedFormat();
        return m_raw.setFormat(stored.constData(), stored.size());
    }

    int write(qint64 start, qint64 samples, const void* data, qint64 bytes, uint32_t flags) override
    {
        if (!m_encoder) {
            return kErrorBadFormat;
        }
        // Frames must not go backwards, but gaps are allowed: after frame 4, m_next is 5, so start
        // 3 is refused and start 7 is accepted. The buffer must hold at least one whole input
        // image.
        if (samples != 1 || bytes < m_input.imageBytes || data == nullptr || start < m_next) {
            return kErrorBadArgument;
        }
        m_next = start + 1;
        return m_encoder->encode(
            static_cast<const uint8_t*>(data), start, m_sink, frameRoleOf(flags));
    }

    int flush() override
    {
        if (!m_encoder) {
            return kOk;
        }
        // A value of 1 means not flushed yet. After the first flush, the encoder's result is kept
        // and returned again without touching the encoder.
        if (m_flushResult == 1) {
            m_flushResult = m_encoder->flush(m_sink, m_stopRequested);
        }
        return m_flushResult;
    }

    void setStopCheck(std::function<bool()> stopRequested) override
    {
        m_stopRequested = std::move(stopRequested);
    }

    void abandon() override
    {
        // Freeing the codec discards what it holds; with no encoder, flushes do nothing.
        m_encoder.reset();
    }

private:
    Stream& m_raw;
    CodecInfo m_codec;
    CompressOptions m_options;
    PacketSink m_sink;
    std::weak_ptr<int> m_rawLifetime;
    BitmapInput m_input;
    std::unique_ptr<Encoder> m_encoder;
    std::function<bool()> m_stopRequested;
    qint64 m_next = 0;
    int m_flushResult = 1; // not flushed yet
};

// Handler 0 and both cases of 'DIB ' all mean uncompressed bitmaps.
bool isFullFrames(uint32_t handler)
{
    return handler == 0 || handler == fourcc('D', 'I', 'B', ' ')
        || handler == fourcc('d', 'i', 'b', ' ');
}
} // namespace

uint32_t stringToFourcc(const QString& text)
{
    // Pads with four spaces, then keeps the first four bytes: "xv" becomes "xv  " and "H2645"
    // becomes "H264".
    const QByteArray bytes = QByteArray(text.toLatin1() + QByteArray("    ")).left(4);
    return fourcc(bytes[0], bytes[1], bytes[2], bytes[3]);
}

int fileInit()
{
    ++g_initCount;
    return kOk;
}

void fileExit()
{
    if (g_initCount > 0) {
        --g_initCount;
    }
}

int initCount()
{
    return g_initCount;
}

int fileOpen(std::unique_ptr<File>& out, const QString& path, unsigned mode, qint64 extentLimit)
{
    out.reset();
    // Only writing is supported, and an extent limit below 4096 bytes is refused.
    if ((mode & kOpenWrite) == 0 || path.isEmpty() || extentLimit < 4096) {
        return kErrorBadArgument; // the service only writes
    }
    // Unbuffered: frames are large and go straight to the disk; headers are few.
    auto file = std::make_unique<QFile>(path);
    // Truncate discards whatever the file held before.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        return kErrorFileOpen;
    }
    // The reference is taken before the move, which empties the pointer; the AviFile then owns the
    // QFile and closes it with itself.
    QIODevice& device = *file;
    out = std::make_unique<AviFile>(device, extentLimit, std::move(file));
    return kOk;
}

int fileOpenDevice(std::unique_ptr<File>& out, QIODevice& device, qint64 extentLimit)
{
    out.reset();
    // The device must allow seeking, because the file goes back to patch header values only known
    // at the end.
    if (!device.isOpen() || !device.isWritable() || device.isSequential() || extentLimit < 4096) {
        return kErrorBadArgument;
    }
    out = std::make_unique<AviFile>(device, extentLimit);
    return kOk;
}

int saveOptions(Dialogs& dialogs, unsigned flags, Stream& stream, CompressOptions& options)
{
    const int result = dialogs.chooseCompression(options, flags, stream.header());
    // When the dialog returns 1 and leaves the stream type unset, the type defaults to 'vids'.
    if (result == 1 && options.fccType == 0) {
        options.fccType = fourcc('v', 'i', 'd', 's');
    }
    return result;
}

void saveOptionsFree(CompressOptions& options)
{
    options = {};
}

int makeCompressedStream(
    std::unique_ptr<CompressedStream>& out, Stream& raw, const CompressOptions& options)
{
    out.reset();
    if (isFullFrames(options.fccHandler)) {
        out = std::make_unique<PassThroughStream>(raw);
        return kOk;
    }
    const CodecInfo* codec = findCodecByHandler(options.fccHandler);
    // A handler known only for decoding, with no encoder name, counts as no compressor.
    if (codec == nullptr || codec->encoderName == nullptr) {
        return kErrorNoCompressor;
    }
    out = std::make_unique<EncodingStream>(raw, *codec, options);
    return kOk;
}

QString resultText(int result)
{
    switch (result) {
    case kOk: return QStringLiteral("No error");
    case kErrorFileOpen: return QStringLiteral("The AVI file could not be created");
    case kErrorWrite: return QStringLiteral("The AVI file could not be written (disk full?)");
    case kErrorBadFormat: return QStringLiteral("The frame format is not supported");
    case kErrorNoCompressor: return QStringLiteral("The chosen compressor is not available");
    case kErrorCompressor: return QStringLiteral("The compressor failed");
    case kErrorBadArgument: return QStringLiteral("Invalid request to the AVI file service");
    case kErrorStopped: return QStringLiteral("Stopped on request");
    // Unknown codes still show their number.
    default: return QStringLiteral("AVI error %1").arg(result);
    }
}

} // namespace stillreel::avi
