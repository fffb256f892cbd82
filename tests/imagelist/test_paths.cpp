/*
 * Parameterized GoogleTest suites check the path helpers in two groups. The first group covers
 * pure text functions: splitting a path into folder and name, collapsing separators, joining,
 * judging characters, wildcard matching and natural ordering. The second group covers file-system
 * probes, attributes, listing and copying, each run inside a fresh QTemporaryDir. Each case struct
 * has a PrintTo overload so gtest labels a failing case by its name field. Derived fixtures call
 * FileSystemTest::SetUp before building their files, because the base SetUp is where the temporary
 * folder is checked.
 */
#include "core/errorbox.h"
#include "imagelist/paths.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace stillreel;

namespace {

// Every case string is built through this, so the non-ASCII names in the character and order cases
// are read as UTF-8 explicitly.
QString q(const char* text)
{
    return QString::fromUtf8(text);
}

// ---- pure path text ----

struct TextCase {
    // Only a label; PrintTo prints it as the parameter's description.
    const char* name;
    const char* input;
    const char* expected;
};

// Sits in the same namespace as TextCase, so gtest finds it by argument-dependent lookup.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileNamePartTest : public ::testing::TestWithParam<TextCase> { };
TEST_P(FileNamePartTest, TextAfterLastSeparator)
{
    // A trailing separator and the root both give an empty name, so an empty result does not mean
    // the path was empty.
    EXPECT_EQ(FileNamePart(q(GetParam().input)), q(GetParam().expected));
}
INSTANTIATE_TEST_SUITE_P(Paths, FileNamePartTest,
    ::testing::Values(TextCase {"full_path", "/home/ann/pic.jpg", "pic.jpg"},
        TextCase {"no_separator", "pic.jpg", "pic.jpg"},
        TextCase {"folder_with_trailing_separator", "/home/ann/", ""}, TextCase {"root", "/", ""},
        TextCase {"file_in_root", "/pic.jpg", "pic.jpg"},
        TextCase {"network", "//server/share/pic.jpg", "pic.jpg"}, TextCase {"empty", "", ""}));

class FolderPartTest : public ::testing::TestWithParam<TextCase> { };
TEST_P(FolderPartTest, TextUpToAndIncludingLastSeparator)
{
    // The separator stays with the folder, so FolderPart plus FileNamePart rebuilds every case
    // here, e.g. "/home/ann/" + "pic.jpg" or "" + "pic.jpg".
    EXPECT_EQ(FolderPart(q(GetParam().input)), q(GetParam().expected));
}
INSTANTIATE_TEST_SUITE_P(Paths, FolderPartTest,
    ::testing::Values(TextCase {"full_path", "/home/ann/pic.jpg", "/home/ann/"},
        TextCase {"bare_name", "pic.jpg", ""}, TextCase {"file_in_root", "/pic.jpg", "/"},
        TextCase {"network", "//server/share/pic.jpg", "//server/share/"},
        TextCase {"empty", "", ""}));

class CollapseTest : public ::testing::TestWithParam<TextCase> { };
TEST_P(CollapseTest, DoubledSeparatorsReduced)
{
    // The cases pin the rule: an inner pair becomes one ("a//b" to "a/b"), a leading pair survives
    // ("//server/share"), and any run of three or more becomes two ("/a////b" to "/a//b").
    EXPECT_EQ(CollapseBackslashes(q(GetParam().input)), q(GetParam().expected));
}
INSTANTIATE_TEST_SUITE_P(Paths, CollapseTest,
    ::testing::Values(TextCase {"well_formed_unchanged", "/home/ann/pic.jpg", "/home/ann/pic.jpg"},
        TextCase {"doubled_join", "/home/ann//pic.jpg", "/home/ann/pic.jpg"},
        TextCase {"run_of_three_becomes_two", "/a///b", "/a//b"},
        TextCase {"run_of_four_becomes_two", "/a////b", "/a//b"},
        TextCase {"network_kept", "//server/share/pic.jpg", "//server/share/pic.jpg"},
        TextCase {"leading_three_become_two", "///server/share", "//server/share"},
        TextCase {"only_separators", "////", "//"}, TextCase {"root_alone", "/", "/"},
        TextCase {"relative", "a//b", "a/b"}, TextCase {"empty", "", ""}));

class JoinPathTest : public ::testing::TestWithParam<TextCase> { };
TEST_P(JoinPathTest, OneSeparatorBetweenFolderAndName)
{
    // The input holds folder and name split by "|".
    const QStringList parts = q(GetParam().input).split(QLatin1Char('|'));
    // The join result is collapsed before comparing, which tolerates a doubled inner separator
    // after "/home/ann/". A leading pair survives collapsing, so the root case still requires
    // JoinPath itself to give "/pic.jpg" and not "//pic.jpg".
    EXPECT_EQ(CollapseBackslashes(JoinPath(parts.at(0), parts.at(1))), q(GetParam().expected));
}
INSTANTIATE_TEST_SUITE_P(Paths, JoinPathTest,
    ::testing::Values(TextCase {"folder", "/home/ann|pic.jpg", "/home/ann/pic.jpg"},
        TextCase {"folder_with_separator", "/home/ann/|pic.jpg", "/home/ann/pic.jpg"},
        TextCase {"root_gives_single_separator", "/|pic.jpg", "/pic.jpg"},
        TextCase {"network_share", "//server/share|pic.jpg", "//server/share/pic.jpg"}));

struct BadCase {
    const char* name;
    // A QString rather than a literal, so cases can hold single code units such as 127 or 159
    // appended with QChar.
    QString text;
    bool bad;
};
void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

class HasBadCharactersTest : public ::testing::TestWithParam<BadCase> { };
TEST_P(HasBadCharactersTest, Judged)
{
    // The cases set the boundary: '?', tab, newline and codes 127 through 159 are bad, while 160
    // and above are not, including letters outside Latin-1 and surrogate pairs. An empty string is
    // not bad.
    EXPECT_EQ(HasBadCharacters(GetParam().text), GetParam().bad);
}
INSTANTIATE_TEST_SUITE_P(Paths, HasBadCharactersTest,
    ::testing::Values(BadCase {"ordinary", q("Holiday 2021 (v2) - copy_1.jpg"), false},
        BadCase {"empty", QString(), false}, BadCase {"question_mark", q("why?.jpg"), true},
        BadCase {"tab", q("a\tb"), true}, BadCase {"newline", q("a\nb"), true},
        BadCase {"code_127", QString(QChar(127)), true},
        BadCase {"code_159", q("x") + QChar(159), true},
        BadCase {"code_160", q("x") + QChar(160), false},
        BadCase {"latin1_letters", q("Grüße café"), false},
        BadCase {"beyond_latin1", q("写真 Ωmega"), false},
        BadCase {"emoji_surrogates", q("pic 🎞.jpg"), false}));

struct MatchCase {
    const char* name;
    const char* file;
    const char* pattern;
    bool matches;
};
void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class MatchesPatternTest : public ::testing::TestWithParam<MatchCase> { };
TEST_P(MatchesPatternTest, Judged)
{
    // The cases require matching that ignores case and covers the whole name. "*.*" accepts a name
    // without a dot, '?' needs exactly one character, brackets are literal and a leading dot is
    // ordinary.
    EXPECT_EQ(MatchesPattern(q(GetParam().file), q(GetParam().pattern)), GetParam().matches);
}
INSTANTIATE_TEST_SUITE_P(Paths, MatchesPatternTest,
    ::testing::Values(MatchCase {"extension", "a.jpg", "*.jpg", true},
        MatchCase {"case_ignored", "A.JPG", "*.jpg", true},
        MatchCase {"jpg_is_not_jpeg", "a.jpeg", "*.jpg", false},
        MatchCase {"jpeg_is_not_jpg", "a.jpg", "*.jpeg", false},
        MatchCase {"not_a_suffix", "a.jpg.txt", "*.jpg", false},
        MatchCase {"star_dot_star_any", "a.b.c", "*.*", true},
        MatchCase {"star_dot_star_without_dot", "README", "*.*", true},
        MatchCase {"question_one_char", "a1.png", "a?.png", true},
        MatchCase {"question_needs_a_char", "a.png", "a?.png", false},
        MatchCase {"leading_dot_extension_two_dots", "a..jpg", "*..jpg", true},
        MatchCase {"leading_dot_extension_plain_name", "a.jpg", "*..jpg", false},
        MatchCase {"brackets_are_plain", "[1].jpg", "[1].jpg", true},
        MatchCase {"hidden_name", ".a.jpg", "*.jpg", true}));

struct OrderCase {
    const char* name;
    const char* first;
    const char* second;
    int sign; // of compareNaturally(first, second)
};
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class NaturalOrderTest : public ::testing::TestWithParam<OrderCase> { };
TEST_P(NaturalOrderTest, Compares)
{
    // Both directions are checked so the ordering must be antisymmetric; a pair that compares
    // equal must give 0 each way.
    const int forward = compareNaturally(q(GetParam().first), q(GetParam().second));
    const int backward = compareNaturally(q(GetParam().second), q(GetParam().first));
    // Only the sign counts: (x > 0) - (x < 0) maps a return of 7 to 1 and -3 to -1, so any
    // magnitude passes.
    EXPECT_EQ((forward > 0) - (forward < 0), GetParam().sign);
    EXPECT_EQ((backward > 0) - (backward < 0), -GetParam().sign);
}
// Digit runs compare by value, so "x01" equals "x1" and IMG_2 precedes IMG_10. The 31-digit run
// must beat "9" even though it cannot fit a 64-bit integer. Digits sort before letters and the
// empty string sorts first.
INSTANTIATE_TEST_SUITE_P(Paths, NaturalOrderTest,
    ::testing::Values(OrderCase {"number_by_value", "IMG_2.jpg", "IMG_10.jpg", -1},
        OrderCase {"case_ignored", "img_2.jpg", "IMG_2.JPG", 0},
        OrderCase {"letters", "apple", "Banana", -1},
        OrderCase {"prefix_first", "shot", "shot1", -1},
        OrderCase {"leading_zeros_equal_value", "x01", "x1", 0},
        OrderCase {"second_number_decides", "a10b2", "a10b10", -1},
        OrderCase {"beyond_64_bits", "1000000000000000000000000000000", "9", 1},
        OrderCase {"digits_before_letters", "2", "a", -1}, OrderCase {"empty", "", "a", -1}));

// ---- the file system ----

class FileSystemTest : public ::testing::Test {
protected:
    // A failed temporary folder stops the test before anything is written.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& relative) const { return dir.filePath(relative); }
    // The content is irrelevant; only the file's existence matters to the probes.
    void make(const QString& relative) { test::writeFile(path(relative), "x"); }
    // Removed with everything in it when the fixture is destroyed, so each test starts from an
    // empty folder.
    QTemporaryDir dir;
};

struct ProbeCase {
    const char* name;
    const char* path; // relative to the fixture folder unless it starts with "/"
    // Expected results of FileExists, IsFolder and IsOpenableFile respectively.
    bool exists, folder, openable;
};
void PrintTo(const ProbeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProbeTest : public FileSystemTest, public ::testing::WithParamInterface<ProbeCase> {
protected:
    void SetUp() override
    {
        FileSystemTest::SetUp();
        make(QStringLiteral("file.jpg"));
        make(QStringLiteral(".hidden.jpg"));
        QDir(dir.path()).mkdir(QStringLiteral("folder"));
        QFile::link(path(QStringLiteral("file.jpg")), path(QStringLiteral("link.jpg")));
        // gone.jpg is never created, so this link's target is missing.
        QFile::link(path(QStringLiteral("gone.jpg")), path(QStringLiteral("dangling.jpg")));
        // The pipe exists but is no regular file; the ASSERT stops setup if it cannot be made,
        // since the named_pipe case relies on it.
        ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe"))).constData(), 0600), 0);
    }
};
TEST_P(ProbeTest, Answers)
{
    const ProbeCase& c = GetParam();
    // Absolute and empty paths are used as given; joining the empty one would turn it into the
    // fixture folder and make the empty case test a folder.
    const QString p = q(c.path).startsWith(QLatin1Char('/')) || q(c.path).isEmpty()
        ? q(c.path)
        : path(q(c.path));
    EXPECT_EQ(FileExists(p), c.exists);
    EXPECT_EQ(IsFolder(p), c.folder);
    EXPECT_EQ(IsOpenableFile(p), c.openable);
}
// Only regular files and links to them are openable. A path through a file ("file.jpg/x") and the
// literal name "*.jpg" do not exist, because wildcards are not expanded here.
INSTANTIATE_TEST_SUITE_P(Paths, ProbeTest,
    ::testing::Values(ProbeCase {"file", "file.jpg", true, false, true},
        ProbeCase {"hidden_file", ".hidden.jpg", true, false, true},
        ProbeCase {"folder", "folder", true, true, false},
        ProbeCase {"folder_with_separator", "folder/", true, true, false},
        ProbeCase {"missing", "missing.jpg", false, false, false},
        ProbeCase {"inside_missing_folder", "missing/file.jpg", false, false, false},
        ProbeCase {"file_as_folder", "file.jpg/x", false, false, false},
        ProbeCase {"link_to_file", "link.jpg", true, false, true},
        ProbeCase {"dangling_link", "dangling.jpg", false, false, false},
        // A named pipe opens without a writer only because the probe does not wait.
        ProbeCase {"named_pipe", "pipe", true, false, false},
        ProbeCase {"wildcard_name", "*.jpg", false, false, false},
        ProbeCase {"root", "/", true, true, false},
        ProbeCase {"network_like_root", "//", true, true, false},
        ProbeCase {"empty", "", false, false, false}));

TEST_F(FileSystemTest, FileHeldOpenForWritingIsStillOpenable)
{
    make(QStringLiteral("busy.jpg"));
    QFile held(path(QStringLiteral("busy.jpg")));
    // The file stays open for reading and writing while it is probed, so an open writer must not
    // block the probe.
    ASSERT_TRUE(held.open(QIODevice::ReadWrite));
    EXPECT_TRUE(IsOpenableFile(held.fileName()));
}

TEST_F(FileSystemTest, UnreadableFileIsNotOpenable)
{
    make(QStringLiteral("secret.jpg"));
    const QByteArray native = QFile::encodeName(path(QStringLiteral("secret.jpg")));
    // Mode 0 removes every permission bit.
    ASSERT_EQ(::chmod(native.constData(), 0), 0);
    // When the process can still read the file, IsOpenableFile would rightly succeed, so the test
    // skips rather than fails.
    if (::access(native.constData(), R_OK) == 0) {
        GTEST_SKIP() << "running with rights that read any file";
    }
    EXPECT_TRUE(FileExists(path(QStringLiteral("secret.jpg"))));
    EXPECT_FALSE(IsOpenableFile(path(QStringLiteral("secret.jpg"))));
}

struct AttributeCase {
    const char* name;
    const char* path;
    int bits;
};
void PrintTo(const AttributeCase& c, std::ostream* os)
{
    *os << c.name;
}
// FileAttributes returns bits that the cases combine: 32 for a file, 16 for a folder, plus 2 for a
// dot name and plus 1024 for a link. So ".linkfile" is 32 + 2 + 1024 = 1058, and "linkfolder/" is
// 16 + 1024 = 1040.
class AttributeTest : public FileSystemTest, public ::testing::WithParamInterface<AttributeCase> {
protected:
    void SetUp() override
    {
        FileSystemTest::SetUp();
        make(QStringLiteral("file.jpg"));
        make(QStringLiteral(".hidden.jpg"));
        QDir(dir.path()).mkpath(QStringLiteral(".hiddenfolder"));
        QDir(dir.path()).mkpath(QStringLiteral("folder"));
        QFile::link(path(QStringLiteral("folder")), path(QStringLiteral("linkfolder")));
        // The link's own name starts with a dot, so it is hidden even though its target is not.
        QFile::link(path(QStringLiteral("file.jpg")), path(QStringLiteral(".linkfile")));
    }
};
TEST_P(AttributeTest, Bits)
{
    EXPECT_EQ(FileAttributes(path(q(GetParam().path))), GetParam().bits);
}
INSTANTIATE_TEST_SUITE_P(Paths, AttributeTest,
    ::testing::Values(AttributeCase {"file_is_archive", "file.jpg", 32},
        AttributeCase {"hidden_file", ".hidden.jpg", 34}, AttributeCase {"folder", "folder", 16},
        AttributeCase {"folder_listed_form", "folder/", 16},
        AttributeCase {"hidden_folder", ".hiddenfolder/", 18},
        AttributeCase {"link_to_folder_is_reparse_point", "linkfolder/", 1040},
        AttributeCase {"hidden_link_to_file", ".linkfile", 1058}));

TEST_F(FileSystemTest, AttributesOfMissingPathFailWithPathNotFound)
{
    // FAIL is reached only if no exception is thrown; any exception other than StatementError
    // escapes and gtest reports it.
    try {
        FileAttributes(path(QStringLiteral("missing")));
        FAIL() << "no failure";
    } catch (const StatementError& e) {
        EXPECT_EQ(e.number(), 76);
    }
}

TEST_F(FileSystemTest, ListFilesOfMissingOrEmptyFolderIsEmpty)
{
    // A missing folder gives an empty list instead of an error.
    EXPECT_TRUE(ListFiles(path(QStringLiteral("missing")), QStringLiteral("*.*")).isEmpty());
    QDir(dir.path()).mkdir(QStringLiteral("empty"));
    EXPECT_TRUE(ListFiles(path(QStringLiteral("empty")), QStringLiteral("*.*")).isEmpty());
}

TEST_F(FileSystemTest, ListFilesInNaturalCaseInsensitiveOrder)
{
    for (const char* name :
        {"IMG_10.jpg", "img_2.JPG", "IMG_1.jpg", "b.jpg", "A.jpg", ".h.jpg", "c.png", "~tmp.jpg"}) {
        make(q(name));
    }
    // A folder and a link to it carry names that match "*.jpg", so the expected list shows that
    // only files are returned.
    QDir(dir.path()).mkdir(QStringLiteral("folder.jpg"));
    QFile::link(path(QStringLiteral("folder.jpg")), path(QStringLiteral("linkfolder.jpg")));
    const QStringList expected {QStringLiteral(".h.jpg"), QStringLiteral("A.jpg"),
        QStringLiteral("b.jpg"), QStringLiteral("IMG_1.jpg"), QStringLiteral("img_2.JPG"),
        QStringLiteral("IMG_10.jpg"), QStringLiteral("~tmp.jpg")};
    // c.png is excluded by the pattern, while dot and '~' names stay. The order ignores case and
    // takes numbers by value, with '.' first and '~' last.
    EXPECT_EQ(ListFiles(dir.path(), QStringLiteral("*.jpg")), expected);
    // A trailing separator on the folder must give the same list.
    EXPECT_EQ(ListFiles(dir.path() + QLatin1Char('/'), QStringLiteral("*.jpg")), expected);
    // All eight written files match "*.*", including c.png; the folder and its link are still left
    // out.
    EXPECT_EQ(ListFiles(dir.path(), QStringLiteral("*.*")).size(), 8);
}

TEST_F(FileSystemTest, CopyFileCheckedCopiesOnlyWhenItCan)
{
    test::writeFile(path(QStringLiteral("src.bmp")), "new");
    test::writeFile(path(QStringLiteral("dst.bmp")), "old");
    // Each of these three calls must return quietly and change nothing: a missing destination
    // folder, a missing source and a blank source all leave dst.bmp as "old".
    CopyFileChecked(path(QStringLiteral("src.bmp")), path(QStringLiteral("missing/dst.bmp")));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("missing/dst.bmp"))));
    CopyFileChecked(path(QStringLiteral("nothere.bmp")), path(QStringLiteral("dst.bmp")));
    EXPECT_EQ(test::readFile(path(QStringLiteral("dst.bmp"))), "old");
    CopyFileChecked(QStringLiteral("   "), path(QStringLiteral("dst.bmp")));
    EXPECT_EQ(test::readFile(path(QStringLiteral("dst.bmp"))), "old");
    // An existing destination is replaced; a doubled separator is forgiven.
    CopyFileChecked(path(QStringLiteral("src.bmp")), dir.path() + QStringLiteral("//dst.bmp"));
    EXPECT_EQ(test::readFile(path(QStringLiteral("dst.bmp"))), "new");
}

TEST_F(FileSystemTest, CopyFileQuietReplacesALinkWithoutWritingThroughIt)
{
    test::writeFile(path(QStringLiteral("src.bmp")), "new");
    test::writeFile(path(QStringLiteral("precious.txt")), "precious");
    // dst.bmp is a symbolic link to precious.txt before the copy.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("precious.txt")), path(QStringLiteral("dst.bmp"))));
    CopyFileQuiet(path(QStringLiteral("src.bmp")), path(QStringLiteral("dst.bmp")));
    // The link itself is replaced by a plain file, so the target's content survives untouched.
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("dst.bmp"))).isSymLink());
    EXPECT_EQ(test::readFile(path(QStringLiteral("dst.bmp"))), "new");
    EXPECT_EQ(test::readFile(path(QStringLiteral("precious.txt"))), "precious");
}

TEST_F(FileSystemTest, CopyFileQuietOntoAFolderLeavesEverythingAsItWas)
{
    test::writeFile(path(QStringLiteral("src.bmp")), "new");
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    // Copying onto a folder must neither turn it into a file nor put anything inside it.
    CopyFileQuiet(path(QStringLiteral("src.bmp")), path(QStringLiteral("folder")));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("folder"))).isDir());
    EXPECT_EQ(
        QDir(path(QStringLiteral("folder"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList());
}

} // namespace
