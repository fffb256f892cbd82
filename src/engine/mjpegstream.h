#pragma once

// Motion JPEG made by the picture engine rather than the AVI service's compressor: every
// picture on its own, so frames are compressed on all cores at once and written in order.
// Both roads to a video take this path for the same choice, with the same mapping from
// quality to quantiser, so the same frames give the same file.

#include "platform/aviservice.h"

#include <QSize>
#include <QString>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <utility>
#include <vector>

namespace stillreel {

class MotionJpegFrameMaker;
template <class Maker> class MakerPool;
class WorkPool;

// The choice is Motion JPEG without a data rate: the engine compresses the frames.
bool compressedByEngine(const avi::CompressOptions& options);

// The quantiser for the choice's quality (2 best, 31 worst).
int engineQuantiser(const avi::CompressOptions& options);

// The stream format of Motion JPEG pictures of the frame size.
std::vector<uint8_t> mjpegFormat(QSize frame);

// Compresses frames (24-bit bottom-up bitmaps of one size) on worker threads, a few at a
// time, and hands the pictures back in the order the frames came. A frame made from a
// picture that needs no bitmap frame (MotionJpegFrameMaker::makeWithoutBitmap) is compressed
// from the picture, as the command-line tool compresses it, so both roads give the same
// pictures; with keepFittingPhotos, a photo that fills the frame as it is becomes its picture
// unchanged.
class MotionJpegQueue {
public:
    MotionJpegQueue(QSize frame, int quantiser, bool keepFittingPhotos = false);
    // Waits for the frames being compressed; drops those not yet started.
    ~MotionJpegQueue();
    MotionJpegQueue(const MotionJpegQueue&) = delete;
    MotionJpegQueue& operator=(const MotionJpegQueue&) = delete;

    // Starts compressing the frame, made from the picture named (empty when not known): from
    // the picture where it needs no bitmap frame, else from the frame's pixels, as from those
    // of a picture no longer readable.
    void submit(std::vector<uint8_t> dib, const QString& picture = {});
    // As many frames are being compressed as there are cores, and one more.
    bool full() const { return m_inFlight.size() >= m_depth; }
    bool empty() const { return m_inFlight.empty(); }
    // Waits for the oldest frame's picture; false with the reason when it failed.
    bool takeOldest(std::vector<uint8_t>& picture, QString& error);
    // The pixels of the last frame taken, done with: a buffer for the next frame to load into.
    std::vector<uint8_t> spare() { return std::exchange(m_spare, {}); }

private:
    struct Compressed {
        bool ok = false;
        QString error;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> pixels; // the frame's, handed back for reuse
    };
    QSize m_frame;
    int m_quantiser;
    bool m_keepFittingPhotos;
    size_t m_depth;
    std::deque<std::future<Compressed>> m_inFlight;
    std::vector<uint8_t> m_spare;
    std::unique_ptr<MakerPool<MotionJpegFrameMaker>> m_makers; // for the jobs, buffers and all
    std::unique_ptr<WorkPool> m_pool;
};

} // namespace stillreel
