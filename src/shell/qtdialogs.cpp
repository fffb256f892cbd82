/*
 * Implements the program's Dialogs calls on Qt's standard dialogs, each parented to the owner
 * widget that setOwner gives. Text goes through displayText before it is shown, and the
 * "description|patterns" filters of the file dialog go through qtFileFilter. Each call reports a
 * cancel in its own way: an empty string, std::nullopt, an empty answer or 0.
 */
#include "qtdialogs.h"

#include "compressiondialog.h"
#include "platform/nativepath.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

namespace stillreel {

QString displayText(const QString& text)
{
    // A file name that is not UTF-8 shows its stray bytes as the replacement mark.
    QString shown = displayPath(text);
    // "\r\n" is replaced before lone "\r"; in the other order each "\r\n" would become two line
    // breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

MessageAnswer QtDialogs::message(
    const QString& text, MessageButtons buttons, MessageIcon icon, const QString& title)
{
    QMessageBox box(m_owner);
    box.setWindowTitle(title);
    box.setText(displayText(text));
    switch (icon) {
    case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MessageIcon::Critical: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
    }
    // Any button choice other than YesNo shows a single Ok button. Closing a Yes/No box without
    // choosing Yes gives No.
    if (buttons == MessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MessageAnswer::Ok;
}

std::optional<QString> QtDialogs::inputBox(
    const QString& prompt, const QString& title, const QString& defaultText)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(
        m_owner, title, displayText(prompt), QLineEdit::Normal, defaultText, &ok);
    // A cancel gives std::nullopt, which stays distinct from an accepted empty text.
    if (!ok) {
        return std::nullopt;
    }
    return answer;
}

QString qtFileFilter(const QString& filter)
{
    // The filter comes as "description|patterns" pairs joined by "|"; Qt shows each as
    // "description (patterns)", the pairs joined by ";;".
    const QStringList parts = filter.split(QLatin1Char('|'));
    // A text with no "|" in it is passed to Qt unchanged.
    if (parts.size() < 2) {
        return filter;
    }
    QStringList qtFilters;
    // The loop takes the parts in pairs, and a final description without patterns is dropped. For
    // example, "Pictures (*.bmp;*.jpg)|*.bmp;*.jpg|All|*.*" becomes "Pictures (*.bmp *.jpg);;All
    // (*.*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        const QString& description = parts[i];
        // Everything from the first "(" on is dropped, so the patterns are not shown twice.
        const QString name = description.contains(QLatin1Char('('))
            ? description.left(description.indexOf(QLatin1Char('('))).trimmed()
            : description;
        qtFilters << name + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return qtFilters.join(QStringLiteral(";;"));
}

FileDialogAnswer QtDialogs::openFiles(const QString& title, const QString& filter)
{
    const QString qtFilter = qtFileFilter(filter);
    const QStringList files = QFileDialog::getOpenFileNames(m_owner, title, QString(), qtFilter);
    FileDialogAnswer answer;
    if (files.isEmpty()) {
        return answer;
    }
    // Selections above kFileDialogCapacity return only bufferTooSmall, with no names.
    if (files.size() > kFileDialogCapacity) {
        answer.bufferTooSmall = true;
        return answer;
    }
    if (files.size() == 1) {
        answer.fileName = QDir::toNativeSeparators(files.first());
        return answer;
    }
    // Several files come back as the first file's folder followed by each bare name, all joined by
    // NUL characters: "/home/u/pics", "a.bmp" and "b.bmp" give "/home/u/pics\0a.bmp\0b.bmp".
    QString folder = QDir::toNativeSeparators(QFileInfo(files.first()).absolutePath());
    QStringList parts {folder};
    for (const QString& file : files) {
        parts << QFileInfo(file).fileName();
    }
    answer.fileName = parts.join(QChar(u'\0'));
    return answer;
}

QString QtDialogs::browseForFolder(const QString& title, const QString& initialFolder)
{
    const QString folder = QFileDialog::getExistingDirectory(
        m_owner, title, initialFolder, QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) {
        return {};
    }
    // cleanPath drops any trailing separator and "." or ".." parts before the separators are made
    // native.
    QString path = QDir::toNativeSeparators(QDir::cleanPath(folder));
    return path;
}

bool QtDialogs::shellOpen(const QString& target)
{
    // A target containing "://" is parsed strictly as a URL, and anything else is taken as a local
    // path; an invalid URL returns false without opening anything.
    const QUrl url = target.contains(QStringLiteral("://")) ? QUrl(target, QUrl::StrictMode)
                                                            : QUrl::fromLocalFile(target);
    return url.isValid() && QDesktopServices::openUrl(url);
}

int QtDialogs::chooseCompression(
    avi::CompressOptions& options, unsigned flags, const avi::StreamHeader& header)
{
    // The frame size comes from the stream header's rectangle: its width is right minus left, and
    // its height is bottom minus top.
    const QSize frame(
        header.frame.right - header.frame.left, header.frame.bottom - header.frame.top);
    CompressionDialog dialog(flags, m_owner, frame);
    if (dialog.exec() != QDialog::Accepted) {
        return 0;
    }
    options = dialog.options();
    dialog.rememberChoice();
    // 1 means a choice was made and stored; a cancelled dialog returns 0 and leaves options
    // untouched.
    return 1;
}

} // namespace stillreel
