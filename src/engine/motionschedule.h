#pragma once

// When each frame of a moving slideshow is drawn and from what: the pictures' times, exact
// fractions of a second, laid end to end at a video frame rate. Boundaries are counted from
// the start of the show, never picture by picture, so rounding never adds up: the show lasts
// the sum of the pictures' times, to the nearest frame. A crossfade takes half its length
// from the end of one picture and half from the start of the next, so it changes nothing of
// the total either.

#include "timing.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace stillreel {

// An exact number of seconds, num / den with den > 0.
struct ExactSeconds {
    int64_t num = 0;
    int64_t den = 1;

    double value() const { return double(num) / double(den); }
};

// How long a frame of the slideshow's own timing lasts: scale / rate seconds.
constexpr ExactSeconds exactSeconds(FrameTiming timing)
{
    return {int64_t(timing.scale), int64_t(timing.rate)};
}
// A length given to the millisecond, as the crossfade is chosen.
constexpr ExactSeconds exactMilliseconds(int64_t milliseconds)
{
    return {milliseconds, 1000};
}

// The frame rates a moving slideshow is drawn at; 30 unless chosen.
constexpr uint32_t kMotionRates[] = {25, 30, 50, 60};
constexpr uint32_t kDefaultMotionRate = 30;

// What one frame shows: a picture, or during a crossfade two, the second weighing `weight`
// (0 < weight < 1). `progress` runs from 0 to 1 over the whole time each picture is on
// screen, its crossfades included, for pan and zoom to follow.
struct FrameMix {
    int first = 0;
    int second = -1; // -1 when the frame shows one picture
    double weight = 0;
    double firstProgress = 0;
    double secondProgress = 0;
    // The frame is the previous one again (the same picture held, no fade under way), when
    // nothing moves in the pictures themselves.
    bool held = false;
};

class MotionSchedule {
public:
    // The schedule of pictures shown for `times` (one per picture, each above zero) at
    // `rate` frames per second, with crossfades of `crossfade` (0 for none). nullopt with a
    // message when the rate is not one of kMotionRates, or the crossfade is negative or too
    // long for a picture: a picture between two others must show for at least the
    // crossfade, the first and the last for at least half of it. `names` name the pictures
    // in that message.
    static std::optional<MotionSchedule> make(const std::vector<ExactSeconds>& times, uint32_t rate,
        ExactSeconds crossfade, const QStringList& names, QString& error);

    int64_t frameCount() const { return m_frameCount; }
    uint32_t rate() const { return m_rate; }
    int pictureCount() const { return int(m_starts.size()) - 1; }
    // The first frame that shows picture i alone or first, counted from the start of the
    // show; firstFrame(pictureCount()) is frameCount().
    int64_t firstFrame(int picture) const { return m_firstFrames[size_t(picture)]; }
    // Frame k (0 <= k < frameCount()).
    FrameMix frame(int64_t k) const;

private:
    uint32_t m_rate = kDefaultMotionRate;
    ExactSeconds m_crossfade;
    std::vector<ExactSeconds> m_starts; // cumulative, with the end of the show last
    std::vector<int64_t> m_firstFrames;
    int64_t m_frameCount = 0;
};

// "A crossfade of 2 seconds is too long: b.jpg shows for 1 second; the longest crossfade
// that fits is 1 second."
QString crossfadeTooLongText(
    const QString& name, ExactSeconds crossfade, ExactSeconds shown, ExactSeconds longest);

} // namespace stillreel
