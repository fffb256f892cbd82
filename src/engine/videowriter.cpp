#include "videowriter.h"

#include "framemaker.h"
#include "mjpegstream.h"
#include "writeback.h"

#include "platform/avifile.h"

#include <cstdlib>
#include <vector>

namespace stillreel {

avi::StreamHeader videoStreamHeader(QSize frame, uint32_t scale, uint32_t rate)
{
    avi::StreamHeader header;
    header.fccType = avi::stringToFourcc(QStringLiteral("vids"));
    header.scale = scale;
    header.rate = rate;
    header.suggestedBufferSize = uint32_t(dibImageSize(frame));
    header.frame = {0, 0, frame.width(), frame.height()};
    return header;
}

VideoWriter::VideoWriter(QString target)
    : m_file(std::move(target))
{ }

VideoWriter::~VideoWriter()
{
    if (m_codec && !m_committed) {
        m_codec->abandon();
    }
    m_codec.reset();
    m_container.reset();
    m_writeback.reset();
    if (m_partialListener) {
        m_partialListener(QString());
    }
}

void VideoWriter::setPartialNameListener(std::function<void(const QString&)> listener)
{
    m_partialListener = std::move(listener);
}

void VideoWriter::tellPartialName()
{
    if (m_partialListener) {
        m_partialListener(m_file.partialName());
    }
}

int VideoWriter::open()
{
    if (!m_file.open()) {
        return avi::kErrorFileOpen;
    }
    tellPartialName();
    m_writeback = std::make_unique<Writeback>(m_file.handle());
    return avi::fileOpenDevice(m_container, m_file.device());
}

int VideoWriter::addVideo(const avi::StreamHeader& header)
{
    m_frameSize
        = QSize(header.frame.right - header.frame.left, header.frame.bottom - header.frame.top);
    return m_container->createStream(m_video, header);
}

int VideoWriter::start(
    const avi::CompressOptions& options, const QByteArray& bitmapFormat, bool engineMayCompress)
{
    m_byCaller = engineMayCompress && compressedByEngine(options);
    if (m_byCaller) {
        const std::vector<uint8_t> format = mjpegFormat(m_frameSize);
        return m_video->setFormat(format.data(), qint64(format.size()));
    }
    const int code = avi::makeCompressedStream(m_codec, *m_video, options);
    if (code != avi::kOk) {
        return code;
    }
    return m_codec->setFormat(0, bitmapFormat.constData(), bitmapFormat.size());
}

int VideoWriter::writeFrame(const void* data, qint64 bytes)
{
    if (m_abandoned) {
        return avi::kErrorStopped;
    }
    const int code = m_byCaller ? m_video->write(m_frames, data, bytes, avi::kKeyFrameFlag)
                                : m_codec->write(m_frames, 1, data, bytes, avi::kKeyFrameFlag);
    if (code == avi::kOk) {
        ++m_frames;
        m_writeback->reached(m_file.device().pos());
    }
    return code;
}

QSize VideoWriter::storedSize() const
{
    const auto* raw = dynamic_cast<const avi::RawStream*>(m_video);
    return raw != nullptr ? QSize(raw->width(), std::abs(raw->height())) : QSize();
}

void VideoWriter::setStopCheck(std::function<bool()> stopRequested)
{
    m_stopCheck = std::move(stopRequested);
}

int VideoWriter::flush()
{
    if (!m_codec) {
        return avi::kOk;
    }
    m_codec->setStopCheck([this] { return m_abandoned || (m_stopCheck && m_stopCheck()); });
    return m_codec->flush();
}

int VideoWriter::finish()
{
    const int flushed = flush();
    m_codec.reset();
    const int closed = m_container ? m_container->close() : avi::kOk;
    m_container.reset();
    return flushed != avi::kOk ? flushed : closed;
}

bool VideoWriter::commit(const ReplaceGuard& guard)
{
    m_writeback.reset(); // before the file is renamed
    if (m_abandoned || !m_file.finish()) {
        return false;
    }
    tellPartialName(); // named now, to be removed if the run is ended from outside
    const auto replace = [this] { return m_file.replaceTarget(); };
    m_committed = guard ? guard(replace) : replace();
    return m_committed;
}

void VideoWriter::dropHeldFrames()
{
    if (m_codec) {
        m_codec->abandon();
    }
}

void VideoWriter::abandon()
{
    m_abandoned = true;
    m_file.discard();
}

} // namespace stillreel
