#include "mjpegstream.h"

#include "framemaker.h"
#include "jpegcoder.h"
#include "platform/bitmapinfo.h"
#include "platform/codecs.h"
#include "workpool.h"

#include <algorithm>
#include <new>

namespace stillreel {

bool compressedByEngine(const avi::CompressOptions& options)
{
    const avi::CodecInfo* mjpeg = avi::findCodecByShortName(QStringLiteral("mjpeg"));
    const bool dataRate = (options.flags & avi::kSaveOptionsDataRate) && options.bytesPerSecond > 0;
    return mjpeg && options.fccHandler == mjpeg->fccHandler && !dataRate;
}

int engineQuantiser(const avi::CompressOptions& options)
{
    return mjpegQuantiser(options.quality);
}

std::vector<uint8_t> mjpegFormat(QSize frame)
{
    BitmapInfoHeader header;
    header.width = frame.width();
    header.height = frame.height();
    header.bitCount = 24;
    header.compression = avi::findCodecByShortName(QStringLiteral("mjpeg"))->fccHandler;
    header.sizeImage = uint32_t(frame.width()) * uint32_t(frame.height()) * 3;
    const auto bytes = header.bytes();
    return {bytes.begin(), bytes.end()};
}

namespace {
// The photo's own data as the picture, when it fits the frame as it is. A photo that can no
// longer be read, or not in the memory left, costs nothing: the frame it was made into is
// compressed instead.
bool keptAsStored(
    FrameMakerPool& makers, const QString& path, QSize frame, std::vector<uint8_t>& picture)
{
    QString unread;
    try {
        return makers.take()->keepAsStored(path, frame, picture, unread)
            == JpegFrameDecoder::Outcome::Done;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
} // namespace

MotionJpegQueue::MotionJpegQueue(QSize frame, int quantiser)
    : m_frame(frame)
    , m_quantiser(quantiser)
    , m_depth(size_t(jobsAhead()))
    , m_makers(std::make_unique<FrameMakerPool>())
    , m_pool(std::make_unique<WorkPool>(jobsAhead()))
{ }

MotionJpegQueue::~MotionJpegQueue()
{
    m_pool.reset(); // before the frames its jobs compress
}

void MotionJpegQueue::submit(std::vector<uint8_t> pixels, const QString& keepIfFits)
{
    m_inFlight.push_back(
        m_pool->submit([pixels = std::move(pixels), frame = m_frame, quantiser = m_quantiser,
                           keep = keepIfFits, makers = m_makers.get()]() mutable {
            Compressed done;
            if (!keep.isEmpty() && keptAsStored(*makers, keep, frame, done.bytes)) {
                done.ok = true;
                done.pixels = std::move(pixels);
                return done;
            }
            if (qint64(pixels.size()) < dibImageSize(frame)) {
                done.error = QStringLiteral("the frame is smaller than its size says");
                return done;
            }
            JpegFrameEncoder encoder;
            done.ok = encoder.encode(pixels.data(), frame, quantiser, done.bytes, done.error);
            done.pixels = std::move(pixels);
            return done;
        }));
}

bool MotionJpegQueue::takeOldest(std::vector<uint8_t>& picture, QString& error)
{
    Compressed done = m_inFlight.front().get();
    m_inFlight.pop_front();
    picture = std::move(done.bytes);
    m_spare = std::move(done.pixels);
    error = done.error;
    return done.ok;
}

} // namespace stillreel
