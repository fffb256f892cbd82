/*
 * Builds a schedule by adding picture times as reduced fractions in 128-bit arithmetic, recording
 * each picture's exact start and the nearest frame to it, with one more entry for the end of the
 * show. frame(k) takes frame k's exact time, k / rate. From it, frame(k) finds the picture or
 * crossfade pair the frame falls in and how far each picture has got through its time on screen.
 */
#include "motionschedule.h"

#include <algorithm>

namespace stillreel {

namespace {

// Sums of many pictures' times with unlike denominators outgrow 64 bits in their products
// long before the sums themselves do.
__extension__ typedef __int128 Wide;

Wide gcdOf(Wide a, Wide b)
{
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    while (b != 0) {
        const Wide r = a % b;
        a = b;
        b = r;
    }
    return a;
}

struct Fraction {
    Wide num = 0;
    Wide den = 1;
};

// Moves the sign to the numerator before dividing by the gcd; e.g. 6 / -4 becomes -3 / 2.
Fraction reduced(Wide num, Wide den)
{
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const Wide divisor = gcdOf(num, den);
    return divisor > 1 ? Fraction {num / divisor, den / divisor} : Fraction {num, den};
}

Fraction fraction(ExactSeconds s)
{
    return reduced(s.num, s.den);
}

Fraction operator+(Fraction a, Fraction b)
{
    return reduced(a.num * b.den + b.num * a.den, a.den * b.den);
}
Fraction operator-(Fraction a, Fraction b)
{
    return reduced(a.num * b.den - b.num * a.den, a.den * b.den);
}
Fraction half(Fraction a)
{
    return reduced(a.num, a.den * 2);
}
bool operator<(Fraction a, Fraction b)
{
    return a.num * b.den < b.num * a.den;
}
double toDouble(Fraction a)
{
    return double(a.num) / double(a.den);
}
double ratio(Fraction a, Fraction b)
{
    const Fraction r = reduced(a.num * b.den, a.den * b.num);
    return toDouble(r);
}

// The nearest whole number of frames to s seconds, a half going up.
int64_t nearestFrame(Fraction s, uint32_t rate)
{
    // Rounds s * rate by flooring (2*num*rate + den) / (2*den); e.g. 1/3 s at 25 fps is 8.33
    // frames: 53 / 6 = 8.
    const Wide twice = 2 * s.num * rate + s.den;
    const Wide whole = twice / (2 * s.den);
    return int64_t(whole * (2 * s.den) > twice ? whole - 1 : whole);
}

bool fitsIn64(Fraction a)
{
    const Wide limit = Wide(INT64_MAX);
    return a.num <= limit && a.num >= -limit && a.den <= limit;
}

ExactSeconds narrowed(Fraction a)
{
    return {int64_t(a.num), int64_t(a.den)};
}

QString secondsText(ExactSeconds s)
{
    const Fraction f = fraction(s);
    const bool one = f.num == f.den;
    // Only denominators dividing 1000 give a decimal within milliseconds; e.g. 3/2 prints "1.5
    // seconds", while 2/3 prints "2/3 seconds".
    if (1000 % f.den == 0) {
        return QString::number(toDouble(f), 'g', 15)
            + (one ? QStringLiteral(" second") : QStringLiteral(" seconds"));
    }
    return QStringLiteral("%1/%2 %3")
        .arg(qint64(f.num))
        .arg(qint64(f.den))
        .arg(f.num == 1 ? QStringLiteral("second") : QStringLiteral("seconds"));
}

} // namespace

QString crossfadeTooLongText(
    const QString& name, ExactSeconds crossfade, ExactSeconds shown, ExactSeconds longest)
{
    // The crossfade is chosen to the millisecond: the longest offered is one that fits.
    const Fraction l = fraction(longest);
    // Truncating, not rounding: a longest of 2/3 s offers 666 ms, while 667 ms would not fit.
    const ExactSeconds millis {int64_t(l.num * 1000 / l.den), 1000};
    return QStringLiteral("A crossfade of %1 is too long: %2 shows for %3; the longest crossfade "
                          "that fits is %4.")
        .arg(secondsText(crossfade), name, secondsText(shown), secondsText(millis));
}

std::optional<MotionSchedule> MotionSchedule::make(const std::vector<ExactSeconds>& times,
    uint32_t rate, ExactSeconds crossfade, const QStringList& names, QString& error)
{
    if (std::find(std::begin(kMotionRates), std::end(kMotionRates), rate)
        == std::end(kMotionRates)) {
        error = QStringLiteral("A moving slideshow is drawn at 25, 30, 50 or 60 frames per "
                               "second, not %1.")
                    .arg(rate);
        return std::nullopt;
    }
    const Fraction fade = fraction(crossfade);
    // Tested on the raw denominator, since reduced would have moved a negative denominator's sign
    // into the numerator.
    if (crossfade.den <= 0 || fade.num < 0) {
        error = QStringLiteral("A crossfade cannot be shorter than no crossfade.");
        return std::nullopt;
    }
    const auto nameOf = [&names](size_t i) {
        return i < size_t(names.size()) ? names[qsizetype(i)]
                                        : QStringLiteral("Picture %1").arg(i + 1);
    };
    // The picture that limits the crossfade most: one between two others gives it its whole
    // time, the first and the last only the half at their inner end.
    if (fade.num > 0 && times.size() > 1) {
        size_t tightest = 0;
        Fraction longest;
        for (size_t i = 0; i < times.size(); ++i) {
            const Fraction shown = fraction(times[i]);
            const bool end = i == 0 || i + 1 == times.size();
            // An end picture gives up only half the fade, so its limit is twice its time; e.g. a 1
            // s first picture admits a 2 s crossfade.
            const Fraction limit = end ? shown + shown : shown;
            // Strict less-than keeps the earliest of equally tight pictures, so the message names
            // the first.
            if (i == 0 || limit < longest) {
                tightest = i;
                longest = limit;
            }
        }
        if (longest < fade) {
            error = crossfadeTooLongText(
                nameOf(tightest), crossfade, times[tightest], narrowed(longest));
            return std::nullopt;
        }
    }

    MotionSchedule schedule;
    schedule.m_rate = rate;
    schedule.m_crossfade = narrowed(fade);
    Fraction start;
    schedule.m_starts.reserve(times.size() + 1);
    schedule.m_firstFrames.reserve(times.size() + 1);
    // One step past the last picture, so the end of the show gets a start and a first frame too.
    for (size_t i = 0; i <= times.size(); ++i) {
        if (!fitsIn64(start)) {
            error = QStringLiteral("The pictures' times cannot be added up exactly.");
            return std::nullopt;
        }
        schedule.m_starts.push_back(narrowed(start));
        // Frames are rounded from the running total, not per picture; e.g. three pictures of 1/3 s
        // at 25 fps start at frames 0, 8, 17, with the end at 25.
        schedule.m_firstFrames.push_back(nearestFrame(start, rate));
        if (i == times.size()) {
            break;
        }
        const Fraction shown = fraction(times[i]);
        if (times[i].den <= 0 || shown.num <= 0) {
            error = QStringLiteral("%1 has no time to be shown.").arg(nameOf(i));
            return std::nullopt;
        }
        start = start + shown;
    }
    schedule.m_frameCount = schedule.m_firstFrames.back();
    return schedule;
}

FrameMix MotionSchedule::frame(int64_t k) const
{
    const auto mixAt = [this](int64_t at) {
        FrameMix mix;
        const int count = pictureCount();
        // The last first-frame at or before at, clamped off the end-of-show entry; e.g. first
        // frames 0, 8, 17, 25 put frame 10 in picture 1.
        const auto after = std::upper_bound(m_firstFrames.begin(), m_firstFrames.end(), at);
        mix.first = std::clamp(int(after - m_firstFrames.begin()) - 1, 0, count - 1);
        const Fraction now = reduced(Wide(at), Wide(m_rate));
        const Fraction fade = fraction(m_crossfade);
        const Fraction halfFade = half(fade);
        if (fade.num > 0) {
            // Rounded frame boundaries put a frame near the boundary on either side of it.
            for (int j = std::max(1, mix.first - 1); j <= std::min(count - 1, mix.first + 2); ++j) {
                // The fade at boundary j spans half the fade on each side of start j; e.g. a 1 s
                // fade at 4 s runs from 3.5 s to 4.5 s.
                const Fraction fadeStart = fraction(m_starts[size_t(j)]) - halfFade;
                const Fraction into = now - fadeStart;
                // Open at both ends: a frame exactly at a fade's start or end shows one picture,
                // keeping weight strictly between 0 and 1.
                if (0 < into.num && into < fade) {
                    mix.first = j - 1;
                    mix.second = j;
                    mix.weight = ratio(into, fade);
                    break;
                }
            }
        }
        const auto progress = [&](int picture) {
            // A picture's span runs from half a fade before its start to half a fade after its
            // end, but the first starts at 0 and the last ends at the show's end.
            const Fraction shownFrom
                = picture == 0 ? Fraction {} : fraction(m_starts[size_t(picture)]) - halfFade;
            const Fraction shownTo = picture == count - 1
                ? fraction(m_starts.back())
                : fraction(m_starts[size_t(picture) + 1]) + halfFade;
            return std::clamp(ratio(now - shownFrom, shownTo - shownFrom), 0.0, 1.0);
        };
        mix.firstProgress = progress(mix.first);
        mix.secondProgress = mix.second >= 0 ? progress(mix.second) : 0.0;
        return mix;
    };
    FrameMix mix = mixAt(k);
    // Held only when the frame before showed that same picture alone; frame 0 and fade frames are
    // never held.
    if (k > 0 && mix.second < 0) {
        const FrameMix before = mixAt(k - 1);
        mix.held = before.second < 0 && before.first == mix.first;
    }
    return mix;
}

} // namespace stillreel
