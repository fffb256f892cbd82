#pragma once

// The create-video command: checks the inputs, turns every image of the list into a frame
// file, brings the frames to one size and writes them as output.avi into the output folder.
// It talks to the outside only through its host, so the window and the terminal run the
// same code.

#include "aviwriter.h"
#include "conversion.h"
#include "engine/motionchoice.h"
#include "engine/music.h"

#include <QString>
#include <functional>
#include <memory>

namespace stillreel {

class CreateHost;

struct CreateInputs {
    bool option1 = true; // pause n seconds (Text1); else n images per second (Text2)
    QString text1;
    QString text2;
    QString text3; // output folder
    std::function<qint64()> count; // image list entries
    std::function<QString(qint64)> itemText; // the path of entry 1..count
    MusicChoice music; // the Music frame's choice; silent by default
    MotionChoice motion; // the Motion frame's choice; off by default
};

// What the run came to, for callers that say more than the window does.
enum class CreateOutcome {
    AlreadyRunning,
    NoFiles,
    NoFolder,
    NoDelay,
    Written,
    NotWritten,
};

// Abandoned: the user closed the program during the run; nothing is shown for it.
// WorkFolderFull: the work folder could not take a frame file (no space, quota, I/O error).
enum class NotWrittenReason {
    None,
    WorkFolder,
    WorkFolderFull,
    NoPicture,
    Cancelled,
    NoCodec, // no codec takes frames of the size of the largest picture
    WriteFailed,
    Abandoned,
    Music, // a music file cannot be read
    Motion, // the crossfade is longer than a picture shows
};

struct CreateResult {
    CreateOutcome outcome = CreateOutcome::NotWritten;
    NotWrittenReason reason = NotWrittenReason::None;
    QString outputPath;
    FrameTiming timing;
    qint64 framesWritten = 0;
    // For WorkFolder and WorkFolderFull: which folder and why, as the message says it. For
    // NoCodec: the frame size and each codec's limit. For Music: the file and why. For Motion:
    // the picture too short for the crossfade and the longest crossfade that fits.
    QString detail;
};

struct CreateOptions {
    // Starts the converter; tests stand in one that fails, hangs or writes nothing.
    std::function<std::unique_ptr<ProcessRunner>()> makeRunner = makeProcessRunner;
    int converterPollLimit = kDefaultConverterPollLimit;
    // Where the work folder goes; empty: TEMP, else TMPDIR, else the system temp folder.
    QString tempFolder;
};

// The message texts of the command.
namespace createtext {
inline const QString kNoFiles = QStringLiteral("No files added.");
inline const QString kNoFolder
    = QStringLiteral("Folder does not exist. Please select another folder.");
inline const QString kNoDelay = QStringLiteral("You must enter a delay.");
inline const QString kPlayerAddress = QStringLiteral("https://github.com/clsid2/mpc-hc");
QString done();
QString notWritten(NotWrittenReason reason, const QString& detail = {});
// Why a full work folder stopped the run: the folder, the file, the error and the room the
// run needs there.
QString noRoom(const QString& folder, const QString& file, int error, qint64 bytesNeeded);
} // namespace createtext

// Every run has a work folder of its own, removed when the run ends; a work folder that cannot
// take a frame file stops the run with one message and no video.
// busy: the caller's flag that refuses a second run while one is active. Once the host is
// abandoned the run converts, sizes and writes nothing more, shows no message, leaves any
// older video as it was and empties the work folder as every run does at its end.
CreateResult CreateVideo(
    CreateHost& host, const CreateInputs& inputs, bool& busy, const CreateOptions& options = {});

} // namespace stillreel
