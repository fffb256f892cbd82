#pragma once

// Draws the frames of a moving slideshow on worker threads, a bounded number ahead of the
// writer, and hands them back in order: as bitmaps, or with a quantiser as Motion JPEG
// pictures. A frame that only repeats the one before is not drawn at all when the writer
// stores repeats. Both roads write their moving slideshows through it.

#include "lookahead.h"
#include "motion.h"
#include "motionschedule.h"
#include "platform/aviservice.h"
#include "pools.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace stillreel {

class MotionPipeline {
public:
    struct Frame {
        bool ok = false;
        bool repeat = false;
        avi::FrameRole role = avi::FrameRole::Plain; // what the frame is to the codec
        QString error;
        int failed = -1; // the picture that could not be read
        std::vector<uint8_t> bytes;
    };

    MotionPipeline(const MotionSchedule& schedule, MotionPictures& pictures, int workers,
        int quantiser, bool repeatsStored);

    // Frame k once it is ready, or nullopt as soon as stop() says so.
    std::optional<Frame> take(int64_t k, const std::function<bool()>& stop);
    // The writer is done with a frame; its buffer may take a later one.
    void release(Frame&& frame);

private:
    Frame make(qint64 n);

    const MotionSchedule& m_schedule;
    MotionPictures& m_pictures;
    const int m_quantiser;
    const bool m_repeatsStored;
    SpareBuffers m_spares;
    // A renderer owns its scratch buffers, so each worker takes one of its own.
    MakerPool<MotionRenderer> m_renderers;
    Lookahead<Frame> m_ahead; // last: its workers end before the state they use goes
};

} // namespace stillreel
