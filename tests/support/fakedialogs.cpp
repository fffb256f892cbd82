/*
 * Implements the scripted Dialogs. Each call first records its arguments in a public vector, then
 * takes the next answer from its own queue, and falls back to a harmless default when that queue
 * is empty. message() also runs onMessage before it answers, so a test can act while the box
 * counts as open. chooseCompression copies the scripted options into the caller's options only
 * when the answer's result is 1.
 */
#include "fakedialogs.h"

namespace stillreel::test {

namespace {
// Moves the front element out and pops it. An empty queue gives nullopt, so each caller can pick
// its own default.
template <class T> std::optional<T> takeFront(std::deque<T>& queue)
{
    if (queue.empty()) {
        return std::nullopt;
    }
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
}
} // namespace

MessageAnswer FakeDialogs::message(
    const QString& text, MessageButtons buttons, MessageIcon icon, const QString& title)
{
    messages.push_back({text, buttons, icon, title});
    if (onMessage) {
        onMessage(messages.back());
    }
    const auto answer = takeFront(messageAnswers);
    if (answer) {
        return *answer;
    }
    // With nothing scripted, a Yes/No question gets No and every other box gets Ok.
    return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
}

std::optional<QString> FakeDialogs::inputBox(
    const QString& prompt, const QString& title, const QString& defaultText)
{
    inputs.push_back({prompt, title, defaultText});
    const auto answer = takeFront(inputAnswers);
    // inputAnswers holds optionals, so a scripted nullopt and an empty queue both come back as
    // nullopt, the cancelled prompt.
    return answer ? *answer : std::nullopt;
}

FileDialogAnswer FakeDialogs::openFiles(const QString& title, const QString& filter)
{
    fileDialogs.push_back({title, filter});
    return takeFront(fileAnswers).value_or(FileDialogAnswer {});
}

QString FakeDialogs::browseForFolder(const QString& title, const QString& initialFolder)
{
    folderBrowsers.push_back({title, initialFolder});
    return takeFront(folderAnswers).value_or(QString());
}

bool FakeDialogs::shellOpen(const QString& target)
{
    opened << target;
    return shellOpenSucceeds;
}

int FakeDialogs::chooseCompression(
    avi::CompressOptions& options, unsigned flags, const avi::StreamHeader& stream)
{
    compressionCalls.push_back({flags, stream});
    const auto answer = takeFront(compressionAnswers);
    if (!answer) {
        return 0;
    }
    // A cancel (0) or an error answer leaves the caller's options exactly as they were.
    if (answer->result == 1) {
        options = answer->options;
    }
    return answer->result;
}

QStringList FakeDialogs::messageTexts() const
{
    QStringList texts;
    for (const ShownMessage& m : messages) {
        texts << m.text;
    }
    return texts;
}

} // namespace stillreel::test
