#include "settings.h"

#include "errorbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QSettings>

#include <utility>

namespace stillreel {

namespace {
QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvanta"),
        QStringLiteral("Stillreel Studio"));
}

// What this session could not store, per settings file, and the files already told about.
struct Session {
    QHash<QString, QHash<QString, QString>> unsaved;
    QSet<QString> told;
    SettingsFailureHandler handler;
};

Session& session()
{
    static Session s;
    return s;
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
    if (s.handler) {
        s.handler(QStringLiteral("The settings cannot be saved in ") + fileName
            + QStringLiteral(": ") + storeProblem(fileName)
            + QStringLiteral(".\r\n\r\nChanges are kept until the program ends."));
    }
}
} // namespace

QString ReadSetting(const QString& key, const QString& defaultValue)
{
    const QSettings s = store();
    const auto unsaved = session().unsaved.constFind(s.fileName());
    if (unsaved != session().unsaved.cend() && unsaved->contains(key)) {
        return unsaved->value(key);
    }
    const QVariant value = s.value(key);
    return value.isValid() ? value.toString() : defaultValue;
}

void WriteSetting(const QString& key, const QString& value)
{
    QSettings s = store();
    s.setValue(key, value);
    s.sync();
    if (s.status() != QSettings::NoError) {
        keepUnsaved(s.fileName(), key, value);
    } else if (const auto unsaved = session().unsaved.find(s.fileName());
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
