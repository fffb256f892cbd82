#pragma once

// Path and file helpers shared by the list commands, the samples and the video run.
//
// Paths use the native separator "/" and carry names that are not UTF-8 as platform's
// nativePath describes, so they reach the same file again. A folder path may or may not end with a
// separator; each helper says which form it expects or returns. None of these
// helpers shows a message: the probing ones answer false or do nothing, the others
// throw StatementError for the calling command's error box.

#include <QString>
#include <QStringList>

namespace stillreel {

// File attribute bits, as the folder scan compares them.
namespace attr {
constexpr int kHidden = 2; // the name starts with "."
constexpr int kSystem = 4; // never set here
constexpr int kDirectory = 16;
constexpr int kArchive = 32; // a regular file
constexpr int kReparsePoint = 1024; // a symbolic link
} // namespace attr

constexpr QChar kSeparator = u'/';
// Folders whose path takes this many bytes or more are beyond the system's reach: the folder
// scan does not search them.
constexpr int kMaxPathBytes = 4096;

// True when the path's last-modified time can be read.
bool FileExists(const QString& path);
// True when the path (or the target of a link) is a folder.
bool IsFolder(const QString& path);
// True exactly when the path is an existing regular file that opens for reading.
bool IsOpenableFile(const QString& path);
// True when the path is a regular file (or a link to one), whether it may be read or not.
bool IsRegularFile(const QString& path);
// The attribute bits of the path (see attr). Throws StatementError 76 when the path
// is missing, 70 when it may not be examined.
int FileAttributes(const QString& path);
// True for the file system's root folder "/" (with or without extra separators).
bool IsRootFolder(const QString& path);

// The text after the last separator; the whole path when there is none.
QString FileNamePart(const QString& path);
// The text up to and including the last separator; empty when there is none.
QString FolderPart(const QString& path);
// folder + "/" + name, without doubling the separator when folder already ends in one
// (so the root folder "/" gives "/name", not the network-like "//name").
QString JoinPath(const QString& folder, const QString& name);
// Doubled separators reduced in one left-to-right pass; a leading run of two or more
// becomes exactly two (a network path); a single leading separator stays one.
QString CollapseBackslashes(const QString& path);
// True when the name holds a control character, "?", or a character with code 127-159.
bool HasBadCharacters(const QString& name);

// Case-insensitive match of a name against a pattern with "*" (any run) and "?" (one
// character). A pattern ending in ".*" also matches names without any dot.
bool MatchesPattern(const QString& name, const QString& pattern);
// Natural, case-insensitive order of names: "IMG_2" before "IMG_10". Runs of digits
// compare by value, everything else by case-folded character code. Negative, 0, positive.
int compareNaturally(const QString& a, const QString& b);
void sortNaturally(QStringList& names);

// The bare names of the openable files in folder that match pattern, hidden files
// included, folders excluded, in natural order. Position 1 of the list is index 0;
// an empty list when the folder is missing, unreadable or holds no match, so a loop
// over the names runs no times.
// With Listed::Regular, also the regular files that do not open (no right to read them, say),
// for the caller to name.
enum class Listed { Openable, Regular };
QStringList ListFiles(
    const QString& folder, const QString& pattern, Listed listed = Listed::Openable);

// Copies source to destination when source is an openable file and destination's
// folder exists; otherwise does nothing. Blank arguments do nothing.
void CopyFileChecked(const QString& source, const QString& destination);
// Copies source over destination, or leaves destination as it was when that fails.
void CopyFileQuiet(const QString& source, const QString& destination);

} // namespace stillreel
