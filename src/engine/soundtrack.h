#pragma once

// Music under the pictures: the tracks a user picks, how they fit the show, and the one
// stream of sound the show carries.
//
// Every track is brought to one form, 48000 Hz stereo: the rate of video sound (DVD,
// broadcast, every camera), taken by MP3, AAC, FLAC and PCM alike and a whole number of
// samples per millisecond, so lengths in milliseconds and picture timings of a 1000-based
// scale turn into whole sample counts; stereo is what music is made in and what every
// player plays, and 5.1 tracks are folded into it.
//
// Lengths are exact: a track's length is a sample count at 48000 Hz, a show's is
// round(video length x 48000) computed from the frame timing in integers, and the reader
// yields exactly that many samples.

#include "engine/timing.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace stillreel {

constexpr int kSoundRate = 48000;
constexpr int kSoundChannels = 2;

// One music file as the show uses it.
struct MusicTrack {
    QString path;
    // The track's length at 48000 Hz: the sound its packets hold, less the encoder's
    // priming and padding where the file says so. The reader yields exactly this many
    // samples for the track, whatever a damaged packet may take away.
    int64_t samples = 0;
    int sourceRate = 0;
    int sourceChannels = 0;
};

// Reads what the show needs to know of a music file without decoding all of it. false
// with a reason a person understands ("is not a sound file", "cannot be opened
// (Permission denied)", "is damaged: ..."); the caller puts the file's name before it.
bool probeMusicFile(const QString& path, MusicTrack& track, QString& reason);

// Probes every file in order; on the first that cannot be read, false with its path and
// reason.
bool probeMusicFiles(const std::vector<QString>& paths, std::vector<MusicTrack>& tracks,
    QString& failedPath, QString& reason);

int64_t totalSamples(const std::vector<MusicTrack>& tracks);

enum class MusicFit {
    // The pictures keep their timing; the music is cut (with a fade-out), or ends in
    // silence, or loops.
    MusicToPictures,
    // Every picture gets the same share of the music's length.
    PicturesToMusic,
};

struct FitOptions {
    MusicFit fit = MusicFit::MusicToPictures;
    // Music longer than the show fades out over its last this many milliseconds; 0 cuts.
    int64_t fadeOutMilliseconds = 2000;
    // Music shorter than the show starts again from the first track instead of leaving
    // the rest of the show silent.
    bool loop = false;
};

// How the sound lies under a show, all in samples at 48000 Hz.
struct SoundPlan {
    FrameTiming timing; // the video's timing, chosen by the music when fitting to it
    int64_t frames = 0;
    int64_t samples = 0; // the show's sound: round(frames x scale / rate x 48000)
    int64_t musicSamples = 0; // the tracks' total length
    int64_t fadeOutSamples = 0; // the show's last this many samples fade to nothing
    bool loop = false;

    bool operator==(const SoundPlan&) const = default;
};

// round(frames x scale / rate x 48000), a half rounded up, in 128-bit integers: exact for
// any frame count and any 32-bit timing.
int64_t showSampleCount(FrameTiming timing, int64_t frames);

// The timing that shows `pictures` pictures in `musicSamples` samples: pictures over the
// music's length, reduced; when numerator or denominator does not fit the stream's 32-bit
// rate and scale, the nearest fraction that does. Never faster than 30 pictures a second:
// music too short for that leaves the show's end silent.
FrameTiming timingForMusic(int64_t pictures, int64_t musicSamples);

// The plan for a show of `frames` pictures at `timing` (the timing the user chose) under
// music of `musicSamples` samples.
SoundPlan planSound(
    int64_t frames, FrameTiming timing, int64_t musicSamples, const FitOptions& options);

// The show's length as an exact fraction of seconds, and as a person reads it: "0:04.500",
// "1:00:00.000" (milliseconds rounded half up).
struct ShowLength {
    int64_t numerator = 0; // seconds = numerator / denominator
    int64_t denominator = 1;

    int64_t milliseconds() const;
    QString text() const;
};
ShowLength showLength(FrameTiming timing, int64_t frames);

// The show's sound as one stream: every track decoded and brought to 48000 Hz stereo
// once, joined end to end, faded, padded with silence or looped, exactly plan.samples
// long. It holds one decoded packet of one track at a time, whatever the music's length.
//
// At each join the first 5 ms of the new track are bent toward where the old one was
// heading, so a step between the two is no click. The tracks are not overlapped: that
// would take time off the music and, where one tone goes on across files, cancel it.
class SoundtrackReader {
public:
    SoundtrackReader(std::vector<MusicTrack> tracks, const SoundPlan& plan);
    ~SoundtrackReader();
    SoundtrackReader(const SoundtrackReader&) = delete;
    SoundtrackReader& operator=(const SoundtrackReader&) = delete;

    // Writes up to `count` samples (interleaved left, right floats in -1..1) and sets
    // `got`; got is 0 only at the end. false when a track cannot be opened or decoded at
    // all: reason() and failedPath() say which and why. A damaged packet within a track
    // is skipped; where the file's times show the gap it left, silence takes its place so
    // the rest of the track stays in time.
    bool read(float* out, int64_t count, int64_t& got);

    int64_t position() const;
    int64_t total() const;
    const QString& failedPath() const;
    const QString& reason() const;

    // The samples held between the decoder and the caller, with the capacity kept for
    // them: stays within a few packets' worth however long the music.
    int64_t heldSamples() const;

    // Damaged packets skipped so far.
    int64_t skippedPackets() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace stillreel
