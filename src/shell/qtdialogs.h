#pragma once

// The Dialogs of the window program, on Qt's standard dialogs.

#include "platform/dialogs.h"

class QWidget;

namespace stillreel {

class QtDialogs : public Dialogs {
public:
    // Selections of more names than this end in the too-many-files message.
    static constexpr int kFileDialogCapacity = 50000;

    void setOwner(QWidget* owner) { m_owner = owner; }

    MessageAnswer message(const QString& text, MessageButtons buttons, MessageIcon icon,
        const QString& title) override;
    std::optional<QString> inputBox(
        const QString& prompt, const QString& title, const QString& defaultText) override;
    FileDialogAnswer openFiles(const QString& title, const QString& filter) override;
    QString browseForFolder(const QString& title, const QString& initialFolder) override;
    bool shellOpen(const QString& target) override;
    int chooseCompression(
        avi::CompressOptions& options, unsigned flags, const avi::StreamHeader& stream) override;

private:
    QWidget* m_owner = nullptr;
};

// A file dialog filter of "description|patterns" pairs, all joined by "|" and the patterns by
// ";", in Qt's form: "description (patterns)" joined by ";;".
QString qtFileFilter(const QString& filter);

// Message texts carry "\r\n" and lone "\r" as line breaks; Qt wants "\n".
QString displayText(const QString& text);

} // namespace stillreel
