#pragma once

// Dialogs on a terminal: every message becomes one line on stderr, the compression
// dialog is answered from the command line, and nothing ever waits for input.

#include "platform/aviservice.h"
#include "platform/dialogs.h"

namespace stillreel::cli {

class Terminal;

class TerminalDialogs : public Dialogs {
public:
    TerminalDialogs(Terminal& terminal, avi::CompressOptions compression);

    MessageAnswer message(const QString& text, MessageButtons buttons, MessageIcon icon,
        const QString& title) override;
    std::optional<QString> inputBox(
        const QString& prompt, const QString& title, const QString& defaultText) override;
    FileDialogAnswer openFiles(const QString& title, const QString& filter) override;
    QString browseForFolder(const QString& title, const QString& initialFolder) override;
    bool shellOpen(const QString& target) override;
    int chooseCompression(
        avi::CompressOptions& options, unsigned flags, const avi::StreamHeader& stream) override;

private:
    Terminal& m_terminal;
    avi::CompressOptions m_compression;
};

// The line a message becomes on the terminal, without the program name.
QString messageLine(const QString& text, const QString& title);

// The compression dialog's answer for a codec from the codec table, quality 1..100 and an
// optional key-frame interval.
avi::CompressOptions compressionFor(const QString& codecShortName, int quality, int keyFrameEvery);

} // namespace stillreel::cli
