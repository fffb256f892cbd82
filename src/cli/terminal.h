#pragma once

// The tool's stderr: whole lines for messages and, on a terminal, one progress
// line redrawn in place underneath them.

#include <QString>
#include <cstdio>

namespace stillreel::cli {

class Terminal {
public:
    // showsProgress: stderr is a terminal and progress was not silenced.
    Terminal(std::FILE* stream, bool showsProgress);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // True when the stream is a terminal.
    static bool isTerminal(std::FILE* stream);

    bool showsProgress() const { return m_showsProgress; }
    // One line (a trailing newline is added); a progress line showing is wiped first and
    // drawn again after it.
    void printLine(const QString& line);
    // Replaces the progress line; does nothing unless progress is shown.
    void drawProgress(const QString& line);
    // Removes the progress line, leaving the cursor at the start of an empty line.
    void clearProgress();

private:
    int width() const;
    void writeRaw(const QByteArray& bytes);

    std::FILE* m_stream;
    bool m_showsProgress;
    QString m_progressLine;
};

// text as it may reach a terminal: control characters (C0, DEL and C1) escaped as GNU
// tools' escape quoting shows them (\n, \t, ..., else octal bytes such as \033) and a
// backslash doubled, so that a file name can neither move the cursor nor retitle or clear
// the terminal, and every name reads back unambiguously. Anything else is left as it is.
QString terminalText(const QString& text);

// The error box's text and other multi-line messages as one line.
QString oneLine(const QString& text);

} // namespace stillreel::cli
