#pragma once

// The folder scan behind "Add All Image Files In Folder" and dropped folders.
//
// A folder list holds folder paths, each ending in "/". GetSubDirectories2016 extends
// it level by level (breadth first); FilesInFolders then turns it into list entries.

#include <QString>
#include <QStringList>
#include <functional>

namespace stillreel {

class Dialogs;
class GuardedProcedure;

// Lets the window process pending events while a scan runs. Answers false when the scan
// is to stop at once (the window was closed, or the user stopped it); what was found until
// then is kept.
using YieldToEvents = std::function<bool()>;

// How far a scan has come, for the window to show while it yields.
struct ScanProgress {
    qsizetype folders = 0; // folders found below the ones the scan started from
    qsizetype pictures = 0; // files taken so far
};

// Appends to folders every folder below its entries: first the sub-folders of the first
// entry, then of the second, ..., then the next level down, each parent's sub-folders in
// natural order. Entries that cannot be searched because access is denied or they are
// gone drop out of the list silently; other failures show the error box with
// origin::kGetSubDirectories. Broken links and links looping onto themselves are passed
// over, and so are the kernel's own file systems (/proc, /sys and the like), which hold no
// pictures and can be endless. A link to a folder lists that folder again (a second way to
// the same files is kept); only a folder met again below itself (a link or bind mount back
// up the way down) is cut, by device and inode.
// With progress, counts the folders found as it goes.
void GetSubDirectories2016(QStringList& folders, bool recurse, Dialogs& dialogs,
    const YieldToEvents& yield, ScanProgress* progress = nullptr);

// The entries to append for every folder of the list, in its order: the regular files
// matching pattern (also those that may not be read, for making the video to name them), except
// names starting with "~" and hidden files (attributes exactly hidden + archive). Failures are
// reported through procedure at the add-folder command's statement numbers (118 to 130); a failing
// name is left out.
// With yield, pauses for events before each folder and ends early when it answers false;
// with progress, counts the files taken.
QStringList FilesInFolders(const QStringList& folders, const QString& pattern,
    GuardedProcedure& procedure, const YieldToEvents& yield = {}, ScanProgress* progress = nullptr);

// The folder as the first entry of a folder list: with exactly one trailing "/".
QString folderListEntry(const QString& folder);

} // namespace stillreel
