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
    writeRaw(displayPath(line).toUtf8() + '\n');
    if (!progress.isEmpty()) {
        drawProgress(progress);
    }
}

void Terminal::drawProgress(const QString& line)
{
    if (!m_showsProgress) {
        return;
    }
    // One column short of the width: a full line would wrap on some terminals.
    const QString fitted = line.left(qMax(10, width() - 1));
    m_progressLine = fitted;
    writeRaw(kEraseLine + displayPath(fitted).toUtf8());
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

QString oneLine(const QString& text)
{
    QStringList parts;
    for (const QString& piece : text.split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) {
            parts << trimmed;
        }
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace stillreel::cli
