#pragma once

// The files of one run: a work folder of its own inside a folder private to the user, the
// frame files, PNG copies and the converter in it.

#include "platform/uniquefd.h"

#include <QSize>
#include <QString>
#include <QStringList>

namespace stillreel {

// TEMP, else TMPDIR, else the system's temp folder.
QString tempFolder();

// <temp>/stillreel-<uid>: private to the user; it holds the work folders of the runs.
QString privateFolder(const QString& temp = tempFolder());

// Creates the private folder when missing (mode 0700) and checks that it is a real folder,
// owned by the user and closed to everyone else. false with the folder and the reason ("is a
// symbolic link", "is open to other users", "is owned by another user", "no space left").
bool preparePrivateFolder(const QString& folder, QString& error);

struct WorkPaths {
    QString privateFolder; // <temp>/stillreel-<uid>
    QString workFolder; // <private>/run-XXXXXX: frame files, PNG copies, converter
    QString converterFile; // <work folder>/stillreel-pngconv
};

// The work folder of one run, made fresh under a name no other run can have. While the object
// lives a lock held on "<work folder>.lock" tells every other run that the folder is in use;
// the destructor removes the folder with everything in it and then the lock, however the run
// ends. A run that dies without that leaves its lock free, and a later run removes its folder.
class RunWorkFolder {
public:
    RunWorkFolder() = default;
    ~RunWorkFolder();
    RunWorkFolder(const RunWorkFolder&) = delete;
    RunWorkFolder& operator=(const RunWorkFolder&) = delete;

    // Prepares the private folder of temp, removes the work folders of dead runs and makes
    // this run's own. false with the reason when the private folder cannot be used.
    bool create(const QString& temp, QString& error);
    bool isOpen() const { return m_lock.isOpen(); }
    const WorkPaths& paths() const { return m_paths; }
    // Removes the folder now rather than at the end of the object.
    void remove();

private:
    WorkPaths m_paths;
    UniqueFd m_lock;
};

// Removes the work folders in the private folder whose run is no longer alive, that is whose
// lock nobody holds; a folder a running program still uses stays. Returns how many went.
int removeStaleWorkFolders(const QString& privateFolder);

// The names of the work folders now in the private folder.
QStringList workFoldersIn(const QString& privateFolder);

// "Slide" + n + ".bmp" and "Slide" + n + ".png" in the work folder.
QString frameFilePath(const QString& workFolder, qint64 n);
QString pngCopyPath(const QString& workFolder, qint64 n);

// The size of the 24-bit frame file of a picture of that size.
qint64 frameFileBytes(QSize size);

// Whether an error number says the folder cannot take more data (no space, quota, file size
// limit, I/O error, read-only), which is no fault of the picture being written.
bool isNoRoomError(int error);

// Copies a picture into the work folder. 0 when copied; -1 when the source is not a regular
// file that can be read (nothing is made); else the error number of the writing, the partial
// file removed.
int copyIntoWorkFolder(const QString& source, const QString& destination);

// Whether the folder can take bytes more: free space, then a scratch file of up to 64 MiB
// written and removed. 0, or the error number that says why not.
int roomCheck(const QString& folder, qint64 bytes);

// Deletes every file matching path (wildcards * and ? in its last part); read-only files too.
// Never deletes folders, never fails, reports nothing.
void DeleteFiles(const QString& path);

} // namespace stillreel
