#include "inputs.h"

#include "core/errorbox.h"
#include "imagelist/folderlister.h"
#include "imagelist/paths.h"

#include <QFileInfo>

namespace stillreel::cli {

namespace {

QStringList scanFolder(const QString& folder, const QString& extension, Dialogs& dialogs)
{
    QStringList folders {folderListEntry(folder)};
    GetSubDirectories2016(folders, true, dialogs, [] { return true; });
    GuardedProcedure procedure(dialogs, origin::kAddFolder);
    const QString pattern
        = extension.isEmpty() ? QStringLiteral("*.*") : QStringLiteral("*.") + extension;
    return FilesInFolders(folders, pattern, procedure);
}

} // namespace

CollectedInputs collectInputs(
    const QStringList& arguments, const QString& extension, Dialogs& dialogs)
{
    CollectedInputs collected;
    for (const QString& argument : arguments) {
        const QFileInfo info(argument);
        if (info.isDir()) {
            collected.pictures << scanFolder(info.absoluteFilePath(), extension, dialogs);
        } else if (info.exists()) {
            collected.pictures << info.absoluteFilePath();
        } else {
            collected.missing << argument;
        }
    }
    return collected;
}

} // namespace stillreel::cli
