/*
 * Lays out a per-user work folder under the temp folder, creates and checks it before frames go
 * there, names the frame files in it, and deletes files by wildcard. workPaths derives the base
 * folder, the work folder and the converter path from a temp folder and the effective user id.
 * prepareWorkFolder checks base first and the inner folder second; the && stops at the first
 * failure, leaving that failure's reason in error. Frame and PNG copy paths share the Slide<n>
 * stem and differ only in extension.
 */
#include "workfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace stillreel {

namespace {

// lstat, not stat, sees a symbolic link at the path as the link itself, so S_ISDIR is false and
// the link is refused. A missing folder is made with mode 0700 and then examined again.
bool ensurePrivateFolder(const QString& path, QString& error)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info { };
    if (::lstat(native.constData(), &info) != 0) {
        // If lstat fails with anything but ENOENT, mkdir is skipped, so errno and the message
        // still come from lstat.
        if (errno != ENOENT || ::mkdir(native.constData(), 0700) != 0) {
            error = QStringLiteral("Cannot create the work folder %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        // Owner and mode are taken from what stands at the path after mkdir, not assumed from the
        // mkdir call.
        if (::lstat(native.constData(), &info) != 0) {
            error = QStringLiteral("Cannot read the work folder %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    if (!S_ISDIR(info.st_mode)) {
        error = QStringLiteral("The work folder %1 is not a folder").arg(path);
        return false;
    }
    // 077 covers every group and other bit: mode 0750 gives 050, which is refused.
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        // Another user could read or plant files there: frames and the converter must not
        // come from such a place.
        error = QStringLiteral("The work folder %1 is not private to this user").arg(path);
        return false;
    }
    return true;
}

} // namespace

QString tempFolder()
{
    // TEMP is checked before TMPDIR, and a variable set to an empty value counts as unset.
    for (const char* name : {"TEMP", "TMPDIR"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) {
            return QDir::cleanPath(QDir(value).absolutePath());
        }
    }
    return QDir::cleanPath(QDir::tempPath());
}

WorkPaths workPaths(const QString& temp)
{
    // The effective uid keeps users who share one temp folder apart: uid 1000 under /tmp gives
    // /tmp/stillreel-1000 and /tmp/stillreel-1000/temp.
    const QString base = temp + QStringLiteral("/stillreel-") + QString::number(::geteuid());
    return {base, base + QStringLiteral("/temp"), base + QStringLiteral("/stillreel-pngconv")};
}

bool prepareWorkFolder(const WorkPaths& paths, QString& error)
{
    return ensurePrivateFolder(paths.base, error) && ensurePrivateFolder(paths.workFolder, error);
}

QString frameFilePath(const QString& workFolder, qint64 n)
{
    return workFolder + QStringLiteral("/Slide") + QString::number(n) + QStringLiteral(".bmp");
}

QString pngCopyPath(const QString& workFolder, qint64 n)
{
    return workFolder + QStringLiteral("/Slide") + QString::number(n) + QStringLiteral(".png");
}

void DeleteFiles(const QString& path)
{
    // The folder part of path picks the directory to scan and its last part becomes the name
    // filter.
    const QFileInfo pattern(path);
    // On the desktop this program comes from, "*.*" means every file, dotted or not.
    const QString filter
        = pattern.fileName() == QStringLiteral("*.*") ? QStringLiteral("*") : pattern.fileName();
    const QDir folder(
        pattern.path(), filter, QDir::NoSort, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : folder.entryList()) {
        const QString file = folder.filePath(name);
        // When a removal fails, owner write permission is added and the removal is tried once
        // more; a second failure is ignored.
        if (!QFile::remove(file)) {
            QFile::setPermissions(file, QFile::permissions(file) | QFile::WriteOwner);
            QFile::remove(file);
        }
    }
}

} // namespace stillreel
