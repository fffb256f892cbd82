/*
 * Turns the create pipeline's progress calls into one terminal line. Each setter stores its value
 * and calls redraw, which draws at most once per kRedrawEveryMs and only when the terminal shows
 * progress. overallFraction maps the stored value onto the whole run, switching to the writer's
 * half once setProgressMaximum has been called, and progressLine formats the result.
 */
#include "terminalhost.h"

#include "terminal.h"

#include <algorithm>
#include <cmath>

namespace stillreel::cli {

namespace {
constexpr int kBarCells = 24;
constexpr qint64 kRedrawEveryMs = 100;
// Before this much of the run or this much time an estimate mostly measures start-up.
constexpr double kEstimateAfterFraction = 0.03;
constexpr qint64 kEstimateAfterMs = 1000;
constexpr int kWindowBarMaximum = 100;
const QString kRestingText = QStringLiteral("Progress Bar");
} // namespace

// For 3725 seconds: hours 1, minutes 62 % 60 = 2, rest 5, giving "1:02:05"; below an hour the hour
// field is left out.
QString clockText(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds / 60) % 60;
    const qint64 rest = seconds % 60;
    if (hours > 0) {
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(rest, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

QString progressLine(double fraction, const QString& text, qint64 elapsedMs)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int filled = int(std::floor(fraction * kBarCells));
    QString line = QLatin1Char('[') + QString(filled, QLatin1Char('#'))
        + QString(kBarCells - filled, QLatin1Char('.')) + QStringLiteral("] ")
        + QStringLiteral("%1%").arg(int(std::floor(fraction * 100)), 3) + QStringLiteral("  ")
        + text.trimmed();
    if (fraction >= kEstimateAfterFraction && fraction < 1.0 && elapsedMs >= kEstimateAfterMs) {
        // Scales elapsed time by what remains per share done. At fraction 0.25 after 30000 ms:
        // 30000 * 0.75 / 0.25 = 90000 ms, shown as "~1:30 left".
        const double leftMs = double(elapsedMs) * (1.0 - fraction) / fraction;
        line += QStringLiteral("  ~") + clockText(qint64(std::ceil(leftMs / 1000.0)))
            + QStringLiteral(" left");
    }
    return line;
}

TerminalHost::TerminalHost(Terminal& terminal, Dialogs& dialogs)
    : m_terminal(terminal)
    , m_dialogs(dialogs)
{
    m_started.start();
}

void TerminalHost::setProgressValue(double value)
{
    m_value = value;
    redraw();
}

void TerminalHost::setProgressMaximum(int maximum)
{
    // At least 1, so overallFraction never divides by zero. The first call marks the writer's
    // phase for the rest of the run.
    m_maximum = qMax(1, maximum);
    m_writing = true;
    redraw();
}

void TerminalHost::setProgressText(const QString& text)
{
    m_text = text;
    if (text == kRestingText) {
        // The run is over: the summary line takes the bar's place.
        m_terminal.clearProgress();
        return;
    }
    redraw();
}

void TerminalHost::yield()
{
    redraw();
}

double TerminalHost::overallFraction() const
{
    if (!m_writing) {
        return std::clamp(m_value / kWindowBarMaximum, 0.0, 1.0);
    }
    return 0.5 + 0.5 * std::clamp(m_value / m_maximum, 0.0, 1.0);
}

void TerminalHost::redraw()
{
    if (!m_terminal.showsProgress()) {
        return;
    }
    // A redraw per picture would flood a slow terminal; ten a second look as smooth.
    if (m_lastDraw.isValid() && m_lastDraw.elapsed() < kRedrawEveryMs) {
        return;
    }
    m_lastDraw.start();
    m_terminal.drawProgress(progressLine(overallFraction(), m_text, m_started.elapsed()));
}

} // namespace stillreel::cli
