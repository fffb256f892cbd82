#include "terminal.h"

#include "platform/nativepath.h"

#include <QRegularExpression>
#include <QStringList>
#include <sys/ioctl.h>
#include <unistd.h>

namespace stillreel::cli {

namespace {
constexpr int kFallbackWidth = 80;
const QByteArray kEraseLine = QByteArrayLiteral("\r\x1b[K");
} // namespace

Terminal::Terminal(std::FILE* stream, bool showsProgress)
    : m_stream(stream)
    , m_showsProgress(showsProgress)
{ }

Terminal::~Terminal()
{
    clearProgress();
}

bool Terminal::isTerminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

void Terminal::printLine(const QString& line)
{
    const QString progress = m_progressLine;
    clearProgress();
    // A file name that is not UTF-8 shows its stray bytes as the replacement mark.
    writeRaw(terminalText(displayPath(line)).toUtf8() + '\n');
    if (!progress.isEmpty()) {
        drawProgress(progress);
    }
}

void Terminal::drawProgress(const QString& line)
{
    if (!m_showsProgress) {
        return;
    }
    // Kept as given, so a redraw after a message does not escape it twice.
    m_progressLine = line;
    // One column short of the width: a full line would wrap on some terminals.
    const QString fitted = terminalText(displayPath(line)).left(qMax(10, width() - 1));
    writeRaw(kEraseLine + fitted.toUtf8());
}

void Terminal::clearProgress()
{
    if (m_progressLine.isEmpty()) {
        return;
    }
    m_progressLine.clear();
    writeRaw(kEraseLine);
}

int Terminal::width() const
{
    winsize size {};
    if (::ioctl(::fileno(m_stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return kFallbackWidth;
}

void Terminal::writeRaw(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_stream);
    std::fflush(m_stream);
}

QString terminalText(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    const auto octal = [&shown](unsigned byte) {
        shown += QLatin1Char('\\') + QString::number(byte, 8).rightJustified(3, QLatin1Char('0'));
    };
    for (const char32_t c : text.toUcs4()) {
        switch (c) {
        case U'\\': shown += QStringLiteral("\\\\"); continue;
        case U'\a': shown += QStringLiteral("\\a"); continue;
        case U'\b': shown += QStringLiteral("\\b"); continue;
        case U'\t': shown += QStringLiteral("\\t"); continue;
        case U'\n': shown += QStringLiteral("\\n"); continue;
        case U'\v': shown += QStringLiteral("\\v"); continue;
        case U'\f': shown += QStringLiteral("\\f"); continue;
        case U'\r': shown += QStringLiteral("\\r"); continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            octal(c);
        } else if (c >= 0x80 && c <= 0x9f) {
            // Some terminals act on C1 controls even in UTF-8; shown as their UTF-8 bytes.
            octal(0xc2);
            octal(c);
        } else {
            shown += QString::fromUcs4(&c, 1);
        }
    }
    return shown;
}

QString oneLine(const QString& text)
{
    QStringList parts;
    // Our messages break lines with CR LF or CR alone; a lone LF can only come from a file
    // name, and stays for terminalText() to show.
    for (const QString& piece : text.split(QRegularExpression(QStringLiteral("(?:\r\n?)+")))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) {
            parts << trimmed;
        }
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace stillreel::cli
