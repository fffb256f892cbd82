#pragma once

// What the video pipeline needs from whoever runs it: the window or the terminal.

#include <QString>

namespace stillreel {

class Dialogs;

class CreateHost {
public:
    virtual ~CreateHost() = default;

    // Messages, the error box and the compression choice.
    virtual Dialogs& dialogs() = 0;

    // ProgressBar1: a real value, its maximum and its text.
    virtual double progressValue() const = 0;
    virtual void setProgressValue(double value) = 0;
    virtual void setProgressMaximum(int maximum) = 0;
    virtual QString progressText() const = 0;
    virtual void setProgressText(const QString& text) = 0;

    // Lets the event queue run once.
    virtual void yield() = 0;

    // The user closed the program: stop at the next chance, write nothing, keep the old video
    // and show nothing more, since nobody is left to read it.
    virtual bool abandoned() const { return false; }

    // The hourglass pointer while a long command runs.
    virtual void setBusyPointer(bool busy) = 0;
};

} // namespace stillreel
