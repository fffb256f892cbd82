#include "settings.h"

#include "errorbox.h"

#include <QLocale>
#include <QSettings>

namespace stillreel {

namespace {
QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvanta"),
        QStringLiteral("Stillreel Studio"));
}
} // namespace

QString ReadSetting(const QString& key, const QString& defaultValue)
{
    const QVariant value = store().value(key);
    return value.isValid() ? value.toString() : defaultValue;
}

void WriteSetting(const QString& key, const QString& value)
{
    QSettings s = store();
    s.setValue(key, value);
    s.sync();
    if (s.status() != QSettings::NoError) {
        throw StatementError(QStringLiteral("Could not save the setting ") + key, 0);
    }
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
