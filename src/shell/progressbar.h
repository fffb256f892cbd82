#pragma once

// ProgressBar1: a bar that takes real values and shows a text of its own.

#include <QProgressBar>

namespace stillreel {

// The range the bar is laid out with; the video writer later counts frames instead.
constexpr int kProgressRange = 100;

class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    double Value() const { return m_value; }
    void setValue(double value);
    int Max() const { return maximum(); }
    // Starts a new count: the value goes back to 0.
    void setMax(int maximum);
    QString Text() const { return m_text; }
    void setText(const QString& text);

    QString text() const override { return m_text; }

private:
    double m_value = 0;
    QString m_text;
};

} // namespace stillreel
