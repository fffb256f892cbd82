#pragma once

// Test environment helpers: a private settings store and scratch folders.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace stillreel::test {

// AddressSanitizer reserves terabytes of address space up front, so in such a build a program
// run under an address-space limit cannot even start.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSpaceLimitsWork = false;
#else
inline constexpr bool kAddressSpaceLimitsWork = true;
#endif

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

// A scratch folder for a window run: an output folder "out" and a work folder "temp" in it,
// both made; the test fails when they cannot be.
class RunFolders {
public:
    RunFolders();
    QString filePath(const QString& name) const { return m_root.filePath(name); }

private:
    QTemporaryDir m_root;

public:
    const QString output = filePath(QStringLiteral("out"));
    const QString temp = filePath(QStringLiteral("temp"));
};

// Writes bytes to path, creating folders on the way; fails the test when it cannot.
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

} // namespace stillreel::test
