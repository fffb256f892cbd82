#include "folderlister.h"

#include "core/errorbox.h"
#include "paths.h"
#include "platform/nativepath.h"

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <linux/magic.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <utility>
#include <vector>

namespace stillreel {

namespace {

using FolderId = std::pair<dev_t, ino_t>;
// A folder and every folder above it on the way down from where the scan started.
using FolderChain = std::vector<FolderId>;

struct DirCloser {
    void operator()(DIR* dir) const noexcept { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The state one scan carries from level to level.
struct ScanState {
    Dialogs& dialogs;
    const YieldToEvents& yield;
    // The way down to every folder found so far. Only a folder met again on its own way
    // down is a loop; a second way to a folder elsewhere lists it again, like any folder.
    QHash<QString, FolderChain> chains;
    ScanProgress* progress;
    bool stopped = false;

    // Lets the window process its events; false once the scan was asked to stop.
    bool goOn()
    {
        if (!stopped && !yield()) {
            stopped = true;
        }
        return !stopped;
    }
};

[[noreturn]] void throwSystemError(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        throw StatementError(QStringLiteral("Permission denied"), errnum::kPermissionDenied);
    case ENOENT:
    case ENOTDIR: throw StatementError(QStringLiteral("Path not found"), errnum::kPathNotFound);
    default: throw StatementError(QString::fromLocal8Bit(std::strerror(error)), 0);
    }
}

// The folder the path leads to, following links; nullopt for a broken link, a link loop,
// anything that is no folder, or a path that vanished.
std::optional<FolderId> folderId(const QString& path)
{
    struct stat st { };
    if (::stat(nativePath(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    return FolderId {st.st_dev, st.st_ino};
}

// The kernel's own file systems (process tables, devices, control groups, tracing) hold no
// pictures, and some are vast or endless: a link to /proc in a picture folder would keep a
// scan going for minutes. Folders on them are never entered.
bool isKernelFileSystem(const QString& path)
{
    struct statfs fs { };
    if (::statfs(nativePath(path).constData(), &fs) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case 0x62656570: // configfs
    case 0x65735543: // fusectl
        return true;
    default: return false;
    }
}

FolderChain chainOf(const QString& folder, const ScanState& scan)
{
    if (const auto found = scan.chains.constFind(folder); found != scan.chains.cend()) {
        return *found;
    }
    // An entry the caller put in the list starts a way of its own.
    FolderChain chain;
    if (const auto id = folderId(folder)) {
        chain.push_back(*id);
    }
    return chain;
}

bool isSkippedFolderAttributes(int bits)
{
    constexpr int hiddenSystemFolder = attr::kHidden | attr::kSystem | attr::kDirectory;
    return bits == hiddenSystemFolder || bits == (hiddenSystemFolder | attr::kReparsePoint);
}

// Reads the next entry; nullptr at the end. Throws StatementError when reading fails.
// errno is cleared right before the call: everything else that runs between two reads
// (the stat of a broken link, say) leaves its own errno behind.
const dirent* nextEntry(DIR* dir)
{
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry && errno != 0) {
        throwSystemError(errno);
    }
    return entry;
}

// The names of the folders directly inside folder (links to folders included), in
// natural order. Broken links and links that loop onto themselves are no folders.
// Throws StatementError with 70 or 76 when the folder cannot be read.
QStringList subFolderNames(const QString& folder)
{
    const DirHandle dir(::opendir(nativePath(folder).constData()));
    if (!dir) {
        throwSystemError(errno);
    }
    QStringList names;
    while (const dirent* entry = nextEntry(dir.get())) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..") {
            continue;
        }
        const bool maybeFolder
            = entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
        const QString name = pathFromNative(raw);
        if (maybeFolder && IsFolder(folder + name)) {
            names << name;
        }
    }
    sortNaturally(names);
    return names;
}

bool isTakenName(const QString& name)
{
    return !HasBadCharacters(name) && !name.contains(QLatin1Char('?')) && name != QLatin1String(".")
        && name != QLatin1String("..");
}

// Searches one entry of the list for sub-folders and appends them to found.
// Throws for the caller to decide whether the entry drops out.
void searchEntry(const QString& folder, QStringList& found, ScanState& scan, GuardedProcedure& gp)
{
    gp.at(112);
    const int bits = FileAttributes(folder);
    gp.at(114);
    if (!scan.goOn()) {
        return;
    }
    gp.at(116);
    if (!IsRootFolder(folder) && isSkippedFolderAttributes(bits)) {
        return;
    }
    gp.at(118);
    const QStringList names = subFolderNames(folder);
    const FolderChain above = chainOf(folder, scan);
    for (const QString& name : names) {
        gp.at(120);
        if (!scan.goOn()) {
            return;
        }
        gp.at(124);
        if (!isTakenName(name)) {
            continue;
        }
        gp.at(132);
        const QString path = folder + name + kSeparator;
        const std::optional<FolderId> id = folderId(path);
        // Gone since it was listed, or a link back to a folder on the way down here:
        // entering that would never end.
        if (!id || std::find(above.cbegin(), above.cend(), *id) != above.cend()
            || isKernelFileSystem(path)) {
            continue;
        }
        FolderChain chain = above;
        chain.push_back(*id);
        scan.chains.insert(path, std::move(chain));
        gp.at(134);
        found << path;
        if (scan.progress) {
            ++scan.progress->folders;
        }
    }
}

void listLevel(QStringList& folders, bool recurse, ScanState& scan)
{
    GuardedProcedure gp(scan.dialogs, origin::kGetSubDirectories);
    gp.at(104);
    QStringList found;
    gp.at(106);
    const QStringList entries = folders;
    for (const QString& entry : entries) {
        if (scan.stopped) {
            break;
        }
        gp.at(108);
        if (!IsFolder(entry)) {
            continue;
        }
        gp.at(110);
        if (nativePath(entry).size() >= kMaxPathBytes) {
            continue; // beyond what the system takes as a path
        }
        try {
            searchEntry(entry, found, scan, gp);
        } catch (const StatementError& e) {
            if (e.number() == errnum::kPermissionDenied || e.number() == errnum::kPathNotFound) {
                // A folder the user may not read, or one that vanished, simply drops out.
                folders.removeOne(entry);
            } else {
                gp.report(std::current_exception());
            }
        } catch (...) {
            gp.report(std::current_exception());
        }
    }
    if (gp.test(150, [&] { return recurse && !found.isEmpty() && !scan.stopped; })) {
        gp.step(150, [&] { listLevel(found, true, scan); });
    }
    for (const QString& folder : std::as_const(found)) {
        if (!gp.test(154, [&] { return IsFolder(folder); })) {
            continue;
        }
        // Once stopped, what was found so far is still kept, without another pause for events.
        if (!scan.stopped) {
            scan.goOn();
        }
        gp.at(156);
        if (gp.test(158, [&] {
                return IsRootFolder(folder) || !isSkippedFolderAttributes(FileAttributes(folder));
            })) {
            gp.step(160, [&] { folders << folder; });
        }
    }
}

} // namespace

void GetSubDirectories2016(QStringList& folders, bool recurse, Dialogs& dialogs,
    const YieldToEvents& yield, ScanProgress* progress)
{
    ScanState scan {dialogs, yield, {}, progress};
    listLevel(folders, recurse, scan);
}

QStringList FilesInFolders(const QStringList& folders, const QString& pattern,
    GuardedProcedure& procedure, const YieldToEvents& yield, ScanProgress* progress)
{
    QStringList entries;
    for (const QString& entry : folders) {
        if (progress) {
            progress->pictures = entries.size();
        }
        if (yield && !yield()) {
            break; // the pictures found so far are kept
        }
        QString folder;
        procedure.step(
            118, [&] { folder = entry.endsWith(kSeparator) ? entry.chopped(1) : entry; });
        QStringList names;
        procedure.step(120, [&] {
            names = ListFiles(folder.isEmpty() ? entry : folder, pattern, Listed::Regular);
        });
        for (const QString& name : std::as_const(names)) {
            if (procedure.test(124, [&] { return name.startsWith(QLatin1Char('~')); })) {
                continue;
            }
            QString path;
            procedure.step(126, [&] { path = JoinPath(folder.isEmpty() ? entry : folder, name); });
            procedure.step(128, [&] {
                // A picture that is there but may not be read is listed all the same: making
                // the video names it, rather than it going missing without a word.
                if (IsRegularFile(path)
                    && FileAttributes(path) != (attr::kHidden | attr::kArchive)) {
                    entries << CollapseBackslashes(path);
                }
            });
        }
    }
    if (progress) {
        progress->pictures = entries.size();
    }
    return entries;
}

QString folderListEntry(const QString& folder)
{
    return folder.endsWith(kSeparator) ? folder : folder + kSeparator;
}

} // namespace stillreel
