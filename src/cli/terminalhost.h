#pragma once

// The create pipeline's host on a terminal: the progress bar becomes one line on
// stderr, redrawn in place with the stage, the file and an estimate of the time left.

#include "engine/createhost.h"

#include <QElapsedTimer>
#include <QString>

namespace stillreel::cli {

class Terminal;

class TerminalHost : public CreateHost {
public:
    TerminalHost(Terminal& terminal, Dialogs& dialogs);

    Dialogs& dialogs() override { return m_dialogs; }
    double progressValue() const override { return m_value; }
    void setProgressValue(double value) override;
    void setProgressMaximum(int maximum) override;
    QString progressText() const override { return m_text; }
    void setProgressText(const QString& text) override;
    void yield() override;
    void setBusyPointer(bool) override { }

    // The share of the whole run done so far, 0..1.
    double overallFraction() const;

private:
    void redraw();

    Terminal& m_terminal;
    Dialogs& m_dialogs;
    double m_value = 0;
    int m_maximum = 100;
    // The window's bar runs 0..100 through conversion and sizing, then the writer
    // rescales it to the frame count: that last part is the second half of the run.
    bool m_writing = false;
    QString m_text;
    QElapsedTimer m_started;
    QElapsedTimer m_lastDraw;
};

// The progress line: bar, percentage, the bar's text and the time left once it can be told.
QString progressLine(double fraction, const QString& text, qint64 elapsedMs);

// "1:05" for 65 seconds, "1:02:03" past an hour.
QString clockText(qint64 seconds);

} // namespace stillreel::cli
