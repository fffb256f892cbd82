#pragma once

// How long each image stays on screen, as the video stream expresses it: a frame lasts
// scale / rate seconds. One rule turns what the user asks for into that, in both roads.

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

// The video shows 1 to 30 frames per second, one frame per image.
constexpr uint32_t kMinFramesPerSecond = 1;
constexpr uint32_t kMaxFramesPerSecond = 30;
// The longest pause: a day.
constexpr double kMaxPauseSeconds = 86400.0;

// What the timing rule made of a value: the timing, and when the value had to change to fit
// the video, a sentence saying what was asked and what the video shows instead.
struct TimingChoice {
    FrameTiming timing;
    QString note; // empty when the value was taken as given
};

// "Pause n seconds": each image shows for n seconds to the millisecond, from 1/30 s (the
// shortest frame) to a day; a pause outside that is brought to its nearer end. nullopt when
// no pause can be made of n: zero, below zero or not a number.
std::optional<TimingChoice> choosePause(double seconds);

// "Show n images per second": n made whole, a half going to the even neighbour, then kept
// within 1..30.
TimingChoice chooseImagesPerSecond(double imagesPerSecond);

// The same rules for a statement of the window's create command, without the note. The
// pause throws StatementError for a pause that is zero, negative or not a number.
FrameTiming pauseTiming(double seconds);
FrameTiming imagesPerSecondTiming(double imagesPerSecond);

} // namespace stillreel
