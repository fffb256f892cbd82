/*
 * Exercises the folder scan and the file listing on real scratch trees. Each test builds folders,
 * files, links, pipes or sockets under a root folder C, lets GetSubDirectories2016 grow a
 * one-entry folder list into C's whole tree, then has FilesInFolders pick the files that match a
 * pattern from that list. The FolderTree fixture owns the temporary tree, the fake dialogs whose
 * messages must stay empty, a count of the scan's yield calls, and the folders a test locked,
 * which TearDown unlocks before deleting everything. Results are compared as paths relative to C,
 * so C's own entry becomes an empty string and sub-folders keep their trailing slash. OddTree
 * repeats one check over a table in which each row adds a few unusual nodes to the same small
 * tree.
 */
#include "core/errorbox.h"
#include "imagelist/folderlister.h"
#include "imagelist/paths.h"
#include "platform/nativepath.h"
#include "support/fakedialogs.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

using namespace stillreel;

namespace {

// A scratch tree under C; paths in the tests are relative to C.
class FolderTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed temporary directory stops the test here, because every path used later hangs
        // off root.
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath(QStringLiteral("C"));
        QDir().mkpath(root);
    }
    void TearDown() override
    {
        // Give locked folders back their rights so the scratch tree can be removed.
        for (const QString& p : locked) {
            ::chmod(QFile::encodeName(p).constData(), 0700);
        }
        // Qt cannot remove what it cannot name: the tree goes by its own bytes.
        std::error_code ignored;
        // Errors go into ignored, so a leftover entry cannot throw out of TearDown or fail a test
        // that already passed.
        std::filesystem::remove_all(nativePath(dir.path()).toStdString(), ignored);
    }
    QString at(const QString& relative) const
    {
        // An empty relative path means C itself, so no separator is added; "A/a.jpg" becomes root
        // + "/A/a.jpg".
        return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    }
    void folder(const QString& relative) { QDir().mkpath(at(relative)); }
    void file(const QString& relative) { test::writeFile(at(relative), "x"); }
    void link(const QString& target, const QString& relative)
    {
        // An ASSERT inside a void helper only leaves the helper, so a failed link does not by
        // itself end the calling test body.
        ASSERT_TRUE(QFile::link(target, at(relative)));
    }

    // The folder list after a scan, relative to C ("" for C itself).
    QStringList scan()
    {
        // C's entry ends in one separator, so cutting root.size() + 1 characters turns it into ""
        // and turns root + "/A/" into "A/".
        QStringList folders {folderListEntry(root)};
        // The callback counts every pause the scan makes and returns true to let it go on; a false
        // return stops it, as AScanAskedToStopEndsAtOnce shows.
        GetSubDirectories2016(folders, true, dialogs, [this] {
            ++yields;
            return true;
        });
        QStringList relative;
        for (const QString& f : std::as_const(folders)) {
            relative << f.mid(root.size() + 1);
        }
        return relative;
    }
    // The list entries for a pattern, relative to C.
    QStringList files(const QString& pattern)
    {
        QStringList folders {folderListEntry(root)};
        // Runs a scan of its own whose callback never stops it, so calling files() leaves the
        // yields count untouched.
        GetSubDirectories2016(folders, true, dialogs, [] { return true; });
        // The guard names the add-folder origin for any error box the listing raises; the tests
        // then expect dialogs.messages to stay empty.
        GuardedProcedure gp(dialogs, origin::kAddFolder);
        QStringList relative;
        for (const QString& f : FilesInFolders(folders, pattern, gp)) {
            relative << f.mid(root.size() + 1);
        }
        return relative;
    }

    QTemporaryDir dir;
    QString root;
    // Paths a test chmod-ed to 0; TearDown gives them 0700 back, because otherwise their contents
    // could not be removed.
    QStringList locked;
    test::FakeDialogs dialogs;
    int yields = 0;
};

TEST_F(FolderTree, BreadthFirstLevelByLevel)
{
    // The folders are made B before A, so the expected A-before-B order has to come from sorting
    // and not from the order of creation.
    for (const char* f : {"B/B1", "A/A1", "A/A2"}) {
        folder(QString::fromUtf8(f));
    }
    for (const char* f :
        {"c.jpg", "A/a.jpg", "B/b.jpg", "A/A1/a1.jpg", "A/A2/a2.jpg", "B/B1/b1.jpg"}) {
        file(QString::fromUtf8(f));
    }
    // C comes first, then level one (A, B), then level two, with A's children A1 and A2 before B's
    // child B1.
    EXPECT_EQ(
        scan(), (QStringList {{}, u"A/"_qs, u"B/"_qs, u"A/A1/"_qs, u"A/A2/"_qs, u"B/B1/"_qs}));
    EXPECT_GE(yields, 5); // at each folder and each sub-folder
    // Files follow the folder order: each folder's own matches are listed before those of the next
    // folder in the list.
    EXPECT_EQ(files(u"*.jpg"_qs),
        (QStringList {u"c.jpg"_qs, u"A/a.jpg"_qs, u"B/b.jpg"_qs, u"A/A1/a1.jpg"_qs,
            u"A/A2/a2.jpg"_qs, u"B/B1/b1.jpg"_qs}));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(FolderTree, SubFoldersInNaturalOrder)
{
    for (const char* f : {"shot10", "Shot2", "shot1"}) {
        folder(QString::fromUtf8(f));
    }
    // The order compares digit runs by value and ignores case, so shot1 < Shot2 < shot10; a plain
    // text order would put Shot2 first and shot10 before it.
    EXPECT_EQ(scan(), (QStringList {{}, u"shot1/"_qs, u"Shot2/"_qs, u"shot10/"_qs}));
}

TEST_F(FolderTree, ExtensionPatterns)
{
    for (const char* f : {"a.jpg", "b.jpeg", "c.JPG", "d.png", "noext", "e..jpg"}) {
        file(QString::fromUtf8(f));
    }
    // Matching ignores case (c.JPG) and does not take b.jpeg for "jpg", while e..jpg still counts
    // because it ends in ".jpg".
    EXPECT_EQ(files(u"*.jpg"_qs), (QStringList {u"a.jpg"_qs, u"c.JPG"_qs, u"e..jpg"_qs}));
    EXPECT_EQ(files(u"*.jpeg"_qs), (QStringList {u"b.jpeg"_qs}));
    EXPECT_EQ(files(u"*.*"_qs).size(), 6); // "*" means every file
    EXPECT_EQ(files(u"*..jpg"_qs), (QStringList {u"e..jpg"_qs})); // ".jpg" typed with its dot
}

TEST_F(FolderTree, HiddenAndTildeRules)
{
    folder(u".hidden"_qs);
    file(u".hidden/in-hidden-folder.jpg"_qs);
    file(u".dotfile.jpg"_qs);
    file(u"~lock.jpg"_qs);
    file(u"plain.jpg"_qs);
    // A merely hidden folder is searched; hidden files and "~" names are left out.
    EXPECT_EQ(scan(), (QStringList {{}, u".hidden/"_qs}));
    EXPECT_EQ(
        files(u"*.jpg"_qs), (QStringList {u"plain.jpg"_qs, u".hidden/in-hidden-folder.jpg"_qs}));
}

TEST_F(FolderTree, UnsuitableFolderNamesAreSkippedWithTheirTree)
{
    // A name holding a tab, DEL (127) or a question mark is dropped together with everything below
    // it, so "below" never shows; non-ASCII letters and spaces pass.
    folder(QStringLiteral("tab\there/below"));
    folder(QStringLiteral("del") + QChar(127));
    folder(QStringLiteral("why?"));
    folder(QStringLiteral("Grüße 写真"));
    EXPECT_EQ(scan(), (QStringList {{}, QStringLiteral("Grüße 写真/")}));
}

TEST_F(FolderTree, LoopsAreCutAndSecondWaysToAFolderAreKept)
{
    folder(u"A/A1"_qs);
    folder(u"B"_qs);
    link(root, u"A/A1/up"_qs); // back to C
    link(at(u"A"_qs), u"A/A1/self"_qs); // back to A
    link(at(u"B"_qs), u"toB"_qs); // a second way to B
    file(u"B/b.jpg"_qs);
    // The links up (to C) and self (to A) lead back to folders already on their own path and are
    // not followed; toB leads elsewhere, so it is listed beside B.
    EXPECT_EQ(scan(), (QStringList {{}, u"A/"_qs, u"B/"_qs, u"toB/"_qs, u"A/A1/"_qs}));
    // The same b.jpg is listed once for each route to its folder.
    EXPECT_EQ(files(u"*.jpg"_qs), (QStringList {u"B/b.jpg"_qs, u"toB/b.jpg"_qs}));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(FolderTree, AScanAskedToStopEndsAtOnce)
{
    for (const char* f : {"A/A1", "B/B1", "C"}) {
        folder(QString::fromUtf8(f));
    }
    QStringList folders {folderListEntry(root)};
    int yieldsAfterStop = 0;
    // The callback refuses at its first call, so a scan that keeps going would show up as a count
    // above one.
    GetSubDirectories2016(folders, true, dialogs, [&] {
        ++yieldsAfterStop;
        return false;
    });
    EXPECT_EQ(yieldsAfterStop, 1);
    EXPECT_TRUE(dialogs.messages.empty());
}

// Links into the kernel's own file systems are passed over: the scan ends at once and finds
// the pictures beside them.
TEST_F(FolderTree, KernelFileSystemsAreNotEntered)
{
    folder(u"sub"_qs);
    file(u"a.jpg"_qs);
    file(u"sub/s.jpg"_qs);
    for (const char* target : {"/proc", "/sys", "/dev/pts"}) {
        if (QFileInfo(QString::fromUtf8(target)).isDir()) {
            // Only targets that exist as folders here get a link, named after the target without
            // its leading slash: "/dev/pts" gives "dev_pts".
            link(QString::fromUtf8(target), QString::fromUtf8(target + 1).replace(u'/', u'_'));
        }
    }
    EXPECT_EQ(scan(), (QStringList {{}, u"sub/"_qs}));
    // "*.*" takes every file, so anything reached through those links would show up in this list.
    EXPECT_EQ(files(u"*.*"_qs), (QStringList {u"a.jpg"_qs, u"sub/s.jpg"_qs}));
}

TEST_F(FolderTree, LinkedFolderOutsideTheTreeIsSearched)
{
    // outside lies beside C in the scratch directory rather than under it, so it can only be
    // reached through the link.
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside + QStringLiteral("/deep"));
    link(outside, u"linked"_qs);
    // The linked folder keeps the link's name in its path, and its sub-folder is searched too.
    EXPECT_EQ(scan(), (QStringList {{}, u"linked/"_qs, u"linked/deep/"_qs}));
}

TEST_F(FolderTree, UnreadableFolderDropsOutSilently)
{
    folder(u"locked/inner"_qs);
    file(u"locked/hidden-away.jpg"_qs);
    folder(u"open"_qs);
    const QByteArray native = QFile::encodeName(at(u"locked"_qs));
    ASSERT_EQ(::chmod(native.constData(), 0), 0);
    // The path is recorded before the possible skip below, so TearDown restores its rights either
    // way.
    locked << at(u"locked"_qs);
    // A process that can still read the folder, such as one running as root, cannot show the
    // refusal, so the test is skipped.
    if (::access(native.constData(), R_OK) == 0) {
        GTEST_SKIP() << "running with rights that read any folder";
    }
    // Neither the locked folder nor anything inside it is listed, and no error box appears.
    EXPECT_EQ(scan(), (QStringList {{}, u"open/"_qs}));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(FolderTree, MissingFolderInTheListFindsNothing)
{
    // The list starts from a folder that does not exist; both the scan and the listing must come
    // back empty and silent.
    QStringList folders {folderListEntry(at(u"gone"_qs))};
    GetSubDirectories2016(folders, true, dialogs, [] { return true; });
    GuardedProcedure gp(dialogs, origin::kAddFolder);
    EXPECT_TRUE(FilesInFolders(folders, u"*.*"_qs, gp).isEmpty());
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(FolderTree, DeepPathsAreSearchedToTheBottom)
{
    // Twenty levels of 100 characters: far beyond the 260 of other systems, within Linux's 4096.
    const QString part = QString(99, QLatin1Char('n'));
    QString relative;
    QStringList expected {{}};
    // Each level is 99 'n's plus a letter from a to t, which makes every name distinct and 100
    // characters long.
    for (int level = 0; level < 20; ++level) {
        relative
            += (relative.isEmpty() ? QString() : QStringLiteral("/")) + part + QChar(u'a' + level);
        // Each folder has one child, so the expected list is every prefix of the chain in depth
        // order, each with a trailing slash.
        expected << relative + QLatin1Char('/');
    }
    folder(relative);
    file(relative + QStringLiteral("/deep.jpg"));
    // Twenty 100-character names plus 19 slashes make 2019 characters before root's own length is
    // even added.
    ASSERT_GT(at(relative).size(), 2000);
    EXPECT_EQ(scan(), expected);
    EXPECT_EQ(files(u"*.jpg"_qs), (QStringList {relative + QStringLiteral("/deep.jpg")}));
    EXPECT_TRUE(dialogs.messages.empty());
}

// Names that are not UTF-8 are found, and their text leads back to the same bytes on disk.
TEST_F(FolderTree, NamesThatAreNotUtf8AreFoundByTheirBytes)
{
    // The names below are built from raw bytes that are not valid UTF-8, so they go through
    // nativePath and pathFromNative instead of plain QString text.
    const QByteArray base = nativePath(root);
    // mkdir takes the bytes directly, so the folder name on disk is exactly these bytes.
    ASSERT_EQ(::mkdir(QByteArray(base + "/Ordner\xe4").constData(), 0700), 0);
    test::writeFile(pathFromNative(QByteArray(base + "/Ordner\xe4/Bild\xfc.jpg")), "x");
    test::writeFile(pathFromNative(QByteArray(base + "/caf\xe9.jpg")), "x");
    const QStringList found = files(u"*.jpg"_qs);
    ASSERT_EQ(found.size(), 2);
    // C's own file comes before the file in the sub-folder, and both texts convert back to the
    // same bytes that were written.
    EXPECT_EQ(nativePath(found.at(0)), "caf\xe9.jpg");
    EXPECT_EQ(nativePath(found.at(1)), "Ordner\xe4/Bild\xfc.jpg");
    // The returned text, joined to root, still opens the real file.
    EXPECT_TRUE(IsOpenableFile(root + QLatin1Char('/') + found.at(1)));
    // For display, the byte that cannot be decoded is shown as the replacement character U+FFFD.
    EXPECT_EQ(displayPath(found.at(0)), QStringLiteral("caf\uFFFD.jpg"));
}

TEST_F(FolderTree, RootFolderEntryHasOneSeparator)
{
    // The file-system root stays "/" rather than "//"; other paths gain one trailing slash, and a
    // slash that is already there is not doubled.
    EXPECT_EQ(folderListEntry(u"/"_qs), u"/"_qs);
    EXPECT_EQ(folderListEntry(u"/home/ann"_qs), u"/home/ann/"_qs);
    EXPECT_EQ(folderListEntry(u"/home/ann/"_qs), u"/home/ann/"_qs);
}

// ---- one tree, one odd thing at a time ----

// Every row starts from C holding a.jpg and sub/s.jpg and adds its own nodes; the files the
// "jpg" scan takes are listed relative to C, breadth first, each folder in natural order.
enum class Kind { File, Folder, Link, Fifo, Socket, Unreadable };
// One thing to create under C; kind decides which fields matter, and target is read only for
// links.
struct Node {
    Kind kind;
    const char* path;
    const char* target = ""; // a link's text, as ln -s would write it
};
// Nodes are made in order, so an Unreadable node must come after the node it locks.
struct ScanCase {
    const char* name;
    std::vector<Node> nodes;
    std::vector<const char*> expected;
};
// Lets gtest print a row by its name instead of dumping its bytes.
void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.name;
}

class OddTree : public FolderTree, public ::testing::WithParamInterface<ScanCase> {
protected:
    void make(const Node& node)
    {
        const QString path = at(QString::fromUtf8(node.path));
        const QByteArray native = QFile::encodeName(path);
        switch (node.kind) {
        case Kind::File: file(QString::fromUtf8(node.path)); break;
        case Kind::Folder: folder(QString::fromUtf8(node.path)); break;
        // symlink stores the target text as given, so a relative target such as ".." resolves from
        // the link's own folder.
        case Kind::Link: ASSERT_EQ(::symlink(node.target, native.constData()), 0); break;
        case Kind::Fifo: ASSERT_EQ(::mkfifo(native.constData(), 0600), 0); break;
        case Kind::Socket: makeSocket(native); break;
        case Kind::Unreadable:
            // Unreadable removes every right from a node that already exists and records it, so
            // TearDown can restore it.
            ASSERT_EQ(::chmod(native.constData(), 0), 0);
            locked << path;
            break;
        }
    }
    static void makeSocket(const QByteArray& native)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // sun_path is a fixed array; this assert leaves room for the terminating zero, which the
        // zeroed address already supplies.
        ASSERT_LT(size_t(native.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        // The bind result is kept and checked only after close, so the descriptor is closed even
        // when binding fails.
        const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(fd); // the socket file stays behind
        ASSERT_EQ(bound, 0);
    }
};

TEST_P(OddTree, GivesExactlyTheRegularFilesInBreadthFirstNaturalOrder)
{
    file(u"a.jpg"_qs);
    file(u"sub/s.jpg"_qs);
    for (const Node& node : GetParam().nodes) {
        // A failed assert inside make only leaves make; this wrapper ends the test too.
        ASSERT_NO_FATAL_FAILURE(make(node));
    }
    for (const QString& path : std::as_const(locked)) {
        if (::access(QFile::encodeName(path).constData(), R_OK) == 0) {
            // Root reads any folder whatever its mode, so there is nothing to refuse here.
            GTEST_SKIP() << "running with rights that read any folder";
        }
    }
    QStringList expected;
    for (const char* e : GetParam().expected) {
        expected << QString::fromUtf8(e);
    }
    EXPECT_EQ(files(u"*.jpg"_qs), expected);
    // The streamed text is evaluated only when the expectation fails, so front() is called only
    // when messages has at least one element.
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front().text.toStdString();
}

// Each expected list runs C's files first, links to files included, then each folder's files in
// natural order; links to folders appear as folders, loops through ".." are cut, and pipes,
// sockets, devices, hidden and "~" names are left out.
INSTANTIATE_TEST_SUITE_P(Table, OddTree,
    ::testing::Values(ScanCase {"plain", {}, {"a.jpg", "sub/s.jpg"}},
        ScanCase {"broken_link",
            {{Kind::Link, "broken", "/nonexistent"}, {Kind::Link, "gone.jpg", "nowhere.jpg"}},
            {"a.jpg", "sub/s.jpg"}},
        ScanCase {"self_link", {{Kind::Link, "self", "self"}}, {"a.jpg", "sub/s.jpg"}},
        ScanCase {
            "sibling_link", {{Kind::Link, "alias", "sub"}}, {"a.jpg", "alias/s.jpg", "sub/s.jpg"}},
        ScanCase {"ancestor_link",
            {{Kind::Folder, "sub/deep"}, {Kind::File, "sub/deep/d.jpg"},
                {Kind::Link, "sub/up", ".."}, {Kind::Link, "sub/deep/back", ".."}},
            {"a.jpg", "sub/s.jpg", "sub/deep/d.jpg"}},
        ScanCase {"ancestor_link_below_a_sibling_link",
            {{Kind::Link, "alias", "sub"}, {Kind::Link, "sub/up", ".."}},
            {"a.jpg", "alias/s.jpg", "sub/s.jpg"}},
        ScanCase {"link_to_a_picture", {{Kind::Link, "link.jpg", "sub/s.jpg"}},
            {"a.jpg", "link.jpg", "sub/s.jpg"}},
        ScanCase {"fifo", {{Kind::Fifo, "pipe.jpg"}}, {"a.jpg", "sub/s.jpg"}},
        ScanCase {"socket", {{Kind::Socket, "sock.jpg"}}, {"a.jpg", "sub/s.jpg"}},
        ScanCase {
            "link_to_a_device", {{Kind::Link, "null.jpg", "/dev/null"}}, {"a.jpg", "sub/s.jpg"}},
        ScanCase {"unreadable_folder",
            {{Kind::Folder, "locked"}, {Kind::File, "locked/l.jpg"}, {Kind::Unreadable, "locked"}},
            {"a.jpg", "sub/s.jpg"}},
        // Listed for making the video to name, not left out without a word.
        ScanCase {"unreadable_file", {{Kind::File, "locked.jpg"}, {Kind::Unreadable, "locked.jpg"}},
            {"a.jpg", "locked.jpg", "sub/s.jpg"}},
        // A kernel setting nobody may read, whatever the rights the tests run with.
        ScanCase {"link_to_an_unreadable_file",
            {{Kind::Link, "locked.jpg", "/proc/sys/vm/compact_memory"}},
            {"a.jpg", "locked.jpg", "sub/s.jpg"}},
        ScanCase {"hidden_and_tilde_names",
            {{Kind::File, ".h.jpg"}, {Kind::File, "~t.jpg"}, {Kind::Folder, ".hid"},
                {Kind::File, ".hid/h.jpg"}, {Kind::File, "sub/~s.jpg"}},
            {"a.jpg", ".hid/h.jpg", "sub/s.jpg"}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
