#pragma once

#include "platform/container.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace stillreel::cli {

// Runs one `stillreel` command line (program name first); returns the exit code.
// Output goes to stdout (help, version, codec list) and stderr (everything else).
int run(const QStringList& arguments);

// Where the video goes: an existing folder gets output.avi; a name ending in ".avi" is
// the file itself, in a folder that must exist.
struct OutputTarget {
    QString folder;
    QString file;
};
// nullopt with error set when the target cannot be written to.
std::optional<OutputTarget> resolveOutput(const QString& output, QString& error);
// The same, a folder getting output.mp4 or output.mkv as the file type says.
std::optional<OutputTarget> resolveOutput(
    const QString& output, media::Container container, QString& error);

// "3 s", "0.4 s", "2:06" for a video of that many seconds.
QString durationText(double seconds);
// "1.5 MB", "820 KB", "12 bytes".
QString byteSizeText(qint64 bytes);

} // namespace stillreel::cli
