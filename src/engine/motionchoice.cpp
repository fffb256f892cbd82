/*
 * Turns a moving-slideshow choice and a list of picture paths into a schedule. Every picture gets
 * the same time, and each is named by its bare file name for error messages.
 */
#include "motionchoice.h"

#include <QFileInfo>
#include <vector>

namespace stillreel {

std::optional<MotionSchedule> scheduleMotion(
    const QStringList& pictures, FrameTiming timing, const MotionChoice& motion, QString& error)
{
    const std::vector<ExactSeconds> times(size_t(pictures.size()), exactSeconds(timing));
    QStringList names;
    for (const QString& picture : pictures) {
        names << QFileInfo(picture).fileName();
    }
    return MotionSchedule::make(
        times, motion.rate, exactMilliseconds(motion.crossfadeMilliseconds), names, error);
}

} // namespace stillreel
