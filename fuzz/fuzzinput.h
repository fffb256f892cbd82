#pragma once

// What every fuzz target shares: outside bytes handed to a reader through a path that
// names a memory file, so nothing is left on disk, and a Dialogs that stays silent.

#include "platform/aviservice.h"
#include "platform/dialogs.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

namespace stillreel::fuzz {

// An anonymous in-memory file holding the input; path() opens it like any regular file.
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, std::size_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool ok() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }
    QString qpath() const { return QString::fromStdString(m_path); }

private:
    int m_fd = -1;
    std::string m_path;
};

// Answers every interaction with the harmless choice and shows nothing.
class SilentDialogs : public Dialogs {
public:
    MessageAnswer message(const QString&, MessageButtons, MessageIcon, const QString&) override
    {
        ++messages;
        return MessageAnswer::Ok;
    }
    std::optional<QString> inputBox(const QString&, const QString&, const QString&) override
    {
        return std::nullopt;
    }
    FileDialogAnswer openFiles(const QString&, const QString&) override { return {}; }
    QString browseForFolder(const QString&, const QString&) override { return {}; }
    bool shellOpen(const QString&) override { return false; }
    int chooseCompression(avi::CompressOptions&, unsigned, const avi::StreamHeader&) override
    {
        return 0;
    }

    int messages = 0;
};

// Keeps library and Qt log lines off the terminal while fuzzing, as the program does.
void silenceLogs();

} // namespace stillreel::fuzz
