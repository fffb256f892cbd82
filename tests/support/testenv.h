#pragma once

// Test environment helpers: a private settings store and scratch folders.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace stillreel::test {

// Points the per-user settings store at a fresh empty folder for the life of the object.
class ScratchSettings {
public:
    ScratchSettings();
    ~ScratchSettings();
    const QTemporaryDir& folder() const { return m_dir; }

private:
    QTemporaryDir m_dir;
    QByteArray m_configHome;
    bool m_hadConfigHome;
};

// Writes bytes to path, creating folders on the way; fails the test when it cannot.
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

} // namespace stillreel::test
