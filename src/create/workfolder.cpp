/*
 * Gives each run a work folder of its own inside a per-user private folder in temp, and clears
 * away the folders of runs that died. ensurePrivateFolder makes and vets the private folder.
 * create then takes the blocking sweep lock, removes each run folder whose lock nobody holds,
 * makes a fresh folder with mkdtemp and keeps an exclusive flock on its sibling ".lock" file for
 * the object's life. remove works in the opposite order: tree, lock file, then descriptor. The
 * rest builds frame paths, copies pictures in by descriptor, tests for room by writing, and
 * deletes files by wildcard.
 */
#include "workfolder.h"

#include "imagelist/paths.h"
#include "platform/bitmapinfo.h"
#include "platform/nativepath.h"
#include "platform/uniquefd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace stillreel {

namespace {

// "run-" names both the work folders and, with ".lock" appended, their lock files, so one "run-*"
// listing finds both kinds.
const QString kRunPrefix = QStringLiteral("run-");
const QString kLockSuffix = QStringLiteral(".lock");
// Held while a run makes its folder and while dead runs' folders are removed, so a folder
// never is seen between its making and the taking of its lock.
const QString kSweepLock = QStringLiteral("sweep.lock");
// Caps the scratch file roomCheck writes at 64 << 20 bytes, which is 64 MiB: a request for 200 MiB
// writes 64 MiB and leaves the rest to the free-space figure.
constexpr qint64 kProbeLimit = qint64(64) << 20;

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool noSpace(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

// lstat, not stat, so a link at the path is judged as a link and never followed. When the path is
// missing it is made 0700 and looked at again. EEXIST from a racing run is accepted because the
// second lstat and the checks below vet that folder too.
bool ensurePrivateFolder(const QString& path, QString& error)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info { };
    if (::lstat(native.constData(), &info) != 0) {
        // Another run starting at the same moment may make it first: that one is checked
        // below like any other.
        if (errno != ENOENT || (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)) {
            const int cause = errno;
            error = noSpace(cause) ? QStringLiteral("no space left to make %1").arg(path)
                : cause == ENOENT
                ? QStringLiteral("%1 cannot be made: the folder %2 does not exist")
                      .arg(path, QFileInfo(path).path())
                : QStringLiteral("%1 cannot be made: %2").arg(path, reasonOf(cause));
            return false;
        }
        if (::lstat(native.constData(), &info) != 0) {
            error = QStringLiteral("%1 cannot be read: %2").arg(path, reasonOf(errno));
            return false;
        }
    }
    // Another user could read or plant files in any of these: frames and the converter must
    // not come from such a place.
    if (S_ISLNK(info.st_mode)) {
        error = QStringLiteral("%1 is a symbolic link").arg(path);
    } else if (!S_ISDIR(info.st_mode)) {
        error = QStringLiteral("%1 is not a folder").arg(path);
    } else if (info.st_uid != ::geteuid()) {
        error = QStringLiteral("%1 is owned by another user").arg(path);
    } else if ((info.st_mode & 077) != 0) {
        // Any group or other permission bit fails: 0700 passes, while 0750 or 0701 does not.
        error = QStringLiteral("%1 is open to other users").arg(path);
    } else {
        return true;
    }
    return false;
}

int removeEntry(const char* path, const struct stat*, int, FTW*)
{
    ::remove(path);
    return 0;
}

// Removes the folder and all it holds; links are removed, never followed.
void removeTree(const QString& path)
{
    // FTW_DEPTH visits a folder's contents before the folder, so each folder is empty when it is
    // removed. FTW_PHYS reports links as links. 16 bounds the descriptors nftw keeps open.
    const QByteArray native = QFile::encodeName(path);
    ::nftw(native.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    ::remove(native.constData());
}

int openLockFile(const QString& path, int flags)
{
    return ::open(
        QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
}

// Whether nobody holds the lock of the run: the run ended without clearing up, or died before
// it took the lock. The caller holds the sweep lock, so no run is between the two steps.
bool ownerIsGone(const QString& lockPath, UniqueFd& lock)
{
    // Opened without O_CREAT, so checking never makes a lock file. A missing lock file counts as
    // gone, while any other open failure counts as alive and the folder stays. When the
    // non-blocking flock succeeds, the lock stays held in `lock` while the caller removes the
    // folder.
    lock.reset(openLockFile(lockPath, 0));
    if (lock.get() < 0) {
        return errno == ENOENT;
    }
    return ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
}

// Each "run-*" entry is either a lock file or a run folder. A lock file is handled alone only when
// its folder is not listed: with run-a, run-a.lock and run-b.lock, run-a.lock waits for run-a's
// turn and run-b.lock is removed if free. Only removed folders are counted.
int sweepHeld(const QString& folder)
{
    const QDir dir(folder);
    int removed = 0;
    const QStringList names = dir.entryList({kRunPrefix + QLatin1Char('*')},
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (name.endsWith(kLockSuffix)) {
            const QString owner = name.chopped(kLockSuffix.size());
            UniqueFd lock;
            if (!names.contains(owner) && ownerIsGone(dir.filePath(name), lock)) {
                QFile::remove(dir.filePath(name));
            }
            continue;
        }
        const QString lockPath = dir.filePath(name + kLockSuffix);
        UniqueFd lock;
        if (ownerIsGone(lockPath, lock)) {
            removeTree(dir.filePath(name));
            QFile::remove(lockPath);
            ++removed;
        }
    }
    return removed;
}

// Creates sweep.lock when needed and blocks until no other run holds it; the lock lasts as long as
// the caller keeps `lock`.
bool takeSweepLock(const QString& folder, UniqueFd& lock, QString& error)
{
    lock.reset(openLockFile(QDir(folder).filePath(kSweepLock), O_CREAT));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) {
        const int cause = errno;
        error = noSpace(cause)
            ? QStringLiteral("no space left in %1").arg(folder)
            : QStringLiteral("%1 cannot be locked: %2").arg(folder, reasonOf(cause));
        return false;
    }
    return true;
}

} // namespace

QString tempFolder()
{
    for (const char* name : {"TEMP", "TMPDIR"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) {
            return QDir::cleanPath(QDir(value).absolutePath());
        }
    }
    return QDir::cleanPath(QDir::tempPath());
}

QString privateFolder(const QString& temp)
{
    return temp + QStringLiteral("/stillreel-") + QString::number(::geteuid());
}

bool preparePrivateFolder(const QString& folder, QString& error)
{
    return ensurePrivateFolder(folder, error);
}

RunWorkFolder::~RunWorkFolder()
{
    remove();
}

// Any earlier folder is removed first. `sweep` lives to the end of the call, so the sweep, mkdtemp
// and the taking of the new lock all happen under the sweep lock, and another run's sweep cannot
// see the new folder before its lock is held.
bool RunWorkFolder::create(const QString& temp, QString& error)
{
    remove();
    const QString folder = privateFolder(temp);
    UniqueFd sweep;
    if (!ensurePrivateFolder(folder, error) || !takeSweepLock(folder, sweep, error)) {
        return false;
    }
    sweepHeld(folder);
    QByteArray name = QFile::encodeName(folder + QLatin1Char('/') + kRunPrefix) + "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
        const int cause = errno;
        error = noSpace(cause)
            ? QStringLiteral("no space left in %1").arg(folder)
            : QStringLiteral("no work folder can be made in %1: %2").arg(folder, reasonOf(cause));
        return false;
    }
    const QString work = QFile::decodeName(name);
    // O_EXCL requires the lock file to be new. If it cannot be made or locked, the fresh folder is
    // removed so nothing unowned is left behind.
    UniqueFd lock(openLockFile(work + kLockSuffix, O_CREAT | O_EXCL));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        removeTree(work);
        error = noSpace(cause)
            ? QStringLiteral("no space left in %1").arg(folder)
            : QStringLiteral("%1 cannot be locked: %2").arg(work, reasonOf(cause));
        return false;
    }
    m_paths = {folder, work, work + QStringLiteral("/stillreel-pngconv")};
    m_lock = std::move(lock);
    return true;
}

void RunWorkFolder::remove()
{
    // With no lock held there is nothing to do, so a second call, or the destructor after a failed
    // create, does nothing.
    if (!m_lock.isOpen()) {
        return;
    }
    // The folder goes before its lock, so no other run ever finds it unowned while in use.
    removeTree(m_paths.workFolder);
    QFile::remove(m_paths.workFolder + kLockSuffix);
    m_lock.reset();
    m_paths = {};
}

int removeStaleWorkFolders(const QString& privateFolder)
{
    UniqueFd sweep;
    QString error;
    if (!takeSweepLock(privateFolder, sweep, error)) {
        return 0;
    }
    return sweepHeld(privateFolder);
}

QStringList workFoldersIn(const QString& privateFolder)
{
    return QDir(privateFolder)
        .entryList({kRunPrefix + QLatin1Char('*')},
            QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString frameFilePath(const QString& workFolder, qint64 n)
{
    return workFolder + QStringLiteral("/Slide") + QString::number(n) + QStringLiteral(".bmp");
}

QString pngCopyPath(const QString& workFolder, qint64 n)
{
    return workFolder + QStringLiteral("/Slide") + QString::number(n) + QStringLiteral(".png");
}

// Both headers plus one padded 24-bit row per line, counted in qint64 so that a tall, wide frame
// does not overflow int.
qint64 frameFileBytes(QSize size)
{
    return BitmapFileHeader::kSize + BitmapInfoHeader::kSize
        + dibStride(size.width(), 24) * qint64(size.height());
}

bool isNoRoomError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO || error == EROFS;
}

// The source is opened O_NONBLOCK so a FIFO cannot hang the open, and QFile reads through that
// descriptor without taking it over. The destination is opened O_NOFOLLOW and 0600, truncating any
// earlier copy.
int copyIntoWorkFolder(const QString& source, const QString& destination)
{
    // By descriptor from the name's own bytes: Qt's conversion would lose a name that is not
    // UTF-8.
    const UniqueFd sourceFd(
        ::open(nativePath(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    QFile in;
    if (sourceFd.get() < 0 || !IsOpenableFile(source)
        || !in.open(sourceFd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        return -1;
    }
    const QByteArray target = QFile::encodeName(destination);
    UniqueFd out(
        ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        return errno;
    }
    const auto fail = [&](int error) {
        out.reset();
        ::unlink(target.constData());
        return error;
    };
    char buffer[1 << 16];
    for (;;) {
        const qint64 got = in.read(buffer, sizeof buffer);
        if (got < 0) {
            return fail(-1);
        }
        if (got == 0) {
            break;
        }
        for (qint64 done = 0; done < got;) {
            // A partial write resumes at `done`, and EINTR retries. A write of 0 bytes is taken as
            // ENOSPC so the loop cannot spin.
            const ssize_t written = ::write(out.get(), buffer + done, std::size_t(got - done));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return fail(written < 0 ? errno : ENOSPC);
            }
            done += written;
        }
    }
    if (out.close() != 0) {
        const int error = errno;
        ::unlink(target.constData());
        return error;
    }
    return 0;
}

// Works in two steps. First, a free-space figure smaller than bytes fails at once with ENOSPC,
// while a failed statvfs is passed over. Then a scratch file in the folder itself gets up to
// kProbeLimit zeros, which also meets quotas and size limits, and is unlinked afterwards.
int roomCheck(const QString& folder, qint64 bytes)
{
    const QByteArray native = QFile::encodeName(folder);
    struct statvfs space { };
    if (::statvfs(native.constData(), &space) == 0
        && qint64(space.f_bavail) * qint64(space.f_frsize) < bytes) {
        return ENOSPC;
    }
    // Free space says nothing of quotas, size limits or a failing disk: writing does.
    QByteArray name = native + "/~roomXXXXXX";
    UniqueFd probe(::mkostemp(name.data(), O_CLOEXEC));
    if (probe.get() < 0) {
        return errno;
    }
    static const char zeros[1 << 16] = {};
    int error = 0;
    for (qint64 left = std::min(bytes, kProbeLimit); left > 0 && error == 0;) {
        const ssize_t written
            = ::write(probe.get(), zeros, std::size_t(std::min<qint64>(left, sizeof zeros)));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = written < 0 ? errno : ENOSPC;
        } else {
            left -= written;
        }
    }
    if (probe.close() != 0 && error == 0) {
        error = errno;
    }
    ::unlink(name.constData());
    return error;
}

void DeleteFiles(const QString& path)
{
    const QFileInfo pattern(path);
    // On the desktop this program comes from, "*.*" means every file, dotted or not.
    const QString filter
        = pattern.fileName() == QStringLiteral("*.*") ? QStringLiteral("*") : pattern.fileName();
    const QDir folder(
        pattern.path(), filter, QDir::NoSort, QDir::Files | QDir::Hidden | QDir::System);
    // Only files are removed, hidden and system ones included. A file that will not go is made
    // owner-writable and tried once more, and a second failure is ignored.
    for (const QString& name : folder.entryList()) {
        const QString file = folder.filePath(name);
        if (!QFile::remove(file)) {
            QFile::setPermissions(file, QFile::permissions(file) | QFile::WriteOwner);
            QFile::remove(file);
        }
    }
}

} // namespace stillreel
