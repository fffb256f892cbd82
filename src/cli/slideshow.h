#pragma once

// The create pipeline as a stream: picture sizes are read from the file headers to
// find the common frame size, then pictures are decoded, fitted on black and
// converted in worker threads while the frames are compressed and written in list
// order. Only a few frames exist at any time, whatever the length of the list.

#include "clioptions.h"
#include "video/timing.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace stillreel {
class CreateHost;
}

namespace stillreel::cli {

struct SlideshowRequest {
    QStringList pictures;
    QString outputFile; // written under a temporary name, renamed over this when complete
    Timing timing;
    int workers = 0; // 0: one per core
    // Asked before each frame; true ends the run without a video (an interrupt).
    std::function<bool()> stopRequested;
};

struct SlideshowResult {
    bool written = false;
    QString reason; // why no video was written
    int frames = 0;
    QSize frameSize;
    FrameTiming timing;
};

SlideshowResult createSlideshow(const SlideshowRequest& request, CreateHost& host);

// The stream's rate and scale for the command line's timing: a pause shows each frame for
// exactly that long (3 s: scale 3, rate 1); images per second are the rate itself.
FrameTiming timingFor(const Timing& timing);

} // namespace stillreel::cli
