/*
 * Answers the engine's dialog calls on a terminal. Messages become one "stillreel: " line through
 * Terminal::printLine, questions are answered No, input and file or folder pickers come back
 * empty, and shell open fails. The compression choice returns options fixed beforehand by
 * compressionFor from the command line.
 */
#include "terminaldialogs.h"

#include "platform/codecs.h"
#include "terminal.h"

namespace stillreel::cli {

namespace {
const QString kErrorBoxTitle = QStringLiteral("Application Error");
const QString kScreenshotRequest = QStringLiteral("Please email screenshot");
} // namespace

// For the error box, "Disk full\r\nin save\r\nPlease email screenshot" is cut before the request
// and split at its first CR LF, giving "error: Disk full (in save)"; other titles are just joined
// into one line.
QString messageLine(const QString& text, const QString& title)
{
    if (title != kErrorBoxTitle) {
        return oneLine(text);
    }
    // The error box asks for a screenshot, which means nothing on a terminal; the
    // failure and where it happened are what a script's log needs.
    QString kept = text;
    const qsizetype request = kept.indexOf(kScreenshotRequest);
    if (request >= 0) {
        kept.truncate(request);
    }
    const qsizetype lineBreak = kept.indexOf(QStringLiteral("\r\n"));
    if (lineBreak < 0) {
        return QStringLiteral("error: ") + oneLine(kept);
    }
    return QStringLiteral("error: %1 (%2)")
        .arg(oneLine(kept.left(lineBreak)), oneLine(kept.mid(lineBreak + 2)));
}

avi::CompressOptions compressionFor(const QString& codecShortName, int quality, int keyFrameEvery)
{
    avi::CompressOptions options;
    options.fccType = avi::fourcc('v', 'i', 'd', 's');
    const avi::CodecInfo* codec = avi::findCodecByShortName(codecShortName);
    // An unknown short name falls back to the default codec's handler.
    options.fccHandler = codec ? codec->fccHandler : avi::defaultCodecHandler();
    // The dialog's slider runs 0..10000.
    options.quality = uint32_t(qBound(1, quality, 100)) * 100;
    // Zero or less leaves the interval and the key-frame flag at their defaults.
    if (keyFrameEvery > 0) {
        options.keyFrameEvery = uint32_t(keyFrameEvery);
        options.flags |= avi::kSaveOptionsKeyFrames;
    }
    return options;
}

TerminalDialogs::TerminalDialogs(Terminal& terminal, avi::CompressOptions compression)
    : m_terminal(terminal)
    , m_compression(compression)
{ }

MessageAnswer TerminalDialogs::message(
    const QString& text, MessageButtons buttons, MessageIcon, const QString& title)
{
    m_terminal.printLine(QStringLiteral("stillreel: ") + messageLine(text, title));
    // Nobody can answer a question here; No never starts anything.
    return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
}

std::optional<QString> TerminalDialogs::inputBox(const QString&, const QString&, const QString&)
{
    return std::nullopt;
}

FileDialogAnswer TerminalDialogs::openFiles(const QString&, const QString&)
{
    return {};
}

QString TerminalDialogs::browseForFolder(const QString&, const QString&)
{
    return {};
}

bool TerminalDialogs::shellOpen(const QString&)
{
    return false;
}

int TerminalDialogs::chooseCompression(
    avi::CompressOptions& options, unsigned flags, const avi::StreamHeader&)
{
    options = m_compression;
    // A caller whose flags offer no key frames gets none, whatever was preset; returning 1 is what
    // startVideo takes as a choice made.
    if ((flags & avi::kSaveOptionsKeyFrames) == 0) {
        options.flags &= ~avi::kSaveOptionsKeyFrames;
        options.keyFrameEvery = 0;
    }
    return 1;
}

} // namespace stillreel::cli
