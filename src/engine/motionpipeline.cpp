/*
 * Hands a schedule and its pictures to a look-ahead queue. Its workers call make for each
 * position, take gives frames to the writer in order, and release returns each frame's buffer to
 * the spare pool for later frames to reuse. Each worker borrows its own renderer from a pool.
 */
#include "motionpipeline.h"

#include "framemaker.h"
#include "jpegcoder.h"

namespace stillreel {

MotionPipeline::MotionPipeline(const MotionSchedule& schedule, MotionPictures& pictures,
    int workers, int quantiser, bool repeatsStored)
    : m_schedule(schedule)
    , m_pictures(pictures)
    , m_quantiser(quantiser)
    , m_repeatsStored(repeatsStored)
    , m_ahead(
          schedule.frameCount(), workers + 3,
          [this](qint64 n) -> Lookahead<Frame>::Job { return [this, n] { return make(n); }; },
          workers)
{ }

std::optional<MotionPipeline::Frame> MotionPipeline::take(
    int64_t k, const std::function<bool()>& stop)
{
    // The look-ahead counts positions from 1, so frame k is position k + 1, and make undoes the
    // shift.
    return m_ahead.takeUnless(qint64(k) + 1, stop);
}

void MotionPipeline::release(Frame&& frame)
{
    m_spares.giveBack(std::move(frame.bytes));
}

// Runs on a worker: position n of the look-ahead is frame n - 1.
MotionPipeline::Frame MotionPipeline::make(qint64 n)
{
    const int64_t k = int64_t(n - 1);
    const auto drawer = m_renderers.take(m_schedule, m_pictures);
    Frame made;
    // The last frame is stored whole: a player that drops empty chunks learns from it
    // how long the show runs.
    if (m_repeatsStored && k > 0 && k + 1 < m_schedule.frameCount() && drawer->repeatsPrevious(k)) {
        made.ok = true;
        made.repeat = true;
        return made;
    }
    const QSize frame = m_pictures.frame();
    made.role = drawer->role(k);
    made.bytes = m_spares.take();
    if (m_quantiser > 0) {
        // One scratch bitmap and one encoder per worker thread, reused across frames; only the
        // encoded bytes go into the frame's own buffer.
        thread_local std::vector<uint8_t> dib;
        thread_local JpegFrameEncoder encoder;
        dib.resize(size_t(dibImageSize(frame)));
        made.ok = drawer->render(k, dib.data(), made.error)
            && encoder.encode(dib.data(), frame, m_quantiser, made.bytes, made.error);
    } else {
        made.bytes.resize(size_t(dibImageSize(frame)));
        made.ok = drawer->render(k, made.bytes.data(), made.error);
    }
    if (!made.ok) {
        made.failed = drawer->failedPicture();
    }
    return made;
}

} // namespace stillreel
