// The create command through a recording host: its checks, the busy flag, the converter
// wait, and every way a run can end without a video.

#include "core/apptitle.h"
#include "create/createvideo.h"
#include "create/workfolder.h"
#include "engine/timing.h"
#include "engine/videofixtures.h"
#include "platform/codecs.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <png.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace stillreel;
using namespace stillreel::test;

namespace {

// A converter stand-in: exits after a number of polls with a code, or never.
class ScriptedRunner : public ProcessRunner {
public:
    // The script sets four things: whether start succeeds, how many waitFor polls pass before an
    // exit is reported, the code reported, and what errorOutput returns.
    struct Script {
        bool starts = true;
        // At -1, waitFor never returns a code, so only the caller's poll limit and kill end the
        // wait. At 1, the first poll reports the exit.
        int exitAfterPolls = 1; // -1: hangs
        int exitCode = 0;
        QString errors;
    };
    // killed, when given, points at a counter owned by the test and read after the run. It must
    // outlive the runner.
    explicit ScriptedRunner(Script script, int* killed = nullptr)
        : m_script(std::move(script))
        , m_killed(killed)
    { }
    // The command line is recorded even when the start is scripted to fail, so a test can check
    // what would have been run.
    bool start(const QString& program, const QStringList& arguments, QString& error) override
    {
        startedWith = QStringList {program} + arguments;
        if (!m_script.starts) {
            // The error text is filled only on failure. A successful start leaves the caller's
            // string unchanged.
            error = QStringLiteral("No such file");
        }
        return m_script.starts;
    }
    // The timeout is ignored. Each call counts as one poll and returns at once, so a scripted wait
    // takes no real time.
    std::optional<int> waitFor(int) override
    {
        ++m_polls;
        // With exitAfterPolls 3, the first two polls return no value, and the third and every
        // later poll return exitCode.
        if (m_script.exitAfterPolls >= 0 && m_polls >= m_script.exitAfterPolls) {
            return m_script.exitCode;
        }
        return std::nullopt;
    }
    // This counts the kill instead of stopping anything, so a test can tell whether the run gave
    // up on the converter.
    void kill() override
    {
        if (m_killed) {
            ++*m_killed;
        }
    }
    QString errorOutput() override { return m_script.errors; }
    // The program followed by its arguments, as passed to the last start. It is empty before any
    // start.
    QStringList startedWith;

private:
    Script m_script;
    int* m_killed;
    int m_polls = 0;
};

// ASSERT macros inside a void helper return only from the helper, so a failed open or short write
// marks the test failed while the caller goes on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Silence as a WAV file: 44 bytes of header, then 48 kHz stereo 16-bit samples.
QByteArray silentWav(quint32 samples)
{
    // The header fields, in order: the RIFF size, a 16-byte fmt chunk (PCM format 1, 2 channels,
    // 48000 Hz, 192000 bytes a second, 4-byte blocks, 16 bits), then the data chunk and its size.
    QByteArray bytes("RIFF");
    // Appends the lowest byte first, so the value is little-endian whatever the host's byte order.
    const auto le32 = [&bytes](quint32 v) {
        for (int i = 0; i < 4; ++i) {
            bytes.append(char(v >> (8 * i)));
        }
    };
    const auto le16 = [&bytes](quint16 v) { bytes.append(char(v)).append(char(v >> 8)); };
    // Each sample frame is two channels of two bytes. silentWav(48000) makes one second: 192000
    // data bytes, a RIFF size of 192036 and a file of 192044 bytes.
    const quint32 data = samples * 4;
    // The RIFF size counts everything after its own field: the 36 header bytes that remain, plus
    // the data.
    le32(36 + data);
    bytes.append("WAVEfmt ");
    le32(16);
    le16(1);
    le16(2);
    le32(48000);
    le32(192000);
    le16(4);
    le16(16);
    bytes.append("data");
    le32(data);
    // Zero bytes are silence in signed 16-bit PCM.
    bytes.append(QByteArray(qsizetype(data), '\0'));
    return bytes;
}

// Each test gets a fresh temporary root holding an "out" folder for the video and a "temp" folder
// for the work. The inputs read the list through callbacks, so pictures added after SetUp are seen
// by run().
class CreateVideoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        output = root.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(output));
        options.tempFolder = root.filePath(QStringLiteral("temp"));
        ASSERT_TRUE(QDir().mkpath(options.tempFolder));
        // text1 is the delay the checks require ("You must enter a delay."), and text3 is the
        // folder the video is written into.
        inputs.option1 = true;
        inputs.text1 = QStringLiteral("3");
        inputs.text2 = QStringLiteral("5");
        inputs.text3 = output;
        // The callbacks capture this, so they are valid only while the fixture lives. Item indices
        // start at 1: itemText(1) returns list.at(0).
        inputs.count = [this] { return qint64(list.size()); };
        inputs.itemText = [this](qint64 i) { return list.at(i - 1); };
    }

    // Saves a one-colour picture under the root in the format Qt picks from the name's suffix. A
    // failed save is only reported as a failure, and the path is returned anyway.
    QString picture(const QString& name, QColor colour, QSize size = {64, 48})
    {
        const QString path = root.filePath(name);
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // The bytes begin with a JPEG start marker but hold no image, so the file looks like a JPEG by
    // its type yet cannot be decoded.
    QString brokenJpeg()
    {
        const QString path = root.filePath(QStringLiteral("broken.jpg"));
        writeBytes(path, "\xff\xd8 not really a jpeg");
        return path;
    }
    // Queues one compression-dialog answer: the codec found by its short name, at the default
    // quality. A name with no codec fails the test here.
    void chooseCodec(const char* shortName)
    {
        FakeDialogs::CompressionAnswer answer;
        const avi::CodecInfo* codec = avi::findCodecByShortName(QLatin1String(shortName));
        ASSERT_NE(codec, nullptr);
        answer.options.fccHandler = codec->fccHandler;
        answer.options.quality = avi::kDefaultQuality;
        dialogs.compressionAnswers.push_back(answer);
    }
    // busy is passed by reference. CreateVideo checks and clears this same flag across every call
    // within one test.
    CreateResult run() { return CreateVideo(host, inputs, busy, options); }
    QString outputAvi() const { return QDir(output).filePath(QStringLiteral("output.avi")); }
    // The work folders of runs still in the private folder: none once a run has ended.
    QStringList workFiles() const { return workFoldersIn(privateFolder(options.tempFolder)); }

    // Deleted with everything inside it when the fixture is destroyed.
    QTemporaryDir root;
    QString output;
    FakeDialogs dialogs;
    RecordingHost host {dialogs};
    CreateInputs inputs;
    CreateOptions options;
    QStringList list;
    // Starts false. A test that sets it to true sees the run refused as AlreadyRunning.
    bool busy = false;
};

// One row of the check table: the number of pictures, whether the output folder exists, the two
// text fields, and the one message expected from the checks.
struct CheckCase {
    const char* name;
    int entries;
    bool folderExists;
    const char* text1;
    const char* text2;
    const char* message;
};

// Lets gtest print a row by its name instead of its raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class CreateChecks : public CreateVideoTest, public ::testing::WithParamInterface<CheckCase> { };

TEST_P(CreateChecks, FirstFailingCheckIsTheOnlyMessage)
{
    const CheckCase& c = GetParam();
    // Pictures are made only when the row asks for them, so a zero count reaches the "No files
    // added." check.
    for (int i = 0; i < c.entries; ++i) {
        list << picture(QStringLiteral("p%1.png").arg(i), Qt::red);
    }
    // A path under the root that is never created.
    if (!c.folderExists) {
        inputs.text3 = root.filePath(QStringLiteral("nowhere"));
    }
    inputs.text1 = QString::fromLatin1(c.text1);
    inputs.text2 = QString::fromLatin1(c.text2);
    run();
    // The pause is read before the checks: an unreadable one has its own error box first.
    const bool pauseUnreadable = !readFieldNumber(inputs.text1).has_value();
    // An unreadable delay adds its own box ahead of the check's box, so the count is two in that
    // case and one otherwise.
    ASSERT_EQ(dialogs.messages.size(), pauseUnreadable ? 2u : 1u);
    if (pauseUnreadable) {
        EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("at line 106")));
    }
    // Whatever came first, the last box is the failed check. It is shown with the application's
    // title and no icon.
    const ShownMessage& check = dialogs.messages.back();
    EXPECT_EQ(check.text, QString::fromLatin1(c.message));
    EXPECT_EQ(check.title, appTitle());
    EXPECT_EQ(check.icon, MessageIcon::None);
    // A failed check leaves busy false, never sets the hourglass or progress values, and never
    // creates the private folder.
    EXPECT_FALSE(busy);
    EXPECT_TRUE(host.pointer.empty()) << "no hourglass for a failed check";
    EXPECT_TRUE(host.values.empty());
    EXPECT_FALSE(QFile::exists(privateFolder(options.tempFolder)));
}

// emptyListFirst has an empty list, a missing folder and an empty delay all at once, yet only the
// list message appears. noDelay shows that a blank delay of one space is refused.
INSTANTIATE_TEST_SUITE_P(CreateVideo, CreateChecks,
    ::testing::Values(CheckCase {"emptyListFirst", 0, false, "", "", "No files added."},
        CheckCase {"emptyListWithTiming", 0, true, "3", "", "No files added."},
        CheckCase {"folderMissing", 1, false, "3", "",
            "Folder does not exist. Please select another folder."},
        CheckCase {"noDelay", 1, true, " ", "x", "You must enter a delay."}),
    [](const auto& row) { return std::string(row.param.name); });

// A run while busy is true returns AlreadyRunning with no box, and leaves the flag set, because
// the flag belongs to the run still going.
TEST_F(CreateVideoTest, SecondRunWhileBusyDoesNothing)
{
    list << picture(QStringLiteral("a.png"), Qt::red);
    busy = true;
    // The result's outcome alone marks the refusal.
    EXPECT_EQ(run().outcome, CreateOutcome::AlreadyRunning);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(busy);
}

// A failure outside the guarded statements reaches the caller; the window must still take the
// next run.
TEST_F(CreateVideoTest, BusyFlagClearsWhenTheRunThrows)
{
    // The host's abandoned check throws while the run calls it. The exception escapes the
    // statements CreateVideo guards and reaches the test.
    struct FailingHost : RecordingHost {
        using RecordingHost::RecordingHost;
        bool abandoned() const override
        {
            if (failing) {
                throw std::bad_alloc();
            }
            return false;
        }
        bool failing = true;
    };
    FailingHost failingHost {dialogs};
    list << picture(QStringLiteral("a.bmp"), Qt::red);
    // The flag must be false after the throw, or the window would refuse every later run.
    EXPECT_THROW(CreateVideo(failingHost, inputs, busy, options), std::bad_alloc);
    EXPECT_FALSE(busy);

    // With the throw turned off and a cancelled answer queued, the same host runs to the end. The
    // flag is clear before this run and again after it.
    failingHost.failing = false;
    // An answer of 0 with empty options is the cancelled dialog, as the next test's message shows.
    dialogs.compressionAnswers.push_back({0, {}});
    EXPECT_EQ(CreateVideo(failingHost, inputs, busy, options).outcome, CreateOutcome::NotWritten);
    EXPECT_FALSE(busy);
}

TEST_F(CreateVideoTest, CancelledDialogKeepsTheOldVideoAndSaysSo)
{
    // Old content that the run must leave byte for byte.
    writeBytes(outputAvi(), "the old video");
    list << picture(QStringLiteral("a.jpg"), Qt::red) << picture(QStringLiteral("b.bmp"), Qt::blue);
    dialogs.compressionAnswers.push_back({0, {}});
    const CreateResult result = run();
    EXPECT_EQ(result.outcome, CreateOutcome::NotWritten);
    EXPECT_EQ(dialogs.messageTexts(),
        QStringList {QStringLiteral("No video was written.\r\n\r\nThe compression dialog was "
                                    "cancelled.")});
    // The cancelled run replaced nothing.
    EXPECT_EQ(readFile(outputAvi()), QByteArray("the old video"));
    // Hidden files are listed too, so a half-written temporary file beside output.avi would show
    // up.
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden),
        QStringList {QStringLiteral("output.avi")});
    EXPECT_TRUE(workFiles().isEmpty());
    // The hourglass is set once and cleared once. The bar ends at 0 with its resting text.
    EXPECT_EQ(host.pointer, (std::vector<bool> {true, false}));
    EXPECT_EQ(host.value, 0);
    EXPECT_EQ(host.text, QStringLiteral("Progress Bar"));
    EXPECT_FALSE(busy);
}

// The window's road lays the chosen music under the frames, exactly as long as they show, and
// a music file it cannot read stops the run before any work, named in the message.
TEST_F(CreateVideoTest, MusicGoesUnderTheFramesOrStopsTheRunNamed)
{
    writeBytes(outputAvi(), "the old video");
    list << picture(QStringLiteral("a.jpg"), Qt::red) << picture(QStringLiteral("b.bmp"), Qt::blue);
    const QString notes = root.filePath(QStringLiteral("notes.ogg"));
    writeBytes(notes, "no sound here");
    inputs.music.paths = {notes};
    // The file has an .ogg name but not a sound file's bytes. The run stops with reason Music and
    // makes no work folder.
    EXPECT_EQ(run().reason, NotWrittenReason::Music);
    EXPECT_EQ(dialogs.messageTexts(),
        QStringList {QStringLiteral("No video was written.\r\n\r\nThe music file %1 is not a "
                                    "sound file.")
                         .arg(notes)})
        << dialogs.messageTexts().join(u'|').toStdString();
    EXPECT_EQ(readFile(outputAvi()), QByteArray("the old video"));
    EXPECT_TRUE(workFiles().isEmpty());
    EXPECT_FALSE(busy);

    const QString wav = root.filePath(QStringLiteral("one.wav"));
    // One second of silence at 48 kHz.
    writeBytes(wav, silentWav(48000));
    dialogs.messages.clear();
    inputs.music.paths = {wav};
    // PicturesToMusic fits the pictures' time to the music's length, as the 0.5 seconds per frame
    // below shows.
    inputs.music.fit.fit = MusicFit::PicturesToMusic;
    chooseCodec("raw");
    const CreateResult result = run();
    // On failure, the boxes shown are printed to explain why.
    ASSERT_EQ(result.outcome, CreateOutcome::Written)
        << dialogs.messageTexts().join(u'|').toStdString();
    // Two pictures share the second of music: half a second each.
    EXPECT_EQ(result.timing.secondsPerFrame(), 0.5);
    const QByteArray avi = readFile(outputAvi());
    // "auds" is the AVI stream type for audio, and "01wb" is the chunk id of audio data in the
    // second stream, so the music is inside the file.
    EXPECT_TRUE(avi.contains("auds"));
    EXPECT_TRUE(avi.contains("01wb"));
}

TEST_F(CreateVideoTest, FailingWriterKeepsTheOldVideoAndLeavesNoPartialFile)
{
    writeBytes(outputAvi(), "the old video");
    list << picture(QStringLiteral("a.jpg"), Qt::red);
    FakeDialogs::CompressionAnswer answer;
    // A four-character code under which no compressor is available, so writing fails after the
    // dialog has been answered.
    answer.options.fccHandler = avi::fourcc('N', 'O', 'N', 'E');
    dialogs.compressionAnswers.push_back(answer);
    EXPECT_EQ(run().reason, NotWrittenReason::WriteFailed);
    // Two boxes: first the writer's own error, then the run's summary repeating the same reason.
    EXPECT_EQ(dialogs.messageTexts(),
        (QStringList {QStringLiteral("There was an error writing to file\r\n\r\nThe chosen "
                                     "compressor is not available."),
            QStringLiteral("No video was written.\r\n\r\nThe video file could not be "
                           "written.\r\n\r\nThe chosen compressor is not available.")}));
    EXPECT_EQ(readFile(outputAvi()), QByteArray("the old video"));
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden),
        QStringList {QStringLiteral("output.avi")});
}

TEST_F(CreateVideoTest, NoReadablePictureMeansNoVideoAndNoDialog)
{
    list << brokenJpeg();
    EXPECT_EQ(run().reason, NotWrittenReason::NoPicture);
    // The first box is the error naming the routine, its place and the unreadable file. The second
    // is the summary.
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Application Error"));
    EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("PushButton2_Click at line 156")))
        << dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("broken.jpg")));
    EXPECT_EQ(dialogs.messages[1].text,
        QStringLiteral("No video was written.\r\n\r\nNone of the pictures could be read."));
    // When no picture can be read, the compression dialog is never shown and no output file is
    // created.
    EXPECT_TRUE(dialogs.compressionCalls.empty());
    EXPECT_FALSE(QFile::exists(outputAvi()));
}

TEST_F(CreateVideoTest, WorkFolderOfADeadRunIsRemovedAndNeverEntersTheVideo)
{
    // Left by a run that died: its folder, frames and a lock nobody holds.
    const QString folder = privateFolder(options.tempFolder);
    QString error;
    ASSERT_TRUE(preparePrivateFolder(folder, error)) << error.toStdString();
    // A run folder with a ".lock" file beside it that no process holds: what a killed run leaves
    // behind.
    const QString dead = QDir(folder).filePath(QStringLiteral("run-dead00"));
    ASSERT_TRUE(QDir().mkdir(dead));
    writeBytes(dead + QStringLiteral(".lock"), {});
    QImage stale(64, 48, QImage::Format_RGB888);
    stale.fill(Qt::green);
    // A green frame at index 2. If the new run took it up, it would write more than its single
    // frame.
    ASSERT_TRUE(stale.save(frameFilePath(dead, 2)));
    list << picture(QStringLiteral("a.jpg"), Qt::red);
    chooseCodec("raw");
    const CreateResult result = run();
    EXPECT_EQ(result.outcome, CreateOutcome::Written);
    // Exactly one frame, from the one red picture. The old folder and its lock are both gone
    // afterwards.
    EXPECT_EQ(result.framesWritten, 1);
    EXPECT_TRUE(workFiles().isEmpty()) << workFiles().join(u' ').toStdString();
    EXPECT_FALSE(QFile::exists(dead + QStringLiteral(".lock")));
}

// One converter failure: the script, the text the first box must contain, and whether the run had
// to kill the converter.
struct ConverterCase {
    const char* name;
    ScriptedRunner::Script script;
    const char* reason; // in the error box
    bool killed;
};

void PrintTo(const ConverterCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailingConverter : public CreateVideoTest,
                         public ::testing::WithParamInterface<ConverterCase> { };

TEST_P(FailingConverter, PngGetsNoFrameTheRestIsWritten)
{
    const ConverterCase& c = GetParam();
    int kills = 0;
    // Five polls are allowed, so the hanging script is given up on quickly. The other scripts
    // report an exit on their first poll, or never start.
    options.converterPollLimit = 5;
    // Each converter start gets a fresh ScriptedRunner with a copy of the row's script. kills
    // counts across the whole run.
    options.makeRunner = [&] { return std::make_unique<ScriptedRunner>(c.script, &kills); };
    const QString png = root.filePath(QStringLiteral("alpha.png"));
    // A PNG with an RGBA colour type, green on one half and transparent on the other. It is the
    // picture whose converter fails, while the JPEG still gives its frame.
    writePng(
        png, halves(20, 20, Qt::green, Qt::transparent, Qt::Horizontal), {PNG_COLOR_TYPE_RGBA, 8});
    list << png << picture(QStringLiteral("b.jpg"), Qt::red);
    chooseCodec("raw");
    const CreateResult result = run();
    // The first box is the converter's error. The second is the summary starting "Done.", because
    // the JPEG's frame was still written.
    ASSERT_EQ(dialogs.messages.size(), 2u) << dialogs.messageTexts().join(u'|').toStdString();
    EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("at line 154")));
    EXPECT_TRUE(dialogs.messages[0].text.contains(QLatin1String(c.reason)))
        << dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(dialogs.messages[1].text.startsWith(QStringLiteral("Done.")));
    EXPECT_EQ(result.framesWritten, 1);
    // Only the hanging row is killed, and only once.
    EXPECT_EQ(kills, c.killed ? 1 : 0);
}

// exitsNonZero exits with 3 on its first poll and writes "bad PNG" as its error output, which the
// box shows. writesNothing exits with 0 yet leaves no bitmap. cannotStart fails at start.
INSTANTIATE_TEST_SUITE_P(CreateVideo, FailingConverter,
    ::testing::Values(
        ConverterCase {"exitsNonZero", {true, 1, 3, QStringLiteral("bad PNG")}, "bad PNG", false},
        ConverterCase {"writesNothing", {true, 1, 0, {}}, "made no bitmap", false},
        ConverterCase {"hangs", {true, -1, 0, {}}, "did not finish in time", true},
        ConverterCase {"cannotStart", {false, 1, 0, {}}, "could not be started", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CreateVideoTest, RealConverterIsWrittenFreshRunAndRemoved)
{
    // Every converter command line, in start order.
    std::vector<QStringList> started;
    options.makeRunner = [&] {
        // Logs each command line, then passes every call on to the real process runner.
        struct Recording : ProcessRunner {
            explicit Recording(std::vector<QStringList>& into)
                : log(into)
            { }
            bool start(
                const QString& program, const QStringList& arguments, QString& error) override
            {
                log.push_back(QStringList {program} + arguments);
                // The converter lies in the run's own folder, beside the copy it converts.
                EXPECT_EQ(QFileInfo(program).path(), QFileInfo(arguments.last()).path());
                return real->start(program, arguments, error);
            }
            std::optional<int> waitFor(int ms) override { return real->waitFor(ms); }
            void kill() override { real->kill(); }
            QString errorOutput() override { return real->errorOutput(); }
            std::vector<QStringList>& log;
            // Each Recording makes its own real runner, so each converter start gets one.
            std::unique_ptr<ProcessRunner> real = makeProcessRunner();
        };
        return std::make_unique<Recording>(started);
    };
    const QString png = root.filePath(QStringLiteral("alpha.png"));
    writePng(
        png, halves(20, 20, Qt::green, Qt::transparent, Qt::Horizontal), {PNG_COLOR_TYPE_RGBA, 8});
    list << png;
    chooseCodec("raw");
    const CreateResult result = run();
    EXPECT_EQ(result.outcome, CreateOutcome::Written)
        << dialogs.messageTexts().join(u'|').toStdString();
    EXPECT_EQ(result.framesWritten, 1);
    // One PNG, so the converter was started exactly once.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(QFileInfo(started[0].first()).fileName(), QStringLiteral("stillreel-pngconv"));
    // The converter sits in a folder directly inside the private folder, and it is deleted once
    // the run ends.
    EXPECT_EQ(
        QFileInfo(QFileInfo(started[0].first()).path()).path(), privateFolder(options.tempFolder));
    EXPECT_FALSE(QFile::exists(started[0].first()));
    EXPECT_TRUE(workFiles().isEmpty());
}

// A PNG too large for the memory the converter may have is named with that reason in one
// box and left out; the picture that fits still makes the video.
TEST_F(CreateVideoTest, PngTooLargeForTheConvertersMemoryIsNamedAndLeftOut)
{
    // Skipped when the build cannot try an address-space limit.
    if (!stillreel::test::kAddressSpaceLimitsWork) {
        GTEST_SKIP() << "an address-space limit cannot be tried under AddressSanitizer";
    }
    options.makeRunner = [] {
        struct Limited : ProcessRunner {
            bool start(
                const QString& program, const QStringList& arguments, QString& error) override
            {
                // The shell lowers its own virtual memory limit to 700000 KiB (ulimit -v counts
                // kilobytes), then execs the program. "$0" is the program and "$@" its arguments,
                // so the converter inherits the limit.
                return real->start(QStringLiteral("/bin/sh"),
                    QStringList {QStringLiteral("-c"),
                        QStringLiteral("ulimit -v 700000 && exec \"$0\" \"$@\""), program}
                        + arguments,
                    error);
            }
            std::optional<int> waitFor(int ms) override { return real->waitFor(ms); }
            void kill() override { real->kill(); }
            QString errorOutput() override { return real->errorOutput(); }
            std::unique_ptr<ProcessRunner> real = makeProcessRunner();
        };
        return std::make_unique<Limited>();
    };
    const QString big = root.filePath(QStringLiteral("big.png"));
    // 16000 by 16000 pixels, the picture meant to exceed the converter's limit.
    writeLargePng(big, 16000, 16000);
    list << big << picture(QStringLiteral("small.png"), Qt::red);
    chooseCodec("raw");
    const CreateResult result = run();
    EXPECT_EQ(result.outcome, CreateOutcome::Written);
    EXPECT_EQ(result.framesWritten, 1);
    // The big file must be named in exactly one box. That box starts with the reason, followed by
    // a line break.
    const QStringList named = dialogs.messageTexts().filter(QStringLiteral("big.png"));
    ASSERT_EQ(named.size(), 1) << dialogs.messageTexts().join(u'|').toStdString();
    EXPECT_TRUE(named[0].startsWith(QStringLiteral("Cannot read picture ") + big
        + QStringLiteral(": too large for the memory available\r\n")))
        << named[0].toStdString();
    EXPECT_TRUE(workFiles().isEmpty());
}

// Whether process pid still runs: gone, or a zombie nobody has reaped yet, is not running.
bool processRuns(pid_t pid)
{
    // Each live process has a /proc/<pid>/stat file. A file that cannot be opened means the
    // process is gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    // The state letter comes two characters after the last ')' that closes the command name. Using
    // the last one keeps a name containing brackets from shifting it. For "42 (sleep) S ...", the
    // index lands on 'S'. With no ')', the index is 1 and the check fails.
    const qsizetype state = line.lastIndexOf(')') + 2;
    return state > 1 && state < line.size() && line[state] != 'Z';
}

// A window killed outright while the converter runs takes the converter with it. The
// child stands in for the converter through a shell that keeps its process when it runs
// sleep, so the test knows its number.
TEST(ConverterProcess, EndsWhenItsParentIsKilled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
    // The forked process plays the window. It starts the shell through the real runner, then waits
    // until it is killed.
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        const std::unique_ptr<ProcessRunner> runner = makeProcessRunner();
        QString error;
        // $$ is the shell's own pid. exec replaces the shell with sleep in the same process, so
        // the file holds the pid of the sleeping process.
        runner->start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("echo $$ > '%1'; exec sleep 60").arg(pidFile)},
            error);
        // The forked copy never returns into gtest.
        for (;;) {
            ::pause();
        }
    }
    pid_t child = 0;
    // Up to 200 tries, 50 ms apart (about ten seconds), to read the pid file. toInt gives 0 for an
    // empty or partly written file, so the loop tries again.
    for (int i = 0; i < 200 && child == 0; ++i) {
        QFile file(pidFile);
        if (file.open(QIODevice::ReadOnly)) {
            child = file.readAll().trimmed().toInt();
        }
        if (child == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    // The kill and the waitpid come before this ASSERT, so the forked process never outlives a
    // failed test.
    ASSERT_GT(child, 0) << "the stand-in converter never started";
    bool runs = true;
    // Up to 100 checks, 50 ms apart, for the sleeping process to end after its parent. A zombie
    // counts as ended.
    for (int i = 0; i < 100 && runs; ++i) {
        runs = processRuns(child);
        if (runs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_FALSE(runs) << "the converter outlived its parent";
    if (runs) {
        ::kill(child, SIGKILL);
    }
}

// One point at which the window closes: the progress text of a phase, how many yields with that
// text pass before leaving is set, and what must hold afterwards.
struct AbandonCase {
    const char* name;
    const char* text; // the progress text of the phase the window is closed in
    int yieldsInto; // yields of that phase before the close
    bool hangingConverter;
    const char* neverShown; // a progress text of the work that must not happen any more
    int compressionDialogs;
    qint64 framesWritten;
};

void PrintTo(const AbandonCase& c, std::ostream* os)
{
    *os << c.name;
}

class AbandonedRun : public CreateVideoTest, public ::testing::WithParamInterface<AbandonCase> { };

TEST_P(AbandonedRun, StopsSilentlyKeepsTheOldVideoAndEmptiesTheWorkFolder)
{
    const AbandonCase& c = GetParam();
    int kills = 0;
    // Only the converterRunning row swaps in a converter that never exits, so the close lands
    // while it runs.
    if (c.hangingConverter) {
        options.makeRunner = [&] {
            return std::make_unique<ScriptedRunner>(
                ScriptedRunner::Script {true, -1, 0, {}}, &kills);
        };
    }
    writeBytes(outputAvi(), "the old video");
    const QString png = root.filePath(QStringLiteral("b.png"));
    writePng(png, halves(32, 24, Qt::green, Qt::blue, Qt::Vertical), {PNG_COLOR_TYPE_RGB, 8});
    list << picture(QStringLiteral("a.jpg"), Qt::red) << png
         << picture(QStringLiteral("c.bmp"), Qt::blue)
         << picture(QStringLiteral("d.jpg"), Qt::yellow, {80, 40});
    chooseCodec("raw");
    int seen = 0;
    // Each yield whose text starts with the phase's text is counted. At the yieldsInto-th such
    // yield the host reports leaving.
    host.onYield = [&] {
        if (host.text.startsWith(QLatin1String(c.text)) && ++seen >= c.yieldsInto) {
            host.leaving = true;
        }
    };

    const CreateResult result = run();

    // Guards the row itself. If the phase never appeared, the other checks would prove nothing.
    ASSERT_TRUE(host.leaving) << "the run never reached " << c.text;
    EXPECT_EQ(result.outcome, CreateOutcome::NotWritten);
    EXPECT_EQ(result.reason, NotWrittenReason::Abandoned);
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messageTexts().join(u'|').toStdString();
    EXPECT_EQ(int(dialogs.compressionCalls.size()), c.compressionDialogs);
    EXPECT_EQ(result.framesWritten, c.framesWritten);
    // The work after the close never shows its progress text. In the writing row neverShown is
    // empty, so no progress text may be empty.
    EXPECT_FALSE(std::count(host.texts.begin(), host.texts.end(), QLatin1String(c.neverShown)))
        << c.neverShown;
    // The hanging converter must be killed once. No other row starts a scripted converter.
    EXPECT_EQ(kills, c.hangingConverter ? 1 : 0);
    EXPECT_EQ(readFile(outputAvi()), QByteArray("the old video"));
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden),
        QStringList {QStringLiteral("output.avi")});
    EXPECT_TRUE(workFiles().isEmpty()) << workFiles().join(u' ').toStdString();
    // Even a silent stop clears the hourglass it set.
    EXPECT_EQ(host.pointer, (std::vector<bool> {true, false}));
    EXPECT_FALSE(busy);
}

// converting closes while c.bmp is processed, so d.jpg never starts. converterRunning closes on
// the third yield of b.png's endless converter. sizing stops in the second size pass. writing
// closes after the dialog, with one frame already written.
INSTANTIATE_TEST_SUITE_P(CreateVideo, AbandonedRun,
    ::testing::Values(
        AbandonCase {"converting", "Processing: c.bmp", 1, false, "Processing: d.jpg", 0, 0},
        AbandonCase {"converterRunning", "Processing: b.png", 3, true, "Processing: c.bmp", 0, 0},
        AbandonCase {"sizing", "Processing: Image sizes calculation (2)", 1, false,
            "Processing: Image sizes calculation (3)", 0, 0},
        AbandonCase {"writing", "Processing: Video file writing", 2, false, "", 1, 1}),
    [](const auto& row) { return std::string(row.param.name); });

// A moving show that cannot be finished: the window closed while its frames are drawn, or a
// picture that can no longer be read once its frame file was made (changed meanwhile).
struct MovingStopCase {
    const char* name;
    bool closeWindow; // else the second picture is overwritten with words as the writing starts
    NotWrittenReason reason;
};

void PrintTo(const MovingStopCase& c, std::ostream* os)
{
    *os << c.name;
}

class MovingShowStops : public CreateVideoTest,
                        public ::testing::WithParamInterface<MovingStopCase> { };

TEST_P(MovingShowStops, KeepsTheOldVideoAndEmptiesTheWorkFolder)
{
    const MovingStopCase& c = GetParam();
    writeBytes(outputAvi(), "the old video");
    list << picture(QStringLiteral("a.jpg"), Qt::red) << picture(QStringLiteral("b.jpg"), Qt::blue)
         << picture(QStringLiteral("c.jpg"), Qt::red);
    // Motion with a one-second crossfade and pan-and-zoom. The pictures are read again during
    // writing, as the pictureChanged row shows.
    inputs.motion.on = true;
    inputs.motion.crossfadeMilliseconds = 1000;
    inputs.motion.options.panZoom = true;
    chooseCodec("raw");
    bool done = false;
    host.onYield = [&] {
        // Acts only on the first yield of the writing phase.
        if (!done && host.text.startsWith(QLatin1String("Processing: Video file writing"))) {
            done = true;
            if (c.closeWindow) {
                host.leaving = true;
            } else {
                // Replaces the second picture's bytes with plain text after its frame file was
                // made, so reading it again fails.
                writeBytes(list[1], "just some words");
            }
        }
    };

    const CreateResult result = run();

    ASSERT_TRUE(done);
    EXPECT_EQ(result.reason, c.reason);
    const QStringList shown = dialogs.messageTexts();
    if (c.closeWindow) {
        EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
    } else {
        // The writer's box and the run's last word, both naming the picture.
        ASSERT_EQ(shown.size(), 2) << shown.join(u'|').toStdString();
        // Both boxes name the picture as "cannot read <path>: " followed by the reason.
        const QString named = QStringLiteral("cannot read ") + list[1] + QStringLiteral(": ");
        EXPECT_TRUE(shown[0].startsWith(
            QStringLiteral("There was an error writing to file\r\n\r\n") + named))
            << shown[0].toStdString();
        EXPECT_TRUE(shown[1].startsWith(QStringLiteral("No video was written.")));
        EXPECT_TRUE(shown[1].contains(named)) << shown[1].toStdString();
    }
    EXPECT_EQ(readFile(outputAvi()), QByteArray("the old video"));
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden),
        QStringList {QStringLiteral("output.avi")});
    EXPECT_TRUE(workFiles().isEmpty()) << workFiles().join(u' ').toStdString();
    EXPECT_FALSE(busy);
}

// A closed window stops silently as Abandoned. A picture that changed fails the write with both
// boxes.
INSTANTIATE_TEST_SUITE_P(CreateVideo, MovingShowStops,
    ::testing::Values(MovingStopCase {"windowClosed", true, NotWrittenReason::Abandoned},
        MovingStopCase {"pictureChanged", false, NotWrittenReason::WriteFailed}),
    [](const auto& row) { return std::string(row.param.name); });

// The work folder's refusals: one message naming the folder and the reason.
enum class Refusal { Link, OpenToOthers, GroupWritable, OtherOwner, NotAFolder, NoTemp, NoSpace };

struct RefusalCase {
    const char* name;
    Refusal setup;
    // The reason text for one refusal case: %1 stands for the private folder and %2 for the temp
    // folder.
    const char* why; // %1: the private folder, %2: the temp folder
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

// A tmpfs of the given options mounted for the life of the object. Only root can mount, so
// the tests that need one are skipped elsewhere.
class SmallTmpfs {
public:
    // The mount point is made first. The mount is tried only as root, and mounted() reports
    // whether it succeeded.
    SmallTmpfs(const QString& where, const char* mountOptions)
        : m_path(QFile::encodeName(where))
    {
        QDir().mkpath(where);
        m_mounted = ::geteuid() == 0
            && ::mount("tmpfs", m_path.constData(), "tmpfs", 0, mountOptions) == 0;
    }
    ~SmallTmpfs()
    {
        // MNT_DETACH unmounts lazily, so the unmount goes ahead even if a file inside the tmpfs is
        // still open.
        if (m_mounted) {
            ::umount2(m_path.constData(), MNT_DETACH);
        }
    }
    // Copying is forbidden so the tmpfs is never unmounted twice.
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool mounted() const { return m_mounted; }

private:
    QByteArray m_path;
    bool m_mounted = false;
};

class RefusedWorkFolder : public CreateVideoTest,
                          public ::testing::WithParamInterface<RefusalCase> { };

TEST_P(RefusedWorkFolder, OneMessageSaysWhichFolderAndWhy)
{
    const RefusalCase& c = GetParam();
    // Kept for the whole test, so the tmpfs stays mounted until the end.
    std::unique_ptr<SmallTmpfs> full;
    const QString folder = privateFolder(options.tempFolder);
    switch (c.setup) {
    // A symbolic link at the private folder's path, pointing at the root.
    case Refusal::Link: ASSERT_TRUE(QFile::link(root.path(), folder)); break;
    case Refusal::OpenToOthers:
    case Refusal::GroupWritable:
    case Refusal::OtherOwner:
        ASSERT_TRUE(QDir().mkdir(folder));
        // 0705 lets others read and enter the folder, 0770 lets the group write to it, and 0700 is
        // closed to both but its owner is changed below.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(),
                      c.setup == Refusal::OpenToOthers        ? 0705
                          : c.setup == Refusal::GroupWritable ? 0770
                                                              : 0700),
            0);
        if (c.setup == Refusal::OtherOwner
            && ::chown(QFile::encodeName(folder).constData(), ::geteuid() + 1, ::getegid()) != 0) {
            GTEST_SKIP() << "only root can give a folder to another user";
        }
        break;
    case Refusal::NotAFolder: writeBytes(folder, "a file"); break;
    // Points the temp folder at a path that was never made.
    case Refusal::NoTemp: options.tempFolder = root.filePath(QStringLiteral("missing")); break;
    case Refusal::NoSpace:
        // A 64 KiB tmpfs limited to one inode is mounted over the temp folder, so the private
        // folder cannot be made.
        full = std::make_unique<SmallTmpfs>(options.tempFolder, "size=64k,nr_inodes=1");
        if (!full->mounted()) {
            GTEST_SKIP() << "a full tmpfs needs root";
        }
        break;
    }
    writeBytes(outputAvi(), "the old video");
    list << picture(QStringLiteral("a.jpg"), Qt::red);

    const CreateResult result = run();

    EXPECT_EQ(result.reason, NotWrittenReason::WorkFolder);
    // One box: the fixed text, the row's reason with both folders filled in, and a full stop.
    EXPECT_EQ(dialogs.messageTexts(),
        QStringList {QStringLiteral("No video was written.\r\n\r\nThe work folder for the frames "
                                    "could not be prepared: ")
            + QString::fromLatin1(c.why).arg(privateFolder(options.tempFolder), options.tempFolder)
            + QStringLiteral(".")});
    EXPECT_EQ(readFile(outputAvi()), QByteArray("the old video"));
    EXPECT_EQ(host.pointer, (std::vector<bool> {true, false}));
    EXPECT_FALSE(busy);
}

INSTANTIATE_TEST_SUITE_P(CreateVideo, RefusedWorkFolder,
    ::testing::Values(RefusalCase {"symbolicLink", Refusal::Link, "%1 is a symbolic link"},
        RefusalCase {"openToOthers", Refusal::OpenToOthers, "%1 is open to other users"},
        RefusalCase {"groupWritable", Refusal::GroupWritable, "%1 is open to other users"},
        RefusalCase {"otherOwner", Refusal::OtherOwner, "%1 is owned by another user"},
        RefusalCase {"notAFolder", Refusal::NotAFolder, "%1 is not a folder"},
        RefusalCase {
            "tempMissing", Refusal::NoTemp, "%1 cannot be made: the folder %2 does not exist"},
        RefusalCase {"noSpace", Refusal::NoSpace, "no space left to make %1"}),
    [](const auto& row) { return std::string(row.param.name); });

// Files above the limit cannot grow: writing them fails with "File too large", as a full
// disk fails with "No space left on device". The converter inherits the limit.
class FileSizeLimit {
public:
    // Saves the old limit and the old SIGXFSZ handler. The signal is ignored before the limit
    // drops, so a write past the limit fails with EFBIG instead of killing the test process.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        // Only the soft limit changes. The hard limit stays, so the destructor can raise the soft
        // limit back.
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // Restores in the reverse order of construction: the limit first, then the handler.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old {};
    void (*m_handler)(int) = nullptr;
};

struct FullCase {
    const char* name;
    const char* second; // the picture the work folder cannot take, by its kind; "" none
    const char* file; // the file named in the message
};

void PrintTo(const FullCase& c, std::ostream* os)
{
    *os << c.name;
}

class FullFolderTest : public CreateVideoTest {
protected:
    // The things every run into a full work folder must leave.
    void expectStoppedWithOneMessage(
        const CreateResult& result, const QString& file, int error, const QString& notReached)
    {
        // Every full-folder run must end as NotWritten with reason WorkFolderFull and show exactly
        // one box.
        EXPECT_EQ(result.outcome, CreateOutcome::NotWritten);
        EXPECT_EQ(result.reason, NotWrittenReason::WorkFolderFull);
        ASSERT_EQ(dialogs.messages.size(), 1u) << dialogs.messageTexts().join(u'|').toStdString();
        const QString text = dialogs.messages[0].text;
        EXPECT_TRUE(
            text.startsWith(QStringLiteral("No video was written.\r\n\r\nThe work folder in ")
                + privateFolder(options.tempFolder) + QStringLiteral(" is full: ") + file))
            << text.toStdString();
        // The system's text for the given errno appears in brackets, so EFBIG and ENOSPC each show
        // their own wording.
        EXPECT_TRUE(text.contains(QStringLiteral(" could not be written (")
            + QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(").")))
            << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Done.")));
        EXPECT_TRUE(dialogs.compressionCalls.empty());
        // The progress text of the work that follows the failure must never appear.
        EXPECT_FALSE(std::count_if(host.texts.begin(), host.texts.end(),
            [&](const QString& t) { return t.startsWith(notReached); }))
            << "the run went on to " << notReached.toStdString();
        EXPECT_EQ(readFile(outputAvi()), QByteArray("the old video"));
        EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden),
            QStringList {QStringLiteral("output.avi")});
        EXPECT_TRUE(workFiles().isEmpty()) << workFiles().join(u' ').toStdString();
        EXPECT_EQ(host.pointer, (std::vector<bool> {true, false}));
        EXPECT_EQ(host.text, QStringLiteral("Progress Bar"));
        EXPECT_FALSE(busy);
    }
    // Rounds up to whole decimal megabytes: 1 byte gives 1, 1000000 gives 1, and 1000001 gives 2.
    static qint64 megabytes(qint64 bytes) { return (bytes + 999999) / 1000000; }
};

class FullWorkFolder : public FullFolderTest, public ::testing::WithParamInterface<FullCase> { };

TEST_P(FullWorkFolder, StopsWithOneMessageKeepsTheOldVideoAndEmptiesTheFolder)
{
    const FullCase& c = GetParam();
    // The converter's size in bytes.
    const qint64 converter = converterBytes().size();
    // An empty second kind marks the row in which the converter itself cannot be written.
    const bool converterTooLarge = !*c.second;
    // With converter - 1, the converter is refused. With converter + 4096, the converter fits but
    // a big frame file does not.
    const qint64 limit = converterTooLarge ? converter - 1 : converter + 4096;
    // The height grows with the limit, so a 400-wide frame file exceeds it, as the ASSERT below
    // checks.
    const QSize big(400, int(limit / 1200) + 10);
    ASSERT_GT(frameFileBytes(big), limit);
    writeBytes(outputAvi(), "the old video");
    // A bitmap first: it is copied at its own small size, so the second picture is the
    // first that the folder cannot take (a JPEG first would be drawn at the common size).
    list << picture(QStringLiteral("a.bmp"), Qt::red);
    qint64 copies = 0;
    // For the converterItself row, the second picture is b.jpg at 64 by 48, small enough that only
    // the converter can overflow.
    const QString second
        = QStringLiteral("b.") + QLatin1String(converterTooLarge ? "jpg" : c.second);
    // A PNG is written through writePng as RGB. Its own file size goes into copies, which the
    // expected estimate includes.
    if (second.endsWith(QStringLiteral(".png"))) {
        list << root.filePath(second);
        QImage blue(big, QImage::Format_ARGB32);
        blue.fill(Qt::blue);
        writePng(list.back(), blue, {PNG_COLOR_TYPE_RGB, 8});
        copies = QFileInfo(list.back()).size();
    } else {
        list << picture(second, Qt::blue, converterTooLarge ? QSize(64, 48) : big);
    }
    list << picture(QStringLiteral("c.bmp"), Qt::green);

    CreateResult result;
    {
        // The limit holds only while run() works. The scope closes before the checks read any
        // files.
        FileSizeLimit limited(rlim_t(limit + 0));
        result = run();
    }

    // EFBIG is the error for a write past RLIMIT_FSIZE. When the converter cannot be written, not
    // even a.bmp is processed. Otherwise the run stops before c.bmp.
    expectStoppedWithOneMessage(result, QLatin1String(c.file), EFBIG,
        QLatin1String(converterTooLarge ? "Processing: a.bmp" : "Processing: c.bmp"));
    // The estimate in the message: three frame files at the frame size, plus the PNG copy, plus
    // the converter.
    const qint64 needed
        = 3 * frameFileBytes(converterTooLarge ? QSize(64, 48) : big) + copies + converter;
    EXPECT_TRUE(dialogs.messageTexts().value(0).contains(
        QStringLiteral("This run needs about %1 MB there").arg(megabytes(needed))))
        << dialogs.messageTexts().value(0).toStdString();
}

// Each picture row expects the second frame file to be named. The last row expects the converter
// to be named.
INSTANTIATE_TEST_SUITE_P(CreateVideo, FullWorkFolder,
    ::testing::Values(FullCase {"bitmapCopy", "bmp", "Slide2.bmp"},
        FullCase {"pictureFrame", "jpg", "Slide2.bmp"},
        FullCase {"converterFrame", "png", "Slide2.bmp"},
        FullCase {"converterItself", "", "stillreel-pngconv"}),
    [](const auto& row) { return std::string(row.param.name); });

struct TmpfsCase {
    const char* name;
    int extraKilobytes; // the tmpfs holds the converter and this much more
    std::vector<QSize> pictures;
    const char* file;
    const char* notReached;
};

void PrintTo(const TmpfsCase& c, std::ostream* os)
{
    *os << c.name;
}

class FullTmpfs : public FullFolderTest, public ::testing::WithParamInterface<TmpfsCase> { };

TEST_P(FullTmpfs, FillsPartWayAndStopsWithOneMessage)
{
    const TmpfsCase& c = GetParam();
    // The tmpfs size in KiB: the converter's whole kilobytes plus the row's extra.
    const qint64 kilobytes = converterBytes().size() / 1024 + c.extraKilobytes;
    const QByteArray size = QStringLiteral("size=%1k").arg(kilobytes).toLatin1();
    SmallTmpfs small(options.tempFolder, size.constData());
    if (!small.mounted()) {
        GTEST_SKIP() << "a small tmpfs needs root";
    }
    writeBytes(outputAvi(), "the old video");
    // Hues 40 degrees apart, so no two pictures share a colour.
    for (std::size_t i = 0; i < c.pictures.size(); ++i) {
        list << picture(QStringLiteral("p%1.jpg").arg(i + 1),
            QColor::fromHsv(int(i) * 40 % 360, 255, 255), c.pictures[i]);
    }
    const CreateResult result = run();
    // ENOSPC is the error a full filesystem gives.
    expectStoppedWithOneMessage(result, QLatin1String(c.file), ENOSPC, QLatin1String(c.notReached));
}

INSTANTIATE_TEST_SUITE_P(CreateVideo, FullTmpfs,
    ::testing::Values(
        // Six frames of 225 KiB in room for one and a bit: the second cannot be written.
        // Two frames convert at a time, so either of the first two may be the one refused.
        TmpfsCase {"whileConverting", 300, std::vector<QSize>(6, QSize(320, 240)), "Slide",
            "Processing: p3.jpg"},
        // Small frames convert, but fitting them to the size of the first does not; two are
        // fitted at a time, so which one is refused first varies.
        TmpfsCase {"whileFitting", 420,
            {QSize(400, 300), QSize(40, 30), QSize(40, 30), QSize(40, 30), QSize(40, 30)}, "Slide",
            "Processing: Video file writing"}),
    [](const auto& row) { return std::string(row.param.name); });

// A write that fails says which file and why, in both boxes, and keeps the old video.
enum class OutputTrouble { OutputIsAFolder, FullDisk, ReadOnlyFolder };

struct WriteFailureCase {
    const char* name;
    OutputTrouble trouble;
    const char* reason; // {file} stands for output.avi's path
};

void PrintTo(const WriteFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class WriteFailure : public CreateVideoTest,
                     public ::testing::WithParamInterface<WriteFailureCase> { };

TEST_P(WriteFailure, BothBoxesNameTheFileAndTheReason)
{
    const WriteFailureCase& c = GetParam();
    std::unique_ptr<SmallTmpfs> mounted;
    switch (c.trouble) {
    // A folder at output.avi's path, which the writer cannot replace with a file.
    case OutputTrouble::OutputIsAFolder: ASSERT_TRUE(QDir().mkdir(outputAvi())); break;
    // A 64 KiB tmpfs over the output folder. An uncompressed 320 by 240 frame, at one byte per
    // pixel or more, is already larger than that.
    case OutputTrouble::FullDisk: mounted = std::make_unique<SmallTmpfs>(output, "size=64k"); break;
    case OutputTrouble::ReadOnlyFolder:
        mounted = std::make_unique<SmallTmpfs>(output, "size=64k");
        if (mounted->mounted()) {
            // Remounted read-only, so nothing can be created in the output folder.
            ASSERT_EQ(::mount("tmpfs", QFile::encodeName(output).constData(), "tmpfs",
                          MS_REMOUNT | MS_RDONLY, "size=64k"),
                0);
        }
        break;
    }
    // The skip comes after the switch, so both tmpfs rows share it. The folder row never mounts
    // anything.
    if (mounted && !mounted->mounted()) {
        GTEST_SKIP() << "a small tmpfs needs root";
    }
    list << picture(QStringLiteral("a.jpg"), Qt::red, {320, 240});
    chooseCodec("raw");
    EXPECT_EQ(run().reason, NotWrittenReason::WriteFailed);
    // Each row's reason names output.avi by its full path.
    const QString reason
        = QString::fromLatin1(c.reason).replace(QStringLiteral("{file}"), outputAvi());
    EXPECT_EQ(dialogs.messageTexts(),
        (QStringList {QStringLiteral("There was an error writing to file\r\n\r\n") + reason
                + QStringLiteral("."),
            QStringLiteral("No video was written.\r\n\r\nThe video file could not be "
                           "written.\r\n\r\n")
                + reason + QStringLiteral(".")}));
    // QDir::Files leaves out the folder of the first row, so the list must be empty: no partial
    // file is left in any row.
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(workFiles().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(CreateVideo, WriteFailure,
    ::testing::Values(WriteFailureCase {"outputIsAFolder", OutputTrouble::OutputIsAFolder,
                          "cannot replace {file}: Is a directory"},
        WriteFailureCase {
            "fullDisk", OutputTrouble::FullDisk, "cannot write {file}: No space left on device"},
        WriteFailureCase {"readOnlyFolder", OutputTrouble::ReadOnlyFolder,
            "cannot write {file}: Read-only file system"}),
    [](const auto& row) { return std::string(row.param.name); });

// What ffprobe reads in a video: the container's names and each stream's codec and frames.
struct Probed {
    QString format;
    QStringList codecs;
    int videoFrames = 0;
    double seconds = 0;
};

// Runs ffprobe for up to a minute. If it does not finish, an empty Probed comes back and the
// checks fail on it. -count_frames makes ffprobe decode the streams and report nb_read_frames.
Probed probe(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
            QStringLiteral("-show_streams"), QStringLiteral("-show_format"), QStringLiteral("-of"),
            QStringLiteral("json"), path});
    if (!ffprobe.waitForFinished(60'000)) {
        return {};
    }
    const QJsonObject json = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    Probed probed;
    // ffprobe's JSON gives the duration and frame counts as strings, so they are parsed from text.
    // A missing field gives 0.
    probed.format = json[QLatin1String("format")][QLatin1String("format_name")].toString();
    probed.seconds = json[QLatin1String("format")][QLatin1String("duration")].toString().toDouble();
    for (const QJsonValue& value : json[QLatin1String("streams")].toArray()) {
        const QJsonObject stream = value.toObject();
        probed.codecs << stream[QLatin1String("codec_name")].toString();
        if (stream[QLatin1String("codec_type")].toString() == QLatin1String("video")) {
            // If there are several video streams, the last one's count wins.
            probed.videoFrames = stream[QLatin1String("nb_read_frames")].toString().toInt();
        }
    }
    return probed;
}

struct FileTypeCase {
    const char* name;
    media::Container type;
    const char* codec;
    bool music;
    bool moving; // a crossfade at 25 frames a second
    const char* fileName;
    const char* format; // as ffprobe names the container
    QStringList codecs; // as ffprobe names the streams, in order
};

class FileTypes : public CreateVideoTest, public ::testing::WithParamInterface<FileTypeCase> { };

// The file type chosen in the compression dialog names the video and holds its streams; an
// older output.avi beside it is not touched.
TEST_P(FileTypes, TheChosenTypeIsWrittenUnderItsOwnName)
{
    const FileTypeCase& c = GetParam();
    writeBytes(outputAvi(), "the old video");
    // The first picture has an odd size, 65 by 47. The second has a different size, 40 by 30.
    list << picture(QStringLiteral("a.jpg"), Qt::red, {65, 47})
         << picture(QStringLiteral("b.bmp"), Qt::blue, {40, 30});
    if (c.music) {
        const QString wav = root.filePath(QStringLiteral("one.wav"));
        writeBytes(wav, silentWav(48000));
        inputs.music.paths = {wav};
    }
    if (c.moving) {
        inputs.motion.on = true;
        inputs.motion.crossfadeMilliseconds = 1000;
        // 25 frames a second, so the six seconds below span 150 frames.
        inputs.motion.rate = 25;
    }
    chooseCodec(c.codec);
    // Sets the container on the answer just queued by chooseCodec.
    dialogs.compressionAnswers.back().options.container = c.type;

    const CreateResult result = run();
    ASSERT_EQ(result.outcome, CreateOutcome::Written)
        << dialogs.messageTexts().join(u'|').toStdString();
    const QString video = QDir(output).filePath(QLatin1String(c.fileName));
    EXPECT_EQ(result.outputPath, video);
    EXPECT_EQ(readFile(outputAvi()), QByteArray("the old video"));
    // Sorted by name: the old output.avi plus the new file under the container's name, and nothing
    // else.
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden, QDir::Name),
        (QStringList {QStringLiteral("output.avi"), QLatin1String(c.fileName)}));
    const Probed probed = probe(video);
    EXPECT_TRUE(probed.format.contains(QLatin1String(c.format))) << probed.format.toStdString();
    EXPECT_EQ(probed.codecs, c.codecs) << probed.codecs.join(u' ').toStdString();
    // Two pictures of three seconds each, the crossfade taken out of their time.
    EXPECT_NEAR(probed.seconds, 6.0, 0.001);
    if (!c.moving) {
        // Without motion, each picture is stored as exactly one frame.
        EXPECT_EQ(probed.videoFrames, 2);
    } else if (c.type == media::Container::Matroska) {
        // Of 150 frames at the rate, the fade's 25 and each picture's first are stored; a held
        // frame lasts longer instead of being stored again.
        EXPECT_LE(probed.videoFrames, 30);
    }
    EXPECT_TRUE(workFiles().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Window, FileTypes,
    ::testing::Values(FileTypeCase {"Mp4H264", media::Container::Mp4, "h264", false, false,
                          "output.mp4", "mp4", {QStringLiteral("h264")}},
        FileTypeCase {"Mp4Mpeg4WithMusic", media::Container::Mp4, "mpeg4", true, false,
            "output.mp4", "mp4", {QStringLiteral("mpeg4"), QStringLiteral("aac")}},
        FileTypeCase {"Mp4H264Moving", media::Container::Mp4, "h264", false, true, "output.mp4",
            "mp4", {QStringLiteral("h264")}},
        FileTypeCase {"MatroskaFfv1", media::Container::Matroska, "ffv1", false, false,
            "output.mkv", "matroska", {QStringLiteral("ffv1")}},
        FileTypeCase {"MatroskaMotionJpegWithMusic", media::Container::Matroska, "mjpeg", true,
            false, "output.mkv", "matroska", {QStringLiteral("mjpeg"), QStringLiteral("flac")}},
        FileTypeCase {"MatroskaMotionJpegMovingWithMusic", media::Container::Matroska, "mjpeg",
            true, true, "output.mkv", "matroska",
            {QStringLiteral("mjpeg"), QStringLiteral("flac")}}),
    [](const auto& row) { return std::string(row.param.name); });

// A codec the file type cannot carry stops the run with the file named and why; nothing of
// the new file is left.
TEST_F(CreateVideoTest, ACodecTheFileTypeCannotCarryIsNamedAndNothingIsLeft)
{
    writeBytes(outputAvi(), "the old video");
    list << picture(QStringLiteral("a.jpg"), Qt::red);
    chooseCodec("mjpeg");
    // MJPEG inside MP4, a pairing the expected message refuses.
    dialogs.compressionAnswers.back().options.container = media::Container::Mp4;
    EXPECT_EQ(run().reason, NotWrittenReason::WriteFailed);
    // The path in the message uses native separators.
    const QString mp4
        = QDir::toNativeSeparators(QDir(output).filePath(QStringLiteral("output.mp4")));
    ASSERT_FALSE(dialogs.messageTexts().isEmpty());
    EXPECT_EQ(dialogs.messageTexts().front(),
        QStringLiteral("There was an error writing to file\r\n\r\ncannot write %1: MP4 takes "
                       "H.264 or MPEG-4 video.")
            .arg(mp4));
    EXPECT_EQ(readFile(outputAvi()), QByteArray("the old video"));
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden),
        QStringList {QStringLiteral("output.avi")});
    EXPECT_TRUE(workFiles().isEmpty());
}

// A link planted at output.avi is replaced by the video; what it points to stays as it was.
TEST_F(CreateVideoTest, ALinkAtTheOutputNameIsReplacedNotWrittenThrough)
{
    const QString precious = root.filePath(QStringLiteral("precious.txt"));
    writeBytes(precious, "precious");
    // output.avi is a symbolic link to precious.txt before the run starts.
    ASSERT_TRUE(QFile::link(precious, outputAvi()));
    list << picture(QStringLiteral("a.jpg"), Qt::red);
    chooseCodec("raw");
    EXPECT_EQ(run().outcome, CreateOutcome::Written)
        << dialogs.messageTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(readFile(precious), QByteArray("precious"));
    const QFileInfo video(outputAvi());
    EXPECT_FALSE(video.isSymLink());
    EXPECT_TRUE(video.isFile());
    // A real AVI starts with "RIFF". QDir::System also lists a dangling link, so no leftover link
    // is missed.
    EXPECT_TRUE(readFile(outputAvi()).startsWith("RIFF"));
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList {QStringLiteral("output.avi")});
}

// The frames of an uncompressed AVI, in file order: the "00db" chunks wherever they lie.
std::vector<QByteArray> rawFrames(const QByteArray& avi)
{
    std::vector<QByteArray> frames;
    // Held in a std::function so the lambda can call itself for nested RIFF and LIST chunks.
    std::function<void(qsizetype, qsizetype)> walk = [&](qsizetype at, qsizetype end) {
        // Each chunk is a 4-byte id and a 4-byte little-endian size, followed by data padded to an
        // even length.
        while (at + 8 <= end) {
            const QByteArray id = avi.mid(at, 4);
            const qsizetype size = qFromLittleEndian<quint32>(avi.constData() + at + 4);
            if (id == "RIFF" || id == "LIST") {
                // RIFF and LIST chunks carry a 4-byte type after the size, so their children start
                // 12 bytes in. The end is clamped to the parent's end.
                walk(at + 12, std::min(end, at + 8 + size));
            } else if (id == "00db") {
                // "00db" is an uncompressed video chunk of stream 0. Its data is kept in file
                // order.
                frames.push_back(avi.mid(at + 8, size));
            }
            // An odd size skips one pad byte: a 5-byte chunk advances 8 + 5 + 1 = 14 bytes.
            at += 8 + size + (size & 1);
        }
    };
    walk(0, avi.size());
    return frames;
}

// One window's run on a thread of its own: its list, its output folder, its dialogs.
struct ParallelRun {
    QString output;
    QStringList list;
    std::vector<QColor> colours;
    FakeDialogs dialogs;
    CreateResult result;
};

TEST_F(CreateVideoTest, TwoRunsAtOnceEachWriteExactlyTheirOwnPictures)
{
    ParallelRun runs[2];
    const char* kinds[] = {"jpg", "bmp", "png"};
    // Seven and four pictures, so a frame taken from the other run would change the count.
    const int lengths[] = {7, 4};
    for (int r = 0; r < 2; ++r) {
        runs[r].output = root.filePath(QStringLiteral("out%1").arg(r));
        ASSERT_TRUE(QDir().mkpath(runs[r].output));
        for (int i = 0; i < lengths[r]; ++i) {
            // Run 0 takes hues 0 to 150 and run 1 takes 175 to 250, with brightness values 80 and
            // 100. No picture shares a colour with any other.
            const QColor colour = QColor::fromHsv((r * 7 + i) * 25 % 360, 255, 80 + 20 * r);
            const QString name
                = QStringLiteral("r%1-%2.%3").arg(r).arg(i).arg(QLatin1String(kinds[i % 3]));
            // The third and sixth pictures are PNGs written through writePng, so both runs start
            // converters.
            if (name.endsWith(QStringLiteral(".png"))) {
                QImage image(64, 48, QImage::Format_ARGB32);
                image.fill(colour);
                writePng(root.filePath(name), image, {PNG_COLOR_TYPE_RGB, 8});
                runs[r].list << root.filePath(name);
            } else {
                runs[r].list << picture(name, colour);
            }
            runs[r].colours.push_back(colour);
        }
        FakeDialogs::CompressionAnswer answer;
        // Both runs use the raw codec, so rawFrames can read their pixels back.
        answer.options.fccHandler = avi::findCodecByShortName(QLatin1String("raw"))->fccHandler;
        runs[r].dialogs.compressionAnswers.push_back(answer);
    }
    // Both runs have made their work folders before either converts a picture.
    std::mutex mutex;
    std::condition_variable bothThere;
    int arrived = 0;
    // A barrier for two: each caller counts itself, wakes the other, and waits up to 30 seconds
    // until both have arrived.
    const auto meet = [&] {
        std::unique_lock lock(mutex);
        ++arrived;
        bothThere.notify_all();
        EXPECT_TRUE(
            bothThere.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= 2; }));
    };
    const auto runOne = [&](ParallelRun& run) {
        RecordingHost runHost(run.dialogs);
        bool met = false;
        // Each run meets the other on its first "Processing:" yield, so conversion continues only
        // once both have reached that point.
        runHost.onYield = [&] {
            if (!met && runHost.text.startsWith(QStringLiteral("Processing:"))) {
                met = true;
                meet();
            }
        };
        // A copy of the fixture's inputs with the run's own list and output folder. The options,
        // including the temp folder, are shared by both runs.
        CreateInputs runInputs = inputs;
        runInputs.text1 = QStringLiteral("1");
        runInputs.text3 = run.output;
        runInputs.count = [&run] { return qint64(run.list.size()); };
        runInputs.itemText = [&run](qint64 i) { return run.list.at(i - 1); };
        // Each run has its own busy flag, as two windows would.
        bool runBusy = false;
        run.result = CreateVideo(runHost, runInputs, runBusy, options);
    };
    std::thread first(runOne, std::ref(runs[0]));
    std::thread second(runOne, std::ref(runs[1]));
    first.join();
    second.join();

    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(runs[r].result.outcome, CreateOutcome::Written);
        ASSERT_EQ(runs[r].dialogs.messages.size(), 1u)
            << runs[r].dialogs.messageTexts().join(u'|').toStdString();
        EXPECT_TRUE(runs[r].dialogs.messages[0].text.startsWith(QStringLiteral("Done.")))
            << runs[r].dialogs.messages[0].text.toStdString();
        // The frames of each run's own output.avi, in file order.
        const std::vector<QByteArray> frames
            = rawFrames(readFile(QDir(runs[r].output).filePath(QStringLiteral("output.avi"))));
        ASSERT_EQ(frames.size(), runs[r].colours.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // At least one pixel of three bytes.
            ASSERT_GE(frames[i].size(), 3);
            const QColor& want = runs[r].colours[i];
            // Bottom-up BGR rows; the picture fills the frame in one colour.
            EXPECT_NEAR(quint8(frames[i][2]), want.red(), 8) << "frame " << i + 1;
            EXPECT_NEAR(quint8(frames[i][1]), want.green(), 8) << "frame " << i + 1;
            EXPECT_NEAR(quint8(frames[i][0]), want.blue(), 8) << "frame " << i + 1;
        }
    }
    // Both runs cleared their work folders from the shared private folder.
    EXPECT_TRUE(workFiles().isEmpty()) << workFiles().join(u' ').toStdString();
}

TEST(RunAndWaitTest, PleaseWaitTextAndStepsWhileTheConverterRuns)
{
    FakeDialogs dialogs;
    RecordingHost host(dialogs);
    // Reports exit code 7 on the 400th poll.
    ScriptedRunner runner({true, 400, 7, {}});
    const QString text = QStringLiteral("Processing: photo.png");
    // RunAndWait returns the converter's exit code.
    EXPECT_EQ(
        RunAndWait(runner, QStringLiteral("/conv"), {QStringLiteral("-out")}, &host, text, 7, 3),
        7);
    EXPECT_EQ(runner.startedWith, (QStringList {QStringLiteral("/conv"), QStringLiteral("-out")}));
    ASSERT_FALSE(host.texts.empty());
    EXPECT_EQ(host.texts.front(), QStringLiteral("Processing: photo.png, Please wait.. 0"));
    EXPECT_EQ(host.texts[host.texts.size() - 2],
        QStringLiteral("Processing: photo.png, Please wait.. 350"));
    // The last text restores the one passed in.
    EXPECT_EQ(host.texts.back(), text);
    // 100/3/10 = 3.33 -> step 3; values at the 50th, 200th and 350th poll.
    EXPECT_EQ(host.values, (std::vector<double> {7, 10, 13}));
}

TEST(RunAndWaitTest, StepsStopAtTheLimitAndEmptyTextRestoresTheRestingText)
{
    FakeDialogs dialogs;
    RecordingHost host(dialogs);
    // 1851 polls leave room for thirteen of the step points seen above (50, 200, 350 and on). That
    // is more than the nine steps of 10 from 0 that reach 90, so the last value shows the cap.
    ScriptedRunner runner({true, 50 + 150 * 12 + 1, 0, {}});
    // With an empty text, the wait shows only "Please wait.. " and the count, and the bar's
    // resting text returns afterwards.
    RunAndWait(runner, QStringLiteral("/conv"), {}, &host, QString(), 0, 1, 100000);
    EXPECT_EQ(host.texts.front(), QStringLiteral("Please wait.. 0"));
    // count 1: step 10, limit 100/1 + 0 - 10 = 90.
    EXPECT_EQ(host.values.back(), 90);
    EXPECT_EQ(host.text, QStringLiteral("Progress Bar"));
}

TEST(RunAndWaitTest, StartFailureReturnsAtOnceWithoutTouchingTheBar)
{
    FakeDialogs dialogs;
    RecordingHost host(dialogs);
    ScriptedRunner runner({false, 1, 0, {}});
    // A failed start returns the failure base plus the file-not-found code, and sets no text or
    // value.
    EXPECT_EQ(RunAndWait(runner, QStringLiteral("/conv"), {}, &host, QStringLiteral("x"), 5, 2),
        kRunFailureBase + kRunFileNotFound);
    EXPECT_TRUE(host.texts.empty());
    EXPECT_TRUE(host.values.empty());
}

} // namespace

int main(int argc, char** argv)
{
    // The application object exists before any test runs, for the Qt classes the tests use.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
