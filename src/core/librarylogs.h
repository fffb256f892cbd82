#pragma once

// Keeps the log lines of the libraries we use (Qt's own warnings among them) off the
// terminal: what a user reads is ours, and every failure that matters reaches them as our
// own message. A fatal message still ends the program with its text, as it must.
namespace stillreel {

void keepLibraryLogsOffTheTerminal();

} // namespace stillreel
