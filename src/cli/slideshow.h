#pragma once

// The create pipeline as a stream: picture sizes are read from the file headers to
// find the common frame size, then pictures are decoded, fitted on black and
// converted in worker threads while the frames are compressed and written in list
// order. Only a few frames exist at any time, whatever the length of the list.

#include "clioptions.h"
#include "engine/music.h"
#include "engine/timing.h"

#include "platform/container.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace stillreel {
class CreateHost;
}

namespace stillreel::cli {

// Watches a run from outside (the tool's interrupts); may be asked from any thread.
class RunWatch {
public:
    virtual ~RunWatch() = default;
    // True once the run should end without a video.
    virtual bool stopRequested() const = 0;
    // The partial video's name once it exists, so that a stop which cannot wait for the run
    // can remove it.
    virtual void partialFile(const QString& path) = 0;
    // Runs replace (the finished video taking the old one's place) unless a stop came
    // first; false, with nothing done, when one did.
    virtual bool replaceUnlessStopped(const std::function<bool()>& replace) = 0;
};

struct SlideshowRequest {
    QStringList pictures;
    QString outputFile; // written under a temporary name, renamed over this when complete
    Timing timing;
    int workers = 0; // 0: one per core for Motion JPEG (jobsAtOnce()), else jobsAhead()
    // Asked at every step, also while a frame is awaited and while the codec drains; a stop
    // ends the run without a video, with reason kInterrupted. None: the run is not watched.
    RunWatch* watch = nullptr;
    MusicChoice music; // silent by default
    // Motion JPEG keeps a photo's own data where it fills the frame as it is.
    bool keepFittingPhotos = false;
    media::Container container = media::Container::Avi; // the file type the video is written as
    // Frames at a video rate from the pictures' times, with crossfades, pan and zoom and a
    // fill; none: one frame per picture.
    std::optional<MotionChoice> motion;
};

// The reason of a run ended by its watch.
inline const QString kInterrupted = QStringLiteral("interrupted");

struct SlideshowResult {
    bool written = false;
    QString reason; // why no video was written
    int frames = 0;
    QSize frameSize; // as the file stores it: a codec may code a slightly larger picture
    FrameTiming timing;
    bool withMusic = false;
    AudioCodec audioCodec = AudioCodec::Pcm;
    int64_t soundSamples = 0; // at 48000 Hz, exactly the video's length
};

SlideshowResult createSlideshow(const SlideshowRequest& request, CreateHost& host);

// The stream's rate and scale for the command line's timing: a pause shows each frame for
// exactly that long (3 s: scale 3, rate 1); images per second are the rate itself.
FrameTiming timingFor(const Timing& timing);

} // namespace stillreel::cli
