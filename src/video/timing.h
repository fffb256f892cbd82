#pragma once

// How long each image stays on screen, as the video stream expresses it: a frame lasts
// scale / rate seconds.

#include <QString>
#include <cstdint>
#include <optional>

namespace stillreel {

struct FrameTiming {
    uint32_t rate = 1;
    uint32_t scale = 1;

    double secondsPerFrame() const { return double(scale) / double(rate); }
    bool operator==(const FrameTiming&) const = default;
};

// The nearest whole number, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4).
double roundHalfEven(double value);

// A timing field read as a number: the user's locale or a plain point as decimal separator,
// blanks around it allowed; nullopt for an empty or non-numeric field.
std::optional<double> readFieldNumber(const QString& text);

// Shortest frame the stream gets; quicker pauses are raised to it.
constexpr uint32_t kMaxFramesPerSecond = 30;

// "Pause n seconds": each image shows for exactly n seconds (to the millisecond), never less
// than 1/30 s. Throws StatementError for a pause that is zero, negative, not a number or too
// long for the stream header.
FrameTiming pauseTiming(double seconds);

// "Show n images per second": n made whole, then kept within 1..30.
FrameTiming imagesPerSecondTiming(double imagesPerSecond);

} // namespace stillreel
