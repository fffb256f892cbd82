/*
 * Turns numbers typed into fields into frame timings, either from a pause in seconds or from an
 * images-per-second rate, each a pair of whole numbers. Bad pauses are reported by throwing
 * StatementError, and rates above kMaxFramesPerSecond are capped.
 */
#include "timing.h"

#include "core/errorbox.h"

#include <QLocale>
#include <cmath>
#include <limits>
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
    double value = QLocale().toDouble(trimmed, &ok);
    if (!ok) {
        // The C locale is tried only when the user's locale rejects the text.
        value = QLocale::c().toDouble(trimmed, &ok);
    }
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

FrameTiming pauseTiming(double seconds)
{
    if (std::isnan(seconds)) {
        throw StatementError(QStringLiteral("Type mismatch"), errnum::kTypeMismatch);
    }
    if (seconds == 0) {
        throw StatementError(QStringLiteral("Division by zero"), 11);
    }
    if (seconds < 0) {
        throw StatementError(QStringLiteral("The pause must be a positive number of seconds"), 5);
    }
    // Milliseconds as a fraction of a second, reduced: 3 s is 3/1, 0.4 s is 2/5.
    const double millis = std::round(seconds * 1000.0);
    if (millis > double(std::numeric_limits<uint32_t>::max())) {
        throw StatementError(QStringLiteral("Overflow"), errnum::kOverflow);
    }
    // A pause shorter than one frame at the top rate, including one that rounds to 0 ms, is
    // clamped here, which also keeps the gcd below away from a zero scale.
    if (millis * kMaxFramesPerSecond < 1000.0) {
        return {kMaxFramesPerSecond, 1};
    }
    const uint32_t scale = uint32_t(millis);
    // For 0.4 s, millis is 400 and gcd(400, 1000) is 200, so the result is {5, 2}.
    const uint32_t divisor = std::gcd(scale, 1000u);
    return {1000u / divisor, scale / divisor};
}

FrameTiming imagesPerSecondTiming(double imagesPerSecond)
{
    const double whole = roundHalfEven(imagesPerSecond);
    // The negated test sends NaN, as well as anything rounding below 1, to {1, 1}; 2.5 rounds to
    // 2.
    if (!(whole >= 1)) {
        return {1, 1};
    }
    return {whole > kMaxFramesPerSecond ? kMaxFramesPerSecond : uint32_t(whole), 1};
}

} // namespace stillreel
