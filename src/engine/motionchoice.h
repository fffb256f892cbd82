#pragma once

// What a moving slideshow is asked to be, as both roads take it from the user, and the
// schedule it gives a list of pictures.

#include "motion.h"
#include "motionschedule.h"
#include "timing.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace stillreel {

// The moving slideshow: frames at a video rate with crossfades, pan and zoom, a fill.
struct MotionChoice {
    bool on = false; // off: one frame per picture, as a still slideshow
    int64_t crossfadeMilliseconds = 0;
    MotionOptions options;
    uint32_t rate = kDefaultMotionRate;

    bool operator==(const MotionChoice& other) const
    {
        return on == other.on && crossfadeMilliseconds == other.crossfadeMilliseconds
            && options.panZoom == other.options.panZoom && options.fill == other.options.fill
            && rate == other.rate;
    }
};

// The schedule of a moving slideshow of these pictures (paths, in show order), each shown
// for the timing's time, the frames at the chosen rate. nullopt with the reason when the
// crossfade does not fit, naming the picture by its file name.
std::optional<MotionSchedule> scheduleMotion(
    const QStringList& pictures, FrameTiming timing, const MotionChoice& motion, QString& error);

} // namespace stillreel
