// The work folders of runs: each run's own, private, and removed once no live process owns
// it, never while one does.

#include "create/workfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace stillreel;

namespace {

// Another process holding the lock of a work folder, as a running program does.
class LockHolder {
public:
    // Forks a child that opens (creating if needed) the lock file, takes an exclusive flock on it,
    // reports 'y' or 'n' through a pipe and then sleeps forever. The constructor returns only
    // after that byte arrives, so the lock is held once construction ends. A flock lock is
    // released by the kernel when its process dies, which is how kill() makes a lock stale without
    // touching the file.
    explicit LockHolder(const QString& lockFile)
    {
        const QByteArray path = QFile::encodeName(lockFile);
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only calls that are safe after fork() in a process with threads.
            const int fd = ::open(path.constData(), O_RDWR | O_CREAT, 0600);
            // flock with LOCK_EX waits while another process holds the lock; a failed open or
            // flock reports 'n'.
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        // The parent's write end is closed first, so if the child dies before writing, read
        // returns 0 instead of blocking.
        char ok = 0;
        EXPECT_EQ(::read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 'y');
        ::close(ready[0]);
    }
    ~LockHolder() { kill(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // As kill -9: the process cannot clear anything up.
    void kill()
    {
        // Reaping with waitpid leaves no zombie; setting m_pid to -1 makes the destructor a no-op
        // after an explicit kill.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

// Builds a folder holding a leftover frame and, if asked, an empty sibling "<folder>.lock" that no
// process holds.
void makeRunFolder(const QString& folder, bool withLockFile)
{
    ASSERT_TRUE(QDir().mkdir(folder));
    QFile frame(folder + QStringLiteral("/Slide1.bmp"));
    ASSERT_TRUE(frame.open(QIODevice::WriteOnly));
    frame.write("BM left behind");
    if (withLockFile) {
        QFile lock(folder + QStringLiteral(".lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    }
}

TEST(RunWorkFolder, EachRunGetsAFreshPrivateFolderRemovedAtItsEnd)
{
    QTemporaryDir temp;
    const QString folder = privateFolder(temp.path());
    QString first, second;
    {
        RunWorkFolder a, b;
        QString error;
        ASSERT_TRUE(a.create(temp.path(), error)) << error.toStdString();
        ASSERT_TRUE(b.create(temp.path(), error)) << error.toStdString();
        first = a.paths().workFolder;
        second = b.paths().workFolder;
        EXPECT_NE(first, second);
        EXPECT_EQ(QFileInfo(first).path(), folder);
        EXPECT_EQ(a.paths().converterFile, first + QStringLiteral("/stillreel-pngconv"));
        // 0x0077 covers Qt's group and other permission bits; zero means that only the owner has
        // access.
        EXPECT_EQ(QFile::permissions(folder) & 0x0077, 0) << "no access for group or others";
        EXPECT_EQ(QFile::permissions(first) & 0x0077, 0);
        EXPECT_TRUE(QDir(first).isEmpty());
        QFile frame(frameFilePath(first, 1));
        ASSERT_TRUE(frame.open(QIODevice::WriteOnly));
        // A live run's folder survives another run's sweep.
        EXPECT_EQ(removeStaleWorkFolders(folder), 0);
        EXPECT_EQ(workFoldersIn(folder).size(), 2);
    }
    // Destroying a RunWorkFolder removes its folder and its lock file.
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_FALSE(QFile::exists(first + QStringLiteral(".lock")));
    EXPECT_TRUE(workFoldersIn(folder).isEmpty());
}

TEST(RunWorkFolder, FoldersOfDeadRunsGoThoseOfLiveRunsStay)
{
    QTemporaryDir temp;
    const QString folder = privateFolder(temp.path());
    QString error;
    ASSERT_TRUE(preparePrivateFolder(folder, error)) << error.toStdString();
    const QDir dir(folder);
    const auto at = [&](const char* name) { return dir.filePath(QLatin1String(name)); };

    makeRunFolder(at("run-exited"), true);
    // The temporary LockHolder is killed at once, leaving a lock file that no process holds.
    LockHolder(at("run-exited.lock")).kill(); // held once, by a process now gone
    makeRunFolder(at("run-killed"), true);
    LockHolder killed(at("run-killed.lock"));
    killed.kill();
    makeRunFolder(at("run-nolock"), false); // died before it took its lock
    makeRunFolder(at("run-live"), true);
    LockHolder live(at("run-live.lock"));
    RunWorkFolder own;
    // create also sweeps: after it, the later counts show that run-exited, run-killed and
    // run-nolock are all gone.
    ASSERT_TRUE(own.create(temp.path(), error)) << error.toStdString();
    const QString ownName = QFileInfo(own.paths().workFolder).fileName();
    EXPECT_FALSE(workFoldersIn(folder).contains(QStringLiteral("run-exited")))
        << "a new run clears the dead runs away";

    makeRunFolder(at("run-exited"), true);
    // Only the recreated run-exited is removed, so the count is 1; the live run's files stay.
    EXPECT_EQ(removeStaleWorkFolders(folder), 1);
    QStringList kept {QStringLiteral("run-live"), ownName};
    kept.sort();
    EXPECT_EQ(workFoldersIn(folder), kept);
    EXPECT_TRUE(QFile::exists(at("run-live/Slide1.bmp")));
    EXPECT_FALSE(QFile::exists(at("run-killed.lock")));

    // Once its holder dies, run-live's folder becomes stale and the next sweep removes it.
    live.kill();
    EXPECT_EQ(removeStaleWorkFolders(folder), 1);
    EXPECT_EQ(workFoldersIn(folder), QStringList {ownName});
    // Besides this run's lock, only sweep.lock remains; the sweep does not remove it.
    QStringList locks = dir.entryList(QDir::Files | QDir::Hidden);
    locks.sort();
    EXPECT_EQ(
        locks, (QStringList {ownName + QStringLiteral(".lock"), QStringLiteral("sweep.lock")}));
}

TEST(RunWorkFolder, CopyIntoTheWorkFolderTellsAMissingSourceFromAFullFolder)
{
    QTemporaryDir temp;
    const QString source = temp.filePath(QStringLiteral("a.bmp"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(5000, 'x'));
    file.close();
    const QString target = temp.filePath(QStringLiteral("Slide1.bmp"));
    // 0 means success. -1 is returned for a missing source or a folder given as the source, and an
    // errno value such as ENOENT for a target that cannot be created.
    EXPECT_EQ(copyIntoWorkFolder(source, target), 0);
    EXPECT_EQ(QFileInfo(target).size(), 5000);
    EXPECT_EQ(copyIntoWorkFolder(temp.filePath(QStringLiteral("gone.bmp")), target), -1);
    EXPECT_EQ(copyIntoWorkFolder(temp.path(), target), -1) << "a folder is no picture";
    EXPECT_EQ(copyIntoWorkFolder(source, temp.filePath(QStringLiteral("no/Slide2.bmp"))), ENOENT);
    EXPECT_FALSE(isNoRoomError(ENOENT));
    for (const int error : {ENOSPC, EDQUOT, EFBIG, EIO, EROFS}) {
        EXPECT_TRUE(isNoRoomError(error)) << error;
    }
    EXPECT_EQ(roomCheck(temp.path(), 4096), 0);
    // 2^62 bytes cannot fit on any disk, so ENOSPC is returned.
    EXPECT_EQ(roomCheck(temp.path(), qint64(1) << 62), ENOSPC);
    // Only a.bmp and Slide1.bmp remain, so the file roomCheck writes to probe the space is gone.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files).size(), 2) << "the probe is removed";
}

} // namespace

int main(int argc, char** argv)
{
    // The QCoreApplication lives for the whole test run; InitGoogleTest then takes its own flags
    // out of argv.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
