/*
 * Decides when the engine compresses Motion JPEG itself, builds that stream's format, and
 * compresses frames on a worker pool. Each submit() queues one job, which first tries to compress
 * the picture file through a maker borrowed from the shared pool and otherwise encodes the frame's
 * bitmap. takeOldest() hands results back in the order they were submitted and keeps each frame's
 * pixels as a buffer to reuse.
 */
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
    // A data-rate choice with a positive rate leaves compression to the AVI service, even for
    // Motion JPEG.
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
    // The size counts no row padding: a 1920×1080 frame gives 1920 × 1080 × 3 = 6220800.
    header.sizeImage = uint32_t(frame.width()) * uint32_t(frame.height()) * 3;
    const auto bytes = header.bytes();
    return {bytes.begin(), bytes.end()};
}

namespace {
// The picture compressed from the picture itself where it needs no bitmap frame. A picture
// that can no longer be read, or not in the memory left, costs nothing: the frame made from
// it is compressed instead.
bool madeWithoutBitmap(MakerPool<MotionJpegFrameMaker>& makers, bool keepFittingPhotos,
    const QString& path, QSize frame, int quantiser, std::vector<uint8_t>& picture)
{
    QString unread;
    try {
        // The maker goes back to the pool when `maker` leaves scope, including when an exception
        // is thrown.
        const auto maker = makers.take();
        maker->setKeepFittingPhotos(keepFittingPhotos);
        return maker->makeWithoutBitmap(path, frame, quantiser, picture, unread)
            == JpegFrameDecoder::Outcome::Done;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
} // namespace

MotionJpegQueue::MotionJpegQueue(QSize frame, int quantiser, bool keepFittingPhotos)
    : m_frame(frame)
    , m_quantiser(quantiser)
    , m_keepFittingPhotos(keepFittingPhotos)
    , m_depth(size_t(jobsAhead()))
    , m_makers(std::make_unique<MakerPool<MotionJpegFrameMaker>>())
    , m_pool(std::make_unique<WorkPool>(jobsAhead()))
{ }

MotionJpegQueue::~MotionJpegQueue()
{
    m_pool.reset(); // before the frames its jobs compress
}

void MotionJpegQueue::submit(std::vector<uint8_t> pixels, const QString& picture)
{
    m_inFlight.push_back(
        m_pool->submit([pixels = std::move(pixels), frame = m_frame, quantiser = m_quantiser,
                           keep = m_keepFittingPhotos, picture, makers = m_makers.get()]() mutable {
            Compressed done;
            if (!picture.isEmpty()
                && madeWithoutBitmap(*makers, keep, picture, frame, quantiser, done.bytes)) {
                done.ok = true;
                // The pixels are handed back even when unused, so takeOldest() can offer them as
                // the spare buffer.
                done.pixels = std::move(pixels);
                return done;
            }
            // The encoder reads a whole frame from the buffer, so a shorter one fails only this
            // frame.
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
    // The caller must check empty() first; get() blocks until the oldest job is done.
    Compressed done = m_inFlight.front().get();
    m_inFlight.pop_front();
    picture = std::move(done.bytes);
    // A spare that spare() has not taken is replaced and freed here.
    m_spare = std::move(done.pixels);
    error = done.error;
    return done.ok;
}

} // namespace stillreel
