/*
 * Turns a pause in seconds or a count of images per second into the video's frame timing, where a
 * frame lasts scale / rate seconds. When the value had to change to fit, a sentence saying what it
 * became is added. choosePause and chooseImagesPerSecond feed the dialog with their notes, while
 * pauseTiming and imagesPerSecondTiming apply the same rules to statements and drop the note.
 * pauseTiming turns a refused pause into a StatementError.
 */
#include "timing.h"

#include "core/errorbox.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace stillreel {

double roundHalfEven(double value)
{
    return std::nearbyint(value); // the default rounding mode is to nearest, ties to even
}

std::optional<double> readFieldNumber(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    // The user's locale is tried first, then the C locale, so a plain point such as "2.5" is still
    // read where the locale's separator is a comma.
    double value = QLocale().toDouble(trimmed, &ok);
    if (!ok) {
        value = QLocale::c().toDouble(trimmed, &ok);
    }
    // Text that parses to an infinite or not-a-number value is refused in the same way as text
    // that is not a number.
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

namespace {

QString number(double value)
{
    // Twelve significant digits keep a value such as 0.4 from showing the binary noise of its
    // double.
    return QString::number(value, 'g', 12);
}

// How long a frame of this timing lasts, as the notes say it.
QString durationText(FrameTiming timing)
{
    // A scale of 1 is written as a fraction, so {30, 1} reads "1/30 second"; {1, 1} falls through
    // and reads "1 second".
    if (timing.scale == 1 && timing.rate != 1) {
        return QStringLiteral("1/%1 second").arg(timing.rate);
    }
    // Any other timing is written as a decimal, so {5, 2} reads "0.4 seconds".
    const double seconds = timing.secondsPerFrame();
    return number(seconds)
        + (seconds == 1 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
}

} // namespace

std::optional<TimingChoice> choosePause(double seconds)
{
    if (!(seconds > 0)) {
        return std::nullopt;
    }
    // Milliseconds as a fraction of a second, reduced: 3 s is 3/1, 0.4 s is 2/5.
    const double millis = std::round(std::min(seconds, kMaxPauseSeconds) * 1000.0);
    TimingChoice choice;
    // Below 1/30 s (33 ms or less, since 33 × 30 = 990 < 1000), the pause becomes the fastest
    // frame of 1/30 s.
    if (millis * kMaxFramesPerSecond < 1000.0) {
        choice.timing = {kMaxFramesPerSecond, 1};
    } else {
        // The clamp to a day keeps millis within 86 400 000, so the cast to 32 bits is exact.
        const uint32_t scale = uint32_t(millis);
        // Dividing both parts by their gcd reduces the fraction. 400 ms gives gcd 200 and the
        // timing {5, 2}; 3000 ms gives gcd 1000 and {1, 3}.
        const uint32_t divisor = std::gcd(scale, 1000u);
        choice.timing = {1000u / divisor, scale / divisor};
    }
    // An exact comparison means a note is added only when rounding or clamping changed the pause.
    // 2.0004 s becomes 2000 ms, {1, 2} and 2 s, so it gets the millisecond note.
    if (choice.timing.secondsPerFrame() == seconds) {
        return choice;
    }
    const QString rule = seconds > kMaxPauseSeconds || seconds * kMaxFramesPerSecond < 1
        ? QStringLiteral("Each image shows for 1/%1 second to a day (%2 seconds)")
              .arg(kMaxFramesPerSecond)
              .arg(number(kMaxPauseSeconds))
        : QStringLiteral("A pause is kept to the millisecond");
    choice.note = QStringLiteral("%1: a pause of %2 seconds becomes %3.")
                      .arg(rule, number(seconds), durationText(choice.timing));
    return choice;
}

TimingChoice chooseImagesPerSecond(double imagesPerSecond)
{
    const double whole = roundHalfEven(imagesPerSecond);
    TimingChoice choice;
    // !(whole >= 1) also catches not-a-number, which therefore gives 1 frame a second. 2.5 rounds
    // to 2, 0.4 rounds to 0 and then rises to 1, and 45 drops to 30.
    choice.timing.rate = !(whole >= kMinFramesPerSecond) ? kMinFramesPerSecond
        : whole > kMaxFramesPerSecond                    ? kMaxFramesPerSecond
                                                         : uint32_t(whole);
    if (choice.timing.rate != imagesPerSecond) {
        // When the rounded value stands, only rounding changed it (12.6 becomes 13). Otherwise
        // clamping did (45 becomes 30), and the range is named instead.
        const QString rule = whole == choice.timing.rate
            ? QStringLiteral("The video shows a whole number of images per second")
            : QStringLiteral("The video shows %1 to %2 images per second")
                  .arg(kMinFramesPerSecond)
                  .arg(kMaxFramesPerSecond);
        choice.note = QStringLiteral("%1: %2 becomes %3.")
                          .arg(rule, number(imagesPerSecond))
                          .arg(choice.timing.rate);
    }
    return choice;
}

FrameTiming pauseTiming(double seconds)
{
    // Not-a-number, zero, and other refused pauses each throw their own message and code before
    // choosePause is consulted.
    if (std::isnan(seconds)) {
        throw StatementError(QStringLiteral("Type mismatch"), errnum::kTypeMismatch);
    }
    if (seconds == 0) {
        throw StatementError(QStringLiteral("Division by zero"), 11);
    }
    const std::optional<TimingChoice> choice = choosePause(seconds);
    if (!choice) {
        throw StatementError(QStringLiteral("The pause must be a positive number of seconds"), 5);
    }
    return choice->timing;
}

FrameTiming imagesPerSecondTiming(double imagesPerSecond)
{
    return chooseImagesPerSecond(imagesPerSecond).timing;
}

} // namespace stillreel
