#pragma once

// WriteAviFile: the frame files of the work folder become the video, one key frame per
// frame file, in slide-number order, through the AVI file service.

#include "engine/motionchoice.h"
#include "engine/music.h"
#include "engine/timing.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace stillreel {

class CreateHost;

enum class WriteOutcome {
    Written, // the video is complete under its name
    Cancelled, // the compression dialog was cancelled
    NoFrame, // no frame file could be loaded
    Failed, // the service, the codec or the disk failed
    Abandoned, // the host was abandoned; nothing was shown
    Refused, // the moving slideshow's crossfade does not fit a picture; nothing was shown
};

struct WriteResult {
    WriteOutcome outcome = WriteOutcome::Failed;
    qint64 framesWritten = 0;
    int resultCode = 0; // the AVI service's result, 0 unless Failed
    // When Failed: why, naming the file ("cannot write /x/output.avi: ..."); when Refused:
    // which picture is too short for the crossfade, and the longest crossfade that fits.
    QString reason;
    FrameTiming timing; // the stream's, which music the pictures are fitted to may set
    QString path; // the video's file: outputPath, its ending changed for an MP4 or Matroska file
};

// The pictures behind the frame files, and a moving slideshow: its frames are drawn from the
// pictures themselves at the choice's rate; the frame files still decide which pictures it
// holds, in which order, and its size.
struct MotionFrames {
    MotionChoice choice; // off: the frame files are the frames
    // The picture behind frame file N ("Slide" + N + ".bmp") at position N - 1. Also where
    // Motion JPEG compresses a frame from, as the command-line tool does, when the picture
    // needs no bitmap frame, and finds the photos it keeps as they are
    // (CompressOptions::keepFittingPhotos).
    QStringList pictures;
};

// The frame order: "Slide" + N + ".bmp" by ascending N, then any other names in the order
// given; names beginning with "~" are not frames and are left out.
QStringList frameOrder(const QStringList& names);

// Writes the video to a temporary name beside outputPath and puts it in place of
// outputPath only once it is complete, so a cancelled or failed run leaves an older video
// as it was. Shows "Could not load first bitmap file in list." when no frame file loads and
// "There was an error writing to file" with the reason when the service or the disk fails. Frame
// files that do not load, or differ in size or format from the first, get no frame. Codec calls run
// on a thread of their own while the host yields; when the host is abandoned the writing stops at
// once, silently, the temporary file is removed and the older video stays. A codec call then in
// progress finishes on its thread and releases the codec and the file.
// With music, the sound goes beside the frames, as long as they show. With motion on, a
// crossfade too long for a picture's time is refused before the compression dialog shows. The
// file type chosen in the compression dialog gives the video's ending: output.avi, output.mp4
// or output.mkv.
// spareFrames: buffers of the frame files' pixel size that the frames are loaded into before
// any new memory is taken.
WriteResult WriteAviFile(CreateHost& host, const QString& outputPath, FrameTiming timing,
    const QString& workFolder, const ShowMusic& music = {}, const MotionFrames& motion = {},
    std::vector<std::vector<uint8_t>> spareFrames = {});

// Waits up to `milliseconds` for codec calls left running by abandoned runs; false when
// some still run. A program ending before they finish must leave without running its
// static destructors under them.
bool waitForCodecCalls(int milliseconds);

} // namespace stillreel
