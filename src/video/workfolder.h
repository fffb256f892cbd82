#pragma once

// The files of one run: a work folder private to the user, the frame files in it and the
// converter beside it.

#include <QString>

namespace stillreel {

// TEMP, else TMPDIR, else the system's temp folder.
QString tempFolder();

struct WorkPaths {
    QString base; // <temp>/stillreel-<uid>: private to the user
    QString workFolder; // <base>/temp: frame files and PNG copies
    QString converterFile; // <base>/stillreel-pngconv
};

WorkPaths workPaths(const QString& temp = tempFolder());

// Creates base and work folder when missing (mode 0700) and checks that each is a real
// folder (not a symbolic link), owned by the user and closed to everyone else. false with
// the reason when a folder cannot be made or is not private.
bool prepareWorkFolder(const WorkPaths& paths, QString& error);

// "Slide" + n + ".bmp" and "Slide" + n + ".png" in the work folder.
QString frameFilePath(const QString& workFolder, qint64 n);
QString pngCopyPath(const QString& workFolder, qint64 n);

// Deletes every file matching path (wildcards * and ? in its last part); read-only files too.
// Never deletes folders, never fails, reports nothing.
void DeleteFiles(const QString& path);

} // namespace stillreel
