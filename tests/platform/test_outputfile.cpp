// The file both roads write the video into: what it replaces, what it leaves behind.

#include "platform/outputfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace stillreel;

namespace {

// A failed ASSERT here ends only this helper, so the calling test carries on unless it checks for
// fatal failures itself.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Returns the marker text instead of an empty array when opening fails, so a missing target or a
// dangling link compares unequal to a file that holds no bytes.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The state the target path is in before the output file is opened; prepare() builds each one.
enum class Before {
    Nothing,
    RegularFile, // mode 0640
    LinkToFile, // a link to a file outside the folder
    DanglingLink,
};

struct ReplaceCase {
    const char* name;
    Before before;
    bool named; // as on a file system without unnamed files
};

void PrintTo(const ReplaceCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each test gets a fresh temporary folder with "out", where the target lives, and a sibling
// "elsewhere", so a link at the target points outside the folder being written.
class Replacing : public ::testing::TestWithParam<ReplaceCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("elsewhere"))));
    }
    QString folder() const { return m_dir.filePath(QStringLiteral("out")); }
    QString target() const { return m_dir.filePath(QStringLiteral("out/output.avi")); }
    QString precious() const { return m_dir.filePath(QStringLiteral("elsewhere/precious.txt")); }
    // Hidden and system entries are listed too, so any dot-named partial file the writer leaves in
    // the folder is caught.
    QStringList names() const
    {
        return QDir(folder()).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    void prepare(Before before)
    {
        switch (before) {
        case Before::Nothing: break;
        case Before::RegularFile:
            writeBytes(target(), "the old video");
            // The unusual mode lets the commit test check that the replacement takes over the old
            // file's permission bits.
            ASSERT_EQ(::chmod(QFile::encodeName(target()).constData(), 0640), 0);
            break;
        case Before::LinkToFile:
            writeBytes(precious(), "precious");
            ASSERT_TRUE(QFile::link(precious(), target()));
            break;
        // precious() is never written in this case, so the link points at nothing.
        case Before::DanglingLink: ASSERT_TRUE(QFile::link(precious(), target())); break;
        }
    }
    // GetParam().named picks openNamed(), which gives the file a partial name from the start,
    // instead of open(), which leaves it unnamed.
    bool open(OutputFile& file) const { return GetParam().named ? file.openNamed() : file.open(); }

    QTemporaryDir m_dir;
};

TEST_P(Replacing, PutsARegularFileInPlaceAndNeverWritesThroughALink)
{
    const ReplaceCase& c = GetParam();
    prepare(c.before);
    {
        OutputFile file(target());
        ASSERT_TRUE(open(file)) << file.errorText().toStdString();
        ASSERT_EQ(file.device().write("the new video"), 13);
        // Until complete, the new file has no name or one of the unfinished pattern.
        EXPECT_EQ(file.partialName().isEmpty(), !c.named);
        for (const QString& name : names()) {
            EXPECT_TRUE(name == QStringLiteral("output.avi") || isPartialNameOf(name, target()))
                << name.toStdString();
        }
        // Before commit the target still shows what was there: the old bytes, the bytes behind the
        // link, or the unreadable marker when nothing or a dangling link is there.
        EXPECT_EQ(readBytes(target()),
            c.before == Before::RegularFile      ? QByteArray("the old video")
                : c.before == Before::LinkToFile ? QByteArray("precious")
                                                 : QByteArray("<unreadable>"));
        ASSERT_TRUE(file.commit()) << file.errorText().toStdString();
    }
    const QFileInfo written(target());
    EXPECT_FALSE(written.isSymLink());
    EXPECT_TRUE(written.isFile());
    EXPECT_EQ(readBytes(target()), QByteArray("the new video"));
    // After commit only output.avi is left, so no partial file outlives a successful commit.
    EXPECT_EQ(names(), QStringList {QStringLiteral("output.avi")});
    if (c.before == Before::LinkToFile) {
        EXPECT_EQ(readBytes(precious()), QByteArray("precious"));
    }
    if (c.before == Before::DanglingLink) {
        // The link's target is still absent, so commit replaced the dangling link instead of
        // writing through it.
        EXPECT_FALSE(QFileInfo::exists(precious()));
    }
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(target()).constData(), &info), 0);
    // Only a replaced regular file had a mode to keep; the other cases have no earlier mode to
    // compare.
    if (c.before == Before::RegularFile) {
        EXPECT_EQ(info.st_mode & 0777, 0640u);
    }
}

// finish() without commit(), then leaving the scope, must restore the folder listing taken before
// the file was opened.
TEST_P(Replacing, ThrownAwayLeavesTheOldFileAndNothingElse)
{
    const ReplaceCase& c = GetParam();
    prepare(c.before);
    const QStringList before = names();
    {
        OutputFile file(target());
        ASSERT_TRUE(open(file)) << file.errorText().toStdString();
        ASSERT_EQ(file.device().write("half a video"), 12);
        ASSERT_TRUE(file.finish()); // named, but not in place
    }
    EXPECT_EQ(names(), before);
    if (c.before == Before::RegularFile) {
        EXPECT_EQ(readBytes(target()), QByteArray("the old video"));
    }
    if (c.before == Before::LinkToFile) {
        EXPECT_TRUE(QFileInfo(target()).isSymLink());
        EXPECT_EQ(readBytes(precious()), QByteArray("precious"));
    }
}

// Four earlier states, each opened once with open() and once with openNamed().
INSTANTIATE_TEST_SUITE_P(OutputFile, Replacing,
    ::testing::Values(ReplaceCase {"nothing", Before::Nothing, false},
        ReplaceCase {"regularFile", Before::RegularFile, false},
        ReplaceCase {"linkToFile", Before::LinkToFile, false},
        ReplaceCase {"danglingLink", Before::DanglingLink, false},
        ReplaceCase {"namedNothing", Before::Nothing, true},
        ReplaceCase {"namedRegularFile", Before::RegularFile, true},
        ReplaceCase {"namedLinkToFile", Before::LinkToFile, true},
        ReplaceCase {"namedDanglingLink", Before::DanglingLink, true}),
    [](const auto& row) { return std::string(row.param.name); });

// open() succeeds even with a directory at the target, because the data is written elsewhere
// first; only commit() finds the directory and fails.
TEST(OutputFile, AFolderInTheWayIsNamedWithTheReason)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("output.avi"));
    ASSERT_TRUE(QDir().mkdir(target));
    OutputFile file(target);
    ASSERT_TRUE(file.open());
    ASSERT_EQ(file.device().write("video"), 5);
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(file.errorText(), QStringLiteral("cannot replace %1: Is a directory").arg(target));
    file.discard();
    // Only files are listed, so the output.avi directory itself is not counted; discard() must
    // have removed the partial data.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// With the parent folder missing, open() itself fails, and the error text gives the path and the
// system's reason.
TEST(OutputFile, AMissingFolderIsNamedWithTheReason)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("gone/output.avi"));
    OutputFile file(target);
    EXPECT_FALSE(file.open());
    EXPECT_EQ(
        file.errorText(), QStringLiteral("cannot write %1: No such file or directory").arg(target));
}

// A leftover is removed only when it is one of ours and its writer is gone.
struct LeftoverCase {
    // Each case places one entry with this name next to the target output.avi and says whether
    // removeLeftovers() should delete it.
    const char* name;
    const char* file;
    enum { Unheld, HeldByAWriter, Link } kind;
    bool removed;
};

void PrintTo(const LeftoverCase& c, std::ostream* os)
{
    *os << c.name;
}

class Leftovers : public ::testing::TestWithParam<LeftoverCase> { };

TEST_P(Leftovers, OnlyFilesOfTheDeadAreRemoved)
{
    const LeftoverCase& c = GetParam();
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("output.avi"));
    const QString path = dir.filePath(QString::fromLatin1(c.file));
    const QString other = dir.filePath(QStringLiteral("other.txt"));
    writeBytes(other, "not ours");
    int held = -1;
    if (c.kind == LeftoverCase::Link) {
        ASSERT_TRUE(QFile::link(other, path));
    } else {
        writeBytes(path, "half a video");
    }
    if (c.kind == LeftoverCase::HeldByAWriter) {
        // Holding an exclusive flock on the leftover makes it look like a file a live writer still
        // has open.
        held = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    EXPECT_EQ(removeLeftovers(target), c.removed ? 1 : 0);
    // For the link case, presence is also checked with isSymLink(), since exists() follows the
    // link.
    EXPECT_EQ(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), !c.removed);
    // The file a link points at is never touched, even when the link itself has a leftover's name.
    EXPECT_EQ(readBytes(other), QByteArray("not ours"));
    if (held >= 0) {
        ::close(held);
    }
}

// Only deadRun is removed. Leftovers must be the target name, a dot, six letters or digits, and
// ".part", with no lock held and not a link. The other cases break one of these rules: five
// characters, a hyphen, another video's name, or no ".part" at all.
INSTANTIATE_TEST_SUITE_P(OutputFile, Leftovers,
    ::testing::Values(
        LeftoverCase {"deadRun", "output.avi.aB3xY9.part", LeftoverCase::Unheld, true},
        LeftoverCase {
            "runningWriter", "output.avi.aB3xY9.part", LeftoverCase::HeldByAWriter, false},
        LeftoverCase {"linkOfThePattern", "output.avi.aB3xY9.part", LeftoverCase::Link, false},
        LeftoverCase {"userBackup", "output.avi.backup", LeftoverCase::Unheld, false},
        LeftoverCase {"otherLength", "output.avi.aB3xY.part", LeftoverCase::Unheld, false},
        LeftoverCase {"otherVideo", "film.avi.aB3xY9.part", LeftoverCase::Unheld, false},
        LeftoverCase {"notARandomPart", "output.avi.a-3xY9.part", LeftoverCase::Unheld, false}),
    [](const auto& row) { return std::string(row.param.name); });

// The writer's own lock keeps a sweep by another run away from a file still being written.
TEST(OutputFile, ASweepLeavesAFileStillBeingWritten)
{
    // Both writers are finished but never committed and are still alive, so each still holds its
    // lock. After finish() even the open() file has a partial name, and the sweep must leave both
    // in place and return 0.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("output.avi"));
    OutputFile writing(target);
    ASSERT_TRUE(writing.openNamed());
    ASSERT_TRUE(writing.finish());
    OutputFile unnamed(target);
    ASSERT_TRUE(unnamed.open());
    ASSERT_TRUE(unnamed.finish());
    EXPECT_EQ(removeLeftovers(target), 0);
    EXPECT_TRUE(QFileInfo::exists(writing.partialName()));
    EXPECT_TRUE(QFileInfo::exists(unnamed.partialName()));
}

} // namespace
