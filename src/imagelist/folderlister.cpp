#include "folderlister.h"

#include "core/errorbox.h"
#include "paths.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace stillreel {

namespace {

using FolderId = std::pair<dev_t, ino_t>;

struct DirCloser {
    void operator()(DIR* dir) const noexcept { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The state one scan carries from level to level.
struct ScanState {
    Dialogs& dialogs;
    const YieldToEvents& yield;
    std::set<FolderId> visited;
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

bool folderId(const QString& path, FolderId& id)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    id = {st.st_dev, st.st_ino};
    return true;
}

bool isSkippedFolderAttributes(int bits)
{
    constexpr int hiddenSystemFolder = attr::kHidden | attr::kSystem | attr::kDirectory;
    return bits == hiddenSystemFolder || bits == (hiddenSystemFolder | attr::kReparsePoint);
}

// The names of the folders directly inside folder (links to folders included), in
// natural order. Throws StatementError with 70 or 76 when the folder cannot be read.
QStringList subFolderNames(const QString& folder)
{
    const DirHandle dir(::opendir(QFile::encodeName(folder).constData()));
    if (!dir) {
        throwSystemError(errno);
    }
    QStringList names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..") {
            continue;
        }
        const bool maybeFolder
            = entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
        if (maybeFolder && IsFolder(folder + QFile::decodeName(raw))) {
            names << QFile::decodeName(raw);
        }
    }
    if (errno != 0) {
        throwSystemError(errno);
    }
    sortNaturally(names);
    return names;
}

bool isTakenName(const QString& name)
{
    return name.size() < kMaxPathChars && !HasBadCharacters(name)
        && !name.contains(QLatin1Char('?')) && name != QLatin1String(".")
        && name != QLatin1String("..");
}

// Searches one entry of the list for sub-folders and appends them to found.
// Throws for the caller to decide whether the entry drops out.
void searchEntry(const QString& folder, QStringList& found, ScanState& scan, GuardedProcedure& gp)
{
    gp.at(112);
    const int bits = FileAttributes(folder);
    gp.at(114);
    scan.yield();
    gp.at(116);
    if (!IsRootFolder(folder) && isSkippedFolderAttributes(bits)) {
        return;
    }
    gp.at(118);
    const QStringList names = subFolderNames(folder);
    for (const QString& name : names) {
        gp.at(120);
        scan.yield();
        gp.at(124);
        if (!isTakenName(name)) {
            continue;
        }
        gp.at(132);
        const QString path = folder + name + kSeparator;
        FolderId id;
        // A folder met a second time is a loop or a second way to the same files.
        if (!folderId(path, id) || !scan.visited.insert(id).second) {
            continue;
        }
        gp.at(134);
        found << path;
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
        gp.at(108);
        if (!IsFolder(entry)) {
            continue;
        }
        gp.at(110);
        if (entry.size() >= kMaxPathChars) {
            continue;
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
    if (gp.test(150, [&] { return recurse && !found.isEmpty(); })) {
        gp.step(150, [&] { listLevel(found, true, scan); });
    }
    for (const QString& folder : std::as_const(found)) {
        if (!gp.test(154, [&] { return IsFolder(folder); })) {
            continue;
        }
        gp.step(156, [&] { scan.yield(); });
        if (gp.test(158, [&] {
                return IsRootFolder(folder) || !isSkippedFolderAttributes(FileAttributes(folder));
            })) {
            gp.step(160, [&] { folders << folder; });
        }
    }
}

} // namespace

void GetSubDirectories2016(
    QStringList& folders, bool recurse, Dialogs& dialogs, const YieldToEvents& yield)
{
    ScanState scan {dialogs, yield, {}};
    for (const QString& folder : std::as_const(folders)) {
        FolderId id;
        if (folderId(folder, id)) {
            scan.visited.insert(id);
        }
    }
    listLevel(folders, recurse, scan);
}

QStringList FilesInFolders(
    const QStringList& folders, const QString& pattern, GuardedProcedure& procedure)
{
    QStringList entries;
    for (const QString& entry : folders) {
        QString folder;
        procedure.step(
            118, [&] { folder = entry.endsWith(kSeparator) ? entry.chopped(1) : entry; });
        QStringList names;
        procedure.step(120, [&] { names = ListFiles(folder.isEmpty() ? entry : folder, pattern); });
        for (const QString& name : std::as_const(names)) {
            if (procedure.test(124, [&] { return name.startsWith(QLatin1Char('~')); })) {
                continue;
            }
            QString path;
            procedure.step(126, [&] { path = JoinPath(folder.isEmpty() ? entry : folder, name); });
            procedure.step(128, [&] {
                if (IsOpenableFile(path)
                    && FileAttributes(path) != (attr::kHidden | attr::kArchive)) {
                    entries << CollapseBackslashes(path);
                }
            });
        }
    }
    return entries;
}

QString folderListEntry(const QString& folder)
{
    return folder.endsWith(kSeparator) ? folder : folder + kSeparator;
}

} // namespace stillreel
