#include "settings.h"

#include "errorbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace stillreel {

namespace {
const QString kOrganization = QStringLiteral("Corvanta");
const QString kApplication = QStringLiteral("Stillreel Studio");

// What this session could not store, per settings file, the files already told about, and
// the files checked, with those that could be neither read nor moved aside.
struct Session {
    QHash<QString, QHash<QString, QString>> unsaved;
    QSet<QString> told;
    QSet<QString> outwardChecked;
    QSet<QString> verified;
    QSet<QString> passedOver;
    SettingsFailureHandler handler;
};

Session& session()
{
    static Session s;
    return s;
}

void tell(const QString& message)
{
    if (session().handler) {
        session().handler(message);
    }
}

// Where Qt keeps the store. It reads the whole file the moment a QSettings is made, so
// a file that is far too large must be found before that.
QString expectedFileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QLatin1Char('/') + kOrganization + QLatin1Char('/') + kApplication
        + QStringLiteral(".conf");
}

// Why the file at path cannot be settings by its kind and size alone; empty when it may be.
// A link counts as what it points to, since that is what Qt would read.
QString outwardProblem(const QString& path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        return QStringLiteral("it is not a file");
    }
    if (info.st_size > kLargestSettingsFile) {
        return QStringLiteral("at %1 MB it is far larger than settings can be")
            .arg(QLocale::c().toString(double(info.st_size) / 1024.0 / 1024.0, 'f', 1));
    }
    return {};
}

// Gives the file at path the first free name of path.broken, path.broken.2, ..., never
// replacing one: an older set-aside file may hold what the user wants back. A link is
// moved as a link.
bool moveAside(const QString& path, QString& movedTo, QString& error)
{
    const QByteArray from = QFile::encodeName(path);
    for (int n = 1; n <= 1000; ++n) {
        const QString candidate
            = path + QStringLiteral(".broken") + (n > 1 ? QStringLiteral(".%1").arg(n) : QString());
        const QByteArray to = QFile::encodeName(candidate);
        int result
            = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system that cannot refuse to replace: a new link never replaces.
            result = ::linkat(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), 0);
            if (result == 0 && ::unlink(from.constData()) != 0) {
                const int unlinkError = errno;
                ::unlink(to.constData());
                errno = unlinkError;
                result = -1;
            }
        }
        if (result == 0) {
            movedTo = candidate;
            return true;
        }
        if (errno != EEXIST) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    error = QStringLiteral("too many settings files were set aside already");
    return false;
}

// Moves the unreadable settings file aside and says so; when it cannot be moved, the store
// is passed over for the session, so that nothing the user may want back is overwritten.
void setAside(const QString& path, const QString& why)
{
    QString movedTo;
    QString error;
    if (moveAside(path, movedTo, error)) {
        tell(QStringLiteral("The settings file ") + path + QStringLiteral(" cannot be read: ") + why
            + QStringLiteral(". It was moved to ") + movedTo
            + QStringLiteral(".\r\n\r\nThe program starts with its default settings."));
        return;
    }
    session().passedOver.insert(path);
    session().told.insert(path);
    tell(QStringLiteral("The settings file ") + path + QStringLiteral(" cannot be read: ") + why
        + QStringLiteral(", and it cannot be moved aside: ") + error
        + QStringLiteral(".\r\n\r\nThe program starts with its default settings and keeps "
                         "changes until it ends."));
}

std::unique_ptr<QSettings> openStore()
{
    return std::make_unique<QSettings>(
        QSettings::NativeFormat, QSettings::UserScope, kOrganization, kApplication);
}

// Sets aside the file at path, once a session, when it is no file or far too large; false
// when the store is passed over.
bool checkBeforeReading(const QString& path)
{
    Session& s = session();
    if (!s.outwardChecked.contains(path)) {
        s.outwardChecked.insert(path);
        if (const QString why = outwardProblem(path); !why.isEmpty()) {
            setAside(path, why);
        }
    }
    return !s.passedOver.contains(path);
}

// Qt's verdict on the file alone: the store's QSettings also reads files shared with other
// programs of the maker, whose faults are not this file's. Qt gives it only when it reads
// the file, the first time a process opens it, so it is asked before the store is opened.
// Making a QSettings reads its file whole, which is why a file far too large is found
// first by its size.
QString qtProblem(const QString& path)
{
    const QSettings alone(path, QSettings::NativeFormat);
    (void)alone.allKeys(); // the status tells of the file only once something is asked of it
    switch (alone.status()) {
    case QSettings::FormatError: return QStringLiteral("it is not in the settings format");
    case QSettings::AccessError: return QStringLiteral("it cannot be opened");
    case QSettings::NoError: break;
    }
    return {};
}

// The store, or nullptr when its file is passed over this session. The first time a
// session meets a settings file, one that is no file, far too large or unreadable to Qt is
// set aside before the store reads anything from it.
std::unique_ptr<QSettings> store(QString& fileName)
{
    Session& s = session();
    fileName = expectedFileName();
    if (!checkBeforeReading(fileName)) {
        return nullptr;
    }
    if (!s.verified.contains(fileName)) {
        s.verified.insert(fileName);
        if (const QString why = qtProblem(fileName); !why.isEmpty()) {
            setAside(fileName, why);
        }
    }
    if (s.passedOver.contains(fileName)) {
        return nullptr;
    }
    std::unique_ptr<QSettings> settings = openStore();
    if (settings->fileName() != fileName) {
        // Qt keeps its store elsewhere: that file is checked by its kind and size, after Qt
        // has read it.
        fileName = settings->fileName();
        if (!s.outwardChecked.contains(fileName)) {
            settings.reset();
            if (!checkBeforeReading(fileName)) {
                return nullptr;
            }
            settings = openStore();
        }
    }
    return s.passedOver.contains(fileName) ? nullptr : std::move(settings);
}

// Why fileName cannot be written, in words a user can act on.
QString storeProblem(const QString& fileName)
{
    const QString folder = QFileInfo(fileName).absolutePath();
    for (QFileInfo part(folder);; part = QFileInfo(part.absolutePath())) {
        if (part.exists()) {
            if (!part.isDir()) {
                return part.absoluteFilePath() + QStringLiteral(" is a file, not a folder");
            }
            break;
        }
        if (part.isRoot()) {
            break;
        }
    }
    if (!QDir().mkpath(folder)) {
        return QStringLiteral("the folder ") + folder + QStringLiteral(" cannot be made");
    }
    QFile probe(fileName);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return probe.errorString();
    }
    return QStringLiteral("the file could not be written");
}

void keepUnsaved(const QString& fileName, const QString& key, const QString& value)
{
    Session& s = session();
    s.unsaved[fileName].insert(key, value);
    if (s.told.contains(fileName)) {
        return;
    }
    s.told.insert(fileName);
    tell(QStringLiteral("The settings cannot be saved in ") + fileName + QStringLiteral(": ")
        + storeProblem(fileName)
        + QStringLiteral(".\r\n\r\nChanges are kept until the program ends."));
}
} // namespace

QString ReadSetting(const QString& key, const QString& defaultValue)
{
    QString fileName;
    const std::unique_ptr<QSettings> s = store(fileName);
    const auto unsaved = session().unsaved.constFind(fileName);
    if (unsaved != session().unsaved.cend() && unsaved->contains(key)) {
        return unsaved->value(key);
    }
    const QVariant value = s ? s->value(key) : QVariant();
    return value.isValid() ? value.toString() : defaultValue;
}

void WriteSetting(const QString& key, const QString& value)
{
    QString fileName;
    const std::unique_ptr<QSettings> s = store(fileName);
    if (!s) {
        session().unsaved[fileName].insert(key, value);
        return;
    }
    s->setValue(key, value);
    s->sync();
    if (s->status() != QSettings::NoError) {
        keepUnsaved(fileName, key, value);
    } else if (const auto unsaved = session().unsaved.find(fileName);
               unsaved != session().unsaved.end()) {
        unsaved->remove(key); // stored after all: the store holds the newest value
    }
}

void setSettingsFailureHandler(SettingsFailureHandler handler)
{
    session().handler = std::move(handler);
}

QString booleanText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

bool parseBoolean(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (trimmed.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
        return false;
    }
    bool ok = false;
    double number = QLocale::c().toDouble(trimmed, &ok);
    if (!ok) {
        number = QLocale().toDouble(trimmed, &ok);
    }
    if (!ok) {
        throw StatementError(QStringLiteral("Type mismatch"), errnum::kTypeMismatch);
    }
    return number != 0.0;
}

} // namespace stillreel
