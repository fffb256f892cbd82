#pragma once

// A scripted Dialogs for tests: records every call and answers from queues.
// An interaction with no scripted answer takes the harmless choice (OK, No, cancel).

#include "platform/aviservice.h"
#include "platform/dialogs.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

namespace stillreel::test {

struct ShownMessage {
    QString text;
    MessageButtons buttons;
    MessageIcon icon;
    QString title;
};

struct CompressionCall {
    unsigned flags;
    avi::StreamHeader stream;
};

class FakeDialogs : public Dialogs {
public:
    MessageAnswer message(const QString& text, MessageButtons buttons, MessageIcon icon,
        const QString& title) override;
    std::optional<QString> inputBox(
        const QString& prompt, const QString& title, const QString& defaultText) override;
    FileDialogAnswer openFiles(const QString& title, const QString& filter) override;
    QString browseForFolder(const QString& title, const QString& initialFolder) override;
    bool shellOpen(const QString& target) override;
    int chooseCompression(
        avi::CompressOptions& options, unsigned flags, const avi::StreamHeader& stream) override;

    // Scripted answers, taken front first.
    std::deque<MessageAnswer> messageAnswers;
    std::deque<std::optional<QString>> inputAnswers;
    std::deque<FileDialogAnswer> fileAnswers;
    std::deque<QString> folderAnswers;
    // A compression answer: the result (1, 0 or an error) and the options chosen.
    struct CompressionAnswer {
        int result = 1;
        avi::CompressOptions options;
    };
    std::deque<CompressionAnswer> compressionAnswers;
    // Runs inside message() before it returns, to act while a box is "open".
    std::function<void(const ShownMessage&)> onMessage;
    // What shellOpen() answers: false acts as a desktop that could not open the target.
    bool shellOpenSucceeds = true;

    // What was shown.
    std::vector<ShownMessage> messages;
    struct Prompt {
        QString prompt, title, defaultText;
    };
    std::vector<Prompt> inputs;
    struct FileDialogCall {
        QString title, filter;
    };
    std::vector<FileDialogCall> fileDialogs;
    struct FolderCall {
        QString title, initialFolder;
    };
    std::vector<FolderCall> folderBrowsers;
    QStringList opened;
    std::vector<CompressionCall> compressionCalls;

    QStringList messageTexts() const;
};

} // namespace stillreel::test
