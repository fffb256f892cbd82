#pragma once

// What a `stillreel` command line asks for, read without side effects so that
// every outcome (including the usage errors) can be checked on its own.

#include "engine/motionchoice.h"
#include "engine/music.h"
#include "platform/container.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace stillreel::cli {

// Exit codes of the tool.
constexpr int kExitVideoWritten = 0;
constexpr int kExitNoVideo = 1;
constexpr int kExitUsage = 2;

constexpr double kDefaultPauseSeconds = 3.0;
constexpr int kMinQuality = 1;
constexpr int kMaxQuality = 100;
constexpr int kDefaultQuality = 90;
constexpr int kMinKeyFrameEvery = 1;
constexpr int kMaxKeyFrameEvery = 10000;

struct Timing {
    // Exactly one of the two is set, as given; a pause of kDefaultPauseSeconds when neither
    // flag was given. The timing rule of the engine makes the video's timing of it.
    std::optional<double> pauseSeconds;
    std::optional<double> imagesPerSecond;
};

struct CliOptions {
    Timing timing;
    QString codec; // short name as the codec table spells it
    int quality = kDefaultQuality; // 1..100
    bool qualityGiven = false;
    std::optional<int> keyFrameEvery;
    // --mjpeg-copy: Motion JPEG frames keep the data of photos that fill the frame as they are
    // (MotionJpegFrameMaker::setKeepFittingPhotos).
    bool keepFittingPhotos = false;
    QString extension; // empty: every openable file of a folder
    bool quiet = false;
    QString output;
    QStringList inputs;
    MusicChoice music; // silent unless --music was given
    // From the output's name, else --format; AVI when neither tells.
    media::Container container = media::Container::Avi;
    MotionChoice motion; // off unless a motion flag was given
};

struct ParseOutcome {
    enum class Action { Run, ListCodecs, Help, Version, UsageError };
    Action action = Action::UsageError;
    CliOptions options;
    QString error; // the one line of a usage error, without the program name
    QStringList warnings; // lines worth saying that do not stop the run
};

// arguments include the program name first, as QCoreApplication::arguments() gives them.
ParseOutcome parseCommandLine(const QStringList& arguments);

// The short synopsis printed with a usage error, and the full text of --help.
QString usageText();
QString helpText();
QString versionText();
// One line per codec: short name, display name and description.
QString codecListText();

} // namespace stillreel::cli
