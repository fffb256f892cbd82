#include "paths.h"

#include "core/errorbox.h"
#include "platform/nativepath.h"
#include "platform/outputfile.h"
#include "platform/uniquefd.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace stillreel {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const noexcept { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool isHiddenName(const QString& bare)
{
    return FileNamePart(bare).startsWith(QLatin1Char('.'));
}

int errorNumberFor(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return errnum::kPermissionDenied;
    case ENOENT:
    case ENOTDIR: return errnum::kPathNotFound;
    default: return 0;
    }
}

// Replaces every pair of separators by one, scanning once: a run of three becomes two.
QString collapsePairs(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text.at(i);
        if (text.at(i) == kSeparator && i + 1 < text.size() && text.at(i + 1) == kSeparator) {
            ++i;
        }
    }
    return out;
}

bool matchFrom(const QString& name, qsizetype n, const QString& pattern, qsizetype p)
{
    // Iterative glob with one backtrack point: the last "*" seen.
    qsizetype starP = -1;
    qsizetype starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern.at(p) == QLatin1Char('*')) {
            starP = p++;
            starN = n;
        } else if (p < pattern.size()
            && (pattern.at(p) == QLatin1Char('?') || pattern.at(p) == name.at(n))) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern.at(p) == QLatin1Char('*')) {
        ++p;
    }
    return p == pattern.size();
}

} // namespace

bool FileExists(const QString& path)
{
    struct stat st { };
    return !path.isEmpty() && ::stat(nativePath(path).constData(), &st) == 0;
}

bool IsFolder(const QString& path)
{
    struct stat st { };
    return !path.isEmpty() && ::stat(nativePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsOpenableFile(const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    const QByteArray native = nativePath(path);
    // Only regular files (or links to them) are opened at all: opening a device can act on
    // it, and a named pipe or socket is no picture whatever its name says.
    struct stat st { };
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    // O_NONBLOCK in case the name became a named pipe since the look above.
    const UniqueFd fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        return false;
    }
    return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsRegularFile(const QString& path)
{
    struct stat st { };
    return !path.isEmpty() && ::stat(nativePath(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

int FileAttributes(const QString& path)
{
    // Without its trailing separator, so that a link to a folder is seen as the link.
    QString bare = path;
    while (bare.size() > 1 && bare.endsWith(kSeparator)) {
        bare.chop(1);
    }
    const QByteArray native = nativePath(bare);
    struct stat st { };
    if (path.isEmpty() || ::lstat(native.constData(), &st) != 0) {
        const int error = path.isEmpty() ? ENOENT : errno;
        throw StatementError(error == EACCES || error == EPERM ? QStringLiteral("Permission denied")
                                                               : QStringLiteral("Path not found"),
            errorNumberFor(error) ? errorNumberFor(error) : errnum::kPathNotFound);
    }
    int bits = 0;
    if (S_ISLNK(st.st_mode)) {
        bits |= attr::kReparsePoint;
        // A dangling link has neither bit.
        if (::stat(native.constData(), &st) != 0) {
            st.st_mode = 0;
        }
    }
    if (S_ISDIR(st.st_mode)) {
        bits |= attr::kDirectory;
    } else if (S_ISREG(st.st_mode)) {
        bits |= attr::kArchive;
    }
    if (isHiddenName(bare)) {
        bits |= attr::kHidden;
    }
    return bits;
}

bool IsRootFolder(const QString& path)
{
    return !path.isEmpty()
        && std::all_of(path.cbegin(), path.cend(), [](QChar c) { return c == kSeparator; });
}

QString FileNamePart(const QString& path)
{
    return path.mid(path.lastIndexOf(kSeparator) + 1);
}

QString FolderPart(const QString& path)
{
    const qsizetype last = path.lastIndexOf(kSeparator);
    return last < 0 ? QString() : path.left(last + 1);
}

QString JoinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(kSeparator)) {
        return folder + name;
    }
    return folder + kSeparator + name;
}

QString CollapseBackslashes(const QString& path)
{
    if (!path.startsWith(kSeparator)) {
        return collapsePairs(path);
    }
    qsizetype firstOther = 0;
    while (firstOther < path.size() && path.at(firstOther) == kSeparator) {
        ++firstOther;
    }
    // One leading separator is an absolute path; two or more are a network prefix.
    const QString lead = firstOther == 1 ? QString(kSeparator) : QStringLiteral("//");
    return lead + collapsePairs(path.mid(firstOther));
}

bool HasBadCharacters(const QString& name)
{
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) {
        const char16_t code = c.unicode();
        return code < 32 || code == u'?' || (code >= 127 && code <= 159);
    });
}

bool MatchesPattern(const QString& name, const QString& pattern)
{
    const QString n = name.toCaseFolded();
    const QString p = pattern.toCaseFolded();
    if (matchFrom(n, 0, p, 0)) {
        return true;
    }
    // "*.*" lists every file, also the ones without an extension.
    return p.endsWith(QLatin1String(".*")) && !n.contains(QLatin1Char('.'))
        && matchFrom(n, 0, p.left(p.size() - 2), 0);
}

int compareNaturally(const QString& a, const QString& b)
{
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a.at(i)) && isDigit(b.at(j))) {
            // Numbers compare by value: without leading zeros, the longer run is larger.
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && isDigit(a.at(endA))) {
                ++endA;
            }
            while (endB < b.size() && isDigit(b.at(endB))) {
                ++endB;
            }
            qsizetype startA = i;
            qsizetype startB = j;
            while (startA + 1 < endA && a.at(startA) == u'0') {
                ++startA;
            }
            while (startB + 1 < endB && b.at(startB) == u'0') {
                ++startB;
            }
            if (endA - startA != endB - startB) {
                return endA - startA < endB - startB ? -1 : 1;
            }
            const int digits = QStringView(a)
                                   .sliced(startA, endA - startA)
                                   .compare(QStringView(b).sliced(startB, endB - startB));
            if (digits != 0) {
                return digits;
            }
            i = endA;
            j = endB;
            continue;
        }
        const char32_t ca = a.at(i).toCaseFolded().unicode();
        const char32_t cb = b.at(j).toCaseFolded().unicode();
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) {
        return i < a.size() ? 1 : -1;
    }
    return 0;
}

void sortNaturally(QStringList& names)
{
    // Our own comparison rather than the locale's collation: the order becomes the order
    // of the video and must not change with the user's language settings.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int order = compareNaturally(a, b);
        // Names equal this way ("a" and "A", "01" and "1") still get one order.
        return order != 0 ? order < 0 : a < b;
    });
}

QStringList ListFiles(const QString& folder, const QString& pattern, Listed listed)
{
    const QString base = folder.endsWith(kSeparator) ? folder : folder + kSeparator;
    QStringList names;
    const DirHandle dir(::opendir(nativePath(base).constData()));
    if (!dir) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..") {
            continue;
        }
        const QString name = pathFromNative(raw);
        if (!MatchesPattern(name, pattern)) {
            continue;
        }
        if (entry->d_type == DT_DIR) {
            continue;
        }
        if (listed == Listed::Regular ? IsRegularFile(base + name) : IsOpenableFile(base + name)) {
            names << name;
        }
    }
    sortNaturally(names);
    return names;
}

void CopyFileChecked(const QString& source, const QString& destination)
{
    if (source.trimmed().isEmpty() || destination.trimmed().isEmpty()) {
        return;
    }
    const QString from = CollapseBackslashes(source);
    const QString to = CollapseBackslashes(destination);
    if (IsOpenableFile(from) && IsFolder(FolderPart(to))) {
        CopyFileQuiet(from, to);
    }
}

void CopyFileQuiet(const QString& source, const QString& destination)
{
    quietly([&] {
        QFile in;
        UniqueFd fd(::open(nativePath(source).constData(), O_RDONLY | O_CLOEXEC));
        if (!fd.isOpen() || !in.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            return;
        }
        fd.release(); // the file closes it now
        // Written beside the destination and renamed over it at the end, so a failed
        // copy leaves the destination as it was and a link there is replaced, not followed.
        OutputFile out(destination);
        if (!out.open()) {
            return;
        }
        char buffer[1 << 16];
        for (;;) {
            const qint64 got = in.read(buffer, sizeof buffer);
            if (got < 0) {
                return;
            }
            if (got == 0) {
                break;
            }
            if (out.device().write(buffer, got) != got) {
                return;
            }
        }
        out.commit();
    });
}

} // namespace stillreel
