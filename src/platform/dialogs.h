#pragma once

// Every modal interaction of the program goes through this one interface, so
// the window, the command-line tool and the tests can each answer it their way.

#include <QString>
#include <optional>

namespace stillreel {

namespace avi {
struct CompressOptions;
struct StreamHeader;
} // namespace avi

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { None, Critical, Warning, Information, Question };
enum class MessageAnswer { Ok, Yes, No };

// What the file-open dialog hands back, in the form the add-files command reads:
// empty on cancel; one full path; or the folder, then each chosen name, joined by
// NUL characters.
struct FileDialogAnswer {
    QString fileName;
    bool bufferTooSmall = false; // the selection did not fit the dialog's capacity
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual MessageAnswer message(
        const QString& text, MessageButtons buttons, MessageIcon icon, const QString& title)
        = 0;

    // nullopt when the user cancels.
    virtual std::optional<QString> inputBox(
        const QString& prompt, const QString& title, const QString& defaultText)
        = 0;

    virtual FileDialogAnswer openFiles(const QString& title, const QString& filter) = 0;

    // The chosen folder without a trailing separator (a root stays "/"), or empty on cancel.
    virtual QString browseForFolder(const QString& title, const QString& initialFolder) = 0;

    // Opens a folder or web address with the desktop's default handler.
    virtual bool shellOpen(const QString& target) = 0;

    // The compression dialog: 1 when the user confirms, 0 on cancel, negative on error.
    // flags: 1 offers the key-frame interval, 2 the data rate.
    virtual int chooseCompression(
        avi::CompressOptions& options, unsigned flags, const avi::StreamHeader& stream)
        = 0;
};

} // namespace stillreel
