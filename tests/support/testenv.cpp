#include "testenv.h"

#include "platform/nativepath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <fcntl.h>
#include <gtest/gtest.h>

namespace stillreel::test {

ScratchSettings::ScratchSettings()
    : m_configHome(qgetenv("XDG_CONFIG_HOME"))
    , m_hadConfigHome(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    // The store looks for its file where the desktop keeps settings before Qt reads it.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
}

ScratchSettings::~ScratchSettings()
{
    if (m_hadConfigHome) {
        qputenv("XDG_CONFIG_HOME", m_configHome);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home);
}

RunFolders::RunFolders()
{
    EXPECT_TRUE(m_root.isValid());
    EXPECT_TRUE(QDir().mkpath(output) && QDir().mkpath(temp)) << output.toStdString();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray native = nativePath(path);
    // Qt's own path conversion would change a name that is not UTF-8: such a file's folder
    // is made by the test itself.
    if (native == QFile::encodeName(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
    }
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << native.toStdString();
    QFile file;
    ASSERT_TRUE(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

} // namespace stillreel::test
