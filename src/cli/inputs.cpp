/*
 * Turns command-line arguments into full paths and sorts them: a folder is scanned for its files,
 * an existing file is kept as it stands, and anything else is recorded as missing, under the
 * argument as typed. Paths are made absolute from their text alone, so a name keeps its bytes.
 */
#include "inputs.h"

#include "core/errorbox.h"
#include "imagelist/folderlister.h"
#include "imagelist/paths.h"
#include "platform/nativepath.h"

#include <QDir>

#include <climits>
#include <unistd.h>

namespace stillreel::cli {

namespace {

QStringList scanFolder(const QString& folder, const QString& extension, Dialogs& dialogs)
{
    QStringList folders {folderListEntry(folder)};
    GetSubDirectories2016(folders, true, dialogs, [] { return true; });
    GuardedProcedure procedure(dialogs, origin::kAddFolder);
    // With no extension the pattern is *.*; with "jpg", for example, it is *.jpg.
    const QString pattern
        = extension.isEmpty() ? QStringLiteral("*.*") : QStringLiteral("*.") + extension;
    return FilesInFolders(folders, pattern, procedure);
}

// The argument as a full path. Only the text is worked on, never Qt's file names: a name that
// is not UTF-8 keeps its bytes.
QString absolutePath(const QString& argument)
{
    if (argument.startsWith(kSeparator)) {
        return QDir::cleanPath(argument);
    }
    char here[PATH_MAX + 1] = {};
    // If the working directory cannot be read, the argument is only cleaned, and a relative one
    // stays relative.
    if (!::getcwd(here, sizeof here)) {
        return QDir::cleanPath(argument);
    }
    return QDir::cleanPath(pathFromNative(here) + kSeparator + argument);
}

} // namespace

CollectedInputs collectInputs(
    const QStringList& arguments, const QString& extension, Dialogs& dialogs)
{
    CollectedInputs collected;
    for (const QString& argument : arguments) {
        const QString path = absolutePath(argument);
        if (IsFolder(path)) {
            collected.pictures << scanFolder(path, extension, dialogs);
        } else if (FileExists(path)) {
            collected.pictures << path;
        } else {
            collected.missing << argument;
        }
    }
    return collected;
}

} // namespace stillreel::cli
