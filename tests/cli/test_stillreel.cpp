// Runs the built `stillreel` the way a user or a script does.

#include "engine/videofixtures.h"
#include "platform/codecs.h"
#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
    QByteArray errBytes; // as the terminal gets them
};

// memoryLimit: the address space the tool may use, in bytes; fileLimit: the largest file it
// may write, as on a disk that fills up; 0 for no limit. `extra`: variables set for the run.
Outcome runStillreel(const QStringList& arguments, const QString& workingFolder = QString(),
    rlim_t memoryLimit = 0, rlim_t fileLimit = 0, const QProcessEnvironment& extra = {})
{
    QProcess process;
    process.setChildProcessModifier([memoryLimit, fileLimit] {
        if (memoryLimit > 0) {
            const rlimit limit {memoryLimit, memoryLimit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (fileLimit > 0) {
            const rlimit limit {fileLimit, fileLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails as on a full disk
        }
    });
    // No display and no terminal: the tool must need neither.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(STILLREEL_CLI_PATH), arguments);
    EXPECT_TRUE(process.waitForFinished(60'000));
    const QByteArray err = process.readAllStandardError();
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
        QString::fromUtf8(err), err};
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void savePicture(const QString& path, QSize size, QRgb colour)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path));
}

class StillreelRuns : public testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

struct FailureCase {
    const char* name;
    const char* arguments; // {dir} stands for the test's scratch folder
    int exitCode;
    const char* firstLine; // part of the first line on stderr
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailingRun : public StillreelRuns, public testing::WithParamInterface<FailureCase> { };

TEST_P(FailingRun, SaysWhyOnOneLineAndExitsWithItsCode)
{
    writeBytes(path(QStringLiteral("junk/a.jpg")), "not a picture");
    writeBytes(path(QStringLiteral("junk/b.png")), "not a picture either");
    QDir().mkpath(path(QStringLiteral("empty")));
    QDir().mkpath(path(QStringLiteral("out")));
    savePicture(path(QStringLiteral("pics/one.png")), {8, 6}, qRgb(1, 2, 3));
    // Wider than any codec takes; wider than Motion JPEG takes, not than full frames.
    savePicture(path(QStringLiteral("wide/w.png")), {32768, 8}, qRgb(1, 2, 3));
    savePicture(path(QStringLiteral("mid/m.png")), {16385, 8}, qRgb(1, 2, 3));

    QStringList arguments = QString::fromUtf8(GetParam().arguments).split(QLatin1Char(' '));
    for (QString& argument : arguments) {
        argument.replace(QStringLiteral("{dir}"), m_dir.path());
    }
    const Outcome outcome = runStillreel(arguments);
    EXPECT_EQ(outcome.exitCode, GetParam().exitCode) << outcome.err.toStdString();
    const QString firstLine = outcome.err.section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(firstLine.startsWith(QStringLiteral("stillreel: "))) << firstLine.toStdString();
    EXPECT_TRUE(firstLine.contains(QString::fromUtf8(GetParam().firstLine)))
        << firstLine.toStdString();
    EXPECT_EQ(outcome.err.contains(QStringLiteral("Usage: stillreel")), GetParam().exitCode == 2);
    EXPECT_TRUE(outcome.out.isEmpty());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("out/output.avi"))));
}

INSTANTIATE_TEST_SUITE_P(Cli, FailingRun,
    testing::Values(FailureCase {"BadFlag", "--colour red -o {dir}/out {dir}/pics", 2,
                        "Unknown option 'colour'"},
        FailureCase {"FpsNotANumber", "--fps fast -o {dir}/out {dir}/pics", 2, "'fast'"},
        FailureCase {"NoInput", "-o {dir}/out", 2, "no input"},
        FailureCase {"MissingOutputFolder", "-o {dir}/nowhere {dir}/pics", 1,
            "output folder does not exist"},
        FailureCase {"MissingFolderOfAviFile", "-o {dir}/nowhere/film.avi {dir}/pics", 1,
            "output folder does not exist"},
        FailureCase {"MissingFolderOfMp4File", "-o {dir}/nowhere/film.mp4 {dir}/pics", 1,
            "output folder does not exist"},
        FailureCase {"NameOfAFormatNotWritten", "-o {dir}/out/film.mov {dir}/pics", 2,
            "not .mov; end the name in .avi, .mp4 or .mkv"},
        FailureCase {"CodecTheFileTypeRefuses", "--codec mjpeg -o {dir}/out/film.mp4 {dir}/pics", 2,
            "MP4 takes H.264 or MPEG-4 video"},
        FailureCase {"EmptyInputFolder", "-o {dir}/out {dir}/empty", 1, "no pictures found"},
        FailureCase {"MissingInput", "-o {dir}/out {dir}/gone.jpg", 1, "gone.jpg"},
        FailureCase {"OnlyUnreadablePictures", "-q -o {dir}/out {dir}/junk", 1, "a.jpg"},
        FailureCase {"NoCodecTakesTheSize", "-q --codec mjpeg -o {dir}/out {dir}/wide", 1,
            "no video was written: no codec takes frames of 32768 x 8 pixels: Full Frames "
            "(Uncompressed): at most 32767 x 32767 pixels; Motion JPEG: at most 16384 x 16384 "
            "pixels"},
        FailureCase {"ChosenCodecCannotTakeTheSize", "-q --codec mjpeg -o {dir}/out {dir}/mid", 1,
            "Motion JPEG takes frames up to 16384 x 16384 pixels; these pictures need 16385 x 8 "
            "(--codec raw takes them)"},
        FailureCase {"CrossfadeTooLong",
            "-q --crossfade 5 --pause 2 -o {dir}/out {dir}/pics {dir}/pics", 1,
            "no video was written: A crossfade of 5 seconds is too long: one.png shows for 2 "
            "seconds; the longest crossfade that fits is 4 seconds."},
        FailureCase {"UnknownFill", "--fill fog -o {dir}/out {dir}/pics", 2,
            "--fill must be black, crop or blur, not 'fog'"},
        FailureCase {"MotionRateNotOffered", "--motion-fps 24 -o {dir}/out {dir}/pics", 2,
            "--motion-fps must be 25, 30, 50 or 60, not '24'"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(StillreelRuns, OnlyUnreadablePicturesNameEachAndWriteNothing)
{
    writeBytes(path(QStringLiteral("junk/a.jpg")), "not a picture");
    writeBytes(path(QStringLiteral("junk/b.png")), "not a picture either");
    writeBytes(path(QStringLiteral("out/output.avi")), "the previous video");
    const Outcome outcome = runStillreel(
        {QStringLiteral("-o"), path(QStringLiteral("out")), path(QStringLiteral("junk"))});
    EXPECT_EQ(outcome.exitCode, 1);
    const QStringList lines = outcome.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << outcome.err.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("a.jpg")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("b.png")));
    EXPECT_EQ(
        lines[2], QStringLiteral("stillreel: no video was written: no picture could be read"));
    // The earlier video is untouched and nothing half-written is left beside it.
    QFile previous(path(QStringLiteral("out/output.avi")));
    ASSERT_TRUE(previous.open(QIODevice::ReadOnly));
    EXPECT_EQ(previous.readAll(), QByteArray("the previous video"));
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files).size(), 1);
}

// A hostile name can neither retitle nor clear the terminal, nor leave broken UTF-8 on it:
// whatever names it, its control characters arrive escaped.
TEST_F(StillreelRuns, NamesReachTheTerminalEscaped)
{
    struct Row {
        QString file;
        QString shown;
    };
    const std::vector<Row> rows {
        {QStringLiteral("junk/\x1b]0;owned\a\x1b[2J.jpg"),
            QStringLiteral("junk/\\033]0;owned\\a\\033[2J.jpg: ")},
        {QStringLiteral("junk/line\nbreak\t.jpg"), QStringLiteral("junk/line\\nbreak\\t.jpg: ")},
        {QStringLiteral("junk/csi\u009b2J.jpg"), QStringLiteral("junk/csi\\302\\2332J.jpg: ")},
    };
    for (const Row& row : rows) {
        writeBytes(path(row.file), "not a picture");
    }
    // A name that is no UTF-8 at all, as a folder on a foreign disk may hold.
    const QByteArray foreign = QFile::encodeName(path(QStringLiteral("junk/"))) + "caf\xe9.jpg";
    const int fd = ::open(foreign.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const Outcome outcome = runStillreel({QStringLiteral("-o"), m_dir.path(),
        path(QStringLiteral("junk")), path(QStringLiteral("gone\x1b[2J.jpg"))});
    EXPECT_EQ(outcome.exitCode, 1);
    for (const Row& row : rows) {
        EXPECT_TRUE(outcome.err.contains(row.shown)) << row.shown.toStdString();
    }
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("gone\\033[2J.jpg: no such file")))
        << outcome.err.toStdString();
    for (const char byte : outcome.errBytes) {
        const auto code = static_cast<unsigned char>(byte);
        EXPECT_TRUE(code == '\n' || (code >= 0x20 && code != 0x7f))
            << "raw byte " << int(code) << " in " << outcome.errBytes.toStdString();
    }
    EXPECT_EQ(QString::fromUtf8(outcome.errBytes).toUtf8(), outcome.errBytes)
        << "stderr is not UTF-8 throughout";
    EXPECT_FALSE(outcome.errBytes.contains("\xc2\x9b"));
}

struct TooLargeCase {
    const char* name;
    bool withSmallPicture;
    int exitCode;
    // A picture turned upright needs a second copy of its pixels; one that lands in the
    // frame as stored is decoded straight into it, and fits.
    int orientation = 6;
};

void PrintTo(const TooLargeCase& c, std::ostream* os)
{
    *os << c.name;
}

class TooLargeForMemory : public StillreelRuns,
                          public testing::WithParamInterface<TooLargeCase> { };

// Under a memory limit the picture that does not fit is named once and left out; the tool
// neither dies nor leaves a partial file, and the pictures that fit still make the video.
// The same picture stored upright takes no more than its frame and is not left out.
TEST_P(TooLargeForMemory, IsNamedOnceAndLeftOut)
{
    if (!stillreel::test::kAddressSpaceLimitsWork) {
        GTEST_SKIP() << "an address-space limit cannot be tried under AddressSanitizer";
    }
    const QString big = path(QStringLiteral("big.png"));
    stillreel::test::writeLargePng(big, 16000, 16000, GetParam().orientation);
    QStringList arguments {
        QStringLiteral("-q"), QStringLiteral("-o"), path(QStringLiteral("out")), big};
    if (GetParam().withSmallPicture) {
        savePicture(path(QStringLiteral("small.png")), {8, 6}, qRgb(200, 10, 10));
        arguments << path(QStringLiteral("small.png"));
    }
    QDir().mkpath(path(QStringLiteral("out")));
    const Outcome outcome = runStillreel(arguments, QString(), rlim_t(1500) * 1000 * 1024);
    EXPECT_EQ(outcome.exitCode, GetParam().exitCode) << outcome.err.toStdString();
    const QStringList lines = outcome.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString leftOut
        = QStringLiteral("stillreel: cannot read %1: too large for the memory available; "
                         "it is left out")
              .arg(big);
    EXPECT_EQ(lines.filter(QStringLiteral("big.png")),
        GetParam().orientation ? QStringList {leftOut} : QStringList {})
        << outcome.err.toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("small.png")).isEmpty()) << outcome.err.toStdString();
    const QStringList left
        = QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left,
        GetParam().exitCode == 0 ? QStringList {QStringLiteral("output.avi")} : QStringList {});
}

INSTANTIATE_TEST_SUITE_P(Cli, TooLargeForMemory,
    testing::Values(TooLargeCase {"Alone", false, 1}, TooLargeCase {"BesideOneThatFits", true, 0},
        TooLargeCase {"StoredUprightFitsItsFrame", false, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(StillreelRuns, HelpAndVersionGoToStdout)
{
    const Outcome help = runStillreel({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(
        help.out.startsWith(QStringLiteral("Usage: stillreel [--pause SECONDS | --fps N]")));
    EXPECT_TRUE(help.err.isEmpty());
    const Outcome version = runStillreel({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("stillreel ")));
    const Outcome codecs = runStillreel({QStringLiteral("--codec"), QStringLiteral("list")});
    EXPECT_EQ(codecs.exitCode, 0);
    EXPECT_TRUE(codecs.out.startsWith(QStringLiteral("raw ")));
}

struct LoadCase {
    const char* codec;
    bool loadsCodecLibrary;
};

void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.codec;
}

class CodecLibrary : public StillreelRuns, public testing::WithParamInterface<LoadCase> { };

// FFmpeg's libraries and the hundred they bring cost a start dearly: a run whose codec is our
// own maps none of them, one that needs them loads them. The dynamic loader names every file
// it maps.
TEST_P(CodecLibrary, IsLoadedOnlyByARunThatNeedsIt)
{
    savePicture(path(QStringLiteral("pictures/1.png")), {64, 48}, qRgb(200, 120, 40));
    QProcessEnvironment loaderLog;
    loaderLog.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    const Outcome outcome = runStillreel(
        {QStringLiteral("--codec"), QString::fromLatin1(GetParam().codec), QStringLiteral("-o"),
            path(QStringLiteral("show.avi")), path(QStringLiteral("pictures"))},
        QString(), 0, 0, loaderLog);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    ASSERT_TRUE(outcome.err.contains(QStringLiteral("file=libQt6Core.so")))
        << "the dynamic loader logged nothing";
    EXPECT_EQ(
        outcome.err.contains(QStringLiteral("file=libavcodec.so")), GetParam().loadsCodecLibrary);
}

INSTANTIATE_TEST_SUITE_P(Cli, CodecLibrary,
    testing::Values(LoadCase {"mjpeg", false}, LoadCase {"raw", false}, LoadCase {"ffv1", true}));

struct FolderCase {
    const char* name;
    const char* extension; // empty: no --ext
    int frames;
};

void PrintTo(const FolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class FolderScan : public StillreelRuns, public testing::WithParamInterface<FolderCase> { };

// A folder is scanned like a folder dropped on the list: every openable file of the tree,
// but not names beginning with "~" or hidden files; with --ext only that extension.
TEST_P(FolderScan, TakesTheFilesTheListWouldTake)
{
    savePicture(path(QStringLiteral("trip/a.jpg")), {40, 30}, qRgb(200, 0, 0));
    savePicture(path(QStringLiteral("trip/b.png")), {40, 30}, qRgb(0, 200, 0));
    savePicture(path(QStringLiteral("trip/day 2/c.jpg")), {40, 30}, qRgb(0, 0, 200));
    savePicture(path(QStringLiteral("trip/.hidden.jpg")), {40, 30}, qRgb(9, 9, 9));
    savePicture(path(QStringLiteral("trip/~draft.jpg")), {40, 30}, qRgb(9, 9, 9));
    QStringList arguments {
        QStringLiteral("-q"), QStringLiteral("-o"), path(QStringLiteral("trip.avi"))};
    if (*GetParam().extension) {
        arguments << QStringLiteral("--ext") << QString::fromUtf8(GetParam().extension);
    }
    const Outcome outcome = runStillreel(arguments << path(QStringLiteral("trip")));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(QStringLiteral(": %1 frame").arg(GetParam().frames)))
        << outcome.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cli, FolderScan,
    testing::Values(FolderCase {"EveryPicture", "", 3}, FolderCase {"OnlyJpeg", "jpg", 2},
        FolderCase {"ExtensionWithDot", ".png", 1}),
    [](const auto& row) { return std::string(row.param.name); });

// ffprobe's view of the first video stream: codec, width, height, frames, time base.
QStringList probe(const QString& video)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
            QStringLiteral("-select_streams"), QStringLiteral("v:0"),
            QStringLiteral("-show_entries"),
            QStringLiteral("stream=codec_name,width,height,nb_read_frames,r_frame_rate"),
            QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), video});
    EXPECT_TRUE(ffprobe.waitForFinished(60'000));
    EXPECT_EQ(ffprobe.exitCode(), 0) << ffprobe.readAllStandardError().toStdString();
    return QString::fromUtf8(ffprobe.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST_F(StillreelRuns, WritesAVideoFfprobeReadsBack)
{
    if (!stillreel::avi::findCodecByShortName(QStringLiteral("mjpeg"))) {
        GTEST_SKIP() << "no Motion JPEG encoder in this build";
    }
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    savePicture(path(QStringLiteral("holiday/01 beach.jpg")), {320, 240}, qRgb(200, 120, 40));
    savePicture(path(QStringLiteral("holiday/02 tower.png")), {120, 200}, qRgb(20, 120, 240));
    savePicture(path(QStringLiteral("holiday/10 sunset.bmp")), {400, 200}, qRgb(250, 250, 20));
    writeBytes(path(QStringLiteral("holiday/03 broken.jpg")), "not a picture");
    savePicture(path(QStringLiteral("holiday/~skipped.jpg")), {900, 900}, qRgb(0, 0, 0));
    QDir().mkpath(path(QStringLiteral("Videos")));

    const Outcome outcome = runStillreel({QStringLiteral("--pause"), QStringLiteral("0.5"),
        QStringLiteral("-o"), path(QStringLiteral("Videos")), path(QStringLiteral("holiday"))});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    const QStringList lines = outcome.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << outcome.err.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("03 broken.jpg")));
    const QString video = path(QStringLiteral("Videos/output.avi"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("stillreel: wrote ") + video
        + QStringLiteral(": 3 frames of 400x200, 1.5 s, ")))
        << lines[1].toStdString();

    const QStringList probed = probe(video);
    EXPECT_TRUE(probed.contains(QStringLiteral("codec_name=mjpeg")))
        << probed.join(u' ').toStdString();
    EXPECT_TRUE(probed.contains(QStringLiteral("width=400")));
    EXPECT_TRUE(probed.contains(QStringLiteral("height=200")));
    EXPECT_TRUE(probed.contains(QStringLiteral("nb_read_frames=3")));
    EXPECT_TRUE(probed.contains(QStringLiteral("r_frame_rate=2/1")));
}

struct SizeCase {
    const char* codec;
    QSize picture;
    int exitCode;
    const char* line; // part of the last line on stderr
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.codec << " " << c.picture.width() << "x" << c.picture.height();
}

class FrameSize : public StillreelRuns, public testing::WithParamInterface<SizeCase> { };

// A size the codec cannot take is named with the codec's limit before anything is encoded;
// the summary gives the size the file stores.
TEST_P(FrameSize, IsRefusedWithTheCodecsLimitOrReportedAsStored)
{
    const SizeCase& c = GetParam();
    if (!stillreel::avi::findCodecByShortName(QString::fromLatin1(c.codec))) {
        GTEST_SKIP() << "no " << c.codec << " encoder in this build";
    }
    savePicture(path(QStringLiteral("pics/wide.png")), c.picture, qRgb(10, 120, 200));
    QDir().mkpath(path(QStringLiteral("out")));
    const Outcome outcome = runStillreel({QStringLiteral("--codec"), QString::fromLatin1(c.codec),
        QStringLiteral("-o"), path(QStringLiteral("out")), path(QStringLiteral("pics"))});
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err.toStdString();
    const QStringList lines = outcome.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().contains(QString::fromLatin1(c.line))) << lines.last().toStdString();
    EXPECT_EQ(
        QDir(path(QStringLiteral("out"))).entryList(QDir::Files).size(), c.exitCode == 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cli, FrameSize,
    testing::Values(SizeCase {"h264", {16500, 20}, 1,
                        "no video was written: H.264 (x264) takes frames up to 16384 x 16384 "
                        "pixels; these pictures need 16500 x 20"},
        SizeCase {"mpeg4", {8200, 20}, 1, "takes frames up to 8191 x 8191 pixels"},
        SizeCase {"h264", {101, 75}, 0, "1 frame of 102x76"},
        SizeCase {"mjpeg", {101, 75}, 0, "1 frame of 101x75"}),
    [](const auto& row) {
        return std::string(row.param.codec) + std::to_string(row.param.picture.width()) + "x"
            + std::to_string(row.param.picture.height());
    });

// Interrupting a run: Ctrl-C (SIGINT) or a termination request (SIGTERM) at a stage of the
// run ends it within a second, with the signal's exit status, the earlier video as it was and
// no partial file beside it.
enum class Stage {
    Early, // the partial file has just been made: the codec sets up, the first frames are made
    FramesStored, // frames reach the file; H.264 holds every frame of this list back, so for
                  // it this is the encoder's drain at the end
};

struct InterruptCase {
    std::string codec;
    Stage stage;
    int signalNumber;
};

std::string signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT: return "Sigint";
    case SIGTERM: return "Sigterm";
    case SIGHUP: return "Sighup";
    case SIGQUIT: return "Sigquit";
    case SIGPIPE: return "Sigpipe";
    default: return "Signal" + std::to_string(signalNumber);
    }
}

void PrintTo(const InterruptCase& c, std::ostream* os)
{
    *os << c.codec << (c.stage == Stage::Early ? " early" : " with frames stored") << " signal "
        << c.signalNumber;
}

// Noise compresses badly, so every codec works long enough on these to be caught in a stage.
class InterruptedRun : public testing::TestWithParam<InterruptCase> {
public:
    static void SetUpTestSuite()
    {
        s_pictures = new QTemporaryDir;
        QRandomGenerator random(17);
        for (int i = 0; i < kPictures; ++i) {
            QImage image(1280, 960, QImage::Format_RGB32);
            for (int y = 0; y < image.height(); ++y) {
                auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
                random.fillRange(row, image.width());
            }
            ASSERT_TRUE(image.save(
                s_pictures->filePath(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0'))),
                "JPEG", 95));
        }
    }
    static void TearDownTestSuite()
    {
        delete s_pictures;
        s_pictures = nullptr;
    }

protected:
    static constexpr int kPictures = 24;
    static inline QTemporaryDir* s_pictures = nullptr;

    // The partial video the process holds open in the output folder, named or not, exists,
    // and for FramesStored holds more than its headers.
    static bool reached(qint64 pid, const QDir& out, Stage stage)
    {
        const qint64 least = stage == Stage::Early ? 0 : 64 * 1024;
        const QByteArray folder = QFile::encodeName(out.canonicalPath()) + '/';
        const QByteArray fds = "/proc/" + QByteArray::number(pid) + "/fd/";
        for (int fd = 0; fd < 1024; ++fd) {
            const QByteArray link = fds + QByteArray::number(fd);
            char open[4096];
            const ssize_t length = ::readlink(link.constData(), open, sizeof open);
            struct stat info { };
            if (length > folder.size() && QByteArray(open, length).startsWith(folder)
                && !QByteArray(open, length).endsWith("/output.avi")
                && ::stat(link.constData(), &info) == 0 && S_ISREG(info.st_mode)
                && info.st_size >= least) {
                return true;
            }
        }
        return false;
    }

    // Starts a run into out/ over an earlier video; waits for the stage; true when reached.
    bool startAndReach(QProcess& process, const QString& codec, Stage stage)
    {
        QDir().mkpath(m_dir.filePath(QStringLiteral("out")));
        writeBytes(m_dir.filePath(QStringLiteral("out/output.avi")), kEarlierVideo);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QStringLiteral(STILLREEL_CLI_PATH),
            {QStringLiteral("-q"), QStringLiteral("--codec"), codec, QStringLiteral("-o"),
                m_dir.filePath(QStringLiteral("out")), s_pictures->path()});
        if (!process.waitForStarted()) {
            return false;
        }
        const QDir out(m_dir.filePath(QStringLiteral("out")));
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 120'000 && process.state() == QProcess::Running) {
            if (reached(process.processId(), out, stage)) {
                return true;
            }
            process.waitForFinished(5);
        }
        return false;
    }

    void expectEarlierVideoAlone() const
    {
        const QDir out(m_dir.filePath(QStringLiteral("out")));
        EXPECT_EQ(
            out.entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("output.avi")});
        QFile earlier(out.filePath(QStringLiteral("output.avi")));
        ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
        EXPECT_EQ(earlier.readAll(), kEarlierVideo);
    }

    const QByteArray kEarlierVideo = QByteArrayLiteral("the earlier video");
    QTemporaryDir m_dir;
};

TEST_P(InterruptedRun, EndsWithinASecondKeepingTheEarlierVideo)
{
    const InterruptCase& c = GetParam();
    if (!stillreel::avi::findCodecByShortName(QString::fromStdString(c.codec))) {
        GTEST_SKIP() << "no " << c.codec << " encoder in this build";
    }
    QProcess process;
    ASSERT_TRUE(startAndReach(process, QString::fromStdString(c.codec), c.stage))
        << "the run ended before the stage: " << process.readAllStandardError().toStdString();
    QElapsedTimer stopping;
    stopping.start();
    ASSERT_EQ(::kill(pid_t(process.processId()), c.signalNumber), 0);
    ASSERT_TRUE(process.waitForFinished(10'000));
    // A second is the promise; the bound leaves room for a busy machine.
    EXPECT_LT(stopping.elapsed(), 3000);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 128 + c.signalNumber);
    EXPECT_TRUE(process.readAllStandardError().contains("no video was written: interrupted"));
    expectEarlierVideoAlone();
}

std::vector<InterruptCase> interruptCases()
{
    std::vector<InterruptCase> cases;
    for (const char* codec : {"raw", "mjpeg", "ffv1", "mpeg4", "h264"}) {
        cases.push_back({codec, Stage::Early, SIGINT});
        cases.push_back({codec, Stage::FramesStored, SIGTERM});
        cases.push_back({codec, Stage::FramesStored, SIGINT});
    }
    // A closed terminal, Ctrl-\ and a reader gone from a pipe end a run the same way.
    for (const int signalNumber : {SIGHUP, SIGQUIT, SIGPIPE}) {
        cases.push_back({"raw", Stage::Early, signalNumber});
        cases.push_back({"mpeg4", Stage::FramesStored, signalNumber});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, InterruptedRun, testing::ValuesIn(interruptCases()), [](const auto& row) {
        return row.param.codec + (row.param.stage == Stage::Early ? "Early" : "FramesStored")
            + signalName(row.param.signalNumber);
    });

// A run killed outright cannot clean up: whatever it leaves beside the output is gone after
// the next run, which also removes what an earlier dead run left under the unfinished pattern.
class KilledRun : public InterruptedRun { };

TEST_P(KilledRun, LeavesNothingTheNextRunKeeps)
{
    const InterruptCase& c = GetParam();
    if (!stillreel::avi::findCodecByShortName(QString::fromStdString(c.codec))) {
        GTEST_SKIP() << "no " << c.codec << " encoder in this build";
    }
    const QDir out(m_dir.filePath(QStringLiteral("out")));
    QDir().mkpath(out.path());
    writeBytes(out.filePath(QStringLiteral("output.avi.Dead01.part")), "left by a dead run");
    QProcess process;
    ASSERT_TRUE(startAndReach(process, QString::fromStdString(c.codec), c.stage))
        << "the run ended before the stage: " << process.readAllStandardError().toStdString();
    ASSERT_EQ(::kill(pid_t(process.processId()), c.signalNumber), 0);
    ASSERT_TRUE(process.waitForFinished(10'000));

    savePicture(m_dir.filePath(QStringLiteral("small/one.png")), {16, 12}, qRgb(9, 8, 7));
    const Outcome next = runStillreel({QStringLiteral("-q"), QStringLiteral("-o"), out.path(),
        m_dir.filePath(QStringLiteral("small"))});
    EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
    EXPECT_EQ(
        out.entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("output.avi")});
}

INSTANTIATE_TEST_SUITE_P(Cli, KilledRun,
    testing::Values(InterruptCase {"raw", Stage::Early, SIGKILL},
        InterruptCase {"raw", Stage::FramesStored, SIGKILL},
        InterruptCase {"mpeg4", Stage::FramesStored, SIGKILL}),
    [](const auto& row) {
        return row.param.codec + (row.param.stage == Stage::Early ? "Early" : "FramesStored");
    });

// A link planted at the output's name is replaced by the video, never written through.
TEST_F(StillreelRuns, ReplacesALinkAtTheOutputNameLeavingItsTargetAlone)
{
    savePicture(path(QStringLiteral("pics/one.png")), {8, 6}, qRgb(1, 2, 3));
    writeBytes(path(QStringLiteral("elsewhere/precious.txt")), "precious");
    QDir().mkpath(path(QStringLiteral("out")));
    ASSERT_TRUE(QFile::link(
        path(QStringLiteral("elsewhere/precious.txt")), path(QStringLiteral("out/output.avi"))));
    const Outcome outcome = runStillreel({QStringLiteral("-q"), QStringLiteral("-o"),
        path(QStringLiteral("out")), path(QStringLiteral("pics"))});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    QFile precious(path(QStringLiteral("elsewhere/precious.txt")));
    ASSERT_TRUE(precious.open(QIODevice::ReadOnly));
    EXPECT_EQ(precious.readAll(), QByteArray("precious"));
    const QFileInfo video(path(QStringLiteral("out/output.avi")));
    EXPECT_FALSE(video.isSymLink());
    EXPECT_TRUE(video.isFile());
    QFile written(video.filePath());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.read(4) == "RIFF");
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden),
        QStringList {QStringLiteral("output.avi")});
}

enum class OutputFault {
    DiskFull, // a write fails part way
    FolderAtTheName, // a folder stands where the video goes
};

struct OutputFaultCase {
    const char* name;
    OutputFault fault;
    const char* codec;
    const char* line; // the message, {out} standing for the video's path
};

void PrintTo(const OutputFaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class OutputFailure : public StillreelRuns, public testing::WithParamInterface<OutputFaultCase> { };

// A video that cannot be written is named with the reason, and what stood at its name stays.
TEST_P(OutputFailure, NamesTheFileAndKeepsWhatWasThere)
{
    const OutputFaultCase& c = GetParam();
    savePicture(path(QStringLiteral("pics/one.png")), {640, 480}, qRgb(10, 200, 30));
    savePicture(path(QStringLiteral("pics/two.png")), {640, 480}, qRgb(200, 10, 30));
    const QString out = path(QStringLiteral("out/output.avi"));
    rlim_t fileLimit = 0;
    if (c.fault == OutputFault::DiskFull) {
        writeBytes(out, "the older video");
        fileLimit = 8 * 1024;
    } else {
        ASSERT_TRUE(QDir().mkpath(out + QStringLiteral("/inside")));
    }
    const Outcome outcome = runStillreel(
        {QStringLiteral("-q"), QStringLiteral("--codec"), QString::fromUtf8(c.codec),
            QStringLiteral("-o"), path(QStringLiteral("out")), path(QStringLiteral("pics"))},
        QString(), 0, fileLimit);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err.toStdString();
    const QString expected = QStringLiteral("stillreel: no video was written: ")
        + QString::fromUtf8(c.line).replace(QStringLiteral("{out}"), out);
    EXPECT_EQ(outcome.err.section(QLatin1Char('\n'), 0, 0), expected) << outcome.err.toStdString();
    if (c.fault == OutputFault::DiskFull) {
        QFile older(out);
        ASSERT_TRUE(older.open(QIODevice::ReadOnly));
        EXPECT_EQ(older.readAll(), QByteArray("the older video"));
    } else {
        EXPECT_TRUE(QFileInfo(out + QStringLiteral("/inside")).isDir());
    }
    EXPECT_EQ(QDir(path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden),
        c.fault == OutputFault::DiskFull ? QStringList {QStringLiteral("output.avi")}
                                         : QStringList {});
}

INSTANTIATE_TEST_SUITE_P(Cli, OutputFailure,
    testing::Values(OutputFaultCase {"DiskFullRaw", OutputFault::DiskFull, "raw",
                        "cannot write {out}: File too large"},
        OutputFaultCase {
            "DiskFullMpeg4", OutputFault::DiskFull, "mpeg4", "cannot write {out}: File too large"},
        OutputFaultCase {"FolderAtTheName", OutputFault::FolderAtTheName, "raw",
            "cannot replace {out}: Is a directory"}),
    [](const auto& row) { return std::string(row.param.name); });

// A video that replaces an older one keeps the older one's permissions; a new one gets the
// user's usual ones.
TEST_F(StillreelRuns, ReplacedVideoKeepsItsPermissions)
{
    savePicture(path(QStringLiteral("pics/one.png")), {8, 6}, qRgb(1, 2, 3));
    const QString older = path(QStringLiteral("kept/output.avi"));
    writeBytes(older, "older");
    ASSERT_EQ(::chmod(QFile::encodeName(older).constData(), 0604), 0);
    QDir().mkpath(path(QStringLiteral("fresh")));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const QString& folder : {QStringLiteral("kept"), QStringLiteral("fresh")}) {
        const Outcome outcome = runStillreel({QStringLiteral("-q"), QStringLiteral("-o"),
            path(folder), path(QStringLiteral("pics"))});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    }
    struct stat kept { };
    struct stat fresh { };
    ASSERT_EQ(::stat(QFile::encodeName(older).constData(), &kept), 0);
    ASSERT_EQ(
        ::stat(QFile::encodeName(path(QStringLiteral("fresh/output.avi"))).constData(), &fresh), 0);
    EXPECT_GT(kept.st_size, 5);
    EXPECT_EQ(kept.st_mode & 07777, 0604u);
    EXPECT_EQ(fresh.st_mode & 07777, 0666u & ~mask);
}

// A shell starts a background job with SIGINT ignored; the tool keeps it so and finishes.
TEST_F(InterruptedRun, LeavesAnIgnoredSigintIgnored)
{
    QProcess process;
    process.setChildProcessModifier([] { std::signal(SIGINT, SIG_IGN); });
    ASSERT_TRUE(startAndReach(process, QStringLiteral("raw"), Stage::FramesStored));
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGINT), 0);
    ASSERT_TRUE(process.waitForFinished(120'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_GT(QFileInfo(m_dir.filePath(QStringLiteral("out/output.avi"))).size(), 1024 * 1024);
}

} // namespace

namespace {

// Runs a helper program to its end; its standard output, or empty when it fails.
QByteArray runQuietly(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(120'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
}

// A sine tone of the given length made by ffmpeg in the file's own format.
void makeTone(const QString& path, double seconds, int rate)
{
    runQuietly(QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
            QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=f=440:d=%1:r=%2").arg(seconds).arg(rate), path});
}

// The video's sound as ffmpeg decodes it: 48 kHz stereo 16-bit samples, left and right.
std::vector<int16_t> decodedSound(const QString& video)
{
    const QByteArray bytes = runQuietly(QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), video,
            QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-f"),
            QStringLiteral("s16le"), QStringLiteral("-ac"), QStringLiteral("2"),
            QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-")});
    std::vector<int16_t> samples(size_t(bytes.size()) / 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

// The loudest sample between two times, in seconds.
int peakBetween(const std::vector<int16_t>& samples, double from, double to)
{
    int peak = 0;
    const size_t first = size_t(from * 48000) * 2;
    const size_t last = std::min(samples.size(), size_t(to * 48000) * 2);
    for (size_t i = first; i < last; ++i) {
        peak = std::max(peak, std::abs(int(samples[i])));
    }
    return peak;
}

enum class Ending {
    Faded, // falls to nothing at the very end
    Cut, // still loud in the last milliseconds
    Silent, // nothing in the last second
};

struct MusicCase {
    const char* name;
    const char*
        arguments; // {dir}: the scratch folder; tones a.mp3 (5 s), b.ogg (2.5 s), c.wav (1 s)
    const char* codec; // of the sound stream, as ffprobe names it
    double seconds; // the show's length: three pictures
    Ending ending;
};

void PrintTo(const MusicCase& c, std::ostream* os)
{
    *os << c.name;
}

class MusicRun : public StillreelRuns, public testing::WithParamInterface<MusicCase> { };

// The sound is exactly as long as the pictures show, ends as asked, and both players read it.
TEST_P(MusicRun, SoundLastsExactlyAsLongAsThePictures)
{
    const MusicCase& c = GetParam();
    for (const char* name : {"1.png", "2.png", "3.png"}) {
        savePicture(path(QStringLiteral("pics/") + QLatin1String(name)), {64, 48}, qRgb(9, 9, 9));
    }
    makeTone(path(QStringLiteral("a.mp3")), 5, 44100);
    makeTone(path(QStringLiteral("b.ogg")), 2.5, 22050);
    makeTone(path(QStringLiteral("c.wav")), 1, 48000);
    QDir().mkpath(path(QStringLiteral("out")));
    QStringList arguments = QString::fromUtf8(c.arguments).split(QLatin1Char(' '));
    for (QString& argument : arguments) {
        argument.replace(QStringLiteral("{dir}"), m_dir.path());
    }
    arguments << QStringLiteral("-q") << QStringLiteral("-o") << path(QStringLiteral("out"))
              << path(QStringLiteral("pics"));
    const Outcome outcome = runStillreel(arguments);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    const QString video = path(QStringLiteral("out/output.avi"));

    const QString streams = QString::fromUtf8(runQuietly(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
            QStringLiteral("stream=codec_type,codec_name,nb_frames:format=duration"),
            QStringLiteral("-of"), QStringLiteral("compact"), video}));
    EXPECT_TRUE(streams.contains(
        QStringLiteral("codec_name=%1|codec_type=audio").arg(QLatin1String(c.codec))))
        << streams.toStdString();
    const qint64 expected = qRound64(c.seconds * 48000);
    if (QLatin1String(c.codec) == QLatin1String("pcm_s16le")) {
        EXPECT_TRUE(streams.contains(QStringLiteral("nb_frames=%1").arg(expected)))
            << streams.toStdString();
    }
    const std::vector<int16_t> sound = decodedSound(video);
    // MP3 in AVI cannot say how much of its first and last frames to drop.
    const qint64 slack = QLatin1String(c.codec) == QLatin1String("mp3") ? 1152 + 1105 : 0;
    EXPECT_NEAR(qint64(sound.size() / 2), expected, slack);
    EXPECT_GT(peakBetween(sound, 0.2, 0.8), 2000) << "the music plays from the start";
    const double end = double(sound.size() / 2) / 48000;
    switch (c.ending) {
    case Ending::Faded: EXPECT_LT(peakBetween(sound, end - 0.01, end), 200); break;
    case Ending::Cut: EXPECT_GT(peakBetween(sound, end - 0.01, end), 2000); break;
    case Ending::Silent: EXPECT_EQ(peakBetween(sound, end - 0.9, end), 0); break;
    }
    if (!QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty()) {
        QProcess gst;
        gst.start(QStringLiteral("gst-launch-1.0"),
            QStringLiteral(
                "-q filesrc location=%1 ! avidemux name=d d.audio_0 ! queue ! decodebin ! "
                "fakesink d.video_0 ! queue ! decodebin ! fakesink")
                .arg(video)
                .split(QLatin1Char(' ')));
        ASSERT_TRUE(gst.waitForFinished(60'000));
        EXPECT_EQ(gst.exitCode(), 0) << gst.readAllStandardError().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, MusicRun,
    testing::Values(MusicCase {"LongerMusicFadesOut", "--pause 1 --music {dir}/a.mp3", "pcm_s16le",
                        3, Ending::Faded},
        MusicCase {"FadeOutZeroCuts", "--pause 1 --fade-out 0 --music {dir}/a.mp3", "pcm_s16le", 3,
            Ending::Cut},
        MusicCase {"ShorterMusicEndsInSilence", "--pause 1 --music {dir}/c.wav", "pcm_s16le", 3,
            Ending::Silent},
        MusicCase {"ShorterMusicLoops", "--pause 1 --loop-music --fade-out 0 --music {dir}/c.wav",
            "pcm_s16le", 3, Ending::Cut},
        MusicCase {"PicturesFitTwoTracks",
            "--fit-to-music --fade-out 0 --music {dir}/a.mp3 --music {dir}/b.ogg", "pcm_s16le", 7.5,
            Ending::Cut},
        MusicCase {"Mp3Sound", "--pause 1 --audio-codec mp3 --music {dir}/a.mp3", "mp3", 3,
            Ending::Faded}),
    [](const auto& row) { return std::string(row.param.name); });

struct ContainerCase {
    const char* name;
    const char* arguments; // before -o; {dir}: the scratch folder, with the tone c.wav (1 s)
    const char* output; // in out/
    const char* videoCodec; // as ffprobe names it
    int width; // of the pictures; the height is 3/4 of it, rounded down
    const char* audioCodec; // nullptr: no sound
};

void PrintTo(const ContainerCase& c, std::ostream* os)
{
    *os << c.name;
}

class ContainerRun : public StillreelRuns, public testing::WithParamInterface<ContainerCase> { };

// MP4 and Matroska hold one frame per picture for exactly the show's length, the sound as long,
// and both players read them.
TEST_P(ContainerRun, HoldsEveryPictureForExactlyItsTime)
{
    const ContainerCase& c = GetParam();
    const QSize size(c.width, c.width * 3 / 4);
    for (const char* name : {"1.png", "2.png", "3.png"}) {
        savePicture(path(QStringLiteral("pics/") + QLatin1String(name)), size, qRgb(90, 9, 9));
    }
    makeTone(path(QStringLiteral("c.wav")), 1, 48000);
    QDir().mkpath(path(QStringLiteral("out")));
    QStringList arguments = QString::fromUtf8(c.arguments).split(QLatin1Char(' '));
    for (QString& argument : arguments) {
        argument.replace(QStringLiteral("{dir}"), m_dir.path());
    }
    const QString video = path(QStringLiteral("out/") + QLatin1String(c.output));
    arguments << QStringLiteral("-q") << QStringLiteral("-o")
              << (QLatin1String(c.output).startsWith(QLatin1String("output."))
                         ? path(QStringLiteral("out"))
                         : video)
              << path(QStringLiteral("pics"));
    const Outcome outcome = runStillreel(arguments);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    ASSERT_TRUE(QFile::exists(video));

    const QString streams = QString::fromUtf8(runQuietly(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
            QStringLiteral("-show_entries"),
            QStringLiteral("stream=codec_type,codec_name,profile,pix_fmt,coded_width,coded_height,"
                           "nb_read_frames:format=duration"),
            QStringLiteral("-of"), QStringLiteral("compact"), video}));
    const QString videoLine = streams.section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(
        videoLine.contains(QStringLiteral("codec_name=%1|").arg(QLatin1String(c.videoCodec))))
        << streams.toStdString();
    EXPECT_TRUE(videoLine.contains(QStringLiteral("nb_read_frames=3"))) << streams.toStdString();
    EXPECT_TRUE(streams.contains(QStringLiteral("format|duration=3.000000")))
        << streams.toStdString();
    if (QLatin1String(c.videoCodec) == QLatin1String("h264")) {
        EXPECT_TRUE(videoLine.contains(QStringLiteral("profile=High|"))
            && videoLine.contains(QStringLiteral("pix_fmt=yuv420p|")))
            << streams.toStdString();
        const QSize coded(videoLine.section(QStringLiteral("coded_width="), 1)
                              .section(QLatin1Char('|'), 0, 0)
                              .toInt(),
            videoLine.section(QStringLiteral("coded_height="), 1)
                .section(QLatin1Char('|'), 0, 0)
                .toInt());
        EXPECT_EQ(coded.width() % 2, 0) << streams.toStdString();
        EXPECT_EQ(coded.height() % 2, 0) << streams.toStdString();
        EXPECT_GE(coded.height(), size.height());
    }
    if (c.audioCodec != nullptr) {
        const QString soundLine = streams.section(QLatin1Char('\n'), 1, 1);
        EXPECT_TRUE(
            soundLine.contains(QStringLiteral("codec_name=%1|").arg(QLatin1String(c.audioCodec)))
            && soundLine.contains(QStringLiteral("codec_type=audio")))
            << streams.toStdString();
        const std::vector<int16_t> sound = decodedSound(video);
        // AAC ends on a whole packet of 1024 samples.
        const qint64 slack = QLatin1String(c.audioCodec) == QLatin1String("aac") ? 1024 : 0;
        EXPECT_NEAR(qint64(sound.size() / 2), 3 * 48000, slack);
        EXPECT_GT(peakBetween(sound, 0.2, 0.8), 2000) << "the music plays from the start";
    } else {
        EXPECT_FALSE(streams.contains(QStringLiteral("codec_type=audio"))) << streams.toStdString();
    }
    if (QLatin1String(c.output).endsWith(QLatin1String(".mp4"))) {
        QFile file(video);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_LT(bytes.indexOf("moov"), bytes.indexOf("mdat")) << "players start before the end";
    }
    if (!QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty()) {
        QProcess gst;
        gst.start(QStringLiteral("gst-launch-1.0"),
            // Each stream gets a sink of its own: one left unlinked can hold the other up.
            QString::fromLatin1(c.audioCodec != nullptr
                    ? "-q filesrc location=%1 ! decodebin name=d d. ! queue ! fakesink d. ! "
                      "queue ! fakesink"
                    : "-q filesrc location=%1 ! decodebin ! fakesink")
                .arg(video)
                .split(QLatin1Char(' ')));
        ASSERT_TRUE(gst.waitForFinished(60'000));
        EXPECT_EQ(gst.exitCode(), 0) << gst.readAllStandardError().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, ContainerRun,
    testing::Values(
        ContainerCase {"Mp4H264ByDefaultOdd", "--pause 1", "show.mp4", "h264", 65, nullptr},
        ContainerCase {
            "Mp4H264EvenWithMusic", "--pause 1 --music {dir}/c.wav", "show.MP4", "h264", 64, "aac"},
        ContainerCase {"Mp4H264OddWithMusic", "--pause 1 --music {dir}/c.wav --codec h264",
            "show.mp4", "h264", 81, "aac"},
        ContainerCase {"Mp4Mpeg4EvenWithMusic", "--pause 1 --codec mpeg4 --music {dir}/c.wav",
            "show.mp4", "mpeg4", 64, "aac"},
        ContainerCase {
            "Mp4FormatIntoAFolder", "--pause 1 --format mp4", "output.mp4", "h264", 64, nullptr},
        ContainerCase {"MkvMjpegOdd", "--pause 1", "show.mkv", "mjpeg", 65, nullptr},
        ContainerCase {"MkvMjpegOddWithMusic", "--pause 1 --music {dir}/c.wav", "show.mkv", "mjpeg",
            81, "flac"},
        ContainerCase {"MkvH264EvenWithMusic", "--pause 1 --codec h264 --music {dir}/c.wav",
            "show.mkv", "h264", 64, "flac"},
        ContainerCase {"MkvFfv1Odd", "--pause 1 --codec ffv1", "show.mkv", "ffv1", 65, nullptr},
        ContainerCase {"MkvFormatIntoAFolderWithMusic",
            "--pause 1 --format mkv --music {dir}/c.wav", "output.mkv", "mjpeg", 64, "flac"}),
    [](const auto& row) { return std::string(row.param.name); });

// A music file that cannot be read is named before any work, and the older video stays.
TEST_F(StillreelRuns, UnreadableMusicIsNamedAndNothingIsWritten)
{
    savePicture(path(QStringLiteral("pics/1.png")), {64, 48}, qRgb(9, 9, 9));
    writeBytes(path(QStringLiteral("notes.mp3")), "not music at all");
    writeBytes(path(QStringLiteral("out/output.avi")), "the older video");
    const Outcome outcome = runStillreel(
        {QStringLiteral("-q"), QStringLiteral("--music"), path(QStringLiteral("notes.mp3")),
            QStringLiteral("-o"), path(QStringLiteral("out")), path(QStringLiteral("pics"))});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.err.trimmed(),
        QStringLiteral("stillreel: no video was written: the music file %1 is not a sound file")
            .arg(path(QStringLiteral("notes.mp3"))));
    QFile older(path(QStringLiteral("out/output.avi")));
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_EQ(older.readAll(), QByteArray("the older video"));
}

} // namespace

namespace {

// A moving slideshow of a black, a white and a black picture, two seconds each.
struct MotionCase {
    const char* name;
    const char* arguments;
    int rate;
    int64_t frames; // the sum of the pictures' times at the rate
    int64_t midFade; // the frame at the middle of the fade from the first to the second picture
    int64_t pictures; // frames stored as pictures; the others are held frames as empty chunks
    bool gstreamer; // the installed GStreamer decodes the codec
};

void PrintTo(const MotionCase& c, std::ostream* os)
{
    *os << c.name;
}

class MotionRun : public StillreelRuns, public testing::WithParamInterface<MotionCase> { };

QString probeValue(const QString& video, const QString& entry, bool countFrames = false)
{
    QStringList arguments {QStringLiteral("-v"), QStringLiteral("error"),
        QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
        entry, QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1:nokey=1")};
    if (countFrames) {
        arguments << QStringLiteral("-count_frames");
    }
    return QString::fromUtf8(runQuietly(QStringLiteral("ffprobe"), arguments << video)).trimmed();
}

TEST_P(MotionRun, LastsTheSumOfThePicturesTimesAndFadesThroughGrey)
{
    const MotionCase& c = GetParam();
    const stillreel::avi::CodecInfo* codec = nullptr;
    for (const QString& name : {QStringLiteral("mjpeg"), QStringLiteral("h264"),
             QStringLiteral("mpeg4"), QStringLiteral("ffv1"), QStringLiteral("raw")}) {
        if (QString::fromUtf8(c.arguments).contains(name)) {
            codec = stillreel::avi::findCodecByShortName(name);
        }
    }
    if (codec == nullptr || QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) {
        GTEST_SKIP() << "the codec or ffprobe is not available";
    }
    constexpr QSize kSize {64, 48};
    savePicture(path(QStringLiteral("pics/1.png")), kSize, qRgb(0, 0, 0));
    savePicture(path(QStringLiteral("pics/2.png")), kSize, qRgb(255, 255, 255));
    savePicture(path(QStringLiteral("pics/3.png")), kSize, qRgb(0, 0, 0));
    const QString video = path(QStringLiteral("show.avi"));
    const Outcome outcome = runStillreel(QString::fromUtf8(c.arguments).split(u' ')
        << QStringLiteral("-q") << QStringLiteral("--pause") << QStringLiteral("2")
        << QStringLiteral("-o") << video << path(QStringLiteral("pics")));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();

    EXPECT_EQ(probeValue(video, QStringLiteral("format=duration")), QStringLiteral("6.000000"));
    EXPECT_EQ(probeValue(video, QStringLiteral("stream=nb_frames")).toLongLong(), c.frames);
    EXPECT_EQ(probeValue(video, QStringLiteral("stream=r_frame_rate")),
        QStringLiteral("%1/1").arg(c.rate));
    const int64_t stored
        = probeValue(video, QStringLiteral("stream=nb_read_frames"), true).toLongLong();
    EXPECT_EQ(stored, c.pictures);

    // Every frame decodes, and held frames stand for their whole time: at the stream's
    // rate ffmpeg finds exactly the schedule's frames.
    const QByteArray grey = runQuietly(QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-xerror"),
            QStringLiteral("-i"), video, QStringLiteral("-vf"),
            QStringLiteral("fps=%1").arg(c.rate), QStringLiteral("-f"), QStringLiteral("rawvideo"),
            QStringLiteral("-pix_fmt"), QStringLiteral("gray"), QStringLiteral("-")});
    const qsizetype frameBytes = qsizetype(kSize.width()) * kSize.height();
    ASSERT_EQ(grey.size(), frameBytes * c.frames);
    const auto level
        = [&](int64_t k) { return int(uint8_t(grey[qsizetype(k) * frameBytes + frameBytes / 2])); };
    EXPECT_LE(level(0), 3);
    EXPECT_NEAR(level(c.midFade), 128, 3);
    EXPECT_GE(level(c.frames / 2), 252);
    EXPECT_LE(level(c.frames - 1), 3);

    if (c.gstreamer
        && !QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty()) {
        QProcess gst;
        gst.start(QStringLiteral("gst-launch-1.0"),
            {QStringLiteral("-q"), QStringLiteral("filesrc"), QStringLiteral("location=") + video,
                QStringLiteral("!"), QStringLiteral("decodebin"), QStringLiteral("!"),
                QStringLiteral("fakesink")});
        ASSERT_TRUE(gst.waitForFinished(60'000));
        EXPECT_EQ(gst.exitCode(), 0) << gst.readAllStandardError().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, MotionRun,
    testing::Values(
        MotionCase {"MotionJpegCrossfade", "--codec mjpeg --crossfade 1", 30, 180, 60, 62, true},
        MotionCase {"H264CrossfadePanZoom", "--codec h264 --crossfade 1 --pan-zoom", 30, 180, 60,
            180, false},
        MotionCase {"Mpeg4Crossfade", "--codec mpeg4 --crossfade 1", 30, 180, 60, 62, true},
        MotionCase {
            "Ffv1At25", "--codec ffv1 --crossfade 0.4 --motion-fps 25", 25, 150, 50, 22, true},
        MotionCase {
            "FullFramesAt50", "--codec raw --crossfade 1 --motion-fps 50", 50, 300, 100, 102, true},
        MotionCase {"MotionJpegAt60Cropped",
            "--codec mjpeg --crossfade 2 --fill crop "
            "--motion-fps 60",
            60, 360, 120, 242, true}),
    [](const auto& row) { return std::string(row.param.name); });

// A photo-like picture: smooth fields of colour, a few edges, and grain over all of it, the
// seed choosing the colours and the grain.
void savePhotoLike(const QString& file, QSize size, uint32_t seed)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    const int phase = int(random.bounded(360));
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double u = double(x) / size.width();
            const double v = double(y) / size.height();
            const int grain = int(random.bounded(25)) - 12;
            const int edge = (int(u * 5 + v * 3 + phase) % 2) * 40;
            const auto channel = [&](double wave) {
                return std::clamp(int(110 + 70 * wave) + edge + grain, 0, 255);
            };
            row[x] = qRgb(channel(std::sin(6 * u + phase)), channel(std::cos(4 * v + phase)),
                channel(std::sin(3 * (u + v) + phase)));
        }
    }
    ASSERT_TRUE(image.save(file));
}

class MovingShowSize : public StillreelRuns, public testing::WithParamInterface<const char*> { };

// Crossfades cost a codec that predicts between frames at most as much again as the pictures
// themselves. The bound holds because each picture is coded once, as a key frame at the
// still show's quality, when it first shows alone, which is what the still show stores for
// it; the frames that hold it change nothing and cost nothing (empty chunks for MPEG-4,
// skipped blocks of a few dozen bytes for H.264), and a crossfade's frames, predicted from
// one another at a much coarser quantiser, add up to less than a key frame. Coding every
// frame alike, as a still show's frames are, costs five to ten times as much.
TEST_P(MovingShowSize, CrossfadesAtMostDoubleTheStillShow)
{
    const QString codec = QString::fromUtf8(GetParam());
    if (stillreel::avi::findCodecByShortName(codec) == nullptr) {
        GTEST_SKIP() << "no " << GetParam() << " encoder in this build";
    }
    for (uint32_t i = 1; i <= 4; ++i) {
        savePhotoLike(path(QStringLiteral("pics/%1.png").arg(i)), {960, 540}, i);
    }
    const auto size = [&](const QString& name, const QStringList& motion) {
        const QString video = path(name);
        const Outcome outcome
            = runStillreel(QStringList {QStringLiteral("-q"), QStringLiteral("--codec"), codec}
                << motion << QStringLiteral("-o") << video << path(QStringLiteral("pics")));
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        return QFileInfo(video).size();
    };
    const qint64 still = size(QStringLiteral("still.avi"), {});
    const qint64 moving
        = size(QStringLiteral("moving.avi"), {QStringLiteral("--crossfade"), QStringLiteral("1")});
    ASSERT_GT(still, 0);
    EXPECT_LE(moving, 2 * still) << "still " << still << " bytes, moving " << moving << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Cli, MovingShowSize, testing::Values("h264", "mpeg4"),
    [](const auto& row) { return std::string(row.param); });

// Fitted to the music, a moving show lasts exactly the music: the pictures' times come
// from it first, and the crossfades take nothing away.
TEST_F(StillreelRuns, MovingShowFittedToMusicLastsTheMusic)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    for (const QString& name :
        {QStringLiteral("1.png"), QStringLiteral("2.png"), QStringLiteral("3.png")}) {
        savePicture(path(QStringLiteral("pics/") + name), {64, 48}, qRgb(90, 90, 90));
    }
    makeTone(path(QStringLiteral("tone.wav")), 5, 48000);
    const QString video = path(QStringLiteral("show.avi"));
    const Outcome outcome = runStillreel({QStringLiteral("-q"), QStringLiteral("--crossfade"),
        QStringLiteral("1"), QStringLiteral("--fit-to-music"), QStringLiteral("--music"),
        path(QStringLiteral("tone.wav")), QStringLiteral("-o"), video,
        path(QStringLiteral("pics"))});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_EQ(probeValue(video, QStringLiteral("format=duration")), QStringLiteral("5.000000"));
    EXPECT_EQ(probeValue(video, QStringLiteral("stream=nb_frames")), QStringLiteral("150"));
    EXPECT_EQ(decodedSound(video).size(), size_t(5 * 48000 * 2));
}

} // namespace
