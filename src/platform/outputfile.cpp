#include "outputfile.h"

#include "nativepath.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace stillreel {

namespace {

const QString kPartialSuffix = QStringLiteral(".part");
constexpr int kRandomLength = 6;
constexpr int kNameTries = 100;

QByteArray native(const QString& path)
{
    return nativePath(path);
}

QString folderOf(const QString& target)
{
    return QFileInfo(target).absolutePath();
}

QString randomPartialName(const QString& target)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString random;
    for (int i = 0; i < kRandomLength; ++i) {
        random
            += QLatin1Char(kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters) - 1)]);
    }
    return target + QLatin1Char('.') + random + kPartialSuffix;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name still belongs to the file open on fd.
bool nameIsOf(const QString& name, int fd)
{
    struct stat open {
    }, named {};
    return ::fstat(fd, &open) == 0 && ::lstat(native(name).constData(), &named) == 0
        && sameFile(open, named);
}

// A regular file at the target keeps its permissions in the new one; otherwise the new file
// has what the umask leaves, as any new file.
void takePermissions(int fd, const QString& target)
{
    struct stat old { };
    if (::lstat(native(target).constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        (void)::fchmod(fd, old.st_mode & 0777);
    }
}

void syncFolder(const QString& folder)
{
    const UniqueFd dir(::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        // Some file systems cannot sync a folder; the rename stands either way.
        (void)::fsync(dir.get());
    }
}

} // namespace

bool isPartialNameOf(const QString& fileName, const QString& target)
{
    const QString stem = QFileInfo(target).fileName() + QLatin1Char('.');
    if (fileName.size() != stem.size() + kRandomLength + kPartialSuffix.size()
        || !fileName.startsWith(stem) || !fileName.endsWith(kPartialSuffix)) {
        return false;
    }
    for (int i = stem.size(); i < stem.size() + kRandomLength; ++i) {
        const char16_t c = fileName[i].unicode();
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))) {
            return false;
        }
    }
    return true;
}

int removeLeftovers(const QString& target)
{
    const QDir folder(folderOf(target));
    int removed = 0;
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!isPartialNameOf(name, target)) {
            continue;
        }
        const QString path = folder.filePath(name);
        const UniqueFd fd(
            ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info { };
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)
            || info.st_uid != ::geteuid()) {
            continue;
        }
        // A writer holds its file locked until it is done with it.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !nameIsOf(path, fd.get())) {
            continue;
        }
        if (::unlink(native(path).constData()) == 0) {
            ++removed;
        }
    }
    return removed;
}

OutputFile::OutputFile(QString target)
    : m_target(std::move(target))
{ }

OutputFile::~OutputFile()
{
    discard();
    m_file.close();
}

bool OutputFile::open()
{
    return openIn(true);
}

bool OutputFile::openNamed()
{
    return openIn(false);
}

bool OutputFile::fail(const QString& verb, int error)
{
    m_error = QStringLiteral("cannot %1 %2: %3")
                  .arg(verb, QDir::toNativeSeparators(m_target),
                      QString::fromLocal8Bit(std::strerror(error)));
    return false;
}

bool OutputFile::openIn(bool unnamed)
{
    removeLeftovers(m_target);
    const QString folder = folderOf(m_target);
    UniqueFd fd;
    if (unnamed) {
        // Where the file system refuses unnamed files, the named road below says why not.
        fd.reset(::open(native(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
        // Naming it at the end goes through /proc; without /proc it gets a name now.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd.get());
        if (fd.get() >= 0 && ::access(self.constData(), F_OK) != 0) {
            fd.reset();
        }
        // It cannot be taken for a leftover before it has a name; once named, this lock
        // keeps it from being taken for one. A file system without locks has to do without.
        if (fd.get() >= 0) {
            (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
        }
    }
    for (int tries = 0; fd.get() < 0 && tries < kNameTries; ++tries) {
        const QString name = randomPartialName(m_target);
        UniqueFd made(::open(
            native(name).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (made.get() < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return fail(QStringLiteral("write"), errno);
        }
        // A later writer sweeping leftovers may take the file for one between its making
        // and its locking: then its name is gone, and another one is tried.
        const bool locked = ::flock(made.get(), LOCK_EX | LOCK_NB) == 0;
        if ((locked || errno != EWOULDBLOCK) && nameIsOf(name, made.get())) {
            m_partial = name;
            fd.reset(made.release());
        }
    }
    if (fd.get() < 0) {
        return fail(QStringLiteral("write"), EEXIST);
    }
    takePermissions(fd.get(), m_target);
    if (!m_file.open(fd.get(), QIODevice::ReadWrite, QFileDevice::DontCloseHandle)) {
        discard();
        return fail(QStringLiteral("write"), EBADF);
    }
    m_fd = std::move(fd);
    return true;
}

namespace {

// Why a write to fd fails now, found by trying one byte past its end; empty when it does not.
// The device's buffered writes report a failure without its reason, yet a full disk or a
// file-size limit fails the same way again.
QString probeWriteError(int fd)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    const char zero = 0;
    if (::pwrite(fd, &zero, 1, info.st_size) < 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    (void)::ftruncate(fd, info.st_size); // the file is not kept anyway
    return {};
}

} // namespace

QString OutputFile::writeErrorText() const
{
    if (m_file.error() == QFileDevice::NoError) {
        return {};
    }
    QString reason = m_file.errorString();
    if (reason.isEmpty() || reason == QFile().errorString()) {
        const QString probed = m_fd.isOpen() ? probeWriteError(m_fd.get()) : QString();
        reason = probed.isEmpty() ? QStringLiteral("the data could not be written") : probed;
    }
    return QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(m_target), reason);
}

bool OutputFile::finish()
{
    if (!m_fd.isOpen()) {
        return fail(QStringLiteral("write"), EBADF);
    }
    if (!m_file.flush()) {
        m_error = writeErrorText();
        return false;
    }
    if (::fsync(m_fd.get()) != 0) {
        return fail(QStringLiteral("write"), errno);
    }
    if (!m_partial.isEmpty()) {
        return true;
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd.get());
    for (int tries = 0; tries < kNameTries; ++tries) {
        const QString name = randomPartialName(m_target);
        if (::linkat(
                AT_FDCWD, self.constData(), AT_FDCWD, native(name).constData(), AT_SYMLINK_FOLLOW)
            == 0) {
            m_partial = name;
            return true;
        }
        if (errno != EEXIST) {
            return fail(QStringLiteral("write"), errno);
        }
    }
    return fail(QStringLiteral("write"), EEXIST);
}

bool OutputFile::replaceTarget()
{
    if (m_partial.isEmpty()) {
        return fail(QStringLiteral("replace"), ENOENT);
    }
    // rename replaces whatever has the target's name, a link included, and never follows it.
    if (::rename(native(m_partial).constData(), native(m_target).constData()) != 0) {
        return fail(QStringLiteral("replace"), errno);
    }
    m_partial.clear();
    syncFolder(folderOf(m_target));
    return true;
}

void OutputFile::discard()
{
    if (!m_partial.isEmpty()) {
        ::unlink(native(m_partial).constData());
        m_partial.clear();
    }
}

} // namespace stillreel
